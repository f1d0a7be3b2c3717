// The variable-length code tables against the code tables of ISO/IEC 11172-2 Annex B,
// written out here code by code: every index of every table, the entries for patterns
// that are no code, decoding a stream of codes through the bit reader, and the run/level
// decoding rule with its escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "context/context.h"
#include "recon/block_codes.h"
#include "tests/support/test_support.h"
#include "tests/unit/unit_fixture.h"
#include "vlc/dct_tables.h"
#include "vlc/macroblock_tables.h"

namespace {

using namespace m1v;

// A pattern right-aligned in value, so leading zeros show only in length: "011" and "0011" both
// have value 3, but lengths 3 and 4.
struct Bits {
  uint32_t value = 0;
  int length = 0;
};

// Shifts the digits in from the right, first digit highest: "0001 1" gives value 3 and length 5.
// An empty text gives value 0 and length 0.
Bits bitsOf(const char* text) {
  Bits bits;
  for (const char* c = text; *c != '\0'; ++c) {
    // The lists group digits in fours as the standard prints them; the spaces must not count
    // towards the length.
    if (*c != '0' && *c != '1') continue;
    bits.value = (bits.value << 1) | uint32_t(*c == '1');
    ++bits.length;
  }
  return bits;
}

// One row of a code list. The row order carries no meaning for the checks: expectValueTable places
// a row by its bits and expectRoundTrip shuffles the rows.
struct ValueCode {
  const char* bits;
  int value;
};

// Table B.1: macroblock_address_increment; stuffing and escape as 34 and 35.
const std::vector<ValueCode> kAddressIncrement = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"0001 1", 6},
    {"0001 0", 7},
    {"0000 111", 8},
    {"0000 110", 9},
    {"0000 1011", 10},
    {"0000 1010", 11},
    {"0000 1001", 12},
    {"0000 1000", 13},
    {"0000 0111", 14},
    {"0000 0110", 15},
    {"0000 0101 11", 16},
    {"0000 0101 10", 17},
    {"0000 0101 01", 18},
    {"0000 0101 00", 19},
    {"0000 0100 11", 20},
    {"0000 0100 10", 21},
    {"0000 0100 011", 22},
    {"0000 0100 010", 23},
    {"0000 0100 001", 24},
    {"0000 0100 000", 25},
    {"0000 0011 111", 26},
    {"0000 0011 110", 27},
    {"0000 0011 101", 28},
    {"0000 0011 100", 29},
    {"0000 0011 011", 30},
    {"0000 0011 010", 31},
    {"0000 0011 001", 32},
    {"0000 0011 000", 33},
    {"0000 0001 111", 34},
    {"0000 0001 000", 35},
};

// Table B.4: motion codes, the last bit being the sign.
const std::vector<ValueCode> kMotionCode = {
    {"0000 0011 001", -16},
    {"0000 0011 011", -15},
    {"0000 0011 101", -14},
    {"0000 0011 111", -13},
    {"0000 0100 001", -12},
    {"0000 0100 011", -11},
    {"0000 0100 11", -10},
    {"0000 0101 01", -9},
    {"0000 0101 11", -8},
    {"0000 0111", -7},
    {"0000 1001", -6},
    {"0000 1011", -5},
    {"0000 111", -4},
    {"0001 1", -3},
    {"0011", -2},
    {"011", -1},
    {"1", 0},
    {"010", 1},
    {"0010", 2},
    {"0001 0", 3},
    {"0000 110", 4},
    {"0000 1010", 5},
    {"0000 1000", 6},
    {"0000 0110", 7},
    {"0000 0101 10", 8},
    {"0000 0101 00", 9},
    {"0000 0100 10", 10},
    {"0000 0100 010", 11},
    {"0000 0100 000", 12},
    {"0000 0011 110", 13},
    {"0000 0011 100", 14},
    {"0000 0011 010", 15},
    {"0000 0011 000", 16},
};

// Table B.3: coded_block_pattern.
// clang-format off
const std::vector<ValueCode> kCodedBlockPattern = {
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},        {"1010", 32},
    {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},      {"1000 0", 40},      {"0111 1", 28},
    {"0111 0", 44},      {"0110 1", 52},      {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},
    {"0100 1", 2},       {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},    {"0010 100", 33},
    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},    {"0010 000", 34},    {"0001 1111", 7},
    {"0001 1110", 11},   {"0001 1101", 19},   {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},
    {"0001 1001", 21},   {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},   {"0001 0000", 43},
    {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},   {"0000 1100", 38},   {"0000 1011", 29},
    {"0000 1010", 45},   {"0000 1001", 53},   {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},
    {"0000 0101", 54},   {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39},
};
// clang-format on

// Tables B.5a and B.5b: dct_dc_size_luminance and dct_dc_size_chrominance.
const std::vector<ValueCode> kDcSizeLuminance = {
    {"100", 0},  {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},
    {"1110", 5}, {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8},
};
// The longest code has eight bits, against seven for luminance, so the two tables are checked with
// index widths of 8 and 7.
const std::vector<ValueCode> kDcSizeChrominance = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},
    {"1111 0", 5}, {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8},
};

