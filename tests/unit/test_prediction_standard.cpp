// The standard's prediction kernels (recon/prediction_standard.h): the scalar set against
// values worked by hand from the standard's formulas, and every other set the build and
// the machine have against the scalar set on random and edge inputs. Destinations sit in
// larger buffers of random bytes that must come out as the scalar set leaves them, so a
// store outside the area shows; sources end at the last sample a kernel may read, so the
// sanitizer build catches reads past it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "include/m1v/decoder.h"
#include "recon/idct_standard.h"
#include "recon/kernels.h"
#include "state/decoder_context.h"

namespace {

using namespace m1v;

struct NamedSet {
  std::string name;
  const ReconstructionKernels* kernels;
};

// A level whose table kernelTable returns as null is skipped, so the list may hold two, one or no
// sets. When it is empty, the comparison loops below run only the reference.
std::vector<NamedSet> vectorSets() {
  std::vector<NamedSet> sets;
  for (Cpu level : {Cpu::Sse2, Cpu::Avx2})
    if (const ReconstructionKernels* kernels = kernelTable(Reconstruction::Standard, level))
      sets.push_back({cpuName(level), kernels});
  return sets;
}

// The reference the comparisons measure against; RulesGiveTheWorkedValues and the tests after it
// check it against constants, so a failure there casts doubt on the comparisons too.
const ReconstructionKernels& rules = standardScalarKernels;

// Guards on each side of the area: 32 columns left and right, 3 rows above and below. A 32-byte
// store that starts just past a row's end still lands inside the buffer, where the comparison sees
// it.
constexpr int GUARD_COLUMNS = 32, GUARD_ROWS = 3;

// For areaStride 8 and size 8 the stride is 72, the buffer 72 x 14 = 1008 bytes, and the area
// starts at 3 x 72 + 32 = 248. Copying duplicates the bytes, and area() is computed from the
// copy's own buffer, so a copy serves as a snapshot.
struct Destination {
  // Must stay declared before bytes: members are initialized in declaration order and the size of
  // bytes is computed from stride.
  int stride;
  std::vector<uint8_t> bytes;
  Destination(int areaStride, int size, std::mt19937& random)
      : stride(areaStride + 2 * GUARD_COLUMNS), bytes(size_t(stride * (size + 2 * GUARD_ROWS))) {
    for (uint8_t& b : bytes) b = uint8_t(random());
  }
  uint8_t* area() { return bytes.data() + GUARD_ROWS * stride + GUARD_COLUMNS; }
};

// size x size samples plus the row and column a half-sample position reads, ending there.
struct Source {
  int stride;
  // Bytes before the first sample, which move the source off the start of the allocation so that
  // kernels meet differently aligned addresses.
  int lead;
  std::vector<uint8_t> bytes;
  Source(int sourceStride, int size, int half, int leading) : stride(sourceStride), lead(leading) {
    const int rows = size + ((half & HalfDown) != 0 ? 1 : 0);
    const int columns = size + ((half & HalfRight) != 0 ? 1 : 0);
    // The last row gets only the columns that may be read, not a full stride. With size 8, both
    // half flags, stride 16 and lead 1 that is 1 + 8 x 16 + 9 = 138 bytes, and the bottom right
    // sample is the final one.
    bytes.resize(size_t(lead + (rows - 1) * stride + columns));
  }
  const uint8_t* area() const { return bytes.data() + lead; }
};

// Tests cast round % 4 to this type, so the enumerators must keep the values 0 to 3.
enum class Pixels { Random, Extremes, Near255, Near0 };

uint8_t pixel(Pixels kind, std::mt19937& random) {
  switch (kind) {
    case Pixels::Random: return uint8_t(random());
    case Pixels::Extremes: return (random() & 1) != 0 ? 255 : 0;
    // 253 to 255, where sums of samples are largest and an added residual soon passes 255; Near0
    // gives 0 to 2, the same at the lower end.
    case Pixels::Near255: return uint8_t(255 - random() % 3);
    case Pixels::Near0: return uint8_t(random() % 3);
  }
  return 0;
}

// Only kind % 4 counts, so callers may pass a growing round number. The kinds are the full 16-bit
// range, -300 to 300, -5 to 5, and a pick from the extremes.
int16_t residualValue(int kind, std::mt19937& random) {
  // The outermost values catch sums that wrap: 32767 + 255 = 33022 does not fit in 16 bits, so an
  // addition without saturation would turn negative and store 0 in place of 255.
  static constexpr int16_t extremes[] = {-32768, 32767, -32767, 32766, -256, 255, 256, -255, 0, 1, -1};
  switch (kind % 4) {
    case 0: return int16_t(int(random() % 65536) - 32768);
    case 1: return int16_t(int(random() % 601) - 300);
    case 2: return int16_t(int(random() % 11) - 5);
    default: return extremes[random() % std::size(extremes)];
  }
}

constexpr int strides[] = {8, 16, 17, 24, 31, 32, 48, 100, 176, 180, 352, 368, 720, 736, 1024};

// Draws again until the stride holds a row. Size 16 rejects only the entry 8; a size above 1024
// would never return.
int randomStride(int size, std::mt19937& random) {
  for (;;)
    if (const int s = strides[random() % std::size(strides)]; s >= size) return s;
}

// Room for an unaligned residual: the kernels may not count on the block's alignment.
struct Residual {
  // 64 coefficients plus slack for the shifted start. The unaligned case begins one value, 2
  // bytes, past a 32-byte boundary.
  alignas(32) int16_t storage[64 + 16] = {};
  // Points into this object's own storage, so a copied Residual would still refer to the
  // original's. The tests construct each one in place.
  int16_t* values;
  explicit Residual(bool aligned) : values(storage + (aligned ? 0 : 1)) {}
};

constexpr int ROUNDS = 1000;

Source randomSource(int size, int half, Pixels kind, std::mt19937& random) {
  Source s(randomStride(size, random), size, half, int(random() % 3));
  for (uint8_t& b : s.bytes) b = pixel(kind, random);
  return s;
}

TEST(StandardPrediction, VectorSetsMatchTheRulesOnPredictions) {
  // A fixed seed, so the round printed with a failure can be reached again by rerunning the test.
  std::mt19937 random(21);
  const std::vector<NamedSet> sets = vectorSets();
  for (int size : {8, 16}) {
    for (int half = 0; half < 4; ++half) {
      SCOPED_TRACE("size " + std::to_string(size) + " half " + std::to_string(half));
      for (int round = 0; round < ROUNDS; ++round) {
        const Source source = randomSource(size, half, Pixels(round % 4), random);
        Destination expected(randomStride(size, random), size, random);
        // Taken before the reference kernel writes, so that each set starts from the same bytes,
        // guards included.
        const Destination initial = expected;
        const auto& table = [size](const ReconstructionKernels& k) {
          return size == 8 ? k.predict8 : k.predict16;
        };
        table(rules)[half](expected.area(), expected.stride, source.area(), source.stride);
        for (const NamedSet& set : sets) {
          Destination actual = initial;
          table(*set.kernels)[half](actual.area(), actual.stride, source.area(), source.stride);
          // Compares the whole buffer, not just the area: a stray store into a guard fails here as
          // a wrong sample does.
          ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
        }
      }
    }
  }
}

TEST(StandardPrediction, VectorSetsMatchTheRulesWithResiduals) {
  std::mt19937 random(22);
  const std::vector<NamedSet> sets = vectorSets();
  for (int half = 0; half < 4; ++half) {
    SCOPED_TRACE("half " + std::to_string(half));
    for (int round = 0; round < 4 * ROUNDS; ++round) {
      const Source source = randomSource(8, half, Pixels(round % 4), random);
      // Bits 0-1 of round choose the pixels, bits 2-3 the residual kind and bit 4 the alignment,
      // so 32 consecutive rounds go through all the combinations.
      Residual residual((round & 16) == 0);
      for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(round / 4, random);
      Destination expected(randomStride(8, random), 8, random);
      const Destination initial = expected;
      rules.predictAdd8[half](expected.area(), expected.stride, source.area(), source.stride,
                              residual.values);
      for (const NamedSet& set : sets) {
        Destination actual = initial;
        set.kernels->predictAdd8[half](actual.area(), actual.stride, source.area(), source.stride,
                                       residual.values);
        ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
      }
    }
  }
}

TEST(StandardPrediction, EverySetAddsResidualsAsTheRule) {
  std::mt19937 random(9);
  std::vector<NamedSet> sets = vectorSets();
  // The reference here is scalar::addResidual called directly, so the scalar table's own entry is
  // checked along with the vector ones.
  sets.push_back({"scalar", &rules});
  for (int round = 0; round < 4 * ROUNDS; ++round) {
    Residual residual((round & 8) == 0);
    for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(round / 4, random);
    Destination expected(randomStride(8, random), 8, random);
    // This kernel adds to what the destination already holds, so the area plays the part of the
    // prediction and gets the chosen pixel kind. It must be filled before the snapshot below.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) expected.area()[y * expected.stride + x] = pixel(Pixels(round % 4), random);
    const Destination initial = expected;
    scalar::addResidual(expected.area(), expected.stride, residual.values);
    for (const NamedSet& set : sets) {
      Destination actual = initial;
      set.kernels->addResidual8(actual.area(), actual.stride, residual.values);
      ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
    }
  }
}

TEST(StandardPrediction, VectorSetsMatchTheRulesOnAverages) {
  std::mt19937 random(23);
  const std::vector<NamedSet> sets = vectorSets();
  for (int size : {8, 16}) {
    SCOPED_TRACE("size " + std::to_string(size));
    for (int round = 0; round < 4 * ROUNDS; ++round) {
      // Bit 2 of round switches between the plain average and the one with a residual, which is
      // run for size 8 only. Bit 3 sets the alignment and round / 16 the residual kind, so the
      // choices vary independently.
      const bool withResidual = size == 8 && (round & 4) != 0;
      // The averages take two predictions at whole samples, hence no extra row or column. Both
      // sources share a pixel kind but draw their own strides and leads.
      const Source f = randomSource(size, FullSample, Pixels(round % 4), random);
      const Source b = randomSource(size, FullSample, Pixels(round % 4), random);
      Residual residual((round & 8) == 0);
      for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(round / 16, random);
      Destination expected(randomStride(size, random), size, random);
      const Destination initial = expected;
      const auto run = [&](const ReconstructionKernels& k, Destination& d) {
        if (withResidual)
          k.averageAdd8(d.area(), d.stride, f.area(), f.stride, b.area(), b.stride, residual.values);
        else
          (size == 8 ? k.average8 : k.average16)(d.area(), d.stride, f.area(), f.stride, b.area(), b.stride);
      };
      run(rules, expected);
      for (const NamedSet& set : sets) {
        Destination actual = initial;
        run(*set.kernels, actual);
        ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
      }
    }
  }
}

TEST(StandardPrediction, VectorSetsMatchTheRulesOnIntraStores) {
  std::mt19937 random(24);
  const std::vector<NamedSet> sets = vectorSets();
  for (int round = 0; round < 8 * ROUNDS; ++round) {
    Residual values((round & 1) == 0);
    // Mostly in range; some rounds put one or more values past either limit.
    for (int i = 0; i < 64; ++i) values.values[i] = int16_t(int(random() % 1025) - MAX_NEG_CROP);
    // Up to three values are overwritten, with kind 3 (extremes) or kind 4, which wraps to kind 0
    // (full range). Rounds divisible by 3 skip this.
    for (int n = int(random() % 4); n > 0 && round % 3 != 0; --n)
      values.values[random() % 64] = residualValue(3 + int(random() % 2) * 1, random);
    // One step past either limit, -384 and 640, to catch a comparison that is off by one.
    if (round % 5 == 0) values.values[random() % 64] = int16_t(random() % 2 != 0 ? 641 : -385);
    Destination expected(randomStride(8, random), 8, random);
    const Destination initial = expected;
    const int bad = rules.storeIntra8(expected.area(), expected.stride, values.values);
    for (const NamedSet& set : sets) {
      Destination actual = initial;
      // The index must agree as well as the samples: with several values out of range, a set has
      // to report the same one as the reference.
      ASSERT_EQ(set.kernels->storeIntra8(actual.area(), actual.stride, values.values), bad) << set.name;
      ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
    }
  }
}

// A 17 x 17 source area: the four samples at the top left given, the rest 0.
std::array<uint8_t, 17 * 17> corner(uint8_t a, uint8_t right, uint8_t below, uint8_t diagonal) {
  // Rows are 17 samples wide, enough for a 16 x 16 block at a half position, so index 17 lies
  // directly below index 0 and 18 on the diagonal.
  std::array<uint8_t, 17 * 17> area{};
  area[0] = a;
  area[1] = right;
  area[17] = below;
  area[18] = diagonal;
  return area;
}

TEST(StandardPrediction, RulesGiveTheWorkedValues) {
  struct Case {
    int half;
    // Several cases give samples the position must not read a telling value. HalfRight of 1 and 2
    // with 9 below gives 2; taking the lower sample by mistake would give (1 + 9 + 1) >> 1 = 5.
    uint8_t a, right, below, diagonal;
    uint8_t expected;
  };
  // (a + b + 1) >> 1 for a half position to the right or below, (a + b + c + d + 2) >> 2 on
  // the diagonal: halves and quarters round up, three quarters too, one quarter down.
  // clang-format off
  const Case cases[] = {
      {FullSample, 77, 1, 2, 3, 77},          {HalfRight, 1, 2, 9, 9, 2},
      {HalfRight, 254, 255, 0, 0, 255},       {HalfRight, 0, 1, 200, 200, 1},
      {HalfRight, 10, 20, 0, 0, 15},          {HalfDown, 1, 9, 2, 9, 2},
      {HalfDown, 254, 0, 255, 0, 255},        {HalfDiagonal, 0, 0, 1, 1, 1},
      {HalfDiagonal, 0, 0, 0, 1, 0},          {HalfDiagonal, 0, 1, 1, 1, 1},
      {HalfDiagonal, 100, 255, 255, 50, 165}, {HalfDiagonal, 255, 255, 255, 254, 255},
      {HalfDiagonal, 0, 0, 0, 3, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("half " + std::to_string(c.half) + " a " + std::to_string(c.a));
    const std::array<uint8_t, 17 * 17> area = corner(c.a, c.right, c.below, c.diagonal);
    uint8_t out[256];
    rules.predict8[c.half](out, 8, area.data(), 17);
    EXPECT_EQ(out[0], c.expected);
    rules.predict16[c.half](out, 16, area.data(), 17);
    EXPECT_EQ(out[0], c.expected);
    Residual residual(true);
    // Added after the prediction is rounded: 77 becomes 80, while 255 + 3 = 258 saturates to 255.
    residual.values[0] = 3;
    rules.predictAdd8[c.half](out, 8, area.data(), 17, residual.values);
    EXPECT_EQ(out[0], c.expected + 3 > 255 ? 255 : c.expected + 3);
  }
}

TEST(StandardPrediction, BidirectionalWorkedValues) {
  // Forward at a half sample to the right: (10 + 13 + 1) >> 1 = 12. Backward on the
  // diagonal: (1 + 2 + 3 + 5 + 2) >> 2 = 3. Their mean: (12 + 3 + 1) >> 1 = 8; with
  // residuals -10 and +250 the sums saturate to 0 and 255.
  const std::array<uint8_t, 17 * 17> forwardArea = corner(10, 13, 0, 0), backwardArea = corner(1, 2, 3, 5);
  uint8_t forward[64], backward[64], out[64];
  rules.predict8[HalfRight](forward, 8, forwardArea.data(), 17);
  rules.predict8[HalfDiagonal](backward, 8, backwardArea.data(), 17);
  rules.average8(out, 8, forward, 8, backward, 8);
  EXPECT_EQ(out[0], 8);
  // Elsewhere both areas are 0, and the sample left of 13 averages (13 + 0 + 1) >> 1 = 7
  // forward, with 2 -> (2 + 0 + 5 + 0 + 2) >> 2 = 2 backward: (7 + 2 + 1) >> 1 = 5. Below
  // that, 0 forward and (5 + 0 + 0 + 0 + 2) >> 2 = 1 backward: (0 + 1 + 1) >> 1 = 1.
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[9], 1);
  Residual residual(true);
  residual.values[0] = -10;
  residual.values[1] = 250;
  residual.values[9] = 7;
  // The means 8, 5 and 1 take the residuals: 8 - 10 = -2 is stored as 0, 5 + 250 = 255 just
  // reaches the upper limit, and 1 + 7 = 8 passes unchanged.
  rules.averageAdd8(out, 8, forward, 8, backward, 8, residual.values);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[9], 8);
  uint8_t wideForward[256] = {}, wideBackward[256] = {}, wide[256];
  // Index 17 at stride 16 is row 1, column 1. The sum is odd, so rounding shows: (200 + 101 + 1)
  // >> 1 = 151, where truncation would give 150.
  wideForward[17] = 200;
  wideBackward[17] = 101;
  rules.average16(wide, 16, wideForward, 16, wideBackward, 16);
  EXPECT_EQ(wide[17], 151);
}

