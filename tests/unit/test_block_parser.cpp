// The block layer on blocks written bit by bit: dequantization (the worked values, escapes,
// 16-bit wrap), zig-zag placement, DC prediction with its restarts, D pictures, the choice
// of the single-coefficient transform, the escape assertions and blocks outside the tables.
//
// The parser hands back spatial values, so each expectation is the coefficient block the
// rules give, put through the same transform choice (one non-zero coefficient: the
// single-coefficient shortcut; otherwise the full inverse DCT). Where single coefficients
// would hide a fault in the rounding, every position of the block carries the same level,
// which makes any error in the value show in the transformed block.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "input/input_buffer.h"
#include "program/run_control.h"
#include "recon/block_parser.h"
#include "recon/idct.h"
#include "recon/kernels.h"
#include "recon/reconstruct.h"
#include "tests/support/test_support.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

using Block = std::array<int16_t, 64>;

// The zig-zag scanning order of ISO/IEC 11172-2: scan position to natural index.
// clang-format off
constexpr int kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
// clang-format on

// clang-format off
constexpr int kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

// Dequantization as the block layer defines it: an odd result moves one step toward zero.
int32_t towardZeroIfOdd(int32_t value, int level) {
  // Testing the low bit works for negative values too in two's complement. The sign of the level
  // picks the direction, so -25 from a negative level becomes -24 and 3 from a positive one
  // becomes 2; even values, zero included, pass unchanged.
  if ((value & 1) != 0) value += level > 0 ? -1 : 1;
  return value;
}
// The right shift of a negative product rounds toward minus infinity, not toward zero. Level -3
// with q 5 and weight 13 gives -195 >> 3 = -25, then the odd rule makes it -24.
int32_t intraValue(int level, int q, int weight) { return towardZeroIfOdd((level * q * weight) >> 3, level); }
// The level is doubled and moved one step away from zero before scaling, hence a shift by 4
// instead of 3. Level -2 with q 3 and weight 20 gives -5 * 60 = -300, >> 4 = -19, then -18. A
// level of 0 would take the negative branch, so callers must pass a non-zero level.
int32_t nonIntraValue(int level, int q, int weight) {
  return towardZeroIfOdd(((2 * level + (level > 0 ? 1 : -1)) * q * weight) >> 4, level);
}

// Spatial values of a coefficient block under the parser's choice of transform.
Block spatial(Block coefficients) {
  int nonZero = 0, index = 0;
  for (int i = 0; i < 64; ++i)
    if (coefficients[size_t(i)] != 0) {
      ++nonZero;
      index = i;
    }
  if (nonZero == 1)
    singleCoefficientInverseDct(coefficients.data(), index);
  else
    kernelsFor(Reconstruction::Report, Cpu::Best).inverseDct(coefficients.data());
  return coefficients;
}

// The empty braces zero the other 63 coefficients. A value of 0 is allowed and gives an all-zero
// block, which the DC case with an expected value of 0 relies on.
Block singleAt(int index, int16_t value) {
  Block block{};
  block[size_t(index)] = value;
  return block;
}

// A coefficient value at `index` for which the shortcut and the full transform give
// different spatial values, so the output tells which of the two ran.
int levelTheTransformsTellApart(int index, const std::function<int32_t(int)>& valueOf) {
  for (int level = 1; level < 120; ++level) {
    Block shortcut = singleAt(index, int16_t(valueOf(level)));
    Block full = shortcut;
    singleCoefficientInverseDct(shortcut.data(), index);
    kernelsFor(Reconstruction::Report, Cpu::Best).inverseDct(full.data());
    if (shortcut != full) return level;
  }
  return 0;
}

// ---- writing blocks ----

const char* const kLuminanceSize[9] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
// Both tables are indexed by the number of bits in the difference, 0 to 8, so they cover
// differences from -255 to 255. Blocks 0 to 3 use the luminance codes, blocks 4 and 5 these.
const char* const kChrominanceSize[9] = {"00",    "01",     "10",      "110",     "1110",
                                         "11110", "111110", "1111110", "11111110"};

// Counts the bits of the magnitude by shifting it down to zero: 0 needs 0 bits, 5 needs 3 and 255
// needs 8. A magnitude of 256 would give 9, one past the end of the size code tables.
int sizeOf(int difference) {
  int magnitude = difference < 0 ? -difference : difference, size = 0;
  while (magnitude > 0) {
    ++size;
    magnitude >>= 1;
  }
  return size;
}

// Writes the size code, then the difference in that many bits. The difference must lie within -255
// to 255 to stay inside the tables.
void putDc(BitWriter& w, int blockNumber, int difference) {
  const int size = sizeOf(difference);
  w.putBits(blockNumber < 4 ? kLuminanceSize[size] : kChrominanceSize[size]);
  // A negative difference is stored with 2^size - 1 added, which leaves its top bit 0, while a
  // positive one has its top bit 1. With size 3, -5 is written as 2 (010) and 5 as 101. A
  // difference of 0 has no bits after the size code.
  if (size > 0) w.put(uint32_t(difference > 0 ? difference : difference + (1 << size) - 1), size);
}

// Writes the escape code, a 6-bit run and the level, without the table lookup of putCoefficient.
// Levels from -127 to 127 make a code of 20 bits, larger magnitudes one of 28. The level must be
// non-zero and within -255 to 255, because a level byte of 0 announces the long form.
void putEscape(BitWriter& w, int run, int level) {
  w.putBits("000001");
  w.put(uint32_t(run), 6);
  // The long positive form is a zero byte followed by the level itself: 200 is written as 0, 200.
  if (level >= 128) {
    w.put(0, 8);
    w.put(uint32_t(level), 8);
  } else if (level <= -128) {
    // The long negative form is the byte 128 followed by level + 256, so -200 becomes 128, 56.
    // Level -128 belongs here as well, since its single-byte form would be 128, the very byte that
    // opens this form.
    w.put(128, 8);
    w.put(uint32_t(level + 256), 8);
  } else {
    // Masking yields the two's complement byte, for instance 0xFF for level -1.
    w.put(uint32_t(level & 0xFF), 8);
  }
}

