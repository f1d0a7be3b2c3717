// Every kernel set the build and the machine have, held to the scalar rules of
// recon/kernels.h on random and on edge inputs. The destination of each run is
// a larger buffer of random bytes: the whole buffer must come out as the rule leaves it,
// so a store outside the area shows as a changed guard byte. Sources are allocated to end
// at the last sample a kernel may read, so that the sanitizer build catches reads past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "include/m1v/decoder.h"
#include "recon/kernels.h"
#include "state/decoder_context.h"

namespace {

using namespace m1v;

// Compares the available kernel sets, sample for sample, with the scalar functions on seeded
// random input. The comparison tests share one path: build sources and a destination with random
// strides, keep a copy of the destination, run the scalar function, then run each set's kernel on
// a fresh copy and compare whole buffers. Other tests pin down worked values, the limits of intra
// samples and the choice of set. In several tests the bits of the round number select sample kind,
// residual kind and alignment, so that the combinations come round in turn.
struct NamedSet {
  std::string name;
  const ReconstructionKernels* kernels;
};

// kernelTable gives null for a level that is not available, and that level is left out of the
// list, so the comparisons cover fewer sets there instead of failing.
std::vector<NamedSet> setsUnderTest() {
  std::vector<NamedSet> sets;
  for (Cpu level : {Cpu::Scalar, Cpu::Sse2, Cpu::Avx2})
    if (const ReconstructionKernels* kernels = kernelTable(Reconstruction::Report, level))
      sets.push_back({cpuName(level), kernels});
  // kernelsFor returns a reference, so this entry is there whatever the loop found, and the list
  // is never empty. It may repeat a set from above under another name.
  sets.push_back({"in use", &kernelsFor(Reconstruction::Report, Cpu::Best)});
  return sets;
}

// Random guard bytes around every destination area: a whole vector to the left and
// right, and rows above and below.
constexpr int guardColumns = 32;
// Guard rows catch a kernel that runs a row too far or starts a row too early, which the columns
// alone would not show.
constexpr int guardRows = 3;

// A destination plane of the given stride plus the guard columns.
struct Destination {
  // Has to stay declared before bytes: members are initialised in declaration order, and the size
  // of bytes is computed from stride.
  int stride;
  std::vector<uint8_t> bytes;

  // For area stride 8 and size 8 the stride is 8 + 64 = 72, there are 8 + 6 = 14 rows, 1008 bytes
  // in all, and the area starts at 3 * 72 + 32 = 248. Kernels must be given the member stride, not
  // areaStride.
  Destination(int areaStride, int size, std::mt19937& random)
      : stride(areaStride + 2 * guardColumns), bytes(size_t(stride * (size + 2 * guardRows))) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const uint32_t r = uint32_t(random());
      // One draw fills four bytes. The second bound matters because the size need not be a
      // multiple of 4: stride 81 times 14 rows is 1134, which leaves 2 bytes for the last draw.
      for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) bytes[i + k] = uint8_t(r >> (8 * k));
    }
  }
  uint8_t* area() { return bytes.data() + guardRows * stride + guardColumns; }
};

// Source samples for a size x size area with one more row and column, filled by fill().
struct Source {
  int stride;
  std::vector<uint8_t> bytes;
  int start;

  // The extra row and column exist only when half reads them, and the last row ends at its last
  // sample, not at the stride. Size 8, both half directions, stride 17 and lead 2 give 2 + 8 * 17
  // + 9 = 147 bytes. lead shifts the first sample, so that kernels also meet unaligned sources.
  Source(int sourceStride, int size, int half, int lead) : stride(sourceStride), start(lead) {
    const int rows = size + ((half & HalfDown) != 0 ? 1 : 0);
    const int columns = size + ((half & HalfRight) != 0 ? 1 : 0);
    bytes.resize(size_t(lead + (rows - 1) * stride + columns));
  }
  const uint8_t* area() const { return bytes.data() + start; }
};

