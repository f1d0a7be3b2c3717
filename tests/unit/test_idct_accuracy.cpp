// The IEEE 1180-1990 accuracy procedure for 8x8 inverse DCTs, run on the analyzer's own
// transform and on the standard's (recon/idct_standard.h), with its figures printed.
//
// Each run: 10000 blocks of random integers in -L..H from the procedure's generator, or
// their negations; the forward DCT in double precision, rounded and limited to
// -2048..2047; then the double-precision inverse DCT rounded and limited to -256..255 as
// the reference, against the kernel's output limited to -256..255.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "recon/idct.h"
#include "recon/idct_standard.h"
#include "recon/kernels.h"

namespace {

using namespace m1v;

// The procedure's generator: a 32-bit linear congruence, 31 bits kept, scaled to -L..H.
struct Generator {
  int32_t state = 1;
  int next(int L, int H) {
    state = int32_t(uint32_t(state) * 1103515245u + 12345u);
    const double x = double(state & 0x7ffffffe) / double(0x7fffffff) * double(L + H + 1);
    return int(x) - L;
  }
};

// The definition: F(u,v) = C(u) C(v) / 4 sum f(x,y) cos((2x+1)u pi/16) cos((2y+1)v pi/16),
// C(0) = 1 / sqrt 2, else 1. basis[u][x] holds C(u) / 2 cos((2x+1)u pi/16).
struct Basis {
  double c[8][8];
  Basis() {
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        c[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * x + 1) * u * pi / 16);
  }
};
const Basis basis;

using Plane = std::array<double, 64>;  // row-major: index 8 * vertical + horizontal

Plane forwardDct(const Plane& f) {
  Plane rows{}, out{};
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) rows[size_t(8 * y + u)] += basis.c[u][x] * f[size_t(8 * y + x)];
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u)
      for (int y = 0; y < 8; ++y) out[size_t(8 * v + u)] += basis.c[v][y] * rows[size_t(8 * y + u)];
  return out;
}

Plane inverseDct(const Plane& F) {
  Plane rows{}, out{};
  for (int v = 0; v < 8; ++v)
    for (int x = 0; x < 8; ++x)
      for (int u = 0; u < 8; ++u) rows[size_t(8 * v + x)] += basis.c[u][x] * F[size_t(8 * v + u)];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int v = 0; v < 8; ++v) out[size_t(8 * y + x)] += basis.c[v][y] * rows[size_t(8 * v + x)];
  return out;
}

int roundedAndLimited(double v, int low, int high) { return std::clamp(int(std::lround(v)), low, high); }

struct TestRun {
  int L, H, sign;
};
constexpr TestRun runs[] = {{256, 255, 1}, {256, 255, -1}, {5, 5, 1},
                            {5, 5, -1},    {300, 300, 1},  {300, 300, -1}};
constexpr int BLOCKS = 10000;

struct Figures {
  int peak = 0;
  double worstPositionMse = 0, worstPositionMean = 0, overallMse = 0, overallMean = 0;
};

struct NamedTransform {
  std::string name;
  InverseDctKernel run;
};

// The figures of every transform on one run; all see the same blocks.
std::vector<Figures> measure(const TestRun& run, const std::vector<NamedTransform>& transforms) {
  struct Sums {
    std::array<long, 64> error{}, squared{};
    int peak = 0;
  };
  std::vector<Sums> sums(transforms.size());
  Generator generator;
  for (int n = 0; n < BLOCKS; ++n) {
    Plane pixels;
    for (double& p : pixels) p = double(run.sign * generator.next(run.L, run.H));
    const Plane F = forwardDct(pixels);
    std::array<int16_t, 64> coefficients;
    Plane limitedF;
    for (size_t i = 0; i < 64; ++i) {
      coefficients[i] = int16_t(roundedAndLimited(F[i], -2048, 2047));
      limitedF[i] = coefficients[i];
    }
    const Plane reference = inverseDct(limitedF);
    for (size_t t = 0; t < transforms.size(); ++t) {
      std::array<int16_t, 64> block = coefficients;
      transforms[t].run(block.data());
      for (size_t i = 0; i < 64; ++i) {
        const int e = std::clamp<int>(block[i], -256, 255) - roundedAndLimited(reference[i], -256, 255);
        sums[t].error[i] += e;
        sums[t].squared[i] += e * e;
        sums[t].peak = std::max(sums[t].peak, std::abs(e));
      }
    }
  }
  std::vector<Figures> figures(transforms.size());
  for (size_t t = 0; t < transforms.size(); ++t) {
    Figures& f = figures[t];
    f.peak = sums[t].peak;
    long error = 0, squared = 0;
    for (size_t i = 0; i < 64; ++i) {
      f.worstPositionMse = std::max(f.worstPositionMse, double(sums[t].squared[i]) / BLOCKS);
      f.worstPositionMean = std::max(f.worstPositionMean, std::fabs(double(sums[t].error[i]) / BLOCKS));
      error += sums[t].error[i];
      squared += sums[t].squared[i];
    }
    f.overallMse = double(squared) / (64.0 * BLOCKS);
    f.overallMean = std::fabs(double(error) / (64.0 * BLOCKS));
  }
  return figures;
}

