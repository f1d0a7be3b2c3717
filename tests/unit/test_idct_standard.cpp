// The standard's inverse DCT (recon/idct_standard.h): every kernel the build and the
// machine have gives the reference's bits on random, sparse, DC-only and extreme blocks,
// writes nothing outside the block, and the reference stays within one of the
// double-precision definition even where the outputs are far outside the pixel range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "recon/idct_standard.h"
#include "recon/kernels.h"

namespace {

using namespace m1v;

using Block = std::array<int16_t, 64>;

struct NamedTransform {
  std::string name;
  InverseDctKernel run;
};

// Levels the machine lacks are skipped, because kernelsFor would hand back a lower level's kernel
// for them and the same code would be tested twice under two names.
std::vector<NamedTransform> kernels() {
  std::vector<NamedTransform> all;
  for (Cpu level : {Cpu::Scalar, Cpu::Sse2, Cpu::Avx2})
    if (cpuAvailable(level))
      all.push_back({cpuName(level), kernelsFor(Reconstruction::Standard, level).inverseDct});
  return all;
}

// The block is taken by value, so the kernel works in place on a copy and the caller can give the
// same input to the next kernel.
Block transformed(Block block, InverseDctKernel run) {
  run(block.data());
  return block;
}

// The definition, f(x,y) = sum C(u) C(v) / 4 F(u,v) cos((2x+1)u pi/16) cos((2y+1)v pi/16).
std::array<double, 64> definition(const Block& F) {
  const double pi = std::acos(-1.0);
  // Must start at zero, since each of the 64 outputs is accumulated over all 64 coefficients.
  // Summing directly, without separate row and column passes, keeps this check independent of how
  // a kernel splits the work.
  std::array<double, 64> f{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
          f[size_t(8 * y + x)] += (u == 0 ? std::sqrt(0.5) : 1.0) * (v == 0 ? std::sqrt(0.5) : 1.0) / 4 *
                                  F[size_t(8 * v + u)] * std::cos((2 * x + 1) * u * pi / 16) *
                                  std::cos((2 * y + 1) * v * pi / 16);
  return f;
}

TEST(StandardIdct, DcOnlyBlocksAreTheRoundedEighthForEveryValue) {
  const std::vector<NamedTransform> all = kernels();
  // The counter is an int because an int16_t could never exceed 32767 and the loop would not end.
  for (int dc = -32768; dc <= 32767; ++dc) {
    Block block{};
    block[0] = int16_t(dc);
    // The definition gives dc / 8 everywhere; values past the coefficient range are limited first.
    const int limited = std::clamp(dc, -2048, 2047);
    Block flat;
    // Halves round upward: dc 4 gives floor(0.5 + 0.5) = 1, dc -4 gives floor(-0.5 + 0.5) = 0. At
    // the limits, 2047 gives 256 and -2048 gives -256.
    flat.fill(int16_t(std::floor(limited / 8.0 + 0.5)));
    ASSERT_EQ(transformed(block, &inverseDctStandardReference), flat) << "reference, dc " << dc;
    for (const NamedTransform& t : all) ASSERT_EQ(transformed(block, t.run), flat) << t.name << ", dc " << dc;
  }
}

// Blocks of extreme coefficients reach outputs near +-14300; no sum may wrap on the way.
TEST(StandardIdct, ReferenceFollowsTheDefinitionOnExtremeBlocks) {
  std::mt19937 random(7);
  std::vector<Block> blocks;
  Block allHigh, allLow, checker;
  allHigh.fill(2047);
  allLow.fill(-2048);
  // The low bit of i ^ (i >> 3) is the column's parity xor the row's, so the signs alternate both
  // ways: entries 1 and 8 get 2047, entries 0 and 9 get -2048.
  for (int i = 0; i < 64; ++i) checker[size_t(i)] = ((i ^ (i >> 3)) & 1) != 0 ? 2047 : -2048;
  blocks = {allHigh, allLow, checker};
  for (int n = 0; n < 2000; ++n) {
    Block b;
    for (int16_t& v : b) v = (random() & 1) != 0 ? 2047 : -2048;
    blocks.push_back(b);
    for (int16_t& v : b) v = int16_t(int(random() % 4096) - 2048);
    blocks.push_back(b);
  }
  double largest = 0;
  for (const Block& b : blocks) {
    const Block out = transformed(b, &inverseDctStandardReference);
    const std::array<double, 64> exact = definition(b);
    for (size_t i = 0; i < 64; ++i) {
      largest = std::max(largest, std::fabs(exact[i]));
      // An output one away from the correctly rounded integer can be 1.5 from the exact value:
      // 10.5 rounds to 11, and 12 is 1.5 off.
      ASSERT_LE(std::fabs(out[i] - exact[i]), 1.5) << "entry " << i;
    }
  }
  // Checks the inputs themselves: if they no longer drove the outputs this far, the loop above
  // could pass without testing large sums.
  EXPECT_GT(largest, 14000.0);
}

// Generators of the random inputs; values beyond the coefficient range exercise the limit.
enum class Values { Coefficients, Small, Full, Edges };

int16_t value(Values kind, std::mt19937& random) {
  // Holds the coefficient limits, the values just past them and the ends of the 16-bit range.
  static constexpr int16_t edges[] = {-32768, 32767, -2049, 2048, -2048, 2047, -1, 1, 0, 16, -16};
  switch (kind) {
    case Values::Coefficients: return int16_t(int(random() % 4096) - 2048);
    case Values::Small: return int16_t(int(random() % 33) - 16);
    case Values::Full: return int16_t(int(random() % 65536) - 32768);
    case Values::Edges: return edges[random() % std::size(edges)];
  }
  return 0;
}

// fill writes into a block the caller has zeroed; entries it leaves alone stay zero.
struct Shape {
  const char* name;
  int count;
  void (*fill)(Block&, Values, std::mt19937&);
};

// All shapes draw from one generator in turn, so changing a count, the order or the number of
// draws changes the inputs of every later shape.
const Shape shapes[] = {
    {"dense", 30000,
     [](Block& b, Values k, std::mt19937& r) {
       for (int16_t& v : b) v = value(k, r);
     }},
    {"sparse", 30000,
     [](Block& b, Values k, std::mt19937& r) {
       // Positions may repeat, so a block can end up with fewer nonzero entries than the 1 to 6
       // drawn.
       for (int n = 1 + int(r() % 6); n > 0; --n) b[r() % 64] = value(k, r);
     }},
    {"corner", 30000,
     [](Block& b, Values k, std::mt19937& r) {
       const int rows = 1 + int(r() % 8), columns = 1 + int(r() % 8);
       for (int y = 0; y < rows; ++y)
         for (int x = 0; x < columns; ++x)
           if (r() % 2 != 0) b[size_t(8 * y + x)] = value(k, r);
     }},
    {"dc and one more", 20000,
     [](Block& b, Values k, std::mt19937& r) {
       b[0] = value(k, r);
       // The index runs from 1 to 63, so the second value never overwrites the DC term.
       if (r() % 2 != 0) b[1 + r() % 63] = value(k, r);
     }},
    {"one row", 10000,
     [](Block& b, Values k, std::mt19937& r) {
       const size_t y = r() % 8;
       for (size_t x = 0; x < 8; ++x) b[8 * y + x] = value(k, r);
     }},
    {"one column", 10000,
     [](Block& b, Values k, std::mt19937& r) {
       const size_t x = r() % 8;
       for (size_t y = 0; y < 8; ++y) b[8 * y + x] = value(k, r);
     }},
};

constexpr int GUARD = 24;
constexpr int16_t GUARD_VALUE = 0x3C5A;

TEST(StandardIdct, KernelsMatchTheReferenceOnRandomBlocks) {
  const std::vector<NamedTransform> all = kernels();
  std::mt19937 random(11);
  alignas(64) int16_t buffer[GUARD + 64 + GUARD];
  for (const Shape& shape : shapes) {
    for (int n = 0; n < shape.count; ++n) {
      Block input{};
      // Value kinds cycle with period 4 and alignments with period 3, so each shape meets all 12
      // pairings every 12 blocks.
      shape.fill(input, Values(n % 4), random);
      const Block expected = transformed(input, &inverseDctStandardReference);
      // The block starts at byte 48, 32 or 46 of the 64-byte aligned buffer. Subtracting from
      // GUARD leaves at least 16 guard words before it and 24 after.
      const int offset = GUARD - (n % 3 == 0 ? 0 : n % 3 == 1 ? 8 : 1);  // 32-, 16- and 2-byte aligned
      for (const NamedTransform& t : all) {
        // Refilled for each kernel, so a stray write is blamed on the kernel that made it.
        std::fill(std::begin(buffer), std::end(buffer), GUARD_VALUE);
        std::memcpy(buffer + offset, input.data(), sizeof input);
        t.run(buffer + offset);
        Block output;
        std::memcpy(output.data(), buffer + offset, sizeof output);
        ASSERT_EQ(output, expected) << shape.name << " block " << n << ", " << t.name;
        for (int i = 0; i < int(std::size(buffer)); ++i)
          if (i < offset || i >= offset + 64) {
            ASSERT_EQ(buffer[i], GUARD_VALUE) << t.name << " wrote at " << i;
          }
      }
    }
  }
}

TEST(StandardIdct, EachLevelHasItsKernel) {
  EXPECT_EQ(kernelsFor(Reconstruction::Standard, Cpu::Scalar).inverseDct, &inverseDctStandardScalar);
  EXPECT_EQ(kernelsFor(Reconstruction::Standard, Cpu::Best).inverseDct,
            kernelsFor(Reconstruction::Standard, resolveCpu(Cpu::Best)).inverseDct);
#if !defined(M1V_FORCE_SCALAR) && defined(__x86_64__)
  // Needs no availability check, as SSE2 is part of the x86-64 baseline.
  EXPECT_NE(kernelsFor(Reconstruction::Standard, Cpu::Sse2).inverseDct, &inverseDctStandardScalar);
  // Without AVX2 the request falls back to a lower level's kernel, and the two pointers could be
  // equal.
  if (cpuAvailable(Cpu::Avx2)) {
    EXPECT_NE(kernelsFor(Reconstruction::Standard, Cpu::Avx2).inverseDct,
              kernelsFor(Reconstruction::Standard, Cpu::Sse2).inverseDct);
  }
#else
  EXPECT_EQ(kernelsFor(Reconstruction::Standard, Cpu::Sse2).inverseDct, &inverseDctStandardScalar);
#endif
}

}  // namespace