enum class Pixels { Random, Extremes, Near255, Near0 };

// Extremes gives only 0 and 255, where a sum such as 255 + 255 = 510 no longer fits a byte.
// Near255 gives 253..255 and Near0 gives 0..2, where a rounding or clamping mistake shows at the
// ends of the range.
uint8_t pixel(Pixels kind, std::mt19937& random) {
  switch (kind) {
    case Pixels::Random: return uint8_t(random());
    case Pixels::Extremes: return (random() & 1) != 0 ? 255 : 0;
    case Pixels::Near255: return uint8_t(255 - random() % 3);
    case Pixels::Near0: return uint8_t(random() % 3);
  }
  return 0;
}

enum class Residuals { Full, AroundClamp, Small, Extremes };

// Full spans all 16-bit values, AroundClamp -300..300, enough to push any sample past either end,
// and Small -5..5. Extremes looks for 16-bit sums that wrap: 255 + 32767 = 33022 has to end as
// 255, while a wrapped sum of -32514 would end as 0.
int16_t residualValue(Residuals kind, std::mt19937& random) {
  static constexpr int16_t extremes[] = {-32768, 32767, -32767, 32766, -256, 255, 256, -255, 0, 1, -1};
  switch (kind) {
    case Residuals::Full: return int16_t(int(random() % 65536) - 32768);
    case Residuals::AroundClamp: return int16_t(int(random() % 601) - 300);
    case Residuals::Small: return int16_t(int(random() % 11) - 5);
    case Residuals::Extremes: return extremes[random() % std::size(extremes)];
  }
  return 0;
}

// The odd strides 17 and 31 give successive rows different alignments; 8 leaves no gap between the
// rows of an 8-wide source.
constexpr int strides[] = {8, 16, 17, 24, 31, 32, 48, 100, 176, 180, 352, 360, 368, 704, 720, 736, 768, 1024};

// Draws again until a row of size samples fits. Size 16 turns down only the stride 8; a size above
// 1024 would loop for ever.
int randomStride(int size, std::mt19937& random) {
  for (;;) {
    const int s = strides[random() % std::size(strides)];
    if (s >= size) return s;
  }
}

// Distance from a sample to the one it is averaged with: 0, 1, stride or stride + 1. The diagonal
// has a single partner, so with stride 17 sample 0 pairs with sample 18.
int qOffsetOf(int half, int stride) {
  return ((half & HalfRight) != 0 ? 1 : 0) + ((half & HalfDown) != 0 ? stride : 0);
}

// Room for an unaligned residual: the kernels may not count on the block's alignment.
struct Residual {
  alignas(32) int16_t storage[64 + 16];
  int16_t* values;
  // The unaligned form starts one value in, 2 bytes past a 32-byte boundary, and the spare storage
  // holds the shifted block. Storage begins as zeros, which WorkedValues uses as an empty
  // residual. values points into this object's own storage, so a copy would still point into the
  // object it came from.
  explicit Residual(bool aligned) : storage{}, values(storage + (aligned ? 0 : 1)) {}
};

// A multiple of 4, so that round % 4 gives each sample kind equally often: 250 times here.
constexpr int rounds = 1000;

// The fixed seed repeats the same inputs when the test is run again, so the round named in a
// failure can be reached again.
TEST(PredictionKernels, PredictMatchesTheRuleForEverySizeAndHalf) {
  std::mt19937 random(1);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int size : {8, 16}) {
    // half is both a pair of flags, right and down, and the index into the kernel tables; 0 to 3
    // covers full sample, right, down and diagonal.
    for (int half = 0; half < 4; ++half) {
      SCOPED_TRACE("size " + std::to_string(size) + " half " + std::to_string(half));
      for (int round = 0; round < rounds; ++round) {
        const Pixels kind = Pixels(round % 4);
        // Source and destination strides are drawn separately, so a kernel that mixes up the two
        // is found out.
        Source source(randomStride(size, random), size, half, int(random() % 3));
        for (uint8_t& b : source.bytes) b = pixel(kind, random);
        Destination expected(randomStride(size, random), size, random);
        // Copied before the scalar function writes: each kernel has to start from the same bytes,
        // guards included, or the comparison of whole buffers would fail for no reason.
        const Destination initial = expected;
        scalar::predictArea(expected.area(), expected.stride, source.area(), source.stride,
                            qOffsetOf(half, source.stride), half != FullSample, size, nullptr);
        for (const NamedSet& set : sets) {
          Destination actual = initial;
          (size == 8 ? set.kernels->predict8 : set.kernels->predict16)[half](actual.area(), actual.stride,
                                                                             source.area(), source.stride);
          ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round << " source stride "
                                                  << source.stride << " destination stride " << actual.stride;
        }
      }
    }
  }
}