void print(const std::string& name, const TestRun& run, const Figures& f) {
  std::printf(
      "[ IEEE1180 ] %-18s L=%3d H=%3d sign %+d: peak %d, worst position mse %.4f mean %.4f, "
      "overall mse %.5f mean %.5f\n",
      name.c_str(), run.L, run.H, run.sign, f.peak, f.worstPositionMse, f.worstPositionMean, f.overallMse,
      f.overallMean);
}

// The procedure's limits.
constexpr int PEAK = 1;
constexpr double POSITION_MSE = 0.06, OVERALL_MSE = 0.02, POSITION_MEAN = 0.015, OVERALL_MEAN = 0.0015;

constexpr Cpu levels[] = {Cpu::Scalar, Cpu::Sse2, Cpu::Avx2};

std::vector<NamedTransform> analyzerTransforms() {
  std::vector<NamedTransform> all;
  for (Cpu level : levels)
    if (cpuAvailable(level))
      all.push_back(
          {std::string("analyzer ") + cpuName(level), kernelsFor(Reconstruction::Report, level).inverseDct});
  return all;
}

std::vector<NamedTransform> standardTransforms() {
  std::vector<NamedTransform> all{{"standard reference", &inverseDctStandardReference}};
  for (Cpu level : levels)
    if (cpuAvailable(level))
      all.push_back({std::string("standard ") + cpuName(level),
                     kernelsFor(Reconstruction::Standard, level).inverseDct});
  return all;
}

TEST(IdctAccuracy, StandardTransformMeetsEveryLimit) {
  const std::vector<NamedTransform> transforms = standardTransforms();
  for (const TestRun& run : runs) {
    const std::vector<Figures> figures = measure(run, transforms);
    for (size_t t = 0; t < transforms.size(); ++t) {
      const Figures& f = figures[t];
      print(transforms[t].name, run, f);
      SCOPED_TRACE(transforms[t].name + " L " + std::to_string(run.L) + " sign " + std::to_string(run.sign));
      EXPECT_LE(f.peak, PEAK);
      EXPECT_LE(f.worstPositionMse, POSITION_MSE);
      EXPECT_LE(f.overallMse, OVERALL_MSE);
      EXPECT_LE(f.worstPositionMean, POSITION_MEAN);
      EXPECT_LE(f.overallMean, OVERALL_MEAN);
    }
  }
}

// The analyzer's transform keeps one fractional bit between its passes: it meets the peak,
// per-position and mean limits but not the overall mean square error (about 0.023-0.026),
// which is why the standard's reconstruction has a transform of its own.
TEST(IdctAccuracy, AnalyzerTransformFallsShortOnlyOnOverallMeanSquareError) {
  const std::vector<NamedTransform> transforms = analyzerTransforms();
  for (const TestRun& run : runs) {
    const std::vector<Figures> figures = measure(run, transforms);
    for (size_t t = 0; t < transforms.size(); ++t) {
      const Figures& f = figures[t];
      print(transforms[t].name, run, f);
      SCOPED_TRACE(transforms[t].name + " L " + std::to_string(run.L) + " sign " + std::to_string(run.sign));
      EXPECT_LE(f.peak, PEAK);
      EXPECT_LE(f.worstPositionMse, POSITION_MSE);
      EXPECT_LE(f.worstPositionMean, POSITION_MEAN);
      EXPECT_LE(f.overallMean, OVERALL_MEAN);
      EXPECT_GT(f.overallMse, OVERALL_MSE);
    }
  }
}

TEST(IdctAccuracy, ZeroInGivesZeroOut) {
  std::vector<NamedTransform> transforms = standardTransforms();
  for (const NamedTransform& t : analyzerTransforms()) transforms.push_back(t);
  for (const NamedTransform& t : transforms) {
    std::array<int16_t, 64> block{};
    t.run(block.data());
    EXPECT_EQ(block, (std::array<int16_t, 64>{})) << t.name;
  }
}

}  // namespace