// The level is a magnitude and the bits stop before the sign, which putCoefficient appends as one
// more bit.
struct ShortCode {
  int run, level;
  const char* bits;
};
// A sample of the run/level codes, not the full table. Pairs missing from it are written as
// escapes, which carry the same coefficient in a different number of bits, so tests count the bits
// written and don't assume a code length.
const ShortCode kShortCodes[] = {{1, 1, "011"},      {0, 2, "0100"},       {2, 1, "0101"},
                                 {0, 3, "00101"},    {5, 1, "000111"},     {0, 4, "0000110"},
                                 {3, 2, "00100100"}, {0, 7, "0000001010"}, {1, 18, "0000000000010000"}};

// A run/level pair with its table code where the list has one (first coefficient of a
// non-intra block: "1" for run 0 level 1), else as an escape.
void putCoefficient(BitWriter& w, int run, int level, bool first, bool forceEscape = false) {
  // The magnitude is what the code list is searched with; the signed level goes unchanged to the
  // escape form.
  const int magnitude = level < 0 ? -level : level;
  if (!forceEscape) {
    // Run 0 with level 1 has a short form "1" that can stand only at the start of a non-intra
    // block. Later on, "10" means end_of_block, so the coefficient needs "11" there. Intra blocks
    // pass false for first because their DC has already been written.
    if (run == 0 && magnitude == 1) {
      w.putBits(first ? "1" : "11");
      w.put(level < 0 ? 1 : 0, 1);
      return;
    }
    for (const ShortCode& code : kShortCodes)
      if (code.run == run && code.level == magnitude) {
        w.putBits(code.bits);
        w.put(level < 0 ? 1 : 0, 1);
        return;
      }
  }
  // Reached both when an escape is forced and when the list has no code for the pair.
  putEscape(w, run, level);
}

// These two bits are what tests add when they compare a count taken before the end_of_block with
// the bits the parser consumed.
void putEndOfBlock(BitWriter& w) { w.putBits("10"); }

// A recognizable pattern placed directly behind the block, so that a parser which stops a bit
// early or late is seen to stand in the wrong place.
constexpr uint32_t kMarker = 0xA5C3;

class BlockParserTest : public unit::DecoderTest {
 protected:
  BitWriter bits;
  // The number of bits written before the marker. It is set by start(), so it is 0 until then.
  int64_t blockBits = 0;

  // Ends the block's bits with a marker and makes the stream; fields are set afterwards.
  void start(int leadingZeroWords = 0) {
    blockBits = int64_t(bits.data.size()) * 8 - (8 - bits.bitsInLast);
    bits.put(kMarker, 16);
    feed(std::string(size_t(leadingZeroWords) * 4, '\0') + bits.bytes() + std::string(32, '\0'));
    stream->slice.quantizerScale = 1;
    stream->mbAddress = 0;
    stream->pastIntraAddress = -2;
    stream->picture.pictureCodingType = 2;
  }

  void setMatrix(uint8_t* matrix, int weight) {
    for (int i = 0; i < 64; ++i) matrix[i] = uint8_t(weight);
  }

  // Returns false when the parser abandons the block. Each call goes on from the bit where the
  // previous one stopped, so several blocks can be parsed from one stream.
  bool parse(int blockNumber) { return decodeBlockCoefficients(d(), blockNumber); }

  // Copies the parser's block out so that it can be compared as a whole. The copy must be taken
  // before the next parse, which writes to the same block.
  Block output() const {
    Block block;
    for (int i = 0; i < 64; ++i) block[size_t(i)] = stream->block[i];
    return block;
  }

  // The whole block was consumed, the end_of_block included, and nothing behind it.
  void expectConsumedExactly(int64_t count) {
    // The count runs from the start of the input, so leading filler words have to be included in
    // the argument.
    EXPECT_EQ(readBitCount(in()), count);
    // Peeking leaves the position alone. The bit count alone could agree while the reader's words
    // were wrong; the marker ties the position to the real input bits.
    EXPECT_EQ(showBits(in(), 16), kMarker);
  }
};

// ---- dequantization ----

struct DequantCase {
  const char* name;
  bool intra;
  int level, q, weight;
  // Stated after the odd rule and after the cut to 16 bits, but before the inverse transform.
  int expected;  // the dequantized value of every coefficient carrying the level
  // Forces the escape form even where a table code exists, as for level -1.
  bool escape = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case, not
// the raw bytes of the struct.
void PrintTo(const DequantCase& c, std::ostream* os) { *os << c.name; }

class DequantizationTest : public BlockParserTest, public testing::WithParamInterface<DequantCase> {};

TEST_P(DequantizationTest, EveryPositionCarriesTheDequantizedLevel) {
  const DequantCase& c = GetParam();
  if (c.intra) {
    putDc(bits, 0, 0);
    for (int p = 1; p < 64; ++p) putCoefficient(bits, 0, c.level, false, c.escape);
  } else {
    for (int p = 0; p < 64; ++p) putCoefficient(bits, 0, c.level, p == 0, c.escape);
  }
  putEndOfBlock(bits);
  start();
  stream->mbIntra = c.intra ? 1 : 0;
  stream->slice.quantizerScale = c.q;
  setMatrix(c.intra ? stream->intraQuantMatrix : stream->nonIntraQuantMatrix, c.weight);
  ASSERT_TRUE(parse(0));
  Block coefficients;
  coefficients.fill(int16_t(c.expected));
  if (c.intra) coefficients[0] = 1024;
  EXPECT_EQ(output(), spatial(coefficients));
  expectConsumedExactly(blockBits);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), c.intra ? c.q : 0)
      << "the quantizer is recorded for intra blocks only";
}