TEST(PredictionKernels, PredictWithResidualMatchesTheRule) {
  std::mt19937 random(2);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int half = 0; half < 4; ++half) {
    SCOPED_TRACE("half " + std::to_string(half));
    for (int round = 0; round < 4 * rounds; ++round) {
      const Pixels pixels = Pixels(round % 4);
      // The round number picks three things at once. Round 22: 22 % 4 = 2 is Near255, 22 / 4 % 4 =
      // 1 is AroundClamp, and bit 16 is set, so the residual is unaligned. The pattern repeats
      // after 32 rounds.
      const Residuals residuals = Residuals(round / 4 % 4);
      Source source(randomStride(8, random), 8, half, int(random() % 3));
      for (uint8_t& b : source.bytes) b = pixel(pixels, random);
      Residual residual((round & 16) == 0);
      for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(residuals, random);
      Destination expected(randomStride(8, random), 8, random);
      const Destination initial = expected;
      scalar::predictArea(expected.area(), expected.stride, source.area(), source.stride,
                          qOffsetOf(half, source.stride), half != FullSample, 8, residual.values);
      for (const NamedSet& set : sets) {
        Destination actual = initial;
        set.kernels->predictAdd8[half](actual.area(), actual.stride, source.area(), source.stride,
                                       residual.values);
        ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
      }
    }
  }
}

TEST(PredictionKernels, AverageMatchesTheRule) {
  std::mt19937 random(3);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int size : {8, 16}) {
    SCOPED_TRACE("size " + std::to_string(size));
    for (int round = 0; round < 4 * rounds; ++round) {
      const Pixels kind = Pixels(round % 4);
      // Only the 8-wide average takes a residual here. Round 29 at size 8: 29 % 4 = 1 is Extremes,
      // bit 4 asks for the residual, bit 8 makes it unaligned, and 29 / 16 = 1 is AroundClamp.
      const bool withResidual = size == 8 && (round & 4) != 0;
      Source f(randomStride(size, random), size, FullSample, int(random() % 3));
      Source b(randomStride(size, random), size, FullSample, int(random() % 3));
      for (uint8_t& v : f.bytes) v = pixel(kind, random);
      for (uint8_t& v : b.bytes) v = pixel(kind, random);
      Residual residual((round & 8) == 0);
      for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(Residuals(round / 16 % 4), random);
      Destination expected(randomStride(size, random), size, random);
      const Destination initial = expected;
      scalar::averageAreas(expected.area(), expected.stride, f.area(), f.stride, b.area(), b.stride, size,
                           withResidual ? residual.values : nullptr);
      for (const NamedSet& set : sets) {
        Destination actual = initial;
        if (withResidual)
          set.kernels->averageAdd8(actual.area(), actual.stride, f.area(), f.stride, b.area(), b.stride,
                                   residual.values);
        else
          (size == 8 ? set.kernels->average8 : set.kernels->average16)(actual.area(), actual.stride, f.area(),
                                                                       f.stride, b.area(), b.stride);
        ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
      }
    }
  }
}