// Checks every index of a directly indexed table: each code's range holds its value and
// length, and exactly the listed indices hold the entry of a pattern that is no code.
template <typename Table>
void expectValueTable(const Table& table, int indexBits, const std::vector<ValueCode>& codes,
                      const std::vector<uint32_t>& invalidIndices) {
  // A code of length L in a table of N index bits owns the 2^(N-L) consecutive indices that begin
  // with it, since the bits after the code may be anything.
  const uint32_t size = uint32_t(1) << indexBits;
  // Holds for each index the row that claimed it, -1 for none. It serves twice: to catch
  // overlapping rows and to find the indices no row reaches.
  std::vector<int> owner(size, -1);
  for (size_t c = 0; c < codes.size(); ++c) {
    const Bits bits = bitsOf(codes[c].bits);
    // Must hold before the shifts below, whose count would be negative for a code longer than the
    // index.
    ASSERT_LE(bits.length, indexBits) << codes[c].bits;
    // With 11 index bits, "011" has value 3 and length 3: first is 3 << 8 = 768 and count is 256,
    // so it owns indices 768 to 1023.
    const uint32_t first = bits.value << (indexBits - bits.length);
    const uint32_t count = uint32_t(1) << (indexBits - bits.length);
    for (uint32_t i = first; i < first + count; ++i) {
      // This tests the list, not the table: in a prefix code no two rows may claim the same index,
      // so a typing slip in a row tends to show up here.
      ASSERT_EQ(owner[i], -1) << "two codes of the list share index " << i;
      owner[i] = int(c);
      EXPECT_EQ(table[i].value, codes[c].value) << "code " << codes[c].bits << " index " << i;
      EXPECT_EQ(table[i].length, bits.length) << "code " << codes[c].bits << " index " << i;
    }
  }
  // Filled in ascending order and compared as a whole vector, so invalidIndices has to be passed
  // in ascending order too.
  std::vector<uint32_t> uncovered;
  for (uint32_t i = 0; i < size; ++i)
    if (owner[i] < 0) {
      uncovered.push_back(i);
      // The entry for no code is value -1 with length 0. The length is the reliable mark, because
      // -1 is also a real motion code value.
      EXPECT_EQ(table[i].value, -1) << "index " << i;
      EXPECT_EQ(table[i].length, 0) << "index " << i;
    }
  EXPECT_EQ(uncovered, invalidIndices);
}

// Both ends are included: indexRange(9, 14) gives six indices. A first above last gives an empty
// list.
std::vector<uint32_t> indexRange(uint32_t first, uint32_t last) {
  std::vector<uint32_t> indices;
  for (uint32_t i = first; i <= last; ++i) indices.push_back(i);
  return indices;
}

// The fixture brings a decoder with a bit reader. The tests that only look at the constant tables
// don't touch it; expectRoundTrip does.
class CodeTableTest : public unit::DecoderTest {
 protected:
  // A member rather than a free function because it uses the fixture's reader, stream buffer and
  // input file.
  template <typename Table>
  void expectRoundTrip(const Table& table, int indexBits, const std::vector<ValueCode>& codes, uint32_t seed);
};

// The lowest ordinary code, 0000 0011 000 for 33, sits at index 24. Below it only escape (index 8)
// and stuffing (index 15) are codes, which leaves 0 to 7, 9 to 14 and 16 to 23 without one.
TEST_F(CodeTableTest, AddressIncrementTableHoldsEveryCode) {
  std::vector<uint32_t> invalid = indexRange(0, 7);
  for (uint32_t i : indexRange(9, 14)) invalid.push_back(i);
  for (uint32_t i : indexRange(16, 23)) invalid.push_back(i);
  expectValueTable(mbAddressIncrementTable, 11, kAddressIncrement, invalid);
}

// The lowest code is 0000 0011 000, index 24, so the whole range 0 to 23 is free. Unlike the
// address increment table, nothing lies inside it.
TEST_F(CodeTableTest, MotionCodeTableHoldsEveryCode) {
  expectValueTable(motionCodeTable, 11, kMotionCode, indexRange(0, 23));
  // The invalid entry has the value of the code 011; only its length tells them apart.
  EXPECT_EQ(motionCodeTable[0b01100000000].value, -1);
  EXPECT_EQ(motionCodeTable[0b01100000000].length, 3);
  EXPECT_EQ(motionCodeTable[0].value, -1);
  EXPECT_EQ(motionCodeTable[0].length, 0);
}

// The lowest code, 0000 0001 0, is index 2 of the 9-bit table, so just 0 and 1 remain.
TEST_F(CodeTableTest, CodedBlockPatternTableHoldsEveryCode) {
  expectValueTable(codedBlockPatternTable, 9, kCodedBlockPattern, {0, 1});
}

// In both tables only the pattern of all ones is free: the last codes, 1111 110 and 1111 1110,
// fill indices 126 and 254.
TEST_F(CodeTableTest, DcSizeTablesHoldEveryCode) {
  expectValueTable(dcSizeLuminanceTable, 7, kDcSizeLuminance, {127});
  expectValueTable(dcSizeChrominanceTable, 8, kDcSizeChrominance, {255});
}

// The tables lay the codes out as consecutive runs, shortest codes last.
struct EntryRun {
  uint32_t count;  // entries
  int value;
  int length;
};

// Walks the table from index 0 and matches it run by run. This states the layout independently of
// the code lists, so a wrong row there can't hide the same mistake in a table.
template <typename Table>
void expectRuns(const Table& table, uint32_t size, const std::vector<EntryRun>& runs) {
  uint32_t index = 0;
  for (const EntryRun& run : runs)
    for (uint32_t i = 0; i < run.count; ++i, ++index) {
      // Stops before reading past the table when the runs add up to more than size; the check
      // after the loop catches runs that add up to less.
      ASSERT_LT(index, size);
      EXPECT_EQ(table[index].value, run.value) << "index " << index;
      EXPECT_EQ(table[index].length, run.length) << "index " << index;
    }
  EXPECT_EQ(index, size);
}