// The wrapping cases trace as follows. Level 255 with q 31 and weight 255 gives 511 * 7905 >> 4 =
// 252465, made even as 252464, and less 262144 that is -9680. The negative intra case gives
// -2015775 >> 3 = -251972, already even, and plus 262144 that is 10172.
INSTANTIATE_TEST_SUITE_P(Cases, DequantizationTest,
                         testing::Values(
                             // The worked values.
                             DequantCase{"IntraLevel1Q1W16", true, 1, 1, 16, 2},
                             DequantCase{"IntraLevel1Q1W8IsZero", true, 1, 1, 8, 0},
                             DequantCase{"IntraLevelMinus1Q2W19", true, -1, 2, 19, -4},
                             DequantCase{"NonIntraLevel1Q1W16", false, 1, 1, 16, 2},
                             DequantCase{"NonIntraLevelMinus1Q1W16", false, -1, 1, 16, -2},
                             DequantCase{"NonIntraLevel2Q1W16", false, 2, 1, 16, 4},
                             // Further values by the same rule.
                             DequantCase{"IntraOddMovesTowardZero", true, 1, 3, 20, 6},
                             DequantCase{"IntraNegativeShiftRoundsTowardMinusInfinity", true, -1, 3, 20, -8},
                             DequantCase{"IntraNegativeOddMovesTowardZero", true, -3, 5, 13, -24},
                             DequantCase{"IntraShiftDropsTheFraction", true, 3, 5, 13, 24},
                             DequantCase{"IntraEvenUnchanged", true, 1, 3, 16, 6},
                             DequantCase{"NonIntraNegativeOdd", false, -2, 3, 20, -18},
                             DequantCase{"NonIntraLargeQuantizer", false, 3, 31, 255, 3458},
                             // Escapes, each as the escape form, with q 1 and weight 16 (value 2 x level).
                             DequantCase{"EscapeLevel200", false, 200, 1, 16, 400, true},
                             DequantCase{"EscapeLevelMinus200", false, -200, 1, 16, -400, true},
                             DequantCase{"EscapeLevel128", false, 128, 1, 16, 256, true},
                             DequantCase{"EscapeLevelMinus128", false, -128, 1, 16, -256, true},
                             DequantCase{"EscapeLevel255", false, 255, 1, 16, 510, true},
                             DequantCase{"EscapeLevelMinus255", false, -255, 1, 16, -510, true},
                             DequantCase{"EscapeLevel127", false, 127, 1, 16, 254, true},
                             DequantCase{"EscapeLevelMinus127", false, -127, 1, 16, -254, true},
                             DequantCase{"EscapeLevelMinus1", false, -1, 1, 16, -2, true},
                             DequantCase{"EscapeIntraLevel200", true, 200, 1, 16, 400, true},
                             // Beyond 16 bits only the low 16 bits stay: 252464 becomes -9680, 251970 -10174.
                             DequantCase{"WrapsToSixteenBits", false, 255, 31, 255, -9680, true},
                             DequantCase{"IntraWrapsToSixteenBits", true, 255, 31, 255, -10174, true},
                             DequantCase{"IntraNegativeWrapsToSixteenBits", true, -255, 31, 255, 10172,
                                         true}),
                         unit::CaseName());

// ---- the 20-bit escape ----

// An escape whose level byte is neither 0 nor 128 ends with that byte: the level as a signed 8-bit
// value (1..127 and -127..-1). Every such byte, as a non-intra block's first code and as a code after
// the first in either kind of block; one block per byte, read one after another from one stream.
struct ShortEscapeCase {
  const char* name;
  bool intra;
  bool firstCode;
};

void PrintTo(const ShortEscapeCase& c, std::ostream* os) { *os << c.name; }

class ShortEscapeTest : public BlockParserTest, public testing::WithParamInterface<ShortEscapeCase> {};

TEST_P(ShortEscapeTest, EveryLevelByteIsTheSignedLevel) {
  const ShortEscapeCase& c = GetParam();
  constexpr int kRun = 5;  // after a first coefficient: scan position 6
  std::vector<int> levelBytes;
  std::vector<int64_t> ends;
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == 128) continue;
    levelBytes.push_back(byte);
    if (c.intra)
      putDc(bits, 0, 0);
    else if (!c.firstCode)
      bits.putBits("1 0");  // run 0, level 1
    bits.putBits("000001");
    bits.put(c.firstCode ? 0 : kRun, 6);
    bits.put(uint32_t(byte), 8);
    putEndOfBlock(bits);
    ends.push_back(int64_t(bits.data.size()) * 8 - (8 - bits.bitsInLast));
  }
  start();
  stream->mbIntra = c.intra ? 1 : 0;
  setMatrix(c.intra ? stream->intraQuantMatrix : stream->nonIntraQuantMatrix, 16);
  for (size_t k = 0; k < levelBytes.size(); ++k) {
    const int byte = levelBytes[k];
    SCOPED_TRACE(testing::Message() << "level byte " << byte);
    const int level = byte < 128 ? byte : byte - 256;
    ASSERT_TRUE(parse(0));
    Block coefficients{};
    const int index = c.firstCode ? 0 : kZigzag[kRun + 1];
    if (c.intra) {
      coefficients[0] = 1024;
      coefficients[size_t(index)] = int16_t(intraValue(level, 1, 16));
    } else {
      if (!c.firstCode) coefficients[0] = int16_t(nonIntraValue(1, 1, 16));
      coefficients[size_t(index)] = int16_t(nonIntraValue(level, 1, 16));
    }
    EXPECT_EQ(output(), spatial(coefficients));
    EXPECT_EQ(readBitCount(in()), ends[k]);
  }
  EXPECT_EQ(showBits(in(), 16), kMarker);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortEscapeTest,
                         testing::Values(ShortEscapeCase{"NonIntraFirstCode", false, true},
                                         ShortEscapeCase{"NonIntraLaterCode", false, false},
                                         ShortEscapeCase{"IntraLaterCode", true, false}),
                         unit::CaseName());

// ---- placement ----