// The residual added to a prediction already in place: the same as predicting with it.
TEST(PredictionKernels, AddResidualMatchesTheRule) {
  std::mt19937 random(7);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int round = 0; round < 4 * rounds; ++round) {
    Residual residual((round & 16) == 0);
    for (int i = 0; i < 64; ++i) residual.values[i] = residualValue(Residuals(round / 4 % 4), random);
    Destination expected(randomStride(8, random), 8, random);
    const Pixels kind = Pixels(round % 4);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) expected.area()[y * expected.stride + x] = pixel(kind, random);
    // Taken once the samples are in place, because addResidual8 reads its prediction from the
    // destination itself.
    const Destination initial = expected;
    scalar::addResidual(expected.area(), expected.stride, residual.values);
    // The rule is the prediction with the residual of the samples in place.
    Destination predicted = initial;
    // The samples go into an array of their own, so that predictArea does not read from the area
    // it writes. The offset is spelled out because initial is const and area() is not a const
    // member.
    std::vector<uint8_t> prediction(64);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        prediction[size_t(y * 8 + x)] =
            initial.bytes[size_t((guardRows + y) * initial.stride + guardColumns + x)];
    scalar::predictArea(predicted.area(), predicted.stride, prediction.data(), 8, 0, false, 8,
                        residual.values);
    ASSERT_EQ(predicted.bytes, expected.bytes);
    for (const NamedSet& set : sets) {
      Destination actual = initial;
      set.kernels->addResidual8(actual.area(), actual.stride, residual.values);
      ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
    }
  }
}

TEST(PredictionKernels, CopyIsTheFullSamplePrediction) {
  std::mt19937 random(4);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int size : {8, 16}) {
    for (int round = 0; round < rounds; ++round) {
      Source source(randomStride(size, random), size, FullSample, 0);
      for (uint8_t& b : source.bytes) b = uint8_t(random());
      Destination expected(randomStride(size, random), size, random);
      const Destination initial = expected;
      // Holds the FullSample entries to a second scalar function, the plain copy, apart from
      // predictArea.
      scalar::copyArea(expected.area(), expected.stride, source.area(), source.stride, size);
      for (const NamedSet& set : sets) {
        Destination actual = initial;
        (size == 8 ? set.kernels->predict8 : set.kernels->predict16)[FullSample](
            actual.area(), actual.stride, source.area(), source.stride);
        ASSERT_EQ(actual.bytes, expected.bytes) << set.name;
      }
    }
  }
}

// An area holding rest everywhere but at its first sample.
template <size_t N = 17 * 17>
std::array<uint8_t, N> filled(uint8_t first, uint8_t rest) {
  // The default of 17 * 17 is just enough for a 16-wide prediction with its extra row and column.
  std::array<uint8_t, N> area;
  area.fill(rest);
  area[0] = first;
  return area;
}

