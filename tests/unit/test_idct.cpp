#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "recon/idct.h"
#include "recon/kernels.h"

namespace {

using namespace m1v;

using Block = std::array<int16_t, 64>;
using Line = std::array<int16_t, 8>;
using Transform = void (*)(int16_t*);

struct NamedTransform {
  const char* name;
  Transform run;
};

struct NamedLevel {
  const char* name;
  Cpu cpu;
};

// Everything that must give the reference's bits: each kernel the machine has, the entry
// point running the best one, and the kernel a decoder is given for each level (a level the
// machine lacks gives the best one it has, so every one may run).
std::vector<NamedTransform> fastTransforms() {
  std::vector<NamedTransform> all{{"scalar", &inverseDctScalar}};
  if (const ReconstructionKernels* k = kernelTable(Reconstruction::Report, Cpu::Sse2))
    all.push_back({"sse2", k->inverseDct});
  if (const ReconstructionKernels* k = kernelTable(Reconstruction::Report, Cpu::Avx2))
    all.push_back({"avx2", k->inverseDct});
  const NamedLevel levels[] = {{"kernel best", Cpu::Best},
                               {"kernel scalar", Cpu::Scalar},
                               {"kernel sse2", Cpu::Sse2},
                               {"kernel avx2", Cpu::Avx2}};
  for (const NamedLevel& level : levels)
    all.push_back({level.name, kernelsFor(Reconstruction::Report, level.cpu).inverseDct});
  return all;
}

std::vector<NamedTransform> everyTransform() {
  std::vector<NamedTransform> all = fastTransforms();
  all.push_back({"reference", &inverseDctReference});
  return all;
}

Block transformed(Block block, Transform run) {
  run(block.data());
  return block;
}

Block impulseResponse(int k) {
  Block block;
  std::memcpy(block.data(), impulseResponses[k], sizeof block);
  return block;
}

Line rowOf(const Block& block, int r) {
  Line line;
  for (int c = 0; c < 8; ++c) line[size_t(c)] = block[size_t(8 * r + c)];
  return line;
}

Line columnOf(const Block& block, int c) {
  Line line;
  for (int r = 0; r < 8; ++r) line[size_t(r)] = block[size_t(8 * r + c)];
  return line;
}

class InverseDct : public ::testing::Test {};

TEST_F(InverseDct, DcOnlyBlocksBecomeFlat) {
  struct Case {
    int16_t dc;
    int16_t expected;
  };
  const Case cases[] = {{0, 0},   {8, 1},    {7, 1},    {4, 1},      {3, 0},       {-4, 0},
                        {-5, -1}, {-12, -1}, {-13, -2}, {2047, 256}, {-2048, -256}};
  for (const Case& c : cases) {
    Block block{};
    block[0] = c.dc;
    Block flat;
    flat.fill(c.expected);
    for (const NamedTransform& t : everyTransform())
      EXPECT_EQ(transformed(block, t.run), flat) << t.name << ", dc " << c.dc;
    // 2 x dc fits in 16 bits for all of these, where the shortcut agrees with the full transform.
    Block single = block;
    singleCoefficientInverseDct(single.data(), 0);
    EXPECT_EQ(single, flat) << "single coefficient, dc " << c.dc;
  }
}

// Worked values of the integer transform's definition for an entry of 2048 (block 0 is the DC
// term alone, blocks 1 and 8 the first horizontal and vertical frequencies, 9, 48 and 63 mixed
// ones); the row of block 63 is not symmetric in magnitude because of the transform's rounding.
TEST_F(InverseDct, ImpulseResponsesHoldTheKnownValues) {
  enum class Where { EveryRow, EveryColumn, OneRow };
  struct Case {
    int k;
    Where where;
    int row;
    Line values;
  };
  const Line ramp{355, 301, 201, 71, -71, -201, -301, -355};
  const Case cases[] = {
      {0, Where::EveryRow, 0, {256, 256, 256, 256, 256, 256, 256, 256}},
      {1, Where::EveryRow, 0, ramp},
      {8, Where::EveryColumn, 0, ramp},
      {9, Where::OneRow, 0, {493, 418, 279, 98, -98, -279, -418, -493}},
      {9, Where::OneRow, 2, {279, 237, 158, 55, -55, -158, -237, -279}},
      {9, Where::OneRow, 7, {-493, -418, -279, -98, 98, 279, 418, 493}},
      {63, Where::OneRow, 1, {-55, 158, -237, 279, -279, 236, -158, 55}},
      {48, Where::OneRow, 2, {335, 335, 335, 335, 335, 335, 335, 335}},
  };
  for (const Case& c : cases) {
    const Block response = impulseResponse(c.k);
    switch (c.where) {
      case Where::EveryRow:
        for (int r = 0; r < 8; ++r)
          EXPECT_EQ(rowOf(response, r), c.values) << "block " << c.k << " row " << r;
        break;
      case Where::EveryColumn:
        for (int col = 0; col < 8; ++col)
          EXPECT_EQ(columnOf(response, col), c.values) << "block " << c.k << " column " << col;
        break;
      case Where::OneRow:
        EXPECT_EQ(rowOf(response, c.row), c.values) << "block " << c.k << " row " << c.row;
        break;
    }
  }
}

// Every impulse response is within one of the exact transform, computed here in double
// precision from the definition of the 2-D inverse DCT.
TEST_F(InverseDct, ImpulseResponsesAreCloseToTheExactTransform) {
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 64; ++k) {
    const int u = k % 8, v = k / 8;  // horizontal and vertical frequency
    const double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
    const Block response = impulseResponse(k);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const double exact = 0.25 * cu * cv * 2048.0 * std::cos((2 * x + 1) * u * pi / 16) *
                             std::cos((2 * y + 1) * v * pi / 16);
        EXPECT_LE(std::fabs(response[size_t(8 * y + x)] - exact), 1.0)
            << "block " << k << " at " << x << "," << y;
      }
  }
}