TEST_F(BlockParserTest, EachScanPositionGoesToItsZigzagIndex) {
  for (int p = 0; p < 64; ++p) putCoefficient(bits, 0, p + 1, p == 0, true);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 0;
  stream->slice.quantizerScale = 8;
  setMatrix(stream->nonIntraQuantMatrix, 16);
  ASSERT_TRUE(parse(2));
  Block coefficients{};
  for (int p = 0; p < 64; ++p) coefficients[size_t(kZigzag[p])] = int16_t(16 * (p + 1) + 8);
  EXPECT_EQ(output(), spatial(coefficients));
  expectConsumedExactly(blockBits);
}

TEST_F(BlockParserTest, IntraRunsSkipScanPositions) {
  struct Code {
    int run, level;
  };
  const Code codes[] = {{0, 2}, {3, -1}, {10, 3}, {30, -4}, {15, 1}};  // positions 1, 5, 16, 47, 63
  putDc(bits, 1, 0);
  for (const Code& code : codes) putCoefficient(bits, code.run, code.level, false);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  stream->slice.quantizerScale = 5;
  stream->dcPredictorY = 1200;
  ASSERT_TRUE(parse(1));
  Block coefficients{};
  coefficients[0] = 1200;
  int position = 0;
  for (const Code& code : codes) {
    position += code.run + 1;
    const int i = kZigzag[position];
    coefficients[size_t(i)] = int16_t(intraValue(code.level, 5, kDefaultIntraMatrix[i]));
  }
  EXPECT_EQ(output(), spatial(coefficients));
  expectConsumedExactly(blockBits);
}

TEST_F(BlockParserTest, EscapeWithRun62ReachesTheLastPosition) {
  putDc(bits, 0, 1);
  putEscape(bits, 62, 20);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  stream->slice.quantizerScale = 3;
  ASSERT_TRUE(parse(0));
  Block coefficients{};
  coefficients[0] = 1032;
  coefficients[63] = int16_t(intraValue(20, 3, 83));
  EXPECT_EQ(output(), spatial(coefficients));
  expectConsumedExactly(blockBits);
}

// The parser tests the buffer once per block: with fewer than 100 words left it refills
// first, so a block that reaches past the words in the buffer is still read whole.
TEST_F(BlockParserTest, RefillsBeforeABlockNearTheEndOfTheBuffer) {
  // Levels 100 to 127 take 20 bits each and 128 to 163 take 28, so with the end_of_block the block
  // has 28 * 20 + 36 * 28 + 2 = 1570 bits. That is about 49 words, far more than the 9 left in the
  // buffer.
  for (int p = 0; p < 64; ++p) putCoefficient(bits, 0, 100 + p, p == 0, true);
  putEndOfBlock(bits);
  // The first fill delivers 19999 words, so this many fillers leave 9.
  const int fillerWords = 19990;
  start(fillerWords);
  stream->mbIntra = 0;
  applyRefillRule(in());
  // Flushing whole words keeps the bit offset at 0. With 9 words still left at the end, the
  // one-word refill rule doesn't step in, and the refill is left to the block parser.
  for (int i = 0; i < fillerWords; ++i) flushBits(in(), 32);
  ASSERT_EQ(reader().wordsLeft, 9);
  ASSERT_TRUE(parse(3));
  Block coefficients{};
  // No matrix is set, so the weight of 16 is the one a new stream holds at each position.
  for (int p = 0; p < 64; ++p) coefficients[size_t(kZigzag[p])] = int16_t(nonIntraValue(100 + p, 1, 16));
  EXPECT_EQ(output(), spatial(coefficients));
  expectConsumedExactly(int64_t(fillerWords) * 32 + blockBits);
}

// ---- DC prediction ----

struct DcCase {
  const char* name;
  int blockNumber;
  // The gap between the two addresses decides about a restart: a gap of 1 means the preceding
  // macroblock was intra and the predictor carries on, while a larger gap restarts blocks 0, 4 and
  // 5 at 1024.
  int mbAddress, pastIntraAddress;
  int difference;
  // The predictor, or 1024 after a restart, plus 8 times the difference.
  int expectedDc;
};

void PrintTo(const DcCase& c, std::ostream* os) { *os << c.name; }

class DcPredictionTest : public BlockParserTest, public testing::WithParamInterface<DcCase> {};

// Predictors before each case: Y 2000, Cb 3000, Cr -400.
TEST_P(DcPredictionTest, PredictsFromTheRightPredictor) {
  const DcCase& c = GetParam();
  putDc(bits, c.blockNumber, c.difference);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  stream->mbAddress = c.mbAddress;
  stream->pastIntraAddress = c.pastIntraAddress;
  stream->dcPredictorY = 2000;
  stream->dcPredictorCb = 3000;
  stream->dcPredictorCr = -400;
  ASSERT_TRUE(parse(c.blockNumber));
  const int b = c.blockNumber;
  // Blocks 0 to 3 share the Y predictor, block 4 has Cb and block 5 has Cr. The two that don't
  // belong to the block must keep their starting values.
  EXPECT_EQ(stream->dcPredictorY, b < 4 ? c.expectedDc : 2000);
  EXPECT_EQ(stream->dcPredictorCb, b == 4 ? c.expectedDc : 3000);
  EXPECT_EQ(stream->dcPredictorCr, b == 5 ? c.expectedDc : -400);
  EXPECT_EQ(output(), spatial(singleAt(0, int16_t(c.expectedDc))));
  expectConsumedExactly(blockBits);
}