TEST(PredictionKernels, WorkedValues) {
  for (const NamedSet& set : setsUnderTest()) {
    SCOPED_TRACE(set.name);
    uint8_t out[64];
    Residual none(true);

    // Two samples 255 and 254 average to 254, rounded down, in every direction.
    for (int half = HalfRight; half <= HalfDiagonal; ++half) {
      // (255 + 254) / 2 is 254.5 and has to become 254. The byte average instructions of SSE2 and
      // AVX2 round up to 255, so a kernel built on them needs a correction.
      std::array<uint8_t, 17 * 17> area = filled(255, 254);
      set.kernels->predict8[half](out, 8, area.data(), 17);
      EXPECT_EQ(out[0], 254) << "half " << half;
      set.kernels->predictAdd8[half](out, 8, area.data(), 17, none.values);
      EXPECT_EQ(out[0], 254) << "half " << half;
      uint8_t wide[256];
      set.kernels->predict16[half](wide, 16, area.data(), 17);
      EXPECT_EQ(wide[0], 254) << "half " << half;
    }
    // The diagonal mean is of two samples: the right and lower neighbours do not count.
    {
      // (100 + 50) / 2 = 75. A mean of all four samples would be (100 + 255 + 255 + 50) / 4 = 165.
      std::array<uint8_t, 17 * 17> area{};
      area[0] = 100;
      area[1] = 255;
      area[17] = 255;
      area[18] = 50;
      set.kernels->predict8[HalfDiagonal](out, 8, area.data(), 17);
      EXPECT_EQ(out[0], 75);
    }
    {
      // The second pair rounds down as well: 0x55 + 0xAA = 255, and half of that is 127, or 0x7F,
      // not 128.
      const std::array<uint8_t, 64> f = filled<64>(255, 0x55), b = filled<64>(254, 0xAA);
      set.kernels->average8(out, 8, f.data(), 8, b.data(), 8);
      EXPECT_EQ(out[0], 254);
      EXPECT_EQ(out[1], 0x7F);
    }
    // Prediction 250 with residual +10 saturates to 255; 3 with -10 to 0.
    {
      std::array<uint8_t, 17 * 17> area = filled(250, 3);
      Residual residual(true);
      residual.values[0] = 10;
      for (int i = 1; i < 64; ++i) residual.values[i] = -10;
      set.kernels->predictAdd8[FullSample](out, 8, area.data(), 17, residual.values);
      EXPECT_EQ(out[0], 255);
      EXPECT_EQ(out[1], 0);
      EXPECT_EQ(out[63], 0);
      // Averaging f with itself gives f back, so the residual meets the same 250 and 3 as before.
      const std::array<uint8_t, 64> f = filled<64>(250, 3);
      set.kernels->averageAdd8(out, 8, f.data(), 8, f.data(), 8, residual.values);
      EXPECT_EQ(out[0], 255);
      EXPECT_EQ(out[1], 0);
    }
  }
}

// 1025 values, from -384 to 640 with both ends included. The upper limit is 256 + MAX_NEG_CROP,
// not 255 + MAX_NEG_CROP.
int16_t inRange(std::mt19937& random) { return int16_t(int(random() % 1025) - MAX_NEG_CROP); }

TEST(PredictionKernels, IntraStoreOfValuesInRange) {
  std::mt19937 random(5);
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int round = 0; round < 4 * rounds; ++round) {
    Residual values((round & 1) == 0);
    for (int i = 0; i < 64; ++i) values.values[i] = inRange(random);
    // The limits themselves are in range.
    values.values[random() % 64] = -MAX_NEG_CROP;
    // This may land on the position just set and replace it; the block stays in range either way.
    values.values[random() % 64] = 256 + MAX_NEG_CROP;
    Destination expected(randomStride(8, random), 8, random);
    const Destination initial = expected;
    // -1 says that no value is out of range; any other result is the index of the first one that
    // is.
    ASSERT_EQ(scalar::storeIntraBlock(expected.area(), expected.stride, values.values), -1);
    for (const NamedSet& set : sets) {
      Destination actual = initial;
      ASSERT_EQ(set.kernels->storeIntra8(actual.area(), actual.stride, values.values), -1) << set.name;
      ASSERT_EQ(actual.bytes, expected.bytes) << set.name << " round " << round;
    }
  }
  for (const NamedSet& set : sets) {
    Residual limits(true);
    // Both limits are accepted but still clamped when stored: 640 becomes 255 and -384 becomes 0.
    for (int i = 0; i < 64; ++i) limits.values[i] = int16_t(i % 2 == 0 ? 640 : -384);
    uint8_t out[64];
    ASSERT_EQ(set.kernels->storeIntra8(out, 8, limits.values), -1) << set.name;
    EXPECT_EQ(out[0], 255) << set.name;
    EXPECT_EQ(out[1], 0) << set.name;
  }
}