// Each count is 2^(11 - length) entries per value. The first five runs make 24 entries, the 11-bit
// codes bring that to 36, the 10-bit codes to 48, the 8-bit codes to 96, and the last run of 1024
// completes 2048.
TEST_F(CodeTableTest, AddressIncrementBuilderRanges) {
  std::vector<EntryRun> runs = {{8, -1, 0}, {1, 35, 11}, {6, -1, 0}, {1, 34, 11}, {8, -1, 0}};
  // Values count down because larger increments have numerically smaller codes: 33 is at index 24
  // and 22 at index 35.
  for (int v = 33; v >= 22; --v) runs.push_back({1, v, 11});
  for (int v = 21; v >= 16; --v) runs.push_back({2, v, 10});
  for (int v = 15; v >= 10; --v) runs.push_back({8, v, 8});
  for (int v = 9; v >= 8; --v) runs.push_back({16, v, 7});
  for (int v = 7; v >= 6; --v) runs.push_back({64, v, 5});
  for (int v = 5; v >= 4; --v) runs.push_back({128, v, 4});
  for (int v = 3; v >= 2; --v) runs.push_back({256, v, 3});
  runs.push_back({1024, 1, 1});
  expectRuns(mbAddressIncrementTable, 2048, runs);
}

// The same layout as the address increments above index 23, with each pair of neighbouring values
// replaced by the two signs of one magnitude.
TEST_F(CodeTableTest, MotionCodeBuilderRanges) {
  std::vector<EntryRun> runs = {{24, -1, 0}};
  // Pushes the positive value first: the sign is the last bit of the code and 0 means positive, so
  // +m has the lower indices. For m = 1, 010 starts at index 512 and 011 at 768.
  const auto both = [&runs](int m, uint32_t count, int length) {
    runs.push_back({count, m, length});
    runs.push_back({count, -m, length});
  };
  for (int m = 16; m >= 11; --m) both(m, 1, 11);
  for (int m = 10; m >= 8; --m) both(m, 2, 10);
  for (int m = 7; m >= 5; --m) both(m, 8, 8);
  both(4, 16, 7);
  both(3, 64, 5);
  both(2, 128, 4);
  both(1, 256, 3);
  // Zero has no sign bit, so it is a single run instead of a pair.
  runs.push_back({1024, 0, 1});
  expectRuns(motionCodeTable, 2048, runs);
}

// The split forms give the full tables' entry for every 11-bit beginning, whatever follows it.
TEST_F(CodeTableTest, SplitTablesGiveTheFullTablesEntries) {
  // A fixed seed gives the same sequence in every run, so a failing index can be reproduced.
  std::mt19937 random(3);
  for (uint32_t index = 0; index < 2048; ++index) {
    for (int tail = 0; tail < 4; ++tail) {
      // Puts index in the top 11 bits and 21 random bits below it, since the split lookup takes a
      // whole 32-bit look. Bits beyond the eleventh must not influence the result.
      const uint32_t w = (index << 21) | (uint32_t(random()) >> 11);
      const VlcEntry increment = lookupSplit(mbAddressIncrementSplit, w);
      EXPECT_EQ(increment.value, mbAddressIncrementTable[index].value) << index;
      EXPECT_EQ(increment.length, mbAddressIncrementTable[index].length) << index;
      const VlcEntry motion = lookupSplit(motionCodeSplit, w);
      EXPECT_EQ(motion.value, motionCodeTable[index].value) << index;
      EXPECT_EQ(motion.length, motionCodeTable[index].length) << index;
    }
  }
}

TEST_F(CodeTableTest, IntraMacroblockQuantTable) {
  // 00 is no code; 01 is intra with quantizer (2 bits); 1 is intra (1 bit).
  EXPECT_EQ(iMacroblockQuantTable[0], -1);
  EXPECT_EQ(iMacroblockQuantTable[1], 1);
  // Indices 2 and 3 both begin with the code 1. Their second bit belongs to whatever follows, so
  // the entries have to agree.
  EXPECT_EQ(iMacroblockQuantTable[2], 0);
  EXPECT_EQ(iMacroblockQuantTable[3], 0);
}

// The five flags are 0 or 1 in the lists; the table's entry for no code has -1 in all five.
struct TypeCode {
  const char* bits;
  int quant, forward, backward, pattern, intra;
};

// Tables B.2b and B.2c.
// clang-format off
const std::vector<TypeCode> kPTypes = {
    {"1", 0, 1, 0, 1, 0},       {"01", 0, 0, 0, 1, 0},     {"001", 0, 1, 0, 0, 0},
    {"0001 1", 0, 0, 0, 0, 1},  {"0001 0", 1, 1, 0, 1, 0}, {"0000 1", 1, 0, 0, 1, 0},
    {"0000 01", 1, 0, 0, 0, 1},
};
// clang-format on
const std::vector<TypeCode> kBTypes = {
    {"10", 0, 1, 1, 0, 0},      {"11", 0, 1, 1, 1, 0},      {"010", 0, 0, 1, 0, 0},
    {"011", 0, 0, 1, 1, 0},     {"0010", 0, 1, 0, 0, 0},    {"0011", 0, 1, 0, 1, 0},
    {"0001 1", 0, 0, 0, 0, 1},  {"0001 0", 1, 1, 1, 1, 0},  {"0000 11", 1, 1, 0, 1, 0},
    {"0000 10", 1, 0, 1, 1, 0}, {"0000 01", 1, 0, 0, 0, 1},
};