TEST_F(InverseDct, ImpulseResponsesAreTheReferenceOfEachImpulse) {
  for (int k = 0; k < 64; ++k) {
    Block impulse{};
    impulse[size_t(k)] = 2048;
    EXPECT_EQ(impulseResponse(k), transformed(impulse, &inverseDctReference)) << "block " << k;
  }
}

TEST_F(InverseDct, SingleCoefficientScalesTheImpulseResponse) {
  struct Case {
    int16_t amplitude;
    Line everyRow;  // (a x response) >> 11, rounding toward minus infinity
    Line firstRow;  // the full transform of the same block, rounded once
  };
  const Case cases[] = {
      {100, {17, 14, 9, 3, -4, -10, -15, -18}, {17, 15, 10, 3, -3, -10, -15, -17}},
      {-100, {-18, -15, -10, -4, 3, 9, 14, 17}, {-17, -15, -10, -3, 3, 10, 15, 17}},
  };
  for (const Case& c : cases) {
    Block block{};
    block[1] = c.amplitude;
    Block single = block;
    singleCoefficientInverseDct(single.data(), 1);
    for (int r = 0; r < 8; ++r)
      EXPECT_EQ(rowOf(single, r), c.everyRow) << "a " << c.amplitude << ", row " << r;
    for (const NamedTransform& t : everyTransform())
      EXPECT_EQ(rowOf(transformed(block, t.run), 0), c.firstRow) << t.name << ", a " << c.amplitude;
  }
}

TEST_F(InverseDct, RowPassKeepsSixteenBitIntermediates) {
  Block block{};
  block[1] = -685;
  inverseDctRowPass(block.data());
  EXPECT_EQ(block[2], -1077);
  EXPECT_EQ(block[5], 1077);
  for (int i = 8; i < 64; ++i) EXPECT_EQ(block[size_t(i)], 0) << "entry " << i;
}

// Random blocks, the way vector code is checked against portable code: each transform
// runs on a copy placed between guard words, at several alignments, and must leave the
// reference's bits in the block and the guards untouched.

enum class Values { Full, Moderate, Small, Extreme };