// Block 5 carrying on gives -400 - 8 * 255 = -2440, so a DC may be negative. In the last case 2000
// - 8 * 250 = 0, which leaves no non-zero coefficient.
INSTANTIATE_TEST_SUITE_P(Cases, DcPredictionTest,
                         testing::Values(DcCase{"Block0RestartsAfterANonIntraMacroblock", 0, 5, 3, 5, 1064},
                                         DcCase{"Block0RestartsAtSliceStart", 0, 0, -2, -3, 1000},
                                         DcCase{"Block0CarriesAfterAnIntraMacroblock", 0, 5, 4, -3, 1976},
                                         DcCase{"Block1NeverRestarts", 1, 5, 3, 7, 2056},
                                         DcCase{"Block3NeverRestarts", 3, 0, -2, 0, 2000},
                                         DcCase{"Block4Restarts", 4, 9, 1, -1, 1016},
                                         DcCase{"Block4Carries", 4, 9, 8, 2, 3016},
                                         DcCase{"Block5Restarts", 5, 9, 7, 255, 3064},
                                         DcCase{"Block5Carries", 5, 2, 1, -255, -2440},
                                         DcCase{"DcOfZeroLeavesAnAllZeroBlock", 2, 6, 5, -250, 0}),
                         unit::CaseName());

// The DC difference from its size code and bits, for luminance and chrominance.
struct DcDifferenceCase {
  const char* name;
  int blockNumber;
  // Spelled out by hand, so that these cases check the decoding without depending on putDc.
  const char* bits;  // size code and dct_dc_differential
  int difference;
};

void PrintTo(const DcDifferenceCase& c, std::ostream* os) { *os << c.name; }

class DcDifferenceTest : public BlockParserTest, public testing::WithParamInterface<DcDifferenceCase> {};

TEST_P(DcDifferenceTest, DecodesTheDifference) {
  const DcDifferenceCase& c = GetParam();
  bits.putBits(c.bits);
  // Taken before the end_of_block is written, since blockBits would include it.
  const int64_t dcBits = int64_t(bits.data.size()) * 8 - (8 - bits.bitsInLast);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  ASSERT_TRUE(parse(c.blockNumber));
  // The updated predictor shows the decoded difference directly, without the inverse transform in
  // between. Blocks 0 and 4 both restart under the addresses set by start(), which is where the
  // 1024 below comes from.
  const int16_t& predictor = c.blockNumber < 4 ? stream->dcPredictorY : stream->dcPredictorCb;
  EXPECT_EQ(predictor, 1024 + 8 * c.difference);
  expectConsumedExactly(dcBits + 2);
}

// A leading 0 in the differential marks a negative value, from which 2^size - 1 is subtracted:
// "101 011" has size 3 and value 3, so 3 - 7 = -4. With a leading 1 the value stands as it is, so
// "101 100" is 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, DcDifferenceTest,
    testing::Values(DcDifferenceCase{"LuminanceSize0", 0, "100", 0},
                    DcDifferenceCase{"LuminanceSize1Low", 0, "00 0", -1},
                    DcDifferenceCase{"LuminanceSize1High", 0, "00 1", 1},
                    DcDifferenceCase{"LuminanceSize2Lowest", 0, "01 00", -3},
                    DcDifferenceCase{"LuminanceSize2", 0, "01 01", -2},
                    DcDifferenceCase{"LuminanceSize2Positive", 0, "01 10", 2},
                    DcDifferenceCase{"LuminanceSize3Lowest", 0, "101 000", -7},
                    DcDifferenceCase{"LuminanceSize3HighestNegative", 0, "101 011", -4},
                    DcDifferenceCase{"LuminanceSize3LowestPositive", 0, "101 100", 4},
                    DcDifferenceCase{"LuminanceSize3Highest", 0, "101 111", 7},
                    DcDifferenceCase{"LuminanceSize5", 0, "1110 10000", 16},
                    DcDifferenceCase{"LuminanceSize8Lowest", 0, "1111110 00000000", -255},
                    DcDifferenceCase{"LuminanceSize8", 0, "1111110 01111111", -128},
                    DcDifferenceCase{"LuminanceSize8Positive", 0, "1111110 10000000", 128},
                    DcDifferenceCase{"LuminanceSize8Highest", 0, "1111110 11111111", 255},
                    DcDifferenceCase{"ChrominanceSize0", 4, "00", 0},
                    DcDifferenceCase{"ChrominanceSize1", 4, "01 0", -1},
                    DcDifferenceCase{"ChrominanceSize2", 4, "10 11", 3},
                    DcDifferenceCase{"ChrominanceSize4", 4, "1110 0111", -8},
                    DcDifferenceCase{"ChrominanceSize8Lowest", 4, "11111110 00000000", -255},
                    DcDifferenceCase{"ChrominanceSize8Highest", 4, "11111110 11111111", 255}),
    unit::CaseName());

TEST_F(BlockParserTest, PredictorsCarryAcrossTheBlocksOfAMacroblock) {
  const int differences[6] = {3, -2, 5, 1, -4, 6};
  for (int b = 0; b < 6; ++b) {
    putDc(bits, b, differences[b]);
    putEndOfBlock(bits);
  }
  start();
  stream->mbIntra = 1;
  stream->mbAddress = 3;
  // The gap stays larger than 1 for all six blocks. If blocks 1 to 3 restarted as well, block 1
  // would give 1024 - 16 = 1008 and not the expected 1032.
  stream->pastIntraAddress = -2;
  stream->dcPredictorY = stream->dcPredictorCb = stream->dcPredictorCr = 1024;
  // Luminance runs 1024 + 24 = 1048, - 16 = 1032, + 40 = 1072, + 8 = 1080. Cb is 1024 - 32 = 992
  // and Cr is 1024 + 48 = 1072, both independent of the luminance chain.
  const int expectedDc[6] = {1048, 1032, 1072, 1080, 992, 1072};
  for (int b = 0; b < 6; ++b) {
    ASSERT_TRUE(parse(b));
    // Compared inside the loop because the blocks share one output array; it also shows that
    // nothing of the previous block remains in it.
    EXPECT_EQ(output(), spatial(singleAt(0, int16_t(expectedDc[b])))) << "block " << b;
  }
  EXPECT_EQ(stream->dcPredictorY, 1080);
  EXPECT_EQ(stream->dcPredictorCb, 992);
  EXPECT_EQ(stream->dcPredictorCr, 1072);
  expectConsumedExactly(blockBits);
}

// ---- D pictures ----