// The longest type code has six bits, hence 64 entries. A code owns all indices that begin with
// it: "001" has value 1 and length 3, so it starts at 1 << 3 = 8 and runs to 15.
void expectTypeTable(const std::array<MacroblockTypeEntry, 64>& table, const std::vector<TypeCode>& codes) {
  std::vector<bool> covered(64, false);
  for (const TypeCode& code : codes) {
    const Bits bits = bitsOf(code.bits);
    const uint32_t first = bits.value << (6 - bits.length);
    for (uint32_t i = first; i < first + (uint32_t(1) << (6 - bits.length)); ++i) {
      // Adds the code and index to the message of every failure inside this iteration, so the
      // checks below need no text of their own.
      SCOPED_TRACE(testing::Message() << "code " << code.bits << " index " << i);
      ASSERT_FALSE(covered[i]);
      covered[i] = true;
      EXPECT_EQ(table[i].quant, code.quant);
      EXPECT_EQ(table[i].motionForward, code.forward);
      EXPECT_EQ(table[i].motionBackward, code.backward);
      EXPECT_EQ(table[i].pattern, code.pattern);
      EXPECT_EQ(table[i].intra, code.intra);
      EXPECT_EQ(table[i].length, bits.length);
    }
  }
  // The codes fill everything but index 0: the lowest, 0000 01, is index 1. Six zero bits are
  // therefore the single pattern without a code.
  for (uint32_t i = 1; i < 64; ++i) EXPECT_TRUE(covered[i]) << i;
  EXPECT_FALSE(covered[0]);
  const MacroblockTypeEntry& invalid = table[0];
  EXPECT_EQ(invalid.quant, -1);
  EXPECT_EQ(invalid.motionForward, -1);
  EXPECT_EQ(invalid.motionBackward, -1);
  EXPECT_EQ(invalid.pattern, -1);
  EXPECT_EQ(invalid.intra, -1);
  EXPECT_EQ(invalid.length, 0);
}

TEST_F(CodeTableTest, PMacroblockTypeTableHoldsEveryCode) { expectTypeTable(pMacroblockTypeTable, kPTypes); }
TEST_F(CodeTableTest, BMacroblockTypeTableHoldsEveryCode) { expectTypeTable(bMacroblockTypeTable, kBTypes); }

// Every code of a table, in random order and followed by random bits, decoded through
// the reader with the lookup rule: look at N bits, read the entry, flush its length.
template <typename Table>
void CodeTableTest::expectRoundTrip(const Table& table, int indexBits, const std::vector<ValueCode>& codes,
                                    uint32_t seed) {
  // Three copies of each code, shuffled, put codes after different neighbours and at different bit
  // offsets, including across word boundaries.
  std::vector<ValueCode> order;
  for (int repeat = 0; repeat < 3; ++repeat) order.insert(order.end(), codes.begin(), codes.end());
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  BitWriter writer;
  for (const ValueCode& code : order) writer.putBits(code.bits);
  // The last code may be one bit long while the lookup peeks at indexBits bits. These 64 random
  // bits keep that look inside the file.
  for (int i = 0; i < 8; ++i) writer.put(random() & 0xFF, 8);
  std::FILE* file = unit::fileWithBytes(writer.bytes());
  ASSERT_NE(file, nullptr);
  // However the checks end, the reader goes back to the fixture's own input before this
  // one is closed.
  struct Restore {
    // A local class has the access rights of the member function around it, so the destructor can
    // reach the fixture's members through this reference.
    CodeTableTest& test;
    std::FILE* file;
    ~Restore() {
      resetInput(test.in(), fileSource(test.input), test.stream->bufferBase,
                 test.stream->bufferCapacityWords);
      std::fclose(file);
    }
  } restore{*this, file};
  // The reader is pointed at the temporary file but keeps the stream's own buffer, so nothing
  // needs allocating here and the destructor above can undo the switch with the same call.
  resetInput(in(), fileSource(file), stream->bufferBase, stream->bufferCapacityWords);
  int64_t position = 0;
  for (const ValueCode& code : order) {
    // showBits only looks; the position moves in flushBits, by the length from the entry. A wrong
    // length would therefore misplace every later code.
    const auto& entry = table[showBits(in(), indexBits)];
    // Fatal on purpose: after one wrong entry the reader is out of step, and all later comparisons
    // would fail for no reason of their own.
    ASSERT_EQ(entry.value, code.value) << "code " << code.bits << " at bit " << position;
    ASSERT_EQ(entry.length, bitsOf(code.bits).length);
    flushBits(in(), entry.length);
    position += entry.length;
    // Compares the reader's own count with the sum of the lengths so far, which checks the flush
    // itself and not just the table.
    ASSERT_EQ(readBitCount(in()), position);
  }
}

TEST_F(CodeTableTest, CodeStreamsDecodeThroughTheReader) {
  // expectRoundTrip uses the fixture's input and the buffer of its stream, so the input is set up
  // before the first call.
  feed("");
  expectRoundTrip(mbAddressIncrementTable, 11, kAddressIncrement, 1);
  expectRoundTrip(motionCodeTable, 11, kMotionCode, 2);
  expectRoundTrip(codedBlockPatternTable, 9, kCodedBlockPattern, 3);
  expectRoundTrip(dcSizeLuminanceTable, 7, kDcSizeLuminance, 4);
  expectRoundTrip(dcSizeChrominanceTable, 8, kDcSizeChrominance, 5);
}

