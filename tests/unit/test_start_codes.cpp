// The start code search and the capture of extension, user and extra-information bytes,
// on byte strings laid out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "input/start_codes.h"
#include "syntax/headers.h"
#include "tests/support/test_support.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// A captured buffer, released through the allocator that made it.
struct BufferRelease {
  Allocator allocator;
  void operator()(DataBuffer* buffer) const { destroyDataBuffer(allocator, buffer); }
};
using CapturedBytes = std::unique_ptr<DataBuffer, BufferRelease>;

// Takes ownership of the buffer, which must come from the allocator passed here. A null buffer is
// allowed: unique_ptr calls its deleter only for a non-null pointer, and the extra-information
// cases without a buffer rely on that.
CapturedBytes owned(DataBuffer* buffer, const Allocator& allocator) {
  return CapturedBytes(buffer, BufferRelease{allocator});
}

// The explicit length keeps zero bytes inside the data. With size 0 the bytes pointer is not used
// at all, so an empty buffer compares equal to an empty string whatever that pointer holds.
std::string keptBytes(const DataBuffer& buffer) {
  return buffer.size == 0 ? std::string()
                          : std::string(reinterpret_cast<const char*>(buffer.bytes), buffer.size);
}

std::string bytesOf(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(char(v));
  return bytes;
}

// 0x55 is 01010101 in binary, so the tail can neither form a prefix nor lengthen a run of zeros in
// front of it.
const std::string kTail(8, '\x55');  // data after the code, so the input does not end there

struct SearchCase {
  const char* name;
  std::string bytes;
  int bitsConsumedFirst;  // read before the search (puts the position inside a byte)
  // Counted from the start of the input, so it includes bitsConsumedFirst: with 3 bits read and
  // the prefix at byte 1 the value is 8, not 5.
  int64_t bitCountAfter;
  uint32_t codeAfter;  // the 32 bits at the position found
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class NextStartCodeTest : public unit::DecoderTest, public testing::WithParamInterface<SearchCase> {};

TEST_P(NextStartCodeTest, StopsAtTheFirstByteOfThePrefix) {
  const SearchCase& c = GetParam();
  feed(c.bytes);
  if (c.bitsConsumedFirst > 0) (void)getBits(in(), c.bitsConsumedFirst);
  // The search returns 1 when it finds a prefix and leaves the position byte-aligned on its first
  // zero byte, even if it began inside a byte.
  EXPECT_EQ(nextStartCode(in()), 1);
  EXPECT_EQ(readBitCount(in()), c.bitCountAfter);
  EXPECT_EQ(reader().bitOffset % 8, 0);
  EXPECT_EQ(showBits(in(), 32), c.codeAfter);
  EXPECT_EQ(readBitCount(in()), c.bitCountAfter) << "a look consumes nothing";
}

// The expected position is that of the last two zeros before the one. LongRunOfZeros has six
// zeros, so four are skipped and the count is 4 * 8 = 32. In MidByteAtTheLastBitOfAByte 15 bits
// are read, the last bit of byte 1 is dropped, and the prefix starts at bit 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextStartCodeTest,
    testing::Values(
        SearchCase{"ThreeZeroBytesBeforeTheOne", bytesOf({0x00, 0x00, 0x00, 0x01, 0xB3}) + kTail, 0, 8,
                   0x000001B3},
        SearchCase{"OneWithASingleZeroIsNoPrefix", bytesOf({0x00, 0x01, 0x00, 0x00, 0x01, 0xB8}) + kTail, 0,
                   16, 0x000001B8},
        SearchCase{"OneWithoutZerosIsNoPrefix", bytesOf({0x01, 0x00, 0x00, 0x01, 0x00}) + kTail, 0, 8,
                   0x00000100},
        SearchCase{"LongRunOfZeros", bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB5}) + kTail, 0, 32,
                   0x000001B5},
        SearchCase{"AlreadyAtThePrefix", bytesOf({0x00, 0x00, 0x01, 0x00, 0xFF}) + kTail, 0, 0, 0x00000100},
        SearchCase{"MidByteRestOfTheByteIsSkipped", bytesOf({0xFF, 0x00, 0x00, 0x01, 0xB2}) + kTail, 3, 8,
                   0x000001B2},
        SearchCase{"MidByteAtTheLastBitOfAByte", bytesOf({0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01}) + kTail, 15,
                   16, 0x00000101},
        SearchCase{"JunkThenSliceCode", bytesOf({0x12, 0x34, 0x56, 0x00, 0x00, 0x01, 0xAF}) + kTail, 0, 24,
                   0x000001AF},
        SearchCase{"ZerosOfTheJunkDoNotShift", bytesOf({0x80, 0x00, 0x00, 0x00, 0x01, 0xB7}) + kTail, 0, 16,
                   0x000001B7},
        // The input ends right after a sequence_end_code that starts inside a word.
        SearchCase{"SequenceEndAtTheEndOfTheInput",
                   bytesOf({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00, 0x00, 0x01, 0xB7}), 0, 40, 0x000001B7},
        SearchCase{"SequenceEndAtTheEndOfAShortInput", bytesOf({0x00, 0x00, 0x01, 0xB7}), 0, 0, 0x000001B7}),
    unit::CaseName());