class Source {
 public:
  explicit Source(uint32_t seed) : engine_(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  int16_t value(Values kind) {
    switch (kind) {
      case Values::Full: return int16_t(std::uniform_int_distribution<int>(-32768, 32767)(engine_));
      case Values::Moderate: return int16_t(std::uniform_int_distribution<int>(-2048, 2047)(engine_));
      case Values::Small: return int16_t(std::uniform_int_distribution<int>(-16, 16)(engine_));
      case Values::Extreme: {
        static constexpr int16_t edges[] = {-32768, 32767, -32767, 32766, -16384, 16384, 1, -1, 0};
        const int pick = below(12);
        return pick < 9 ? edges[pick] : value(Values::Full);
      }
    }
    return 0;
  }
  Values anyValues() { return Values(below(4)); }

 private:
  std::mt19937 engine_;
};

using Generator = void (*)(Source&, Block&);

// Entries inside a random top-left rectangle, at a random density: reaches every shape the
// kernels tell apart (first row, first column, the 4x4 corner, four rows, four columns).
void cornerBlock(Source& s, Block& b) {
  const int rows = 1 + s.below(8), columns = 1 + s.below(8);
  const int density = 1 + s.below(4);  // quarters
  const Values kind = s.anyValues();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      if (s.below(4) < density) b[size_t(8 * r + c)] = s.value(kind);
}

void denseBlock(Source& s, Block& b) {
  const Values kind = s.anyValues();
  for (int16_t& v : b) v = s.value(kind);
}

void sparseBlock(Source& s, Block& b) {
  const int count = 1 + s.below(6);
  const Values kind = s.anyValues();
  for (int i = 0; i < count; ++i) b[size_t(s.below(64))] = s.value(kind);
}

// As decoded blocks mostly are: a few coefficients among the lowest frequencies.
void lowFrequencyBlock(Source& s, Block& b) {
  static constexpr int firstInScanOrder[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4};
  const int count = 1 + s.below(6);
  const Values kind = s.anyValues();
  for (int i = 0; i < count; ++i) b[size_t(firstInScanOrder[s.below(15)])] = s.value(kind);
}

void dcOnlyBlock(Source& s, Block& b) { b[0] = s.value(s.anyValues()); }

void singleRowBlock(Source& s, Block& b) {
  const int r = s.below(8);
  const Values kind = s.anyValues();
  for (int c = 0; c < 8; ++c) b[size_t(8 * r + c)] = s.value(kind);
}

void singleColumnBlock(Source& s, Block& b) {
  const int c = s.below(8);
  const Values kind = s.anyValues();
  for (int r = 0; r < 8; ++r) b[size_t(8 * r + c)] = s.value(kind);
}

void extremeBlock(Source& s, Block& b) {
  const int16_t fill = s.below(2) != 0 ? int16_t(-32768) : int16_t(32767);
  for (int16_t& v : b) {
    const int pick = s.below(4);
    v = pick == 0 ? s.value(Values::Extreme) : pick == 1 ? int16_t(-fill - 1) : fill;
  }
}

struct RandomCase {
  const char* name;
  Generator generate;
  int count;
};

constexpr int GUARD = 24;
constexpr int16_t GUARD_VALUE = 0x5A3C;

TEST_F(InverseDct, FastPathsMatchTheReferenceOnRandomBlocks) {
  // clang-format off
  const RandomCase cases[] = {
      {"corner", &cornerBlock, 60000},         {"dense", &denseBlock, 30000},
      {"sparse", &sparseBlock, 30000},         {"low frequency", &lowFrequencyBlock, 40000},
      {"dc only", &dcOnlyBlock, 5000},         {"single row", &singleRowBlock, 15000},
      {"single column", &singleColumnBlock, 15000}, {"extreme", &extremeBlock, 15000},
  };
  // clang-format on
  const std::vector<NamedTransform> transforms = fastTransforms();
  alignas(64) int16_t buffer[GUARD + 64 + GUARD + 16];
  Source source(20240601);
  for (const RandomCase& c : cases) {
    int failures = 0;
    for (int n = 0; n < c.count && failures < 5; ++n) {
      Block input{};
      c.generate(source, input);
      const Block expected = transformed(input, &inverseDctReference);
      // Aligned to 32 bytes, to 16, and off by one entry.
      const int offset = GUARD + (n % 3 == 0 ? 0 : n % 3 == 1 ? 8 : 1);
      for (const NamedTransform& t : transforms) {
        std::fill(std::begin(buffer), std::end(buffer), GUARD_VALUE);
        int16_t* block = buffer + offset;
        std::memcpy(block, input.data(), sizeof input);
        t.run(block);
        Block output;
        std::memcpy(output.data(), block, sizeof output);
        bool guardsIntact = true;
        for (int i = 0; i < int(std::size(buffer)); ++i)
          if ((i < offset || i >= offset + 64) && buffer[i] != GUARD_VALUE) guardsIntact = false;
        if (output != expected || !guardsIntact) {
          ++failures;
          std::string text;
          for (int16_t v : input) text += std::to_string(v) + " ";
          ADD_FAILURE() << c.name << " block " << n << ", " << t.name
                        << (guardsIntact ? " differs from the reference" : " wrote outside the block")
                        << "; input: " << text;
        }
      }
    }
  }
}

// Each level gets its own kernel, a level the machine lacks the fastest one below it, and
// "best" the fastest the processor has (judged by the compiler's view of the processor).
TEST_F(InverseDct, DispatchRunsAnAvailableKernel) {
  EXPECT_TRUE(cpuAvailable(Cpu::Scalar));
  EXPECT_EQ(kernelsFor(Reconstruction::Report, Cpu::Scalar).inverseDct, &inverseDctScalar);
  if (cpuAvailable(Cpu::Sse2)) {
    EXPECT_NE(kernelsFor(Reconstruction::Report, Cpu::Sse2).inverseDct,
              kernelsFor(Reconstruction::Report, Cpu::Scalar).inverseDct);
  }
  if (cpuAvailable(Cpu::Avx2)) {
    EXPECT_NE(kernelsFor(Reconstruction::Report, Cpu::Avx2).inverseDct,
              kernelsFor(Reconstruction::Report, Cpu::Sse2).inverseDct);
  }
  for (Cpu level : {Cpu::Best, Cpu::Scalar, Cpu::Sse2, Cpu::Avx2}) {
    EXPECT_TRUE(cpuAvailable(resolveCpu(level))) << cpuName(level);
    EXPECT_NE(resolveCpu(level), Cpu::Best) << cpuName(level);
    EXPECT_EQ(kernelsFor(Reconstruction::Report, level).inverseDct,
              kernelsFor(Reconstruction::Report, resolveCpu(level)).inverseDct)
        << cpuName(level);
  }
#if defined(__x86_64__) && !defined(M1V_FORCE_SCALAR)
  __builtin_cpu_init();
  const Cpu fastest = __builtin_cpu_supports("avx2") ? Cpu::Avx2 : Cpu::Sse2;
  EXPECT_EQ(resolveCpu(Cpu::Best), fastest);
#endif
  RecordProperty("kernel", cpuName(resolveCpu(Cpu::Best)));
}

}  // namespace