// ---- DCT coefficients (Table B.5c) ----

struct RunLevelCode {
  const char* bits;  // without the sign bit
  int run;
  // The magnitude, positive in every row. The bit after the code gives the sign, 1 for negative.
  int level;
};

// Every code that both dct_coeff_first and dct_coeff_next have.
const std::vector<RunLevelCode> kRunLevelCodes = {
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};

// The two differ only when the look begins with 1. First reads 1 plus a sign as level 1 or -1;
// Next reads 10 as end of block and 11 plus a sign as level 1 or -1.
enum class Variant { First, Next };

RunLevel decode(Variant variant, uint32_t w) {
  return variant == Variant::First ? decodeRunLevelFirst(w) : decodeRunLevelNext(w);
}

// What a 32-bit look must decode to, worked out from the code list and the escape rule.
struct Expected {
  // Tells the tests how to compare: the level of an EndOfBlock isn't looked at, and Escape is kept
  // apart from Code because the block layer rejects some escape forms.
  enum Kind { Code, EndOfBlock, Escape, Invalid } kind;
  // bits counts the sign bit too. It is 0 for an end of block, which the decoders report without
  // consuming it.
  int run = 0, level = 0, bits = 0;
};

// A RunLevelCode with its text already parsed, so the exhaustive tests don't parse strings for
// every look.
struct ParsedCode {
  Bits bits;
  int run, level;
};

// The lists are built on the first call and live until the program ends, so returning a reference
// is valid.
const std::vector<ParsedCode>& codesOf(Variant variant) {
  static const auto parse = [](Variant v) {
    std::vector<ParsedCode> codes;
    for (const RunLevelCode& code : kRunLevelCodes)
      codes.push_back({bitsOf(code.bits), code.run, code.level});
    // Adds the one code on which the variants disagree: run 0, level 1 is "1" in First and "11" in
    // Next.
    codes.push_back({bitsOf(v == Variant::First ? "1" : "11"), 0, 1});
    return codes;
  };
  static const std::vector<ParsedCode> first = parse(Variant::First), next = parse(Variant::Next);
  return variant == Variant::First ? first : next;
}

// The order of the cases matters. End of block, escape and the all-zero beginning are no rows of
// the list, so they must be dealt with before the search, which expects exactly one match.
Expected expectedFor(Variant variant, uint32_t w) {
  if (variant == Variant::Next && (w >> 30) == 0b10) return {Expected::EndOfBlock, 62, 0, 0};
  // An escape is the 6-bit prefix, 6 bits of run and 8 bits of level, 20 in all. A level byte of 0
  // or 128 announces 8 more bits, making 28.
  if ((w >> 26) == 0b000001) {
    const int run = int((w >> 20) & 63);
    const int f = int((w >> 12) & 255);
    const int tail = int((w >> 4) & 255);
    // The long positive form takes the second byte as it is: 00000000 11001000 gives level 200.
    if (f == 0) return {Expected::Escape, run, tail, 28};
    // The long negative form subtracts 256 from the second byte: 10000000 00111000 gives 56 - 256
    // = -200.
    if (f == 128) return {Expected::Escape, run, tail - 256, 28};
    // The short form is a signed byte: 00001010 gives 10, and 10000001 is 129 - 256 = -127.
    return {Expected::Escape, run, f < 128 ? f : f - 256, 20};
  }
  if ((w >> 20) == 0) {  // twelve zero bits: no code begins so
    // These numbers follow from the entry 0xFFFF read like any other: run 63, level 63 and a
    // length field of 15, so 16 code bits plus a sign. The sign is then the seventeenth bit, bit
    // 15 of the look.
    const bool negative = ((w >> 15) & 1) != 0;
    return {Expected::Invalid, 63, negative ? -63 : 63, 17};
  }
  Expected found{Expected::Invalid, -1, 0, 0};
  // Counting the matches instead of stopping at the first one also tests the list: two matches
  // mean one code is the beginning of another, none means a gap.
  int matches = 0;
  for (const ParsedCode& code : codesOf(variant)) {
    if ((w >> (32 - code.bits.length)) != code.bits.value) continue;
    ++matches;
    // The sign is the bit right below the code. For the longest codes, 16 bits, that is bit 15, so
    // the look always contains it.
    const bool negative = ((w >> (31 - code.bits.length)) & 1) != 0;
    found = {Expected::Code, code.run, negative ? -code.level : code.level, code.bits.length + 1};
  }
  EXPECT_EQ(matches, 1) << "the code list must cover each pattern once: " << std::hex << w;
  return found;
}

// Every 16-bit beginning of a look, each with random following bits, in both variants.
TEST(DctCodeTest, EveryPatternDecodesAsTheCodeTableSays) {
  std::mt19937 random(5);
  for (Variant variant : {Variant::First, Variant::Next}) {
    // No code is longer than 16 bits, so 16 leading bits settle every list code. The random lower
    // half supplies the sign of the longest ones and the rest of an escape.
    for (uint32_t top = 0; top < 65536; ++top) {
      for (int tail = 0; tail < 2; ++tail) {
        const uint32_t w = (top << 16) | (random() & 0xFFFF);
        const Expected expected = expectedFor(variant, w);
        const RunLevel got = decode(variant, w);
        ASSERT_EQ(got.run, expected.run) << std::hex << "w " << w << " variant " << int(variant);
        ASSERT_EQ(got.bits, expected.bits) << std::hex << "w " << w << " variant " << int(variant);
        // An end of block is recognised by run 62 with 0 bits, so its level carries no meaning and
        // isn't compared.
        if (expected.kind != Expected::EndOfBlock) {
          ASSERT_EQ(got.level, expected.level) << std::hex << "w " << w << " variant " << int(variant);
        }
      }
    }
  }
}