// A buffer of 3 or 4 words refills every few bytes, so the prefix lands across every
// possible refill point as the junk in front of it grows.
struct StraddleCase {
  int32_t bufferBytes;
  int zerosBeforePrefix;  // extra zero bytes ahead of 00 00 01
};

void PrintTo(const StraddleCase& c, std::ostream* os) {
  *os << c.bufferBytes << " bytes, " << c.zerosBeforePrefix << " extra zeros";
}

class StartCodeAcrossRefillTest : public unit::DecoderTest,
                                  public testing::WithParamInterface<StraddleCase> {};

TEST_P(StartCodeAcrossRefillTest, PrefixIsFoundAtItsFirstByte) {
  const StraddleCase& c = GetParam();
  // Junk of 0 to 40 bytes puts the prefix at each byte offset within a word and, with the small
  // buffers, on both sides of several refills.
  for (int junk = 0; junk <= 40; ++junk) {
    SCOPED_TRACE(junk);
    // 0xA7 is not zero, so the run of zeros begins right after the junk. With 5 junk bytes and 3
    // extra zeros the prefix starts at byte 8, a bit count of 64.
    std::string bytes(size_t(junk), '\xA7');
    bytes += std::string(size_t(c.zerosBeforePrefix), '\0');
    bytes += bytesOf({0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0}) + kTail;
    feed(bytes, c.bufferBytes);
    ASSERT_EQ(nextStartCode(in()), 1);
    EXPECT_EQ(readBitCount(in()), 8 * (junk + c.zerosBeforePrefix));
    EXPECT_EQ(showBits(in(), 32), 0x000001B3u);
    // Reading on past the start code shows that the bytes behind it also arrive complete and in
    // order when a refill falls among them.
    flushBits(in(), 32);
    EXPECT_EQ(getBits(in(), 24), 0x1600F0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, StartCodeAcrossRefillTest,
                         testing::Values(StraddleCase{12, 0}, StraddleCase{16, 0}, StraddleCase{16, 1},
                                         StraddleCase{16, 3}, StraddleCase{20, 2},
                                         StraddleCase{WORD_BUFFER_BYTES, 0}));

class StartCodeTest : public unit::DecoderTest {};

// The two zeros are followed by 0x56, not 0x01, so they are no prefix, and the search reports -2
// instead of 1 once the seven bytes are used up.
TEST_F(StartCodeTest, InputWithoutStartCodeRunsOutDuringTheSearch) {
  feed(bytesOf({0x12, 0x34, 0x00, 0x00, 0x56, 0x78, 0x9A}));
  EXPECT_EQ(nextStartCode(in()), -2);
  EXPECT_LE(reader().wordsLeft, 0);
  // The next look finds no word left: the run ends as at the end of any input (the analyzer's
  // message and exit status 0 for it are those of an input end).
  EXPECT_EQ(unit::endKind([this] { (void)compareNextBits(in(), 32, SEQUENCE_HEADER_CODE); }),
            EndKind::InputEnd);
}

TEST_F(StartCodeTest, CompareNextBitsLooksWithoutConsuming) {
  feed(bytesOf({0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x02}) + kTail);
  EXPECT_EQ(compareNextBits(in(), 32, SEQUENCE_HEADER_CODE), 1);
  EXPECT_EQ(compareNextBits(in(), 32, GROUP_START_CODE), 0);
  EXPECT_EQ(compareNextBits(in(), 24, 1), 1);
  EXPECT_EQ(compareNextBits(in(), 23, 0), 1) << "a start code begins with 23 zero bits";
  // The 24 prefix bits end in a one and 0xB3 begins with a one, so the first 25 bits are binary
  // 11, which is 3.
  EXPECT_EQ(compareNextBits(in(), 25, 3), 1);
  EXPECT_EQ(readBitCount(in()), 0);
  flushBits(in(), 32);
  // The position is now at 00 00 02, whose only one is the 23rd bit. Taken as 22, 23 or 24 bits
  // this gives 0, 1 or 2, so the width of the look decides the result.
  EXPECT_EQ(compareNextBits(in(), 23, 0), 0) << "22 zero bits and a one";
  EXPECT_EQ(compareNextBits(in(), 22, 0), 1);
  EXPECT_EQ(compareNextBits(in(), 24, 2), 1);
  EXPECT_EQ(compareNextBits(in(), 24, 1), 0);
  EXPECT_EQ(readBitCount(in()), 32);
}

struct CaptureCase {
  const char* name;
  std::string data;  // the bytes between the start code and the next prefix
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CollectDataBytesTest : public unit::DecoderTest, public testing::WithParamInterface<CaptureCase> {};

// The start code in front is consumed first, as collectDataBytes begins with the data behind it.
// The case data must hold no 00 00 01 of its own, or the capture would end early. For Text, 11
// bytes give a bit count of 32 + 88 = 120.
TEST_P(CollectDataBytesTest, CapturesEveryByteUpToTheNextPrefix) {
  const CaptureCase& c = GetParam();
  feed(bytesOf({0x00, 0x00, 0x01, 0xB2}) + c.data + bytesOf({0x00, 0x00, 0x01, 0x00}) + kTail);
  flushBits(in(), 32);
  const CapturedBytes captured = owned(collectDataBytes(in(), d().allocator), d().allocator);
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(keptBytes(*captured), c.data);
  EXPECT_EQ(captured->totalSize, uint64_t(c.data.size()));
  EXPECT_EQ(readBitCount(in()), int64_t(32 + 8 * c.data.size()));
  EXPECT_EQ(showBits(in(), 32), PICTURE_START_CODE) << "the next start code is left unconsumed";
}

std::string longUserData() {
  std::string data;
  // The values run from 1 to 255 and never reach zero, so no prefix can arise. The period of 255
  // is no power of two, so blocks of such a size mixed up while the buffer grows would not match
  // by chance.
  for (int i = 0; i < 3000; ++i) data.push_back(char(1 + i % 255));
  return data;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectDataBytesTest,
    testing::Values(CaptureCase{"EmptyWhenAStartCodeFollowsAtOnce", ""}, CaptureCase{"Text", "encoder 1.0"},
                    CaptureCase{"ZerosThatAreNoPrefix", bytesOf({0xAA, 0x00, 0xBB, 0x00, 0x00, 0x02, 0x01})},
                    CaptureCase{"MoreThanOneAllocationStep", longUserData()}),
    unit::CaseName());

TEST_F(StartCodeTest, CaptureStopsInFrontOfExtraZeroBytes) {
  // 00 00 00 01: the first zero is data, the prefix is the last two zeros and the one.
  feed(bytesOf({0x00, 0x00, 0x01, 0xB5, 0x41, 0x00, 0x00, 0x00, 0x01, 0xB8}) + kTail);
  flushBits(in(), 32);
  const CapturedBytes captured = owned(collectDataBytes(in(), d().allocator), d().allocator);
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(keptBytes(*captured), bytesOf({0x41, 0x00}));
  EXPECT_EQ(showBits(in(), 32), GROUP_START_CODE);
}

struct ExtraInformationCase {
  const char* name;
  const char* bits;  // the flag bits and bytes, as they stand in the stream
  int bitsBefore;    // bits read first, so the bytes need not be byte-aligned
  // Kept apart from the bytes, because a null result differs from a buffer that holds nothing.
  bool hasBuffer;
  std::string bytes;
  // Excludes bitsBefore. Each byte costs a flag bit and 8 data bits, and the closing zero flag one
  // more: two bytes take 2 * 9 + 1 = 19.
  int64_t consumed;
};

void PrintTo(const ExtraInformationCase& c, std::ostream* os) { *os << c.name; }

class ExtraInformationTest : public unit::DecoderTest,
                             public testing::WithParamInterface<ExtraInformationCase> {};

TEST_P(ExtraInformationTest, ReadsFlaggedBytes) {
  const ExtraInformationCase& c = GetParam();
  BitWriter writer;
  writer.put(0x5, c.bitsBefore);
  writer.putBits(c.bits);
  writer.putBits("1010 0101 1100 0011");  // what follows the extra information
  feed(writer.bytes() + kTail);
  if (c.bitsBefore > 0) (void)getBits(in(), c.bitsBefore);
  const CapturedBytes captured = owned(readExtraInformation(in(), d().allocator), d().allocator);
  EXPECT_EQ(captured != nullptr, c.hasBuffer);
  if (captured != nullptr) {
    EXPECT_EQ(keptBytes(*captured), c.bytes);
  }
  EXPECT_EQ(readBitCount(in()) - c.bitsBefore, c.consumed);
  // These are the 16 marker bits written behind the closing flag; stopping one bit early or late
  // would show a different value.
  EXPECT_EQ(showBits(in(), 16), 0xA5C3u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraInformationTest,
    testing::Values(ExtraInformationCase{"FlagZeroGivesNoBufferAndOneBit", "0", 0, false, "", 1},
                    ExtraInformationCase{"FlagZeroInsideAByte", "0", 3, false, "", 1},
                    ExtraInformationCase{"OneByte", "1 0100 0001 0", 0, true, "A", 10},
                    ExtraInformationCase{"TwoBytesUnaligned", "1 0100 0010 1 0100 0011 0", 5, true, "BC", 19},
                    ExtraInformationCase{"ZeroByte", "1 0000 0000 0", 0, true, std::string(1, '\0'), 10}),
    unit::CaseName());

TEST_F(StartCodeTest, LongExtraInformationKeepsEveryByte) {
  BitWriter writer;
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    writer.put(1, 1);
    // 7 and 256 share no factor, so the low byte passes through all 256 values, zero included,
    // before it repeats; i = 37 gives 259 & 0xFF = 3. At 9 bits per entry, each data byte starts
    // one bit further into a stream byte than the one before.
    writer.put(uint32_t(i * 7 & 0xFF), 8);
    expected.push_back(char(i * 7 & 0xFF));
  }
  writer.put(0, 1);
  writer.putBits("1010 0101 1100 0011");
  feed(writer.bytes() + kTail);
  const CapturedBytes captured = owned(readExtraInformation(in(), d().allocator), d().allocator);
  ASSERT_NE(captured, nullptr);
  EXPECT_EQ(keptBytes(*captured), expected);
  EXPECT_EQ(readBitCount(in()), 2500 * 9 + 1);
  EXPECT_EQ(showBits(in(), 16), 0xA5C3u);
}

}  // namespace