TEST(StandardPrediction, IntraStoreSaturatesAndNamesTheFirstValueOutOfRange) {
  struct Case {
    int16_t first, second;  // at indices 5 and 9
    int expected;
  };
  // Both limits are inclusive, and -1 means that no value passed them. With both values out, the
  // lower index, 5, is returned. 300 and -300 are clamped to 255 and 0 without being reported,
  // since they lie within -384 to 640.
  const Case cases[] = {{-384, 640, -1}, {-385, 640, 5}, {0, 641, 9}, {-32768, 32767, 5}, {300, -300, -1}};
  for (const Case& c : cases) {
    Residual values(true);
    values.values[5] = c.first;
    values.values[9] = c.second;
    // The last position holds a value in range, which shows that the store reaches the end of the
    // block and leaves such values as they are.
    values.values[63] = 128;
    uint8_t out[64];
    EXPECT_EQ(rules.storeIntra8(out, 8, values.values), c.expected) << c.first << " " << c.second;
    EXPECT_EQ(out[5], c.first < 0 ? 0 : c.first > 255 ? 255 : c.first);
    EXPECT_EQ(out[9], c.second < 0 ? 0 : c.second > 255 ? 255 : c.second);
    EXPECT_EQ(out[63], 128);
  }
}

TEST(StandardPrediction, SetsByCpuLevel) {
  EXPECT_EQ(kernelTable(Reconstruction::Standard, Cpu::Scalar), &standardScalarKernels);
#if defined(M1V_HAVE_SSE2)
  EXPECT_EQ(kernelTable(Reconstruction::Standard, Cpu::Sse2), &standardSse2Kernels);
#else
  EXPECT_EQ(kernelTable(Reconstruction::Standard, Cpu::Sse2), nullptr);
#endif
  // The levels are tried in rising order and a null table leaves the earlier choice standing, so
  // best ends as the highest level that has a table, or the scalar set.
  const ReconstructionKernels* best = &standardScalarKernels;
  for (Cpu level : {Cpu::Sse2, Cpu::Avx2})
    if (const ReconstructionKernels* k = kernelTable(Reconstruction::Standard, level)) best = k;
  EXPECT_EQ(kernelTable(Reconstruction::Standard, Cpu::Best), best);
  EXPECT_EQ(&kernelsFor(Reconstruction::Standard, Cpu::Best), best);
  // A decoder of the standard's reconstruction runs them, with the standard's transform.
  MemoryReader nothing;
  DecoderSettings settings;
  // The source keeps the address of the reader, which therefore has to outlive the decoder. The
  // test only creates the context and inspects it; it does not run it.
  settings.input = memorySource(&nothing);
  settings.reconstruction = Reconstruction::Standard;
  DecoderContext* decoder = createContext(settings);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->kernels, best);
  // The two reconstructions must not share a transform, so the function pointers are compared for
  // being different.
  EXPECT_NE(decoder->kernels->inverseDct, kernelsFor(Reconstruction::Report, Cpu::Best).inverseDct);
  destroyContext(decoder);
}

}  // namespace