// The same 65,536 beginnings through the block layer's own reader (the 64-bit window and the
// table lookup it decodes blocks with), in a resilient decoder so that an escape in a rejected
// form comes back as an invalid code instead of ending the run.
TEST(DctCodeTest, EveryPatternReadsThroughTheBlockLayerAsTheCodeTableSays) {
  DecoderSettings settings;
  settings.resilient = true;
  DecoderContext* decoder = createContext(settings);
  ASSERT_NE(decoder, nullptr);
  std::mt19937 random(11);
  uint32_t words[8] = {};
  for (Variant variant : {Variant::First, Variant::Next}) {
    const auto& table = variant == Variant::First ? dctCoeffFirstTable : dctCoeffNextTable;
    for (uint32_t top = 0; top < 65536; ++top) {
      for (int tail = 0; tail < 2; ++tail) {
        const uint32_t w = (top << 16) | (random() & 0xFFFF);
        words[0] = w;
        words[1] = uint32_t(random());
        // Starts at the first bit of words[0], with the same word already loaded as the current
        // one. words[1] holds random bits so that reads past the first word see data that varies.
        BitReader reader{w, 0, words, 8};
        BlockBits bits(reader);
        int run = -1, level = 0;
        const CodeKind kind = readCode(*decoder, bits, table, run, level);
        // BlockBits works on its own window, so the position has to be written back before the
        // reader can tell how much was consumed.
        bits.writeBack(reader);
        // Whole words passed times 32 plus the offset in the current word: still at words[0] with
        // offset 28 means 28 bits.
        const int consumed = int(reader.wordPosition - words) * 32 + reader.bitOffset;
        const Expected expected = expectedFor(variant, w);
        // The block layer takes the 28-bit form only for levels the 20-bit form can't hold: 128 to
        // 255 and -255 to -128. Level 5 written as 00000000 00000101 is rejected, and so is -256,
        // from 10000000 00000000.
        bool rejectedEscape = false;
        if (expected.kind == Expected::Escape && expected.bits == 28)
          rejectedEscape = expected.level >= 0 ? expected.level < 128
                                               : !(expected.level <= -128 && expected.level >= -255);
        SCOPED_TRACE(testing::Message() << std::hex << "w " << w << " variant " << int(variant));
        if (expected.kind == Expected::EndOfBlock) {
          ASSERT_EQ(kind, CodeKind::END_OF_BLOCK);
          // The end of block stays unread here, so its two bits are still in front of the reader
          // after the call.
          ASSERT_EQ(consumed, 0);
        } else if (expected.kind == Expected::Invalid || rejectedEscape) {
          ASSERT_EQ(kind, CodeKind::INVALID);
          // An invalid code consumes nothing here, unlike the plain decode functions, which report
          // 17 bits for it.
          ASSERT_EQ(consumed, 0);
        } else {
          ASSERT_EQ(kind, CodeKind::COEFFICIENT);
          ASSERT_EQ(run, expected.run);
          ASSERT_EQ(level, expected.level);
          ASSERT_EQ(consumed, expected.bits);
        }
      }
    }
  }
  destroyContext(decoder);
}

struct DecodeCase {
  const char* name;
  Variant variant;
  const char* bits;  // the start of the look; the rest is zero
  int run, level, consumed;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in messages
// instead of the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRunLevelTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRunLevelTest, DecodesTheLook) {
  const DecodeCase& c = GetParam();
  const Bits bits = bitsOf(c.bits);
  // Moves the pattern to the top of the look and leaves zeros below: "11 1" becomes 7 << 29.
  const uint32_t w = bits.length == 32 ? bits.value : bits.value << (32 - bits.length);
  const RunLevel got = decode(c.variant, w);
  EXPECT_EQ(got.run, c.run);
  EXPECT_EQ(got.bits, c.consumed);
  // Run 62 alone doesn't mean end of block, because an escape can carry it. Only together with 0
  // consumed bits is the level left out.
  if (!(c.run == 62 && c.consumed == 0)) {
    EXPECT_EQ(got.level, c.level);
  }
}