TEST_F(BlockParserTest, DPictureReadsOnlyTheDcCoefficient) {
  putDc(bits, 0, 3);
  const int64_t dcBits = int64_t(bits.data.size()) * 8 - (8 - bits.bitsInLast);
  putEndOfBlock(bits);  // not part of the block in a D picture
  start();
  stream->mbIntra = 1;
  stream->picture.pictureCodingType = 4;
  stream->slice.quantizerScale = 12;
  ASSERT_TRUE(parse(0));
  EXPECT_EQ(output(), spatial(singleAt(0, 1048)));
  EXPECT_EQ(readBitCount(in()), dcBits);
  EXPECT_EQ(showBits(in(), 2), 0b10u) << "no end_of_block is consumed";
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 0)
      << "D pictures leave the quantizer statistic";
}

TEST_F(BlockParserTest, DPictureNonIntraBlockStopsAfterTheFirstCoefficient) {
  putCoefficient(bits, 0, 1, true);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 0;
  stream->picture.pictureCodingType = 4;
  ASSERT_TRUE(parse(0));
  EXPECT_EQ(output(), spatial(singleAt(0, 2)));
  EXPECT_EQ(readBitCount(in()), 2);
  EXPECT_EQ(showBits(in(), 2), 0b10u);
}

// ---- the single-coefficient transform ----

TEST_F(BlockParserTest, LoneNonIntraCoefficientUsesTheShortcutAtItsIndex) {
  const auto value = [](int level) { return nonIntraValue(level, 4, 16); };
  const int level = levelTheTransformsTellApart(2, value);
  ASSERT_NE(level, 0) << "no level shows the transform choice";
  putCoefficient(bits, 5, level, true, true);  // scan position 5 is natural index 2
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 0;
  stream->slice.quantizerScale = 4;
  setMatrix(stream->nonIntraQuantMatrix, 16);
  ASSERT_TRUE(parse(0));
  Block expected = singleAt(2, int16_t(value(level)));
  singleCoefficientInverseDct(expected.data(), 2);
  EXPECT_EQ(output(), expected);
  expectConsumedExactly(blockBits);
}

TEST_F(BlockParserTest, LoneAcCoefficientBesideAZeroDcUsesTheShortcut) {
  const auto value = [](int level) { return intraValue(level, 6, kDefaultIntraMatrix[9]); };
  const int level = levelTheTransformsTellApart(9, value);
  ASSERT_NE(level, 0);
  putDc(bits, 1, -1);                           // predictor 8 - 8: a DC of 0
  putCoefficient(bits, 3, level, false, true);  // scan position 4 is natural index 9
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  stream->slice.quantizerScale = 6;
  stream->dcPredictorY = 8;
  ASSERT_TRUE(parse(1));
  Block expected = singleAt(9, int16_t(value(level)));
  singleCoefficientInverseDct(expected.data(), 9);
  EXPECT_EQ(output(), expected);
  expectConsumedExactly(blockBits);
}

// A coefficient that dequantizes to 0 is no non-zero coefficient: the transform runs on
// the one that is (here the DC), not on the zero one.
TEST_F(BlockParserTest, AcThatDequantizesToZeroLeavesTheDcAlone) {
  putDc(bits, 0, 0);
  putCoefficient(bits, 0, 1, false);  // level 1, q 1, weight 8: 0
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  // Scan position 1 is natural index 1. Its product 8 >> 3 is 1, which the odd rule turns into 0;
  // the default weight of 16 would leave a 2.
  stream->intraQuantMatrix[1] = 8;
  ASSERT_TRUE(parse(0));
  Block expected;
  // A DC of 1024 alone becomes 1024 / 8 = 128 at each of the 64 positions.
  expected.fill(128);
  EXPECT_EQ(output(), expected);
  expectConsumedExactly(blockBits);
}

// A later coefficient that dequantizes to 0 neither counts nor becomes the shortcut's index.
TEST_F(BlockParserTest, LaterZeroCoefficientLeavesTheShortcutToTheFirst) {
  const auto value = [](int level) { return nonIntraValue(level, 4, 16); };
  const int level = levelTheTransformsTellApart(2, value);
  ASSERT_NE(level, 0);
  putCoefficient(bits, 5, level, true, true);  // scan position 5: index 2
  putCoefficient(bits, 0, 1, false);           // scan position 6: index 3, weight 1: 12 >> 4 = 0
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 0;
  stream->slice.quantizerScale = 4;
  setMatrix(stream->nonIntraQuantMatrix, 16);
  stream->nonIntraQuantMatrix[3] = 1;
  ASSERT_TRUE(parse(0));
  Block expected = singleAt(2, int16_t(value(level)));
  singleCoefficientInverseDct(expected.data(), 2);
  EXPECT_EQ(output(), expected);
  expectConsumedExactly(blockBits);
}

TEST_F(BlockParserTest, LaterZeroCoefficientOfAnIntraBlockIsNotCounted) {
  const auto value = [](int level) { return intraValue(level, 6, 16); };
  const int level = levelTheTransformsTellApart(9, value);
  ASSERT_NE(level, 0);
  putDc(bits, 1, -1);                           // predictor 8 - 8: a DC of 0
  putCoefficient(bits, 3, level, false, true);  // scan position 4: index 9
  putCoefficient(bits, 0, 1, false);            // scan position 5: index 2, weight 1: 6 >> 3 = 0
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 1;
  stream->slice.quantizerScale = 6;
  stream->dcPredictorY = 8;
  stream->intraQuantMatrix[2] = 1;
  ASSERT_TRUE(parse(1));
  Block expected = singleAt(9, int16_t(value(level)));
  singleCoefficientInverseDct(expected.data(), 9);
  EXPECT_EQ(output(), expected);
  expectConsumedExactly(blockBits);
}