TEST(PredictionKernels, IntraStoreReportsTheFirstValueOutOfRange) {
  std::mt19937 random(6);
  // -385 and 641 are one step past the limits. The 16-bit extremes expose a range test that wraps:
  // 32767 + 384 = 33151 turns into -32385 in 16 bits.
  static constexpr int16_t outside[] = {-385, 641, -32768, 32767, -1000, 1000};
  const std::vector<NamedSet> sets = setsUnderTest();
  for (int first = 0; first < 64; ++first) {
    for (int16_t bad : outside) {
      // later sets how often a position after first is spoilt too: 0, 1, 2 or 3 times in 16. With
      // 64 positions and 6 values that makes 1536 blocks.
      for (int later = 0; later < 4; ++later) {
        Residual values((first & 1) == 0);
        for (int i = 0; i < 64; ++i) values.values[i] = inRange(random);
        values.values[first] = bad;
        // Later values out of range must not change the answer.
        for (int i = first + 1; i < 64; ++i)
          if (int(random() % 16) < later) values.values[i] = outside[random() % std::size(outside)];
        ASSERT_EQ(scalar::firstOutOfRange(values.values), first);
        Destination untouched(randomStride(8, random), 8, random);
        for (const NamedSet& set : sets) {
          Destination actual = untouched;
          // A kernel that tests many values at once still has to give the lowest index, and has to
          // finish testing before its first store. With first = 63, storing row by row would
          // already have changed seven rows.
          ASSERT_EQ(set.kernels->storeIntra8(actual.area(), actual.stride, values.values), first)
              << set.name << " value " << bad;
          // Nothing is stored when the test fails.
          ASSERT_EQ(actual.bytes, untouched.bytes) << set.name;
        }
      }
    }
  }
}

TEST(PredictionKernels, IntraRangeLimits) {
  int16_t values[64];
  std::fill(std::begin(values), std::end(values), int16_t(0));
  for (int16_t v : {int16_t(-384), int16_t(640)}) {
    // The other 63 values are zero and in range, so this one alone decides the answer.
    values[37] = v;
    EXPECT_EQ(scalar::firstOutOfRange(values), -1) << v;
  }
  for (int16_t v : {int16_t(-385), int16_t(641)}) {
    values[37] = v;
    EXPECT_EQ(scalar::firstOutOfRange(values), 37) << v;
  }
}

// The first argument is the horizontal half and the second the vertical. Swapping them would
// exchange HalfRight and HalfDown, which only the two middle checks notice.
TEST(PredictionKernels, HalfSampleIndex) {
  EXPECT_EQ(halfSample(0, 0), FullSample);
  EXPECT_EQ(halfSample(1, 0), HalfRight);
  EXPECT_EQ(halfSample(0, 1), HalfDown);
  EXPECT_EQ(halfSample(1, 1), HalfDiagonal);
}

TEST(PredictionKernels, TheFastestAvailableSetIsInUse) {
  const ReconstructionKernels* fastest = kernelTable(Reconstruction::Report, Cpu::Scalar);
  ASSERT_NE(fastest, nullptr);
  // The levels run from slower to faster, so the last one that is not null wins. A new level would
  // have to be added here in that order, and to setsUnderTest.
  for (Cpu level : {Cpu::Sse2, Cpu::Avx2})
    if (const ReconstructionKernels* kernels = kernelTable(Reconstruction::Report, level)) fastest = kernels;
  EXPECT_EQ(kernelTable(Reconstruction::Report, Cpu::Best), fastest);
  EXPECT_EQ(&kernelsFor(Reconstruction::Report, Cpu::Best), fastest);
  // A decoder left to choose runs it.
  MemoryReader nothing;
  DecoderSettings settings;
  settings.input = memorySource(&nothing);
  DecoderContext* decoder = createContext(settings);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->kernels, fastest);
  destroyContext(decoder);
#if defined(M1V_FORCE_SCALAR)
  // A build forced to scalar has no SSE2 table, even on a machine that could run it.
  EXPECT_EQ(kernelTable(Reconstruction::Report, Cpu::Sse2), nullptr);
#elif defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so its table has to exist. AVX2 does not, so nothing is
  // demanded of it here.
  EXPECT_NE(kernelTable(Reconstruction::Report, Cpu::Sse2), nullptr);
#endif
}

}  // namespace