// Each row can be worked out by hand. TwelveBitPrefix01 is the 12-bit code for run 0, level 11 and
// a sign bit of 1, so level -11 with 13 bits consumed. The two invalid rows differ in their
// seventeenth bit, which turns 63 into -63.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRunLevelTest,
    testing::Values(
        DecodeCase{"NextEndOfBlockConsumesNothing", Variant::Next, "10", 62, 0, 0},
        DecodeCase{"FirstTakes10AsLevelOne", Variant::First, "10", 0, 1, 2},
        DecodeCase{"FirstTakes11AsLevelMinusOne", Variant::First, "11", 0, -1, 2},
        DecodeCase{"NextLevelMinusOne", Variant::Next, "11 1", 0, -1, 3},
        DecodeCase{"NextLevelOne", Variant::Next, "11 0", 0, 1, 3},
        DecodeCase{"RunOneLevelOne", Variant::Next, "011 0", 1, 1, 4},
        DecodeCase{"RunOneLevelOneFirst", Variant::First, "011 0", 1, 1, 4},
        DecodeCase{"EscapeShortLevel", Variant::Next, "000001 000101 00001010", 5, 10, 20},
        DecodeCase{"EscapeLongPositiveLevel", Variant::Next, "000001 000000 00000000 11001000", 0, 200, 28},
        DecodeCase{"EscapeLongNegativeLevel", Variant::First, "000001 000011 10000000 00111000", 3, -200, 28},
        DecodeCase{"EscapeLevelMinusOne", Variant::Next, "000001 111111 11111111", 63, -1, 20},
        DecodeCase{"EscapeLevelMinus127", Variant::Next, "000001 000001 10000001", 1, -127, 20},
        DecodeCase{"EscapeLevel127", Variant::First, "000001 000001 01111111", 1, 127, 20},
        // An escape may carry run 62: a coefficient, not an end of block.
        DecodeCase{"EscapeWithRun62", Variant::Next, "000001 111110 00000101", 62, 5, 20},
        DecodeCase{"LongestCodeNegative", Variant::Next, "0000 0000 0001 0000 1", 1, -18, 17},
        DecodeCase{"LongestCodePositive", Variant::First, "0000 0000 0001 1011 0", 31, 1, 17},
        DecodeCase{"NineBitPrefix02", Variant::Next, "0000 0010 10 1", 0, -7, 11},
        DecodeCase{"NineBitPrefix03", Variant::First, "0000 0011 11 0", 4, 2, 11},
        DecodeCase{"TwelveBitPrefix01", Variant::Next, "0000 0001 0000 1", 0, -11, 13},
        DecodeCase{"InvalidPattern", Variant::Next, "0000 0000 0000 0101 0", 63, 63, 17},
        DecodeCase{"InvalidPatternFirst", Variant::First, "0000 0000 0000 0000 1", 63, -63, 17}),
    unit::CaseName());

// The packed entries: run in bits 15..10, level in 9..4, code length minus one in 3..0.
constexpr uint16_t packed(int run, int level, int lengthField) {
  // The fields don't overlap while run and level stay below 64 and lengthField below 16. packed(0,
  // 7, 9) is 7 * 16 + 9 = 121, a 10-bit code.
  return uint16_t(run * 1024 + level * 16 + lengthField);
}

TEST(DctCodeTest, PackedEntriesAndFixedRegions) {
  // The markers use runs that no row of the code list has: 62 for end of block, 61 for escape, 63
  // for invalid. Their length fields 1 and 5 stand for the 2 and 6 bits of the patterns 10 and
  // 000001.
  EXPECT_EQ(RUN_END_OF_BLOCK, packed(62, 62, 1));
  EXPECT_EQ(RUN_ESCAPE, packed(61, 61, 5));
  EXPECT_EQ(RUN_INVALID, 0xFFFF);
  // Two tables of 256 entries for the first byte, 4 each for prefixes 02 and 03, 16 for prefix 01
  // and 256 for prefix 00.
  EXPECT_EQ(dctCoeffFirstTable.size() + dctCoeffNextTable.size() + dctCoeffPrefix02Table.size() +
                dctCoeffPrefix03Table.size() + dctCoeffPrefix01Table.size() + dctCoeffPrefix00Table.size(),
            792u);
  // First bytes 0 to 3 can't be settled in these tables: the codes behind them are longer than
  // eight bits and sit in the prefix tables.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dctCoeffFirstTable[i], RUN_INVALID) << i;
    EXPECT_EQ(dctCoeffNextTable[i], RUN_INVALID) << i;
  }
  // The escape prefix 000001 leaves two free bits in the byte, hence four entries.
  for (size_t i = 4; i < 8; ++i) {
    EXPECT_EQ(dctCoeffFirstTable[i], RUN_ESCAPE) << i;
    EXPECT_EQ(dctCoeffNextTable[i], RUN_ESCAPE) << i;
  }
  // A byte below 128 begins with 0, and the variants share all those codes. From 128 on they part:
  // First has one code for the whole half, Next splits it between 10 and 11.
  for (size_t i = 8; i < 128; ++i) EXPECT_EQ(dctCoeffFirstTable[i], dctCoeffNextTable[i]) << i;
  for (size_t i = 128; i < 256; ++i) EXPECT_EQ(dctCoeffFirstTable[i], packed(0, 1, 0)) << i;
  for (size_t i = 128; i < 192; ++i) EXPECT_EQ(dctCoeffNextTable[i], RUN_END_OF_BLOCK) << i;
  for (size_t i = 192; i < 256; ++i) EXPECT_EQ(dctCoeffNextTable[i], packed(0, 1, 1)) << i;
  for (size_t i = 96; i < 128; ++i) EXPECT_EQ(dctCoeffNextTable[i], packed(1, 1, 2)) << i;
  for (size_t i = 64; i < 80; ++i) EXPECT_EQ(dctCoeffNextTable[i], packed(0, 2, 3)) << i;
  // The code 0000 0010 10: the first byte selects the table, the remaining 10 is index 2, and ten
  // bits are stored as 9.
  EXPECT_EQ(dctCoeffPrefix02Table[2], packed(0, 7, 9));
  EXPECT_EQ(dctCoeffPrefix00Table[16], packed(1, 18, 15));
  // Together with the zero prefix byte, an index below 16 means twelve leading zeros, where no
  // code begins.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(dctCoeffPrefix00Table[i], RUN_INVALID) << i;
}