TEST_F(BlockParserTest, OnlyCoefficientDequantizingToZeroGivesAZeroBlock) {
  // Scan position 4 with q 1 and weight 1 gives 3 >> 4 = 0, so the block has a code but no
  // non-zero coefficient.
  putCoefficient(bits, 4, 1, true);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = 0;
  setMatrix(stream->nonIntraQuantMatrix, 1);
  ASSERT_TRUE(parse(5));
  EXPECT_EQ(output(), Block{});
  expectConsumedExactly(blockBits);
}

// ---- the escape assertions ----

struct AssertionCase {
  const char* name;
  bool intra;
  // The first and later coefficients of a non-intra block are separate cases, because the first
  // one is read under its own code rule.
  bool firstCode;  // the escape is the block's first run/level code
  int f, tail;     // the level byte and the byte after it
  // Inserted into a regular expression as it stands, so it must not contain characters with a
  // special meaning there.
  const char* expression;
};

void PrintTo(const AssertionCase& c, std::ostream* os) { *os << c.name; }

class EscapeAssertionTest : public BlockParserTest, public testing::WithParamInterface<AssertionCase> {};

TEST_P(EscapeAssertionTest, EndsTheRunWithTheAssertionMessage) {
  const AssertionCase& c = GetParam();
  if (c.intra) putDc(bits, 0, 0);
  if (!c.intra && !c.firstCode) putCoefficient(bits, 0, 1, true);
  if (c.intra && !c.firstCode) putCoefficient(bits, 0, 1, false);
  bits.putBits("000001 000010");
  bits.put(uint32_t(c.f), 8);
  bits.put(uint32_t(c.tail), 8);
  putEndOfBlock(bits);
  start();
  stream->mbIntra = c.intra ? 1 : 0;
  testing::internal::CaptureStderr();
  const EndKind kind = unit::endKind([this] { (void)parse(0); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the decoder itself prints nothing";
  ASSERT_EQ(kind, EndKind::AssertionFailed);
  const std::string expression =
      std::string("Failed assertion ") + c.expression + " at line [0-9]+ of `PARSEBLO'\\.\n";
  EXPECT_TRUE(std::regex_match(std::string(decoder->end.message), std::regex(expression)))
      << decoder->end.message;
  // The analyzer prints the message and ends with status 1 (the end recorded as step() does).
  d().end.kind = kind;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  const int status = reportRunEnd(decoder->end, contextTotals(decoder), out, err, true);
  const std::string outText = unit::wholeFile(out), errText = unit::wholeFile(err);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(outText, "");
  EXPECT_TRUE(std::regex_match(errText, std::regex(expression + "Abort!\n"))) << errText;
}

// After a byte of 0 the next byte is the level and must be at least 128, so 127 just fails. After
// a byte of 128 the level is the next byte minus 256: 0 gives -256, below the range, while 129
// gives -127 and 200 gives -56, both above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeAssertionTest,
    testing::Values(AssertionCase{"IntraLevelByteZeroThen100", true, true, 0, 100, "level >= 128"},
                    AssertionCase{"IntraLevelByteZeroThen0", true, true, 0, 0, "level >= 128"},
                    AssertionCase{"NonIntraFirstLevelByteZeroThen127", false, true, 0, 127, "level >= 128"},
                    AssertionCase{"NonIntraNextLevelByteZeroThen5", false, false, 0, 5, "level >= 128"},
                    AssertionCase{"IntraLevelByte128Then0", true, false, 128, 0,
                                  "level <= -128 && level >= -255"},
                    AssertionCase{"NonIntraFirstLevelByte128Then200", false, true, 128, 200,
                                  "level <= -128 && level >= -255"},
                    AssertionCase{"NonIntraNextLevelByte128Then129", false, false, 128, 129,
                                  "level <= -128 && level >= -255"}),
    unit::CaseName());

// ---- blocks outside the code tables ----

struct OutsideCase {
  const char* name;
  bool intra;
  int blockNumber;
  // A function instead of a bit string, so that cases can also use the writers for escapes and
  // end_of_block.
  std::function<void(BitWriter&)> write;
  int64_t consumed;  // bits the abandoned block has consumed
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class OutsideTablesTest : public BlockParserTest, public testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideTablesTest, AbandonsTheBlock) {
  const OutsideCase& c = GetParam();
  c.write(bits);
  start();
  stream->mbIntra = c.intra ? 1 : 0;
  // The bits are checked as well as the result, since the caller goes on from wherever the
  // abandoned block leaves the reader.
  EXPECT_FALSE(parse(c.blockNumber));
  EXPECT_EQ(readBitCount(in()), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTablesTest,
    testing::Values(
        OutsideCase{"AllOnesLuminanceDcSize", true, 0, [](BitWriter& w) { w.putBits("1111111 0 10"); }, 0},
        OutsideCase{"AllOnesChrominanceDcSize", true, 4, [](BitWriter& w) { w.putBits("11111111 0 10"); }, 0},
        OutsideCase{"InvalidIntraCoefficient", true, 0,
                    [](BitWriter& w) { w.putBits("100 0000 0000 0000 0101 0 10"); }, 3},
        OutsideCase{"InvalidFirstCoefficient", false, 0,
                    [](BitWriter& w) { w.putBits("0000 0000 0000 0000 1 10"); }, 0},
        OutsideCase{"InvalidNextCoefficient", false, 0,
                    [](BitWriter& w) { w.putBits("1 0 0000 0000 0000 1111 10"); }, 2},
        OutsideCase{"IntraRunPastTheLastPosition", true, 0,
                    [](BitWriter& w) {
                      w.putBits("100");
                      putEscape(w, 63, 1);
                      putEndOfBlock(w);
                    },
                    23},
        OutsideCase{"NonIntraRunPastTheLastPosition", false, 0,
                    [](BitWriter& w) {
                      putEscape(w, 10, 1);
                      putEscape(w, 60, 1);
                      putEndOfBlock(w);
                    },
                    40},
        // Short codes read together: the reader stops after the one whose run passes position 63.
        OutsideCase{"ShortCodeRunPastTheLastPosition", false, 0,
                    [](BitWriter& w) {
                      putEscape(w, 62, 1);  // position 62
                      w.putBits("011 0");   // run 1: position 64
                      w.putBits("11 0");
                      putEndOfBlock(w);
                    },
                    24},
        OutsideCase{"SecondShortCodeRunPastTheLastPosition", false, 0,
                    [](BitWriter& w) {
                      putEscape(w, 61, 1);  // position 61
                      w.putBits("11 0");    // position 62
                      w.putBits("011 1");   // run 1: position 64
                      putEndOfBlock(w);
                    },
                    27},
        OutsideCase{"IntraShortCodeRunPastTheLastPosition", true, 0,
                    [](BitWriter& w) {
                      w.putBits("100");
                      putEscape(w, 61, 1);  // position 62
                      w.putBits("011 0");   // run 1: position 64
                      putEndOfBlock(w);
                    },
                    27}),
    unit::CaseName());

// ---- the blocks of a macroblock read together ----

// What a resilient decoder tells of the findings inside a macroblock's blocks.
struct Told {
  std::vector<int64_t> offsets;
};

void onFinding(void* user, const Diagnostic& diagnostic) {
  if (diagnostic.kind == DiagnosticKind::Finding)
    static_cast<Told*>(user)->offsets.push_back(diagnostic.offset);
}

class MacroblockBlocksTest : public BlockParserTest {
 protected:
  Told told;
  int64_t bitsNow() const { return int64_t(bits.data.size()) * 8 - (8 - bits.bitsInLast); }

  // A resilient decoder on the blocks written, its findings heard. The words after them keep the
  // buffer from being refilled at any block's start, so that nothing but the reading itself moves
  // the reader.
  void startResilient(bool intra) {
    bits.put(kMarker, 16);
    DecoderSettings settings;
    settings.resilient = true;
    settings.events.user = &told;
    settings.events.diagnostic = onFinding;
    feed(bits.bytes() + std::string(4 * BLOCK_REFILL_WORDS + 64, '\0'), WORD_BUFFER_BYTES, settings);
    stream->slice.quantizerScale = 1;
    stream->mbAddress = 0;
    stream->pastIntraAddress = -2;
    stream->picture.pictureCodingType = intra ? 1 : 2;
    stream->mbIntra = intra ? 1 : 0;
    stream->mbWidth = stream->mbHeight = 1;
    refitFrameRing(d().allocator, stream);
    stream->currentFrame = stream->frameRing[0];
  }
};

// The blocks of a macroblock are read from one window; where a block's escape fails its check the
// finding is told at that block's start, and the reader stops before the escape, as when each block
// was read alone. Blocks 0 to 2 are whole (a DC size of 0 and end_of_block); block 3 holds the
// escape whose level byte 0 announces a level below 128.
TEST_F(MacroblockBlocksTest, AFailedEscapeInALaterIntraBlockIsToldAtItsStart) {
  for (int block = 0; block < 3; ++block) {
    putDc(bits, block, 0);
    putEndOfBlock(bits);
  }
  const int64_t blockStart = bitsNow();
  putDc(bits, 3, 0);
  const int64_t escapeStart = bitsNow();
  bits.putBits("000001 000010");
  bits.put(0, 8);
  bits.put(100, 8);
  putEndOfBlock(bits);
  startResilient(true);
  DiagnosticCause cause = DiagnosticCause::None;
  EXPECT_FALSE(decodeIntraBlocks<false>(d(), placeMacroblock(stream), cause));
  EXPECT_EQ(cause, DiagnosticCause::InvalidBlockCode);
  ASSERT_EQ(told.offsets.size(), 1u);
  EXPECT_EQ(told.offsets[0], blockStart / 8);
  EXPECT_EQ(readBitCount(in()), escapeStart);
}

// The same for the coded blocks of a non-intra macroblock (pattern: blocks 1, 2 and 4); the failing
// one is named.
TEST_F(MacroblockBlocksTest, AFailedEscapeInALaterCodedBlockIsToldAtItsStart) {
  putCoefficient(bits, 0, 1, true);
  putEndOfBlock(bits);
  putCoefficient(bits, 3, -2, true, true);
  putEndOfBlock(bits);
  const int64_t blockStart = bitsNow();
  bits.putBits("000001 000010");
  bits.put(128, 8);
  bits.put(200, 8);
  putEndOfBlock(bits);
  startResilient(false);
  stream->codedBlockPattern = 0b011010;
  int block = -1;
  EXPECT_FALSE(decodeCodedBlocks<false>(d(), block));
  EXPECT_EQ(block, 4);
  ASSERT_EQ(told.offsets.size(), 1u);
  EXPECT_EQ(told.offsets[0], blockStart / 8);
  EXPECT_EQ(readBitCount(in()), blockStart);
}

// Whole blocks read together leave the reader after the last one and each block as read alone.
TEST_F(MacroblockBlocksTest, CodedBlocksReadTogetherAreTheBlocksReadAlone) {
  const int codes[][3] = {{0, 1, 0}, {2, -3, 0}, {0, 5, 1}, {1, 1, 0}, {5, 1, 0}, {0, 2, 1}};
  for (int block = 0; block < 6; ++block) {
    putCoefficient(bits, codes[block][0], codes[block][1], true, codes[block][2] != 0);
    putCoefficient(bits, 1, block + 1, false);
    putEndOfBlock(bits);
  }
  const int64_t end = bitsNow();
  startResilient(false);
  stream->codedBlockPattern = 63;
  int block = -1;
  ASSERT_TRUE(decodeCodedBlocks<false>(d(), block));
  EXPECT_EQ(readBitCount(in()), end);
  std::vector<Block> together;
  for (int i = 0; i < 6; ++i) together.emplace_back(Block{});
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 64; ++k) together[size_t(i)][size_t(k)] = stream->blocks[i][k];
  startResilient(false);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(parse(i));
    EXPECT_EQ(output(), together[size_t(i)]) << "block " << i;
  }
  EXPECT_EQ(readBitCount(in()), end);
}

}  // namespace