// The small tables hold the codes of 9 to 16 bits under their prefix byte.
TEST(DctCodeTest, LongCodesSitInTheirPrefixTable) {
  for (const RunLevelCode& code : kRunLevelCodes) {
    const Bits bits = bitsOf(code.bits);
    // Codes of up to eight bits are settled by the first byte in the main tables, so there is
    // nothing to look for here.
    if (bits.length <= 8) continue;
    const uint32_t top = bits.value >> (bits.length - 8);
    const int restLength = bits.length - 8;
    const uint32_t rest = bits.value & ((1u << restLength) - 1);
    // The number of bits after the prefix byte that index the small table. It is the longest rest
    // under that prefix: 8 for 00, 4 for 01, 2 for 02 and 03.
    const int width = top == 0 ? 8 : top == 1 ? 4 : 2;
    // A rest shorter than the width fills several entries. The 13-bit code 0000 0000 1101 0 has
    // rest 26 in 5 bits, so it starts at 26 << 3 = 208 and takes 8 entries.
    const uint32_t first = rest << (width - restLength);
    for (uint32_t i = first; i < first + (1u << (width - restLength)); ++i) {
      const uint16_t entry = top == 0   ? dctCoeffPrefix00Table[i]
                             : top == 1 ? dctCoeffPrefix01Table[i]
                             : top == 2 ? dctCoeffPrefix02Table[i]
                                        : dctCoeffPrefix03Table[i];
      EXPECT_EQ(entry, packed(code.run, code.level, bits.length - 1)) << code.bits << " index " << i;
    }
  }
}

// Every look of PAIR_BITS bits, with random bits after it, against two codes decoded one after the
// other by the code list: the entry holds the first code, and the second (or the end_of_block)
// exactly when it ends within the look; a look that begins with a longer code, an escape, no code
// or an end_of_block is special.
TEST(DctCodeTest, PairEntriesHoldTheCodesThatEndWithinTheLook) {
  std::mt19937 random(17);
  for (uint32_t index = 0; index < (1u << PAIR_BITS); ++index) {
    // One entry serves every continuation, so the expectation worked out from the full look must
    // agree with it whatever the random bits are.
    for (int tail = 0; tail < 4; ++tail) {
      const uint32_t w = (index << (32 - PAIR_BITS)) | (uint32_t(random()) >> PAIR_BITS);
      const CoeffPair& pair = coeffPairTable[index];
      SCOPED_TRACE(testing::Message() << std::hex << "w " << w);
      const Expected first = expectedFor(Variant::Next, w);
      if (first.kind == Expected::EndOfBlock) {
        EXPECT_EQ(pair.flags, PAIR_SPECIAL | PAIR_END);
        // The entry counts the two bits of the end of block, although expectedFor reports 0 for
        // it.
        EXPECT_EQ(pair.length, 2);
        continue;
      }
      // first.bits includes the sign, so a code whose sign bit falls just outside the look is
      // special as well.
      if (first.kind != Expected::Code || first.bits > PAIR_BITS) {
        EXPECT_EQ(pair.flags, PAIR_SPECIAL);
        continue;
      }
      EXPECT_EQ(pair.flags & PAIR_SPECIAL, 0);
      // The advance covers the skipped zeros and the coefficient itself, so run 0 moves on by one
      // place.
      EXPECT_EQ(pair.advance1, first.run + 1);
      EXPECT_EQ(pair.intra1, 2 * first.level);
      // The non-intra value is one further from zero than twice the level: level 3 gives 6 and 7,
      // level -3 gives -6 and -7.
      EXPECT_EQ(pair.nonIntra1, 2 * first.level + (first.level < 0 ? -1 : 1));
      // The second code is always read as Next: whatever stood first, the one after it can't be
      // the first of a block.
      const uint32_t after = w << first.bits;
      const Expected second = expectedFor(Variant::Next, after);
      // expectedFor gives 0 bits for an end of block because the decoders leave it unread, but a
      // pair entry swallows it, so its real length of 2 has to count.
      const int secondBits = second.kind == Expected::EndOfBlock ? 2 : second.bits;
      const bool fits = (second.kind == Expected::Code || second.kind == Expected::EndOfBlock) &&
                        first.bits + secondBits <= PAIR_BITS;
      if (!fits) {
        // The low part of flags is the number of coefficients. With no second one, advance2 is 0
        // and the second values repeat the first, so applying them again at the same place gives
        // the same result.
        EXPECT_EQ(pair.flags, 1);
        EXPECT_EQ(pair.length, first.bits);
        EXPECT_EQ(pair.advance2, 0);
        EXPECT_EQ(pair.intra2, pair.intra1);
        EXPECT_EQ(pair.nonIntra2, pair.nonIntra1);
      } else if (second.kind == Expected::EndOfBlock) {
        EXPECT_EQ(pair.flags, 1 | PAIR_END);
        // One coefficient and the end of block in a single step: 110 followed by 10 has length 5,
        // and advance2 stays 0 because nothing more is placed.
        EXPECT_EQ(pair.length, first.bits + 2);
        EXPECT_EQ(pair.advance2, 0);
      } else {
        // Two coefficients, with length covering both. In a look wide enough, 110 then 0110 has
        // length 7, advance1 is 1 and advance2 is 2, since the second code has run 1.
        EXPECT_EQ(pair.flags, 2);
        EXPECT_EQ(pair.length, first.bits + second.bits);
        EXPECT_EQ(pair.advance2, second.run + 1);
        EXPECT_EQ(pair.intra2, 2 * second.level);
        EXPECT_EQ(pair.nonIntra2, 2 * second.level + (second.level < 0 ? -1 : 1));
      }
    }
  }
}

}  // namespace
