// The bit reader over the word buffer and the buffer's refills from the input: values
// against the input's own bits, word boundaries, the padding and sentinel words at the
// end of the input, byte counting, and the two ways a refill ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "program/run_control.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;
using unit::StreamBits;

std::string wordsAsBytes(std::initializer_list<uint32_t> words) {
  std::string bytes;
  for (uint32_t w : words)
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char((w >> shift) & 0xFF));
  return bytes;
}

std::string randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  return bytes;
}

// One operation at a chosen bit offset of the first word.
enum class Op { Peek, Skip, Read, ReadBit };

struct BoundaryCase {
  const char* name;
  int offset;  // bits consumed before the operation
  Op op;
  int n;
  uint32_t expected;  // result (for skip: unused)
  int offsetAfter;    // bitOffset afterwards
  long wordAfter;     // word index afterwards
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class BitReaderBoundaryTest : public unit::DecoderTest, public testing::WithParamInterface<BoundaryCase> {};

const uint32_t kWords[] = {0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321, 0x00000000, 0x00000000};

TEST_P(BitReaderBoundaryTest, OperationDeliversTheStreamBits) {
  const BoundaryCase& c = GetParam();
  feed(wordsAsBytes({kWords[0], kWords[1], kWords[2], kWords[3], kWords[4], kWords[5]}));
  applyRefillRule(in());
  ASSERT_EQ(reader().wordsLeft, 6);
  if (c.offset > 0) skipBits(reader(), c.offset);
  ASSERT_EQ(reader().bitOffset, c.offset);
  const int64_t countBefore = readBitCount(in());
  const int32_t wordsLeftBefore = reader().wordsLeft;
  uint32_t result = 0;
  int consumed = 0;
  switch (c.op) {
    case Op::Peek: result = peekBits(reader(), c.n); break;
    case Op::Skip:
      skipBits(reader(), c.n);
      consumed = c.n;
      break;
    case Op::Read:
      result = readBits(reader(), c.n);
      consumed = c.n;
      break;
    case Op::ReadBit:
      result = readBit(reader());
      consumed = 1;
      break;
  }
  if (c.op != Op::Skip) {
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_EQ(readBitCount(in()) - countBefore, consumed);
  EXPECT_EQ(reader().bitOffset, c.offsetAfter);
  EXPECT_EQ(wordIndex(), c.wordAfter);
  EXPECT_EQ(reader().wordsLeft, wordsLeftBefore - int32_t(c.wordAfter));
  // The current word keeps the unread bits at its top and zeros below.
  const StreamBits model{wordsAsBytes({kWords[0], kWords[1], kWords[2], kWords[3]})};
  const uint64_t position = uint64_t(c.offset + consumed);
  const int valid = 32 - reader().bitOffset;
  EXPECT_EQ(reader().currentWord,
            valid == 32 ? model.get(position, 32) : model.get(position, valid) << (32 - valid));
  EXPECT_EQ(peekBits(reader(), 32), model.get(position, 32));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitReaderBoundaryTest,
    testing::Values(BoundaryCase{"Peek32AtOffset0IsTheCurrentWord", 0, Op::Peek, 32, 0x12345678, 0, 0},
                    BoundaryCase{"Peek32AtOffset8JoinsTwoWords", 8, Op::Peek, 32, 0x3456789A, 8, 0},
                    BoundaryCase{"Peek24AtOffset8EndsAtTheBoundary", 8, Op::Peek, 24, 0x345678, 8, 0},
                    BoundaryCase{"Peek16AcrossTheBoundary", 20, Op::Peek, 16, 0x6789, 20, 0},
                    BoundaryCase{"Peek1AtTheLastBit", 31, Op::Peek, 1, 0, 31, 0},
                    BoundaryCase{"Peek2AcrossTheBoundary", 31, Op::Peek, 2, 1, 31, 0},
                    BoundaryCase{"Peek32AtOffset31", 31, Op::Peek, 32, 0x4D5E6F78, 31, 0},
                    BoundaryCase{"ReadEndingAtTheBoundary", 20, Op::Read, 12, 0x678, 0, 1},
                    BoundaryCase{"Read31FromOffset0", 0, Op::Read, 31, 0x091A2B3C, 31, 0},
                    BoundaryCase{"Read31AcrossTheBoundary", 20, Op::Read, 31, 0x33C4D5E6, 19, 1},
                    BoundaryCase{"Read1AtTheLastBit", 31, Op::Read, 1, 0, 0, 1},
                    BoundaryCase{"ReadBitAtTheLastBit", 31, Op::ReadBit, 1, 0, 0, 1},
                    BoundaryCase{"ReadBitInsideAWord", 3, Op::ReadBit, 1, 1, 4, 0},
                    BoundaryCase{"Skip32AtOffset0MovesOneWord", 0, Op::Skip, 32, 0, 0, 1},
                    BoundaryCase{"Skip32KeepsTheOffset", 5, Op::Skip, 32, 0, 5, 1},
                    BoundaryCase{"SkipEndingAtTheBoundary", 24, Op::Skip, 8, 0, 0, 1},
                    BoundaryCase{"SkipInsideAWord", 4, Op::Skip, 9, 0, 13, 0}),
    unit::CaseName());

// Random runs of every operation, each with the refill rule first, through word
// buffers small enough to refill every few words and through the full-size one.
class BitReaderRandomTest : public unit::DecoderTest, public testing::WithParamInterface<int32_t> {};

TEST_P(BitReaderRandomTest, EveryOperationFollowsTheInputBits) {
  const std::string bytes = randomBytes(GetParam() > 1000 ? 200000 : 3001, uint32_t(GetParam()));
  const StreamBits model{bytes};
  feed(bytes, GetParam());
  std::mt19937 random(7);
  uint64_t position = 0;
  const uint64_t lastSafe = uint64_t(bytes.size()) * 8 - 64;
  int operations = 0;
  while (position < lastSafe) {
    const int kind = int(random() % 4);
    const int n = 1 + int(random() % 32);
    switch (kind) {
      case 0:
        ASSERT_EQ(showBits(in(), n), model.get(position, n)) << "peek " << n << " at bit " << position;
        break;
      case 1:
        flushBits(in(), n);
        position += uint64_t(n);
        break;
      case 2: {
        const int m = n == 32 ? 31 : n;
        ASSERT_EQ(getBits(in(), m), model.get(position, m)) << "read " << m << " at bit " << position;
        position += uint64_t(m);
        break;
      }
      default:
        ASSERT_EQ(getBit(in()), model.get(position, 1)) << "bit at " << position;
        position += 1;
        break;
    }
    ASSERT_EQ(uint64_t(readBitCount(in())), position);
    ASSERT_GE(reader().bitOffset, 0);
    ASSERT_LT(reader().bitOffset, 32);
    ++operations;
  }
  EXPECT_GT(operations, 1000);
  EXPECT_GE(in().bytesRead, int64_t(position / 8)) << "the bytes read run ahead of the bits consumed";
  EXPECT_LE(in().bytesRead, int64_t(bytes.size()));
}

// 12 bytes: 3 words, of which reading fills 2; 16 bytes: 3 of 4; then the program's size.
INSTANTIATE_TEST_SUITE_P(BufferSizes, BitReaderRandomTest, testing::Values(12, 16, 28, WORD_BUFFER_BYTES));

class InputBufferTest : public unit::DecoderTest {
 protected:
  // Runs an operation that ends the run, records that end in the decoder as its front door does,
  // and prints what the analyzer prints for it: the summary into the report file, the messages
  // into the diagnostics file.
  struct RunEnd {
    EndKind kind;
    int status;            // the analyzer's exit status
    std::string messages;  // what it printed on its diagnostics stream
  };

  template <typename Operation>
  RunEnd endTheRun(Operation&& operation) {
    const EndKind kind = unit::endKind(operation);
    d().end.kind = kind;
    if (kind == EndKind::ReadError) d().end.errorNumber = in().readErrno;
    const int status = reportRunEnd(d().end, contextTotals(decoder), report, diagnostics, true);
    return RunEnd{kind, status, diagnosticText()};
  }
};

TEST_F(InputBufferTest, PartialLastWordIsCompletedWithZeroBytes) {
  struct Case {
    std::string bytes;
    int words;
    uint32_t lastWord;
  };
  const Case cases[] = {
      {"\x11", 1, 0x11000000},
      {"\x11\x22\x33", 1, 0x11223300},
      {"\x11\x22\x33\x44", 1, 0x11223344},
      {"\x11\x22\x33\x44\x55", 2, 0x55000000},
      {"\x11\x22\x33\x44\x55\x66\x77", 2, 0x55667700},
      {std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD", 13), 4, 0xDD000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    feed(c.bytes);
    applyRefillRule(in());
    EXPECT_EQ(reader().wordsLeft, c.words);
    EXPECT_EQ(wordIndex(), 0);
    EXPECT_EQ(stream->bufferBase[c.words - 1], c.lastWord);
    EXPECT_EQ(stream->bufferBase[c.words], 0u);
    EXPECT_EQ(in().bytesRead, int64_t(c.bytes.size())) << "only the real bytes count";
  }
}

TEST_F(InputBufferTest, WordsHoldTheInputBigEndian) {
  feed(wordsAsBytes({0x01020304, 0xA0B0C0D0}) + std::string(8, '\0'));
  applyRefillRule(in());
  EXPECT_EQ(stream->bufferBase[0], 0x01020304u);
  EXPECT_EQ(stream->bufferBase[1], 0xA0B0C0D0u);
  EXPECT_EQ(peekBits(reader(), 8), 0x01u) << "the first input byte is read first";
}

TEST_F(InputBufferTest, FreshStreamRefillsOnTheFirstAccess) {
  feed(wordsAsBytes({0xCAFEBABE, 0x01234567}));
  EXPECT_EQ(reader().wordsLeft, 0);
  EXPECT_EQ(showBits(in(), 16), 0xCAFEu);
  EXPECT_EQ(reader().wordsLeft, 2);
  EXPECT_EQ(readBitCount(in()), 0);
}

// A buffer of 4 words, 3 of which reading fills: the refill at the last word keeps it,
// moves it to the front with its offset, and reads behind it.
TEST_F(InputBufferTest, RefillKeepsTheCurrentWordAndItsOffset) {
  const std::string bytes =
      wordsAsBytes({0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666});
  feed(bytes, 16);
  applyRefillRule(in());
  ASSERT_EQ(reader().wordsLeft, 3);
  EXPECT_EQ(in().bytesRead, 12);
  skipBits(reader(), 32);
  skipBits(reader(), 32);
  skipBits(reader(), 12);
  ASSERT_EQ(reader().wordsLeft, 1);
  applyRefillRule(in());
  EXPECT_EQ(wordIndex(), 0) << "the kept word moves to the front";
  EXPECT_EQ(reader().bitOffset, 12);
  EXPECT_EQ(reader().wordsLeft, 3) << "one kept word and two read";
  EXPECT_EQ(stream->bufferBase[0], 0x33333333u);
  EXPECT_EQ(stream->bufferBase[1], 0x44444444u);
  EXPECT_EQ(stream->bufferBase[2], 0x55555555u);
  EXPECT_EQ(reader().currentWord, 0x33333333u << 12);
  EXPECT_EQ(peekBits(reader(), 32), 0x33333444u);
  EXPECT_EQ(readBitCount(in()), 76);
  EXPECT_EQ(in().bytesRead, 20);
}

// The block layer refills once for 100 words: every unconsumed word moves to the front.
TEST_F(InputBufferTest, RefillMovesManyUnconsumedWords) {
  const std::string bytes = randomBytes(200000, 3);
  const StreamBits model{bytes};
  feed(bytes);
  applyRefillRule(in());
  ASSERT_EQ(reader().wordsLeft, 19999);
  const int skippedWords = 19999 - 50;
  for (int i = 0; i < skippedWords; ++i) skipBits(reader(), 32);
  skipBits(reader(), 7);
  ASSERT_EQ(reader().wordsLeft, 50);
  refillBuffer(in());
  EXPECT_EQ(wordIndex(), 0);
  EXPECT_EQ(reader().bitOffset, 7);
  EXPECT_EQ(reader().wordsLeft, 19999);
  const uint64_t position = uint64_t(skippedWords) * 32 + 7;
  EXPECT_EQ(uint64_t(readBitCount(in())), position);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(getBits(in(), 31), model.get(position + uint64_t(i) * 31, 31)) << i;
  }
}

// Words behind a short read are zero, also where an earlier fill left data; the end of
// the input adds a zero word and the sequence_end_code word, not counted.
TEST_F(InputBufferTest, EndOfInputPlacesTheSentinelWords) {
  const std::string bytes = wordsAsBytes({0xA1A2A3A4, 0xB1B2B3B4, 0xC1C2C3C4, 0xD1D2D3D4});
  feed(bytes, 16);
  applyRefillRule(in());
  ASSERT_EQ(reader().wordsLeft, 3);
  skipBits(reader(), 32);
  skipBits(reader(), 32);
  applyRefillRule(in());  // keeps C, reads D
  ASSERT_EQ(reader().wordsLeft, 2);
  EXPECT_EQ(stream->bufferBase[0], 0xC1C2C3C4u);
  EXPECT_EQ(stream->bufferBase[1], 0xD1D2D3D4u);
  EXPECT_EQ(stream->bufferBase[2], 0u) << "behind the new data, not the old third word";
  EXPECT_EQ(stream->bufferBase[3], 0u);
  EXPECT_FALSE(in().ended);
  skipBits(reader(), 32);
  skipBits(reader(), 8);
  applyRefillRule(in());  // keeps D; nothing more to read
  EXPECT_TRUE(in().ended);
  EXPECT_EQ(reader().wordsLeft, 1) << "the sentinel words are not counted";
  EXPECT_EQ(wordIndex(), 0);
  EXPECT_EQ(reader().bitOffset, 8);
  EXPECT_EQ(stream->bufferBase[0], 0xD1D2D3D4u);
  EXPECT_EQ(stream->bufferBase[1], 0u);
  EXPECT_EQ(stream->bufferBase[2], 0x000001B7u);
  EXPECT_EQ(stream->bufferBase[3], 0u);
  EXPECT_EQ(peekBits(reader(), 32), 0xD2D3D400u) << "a look across the last word sees zeros";
  EXPECT_EQ(in().bytesRead, 16);

  // Once ended, reading changes nothing.
  uint32_t* position = reader().wordPosition;
  EXPECT_EQ(readInputWords(in()), 0);
  EXPECT_EQ(reader().wordsLeft, 1);
  EXPECT_EQ(reader().wordPosition, position);
  EXPECT_EQ(readBitCount(in()), 104);
  EXPECT_EQ(stream->bufferBase[2], 0x000001B7u);
  EXPECT_EQ(in().bytesRead, 16);
}

TEST_F(InputBufferTest, UsingUpTheInputEndsTheRunWithTheSummary) {
  feed(wordsAsBytes({0x12345678, 0x9ABCDEF0}));
  EXPECT_EQ(getBits(in(), 16), 0x1234u);
  EXPECT_EQ(getBits(in(), 16), 0x5678u);
  EXPECT_EQ(getBits(in(), 16), 0x9ABCu);
  EXPECT_EQ(getBits(in(), 16), 0xDEF0u);
  const RunEnd end = endTheRun([this] { (void)showBits(in(), 1); });
  EXPECT_EQ(end.kind, EndKind::InputEnd);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.messages, "\nImproper or missing sequence end code.\n");
  const std::string summary = reportText();
  EXPECT_EQ(summary.find("\n\nFrame sequence as to be displayed: \n"), 0u) << summary;
  EXPECT_NE(summary.find("\nSUMMARY:\n\nTotal Bytes read: 8. Total number of frames: 0\n"), std::string::npos)
      << summary;
}

TEST_F(InputBufferTest, EmptyInputEndsTheRunAtTheFirstAccess) {
  feed("");
  const RunEnd end = endTheRun([this] { (void)showBits(in(), 32); });
  EXPECT_EQ(end.kind, EndKind::InputEnd);
  EXPECT_EQ(end.messages, "\nImproper or missing sequence end code.\n");
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(in().bytesRead, 0);
  EXPECT_NE(reportText().find("SUMMARY:"), std::string::npos);
}

// A directory opens for reading but every read of it fails.
TEST_F(InputBufferTest, ReadErrorEndsTheRunWithStatusOne) {
  std::FILE* directory = std::fopen(M1V_SOURCE_DIR, "rb");
  ASSERT_NE(directory, nullptr);
  feedFrom(directory);
  const RunEnd end = endTheRun([this] { (void)showBits(in(), 8); });
  EXPECT_EQ(end.kind, EndKind::ReadError);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.messages, std::string("\nUnexpected read error.: ") + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(reportText(), "") << "no summary after a read error";
}

TEST_F(InputBufferTest, ReadErrorIsReportedByReadInputWords) {
  std::FILE* directory = std::fopen(M1V_SOURCE_DIR, "rb");
  ASSERT_NE(directory, nullptr);
  feedFrom(directory);
  EXPECT_EQ(readInputWords(in()), -1);
  EXPECT_EQ(in().readErrno, EISDIR) << "the failed read's errno is kept for the run's end";
}

// A pipe, as standard input is when the analyzer is fed by another program, delivers
// its bytes in pieces; the words must be those of a file with the same bytes.
TEST_F(InputBufferTest, PipeDeliversTheSameWordsAsAFile) {
  const std::string bytes = randomBytes(250003, 11);
  const StreamBits model{bytes};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&bytes, fd = fds[1]] {
    size_t at = 0, piece = 1;
    while (at < bytes.size()) {
      const size_t size = std::min(piece, bytes.size() - at);
      const ssize_t written = write(fd, bytes.data() + at, size);
      if (written <= 0) break;
      at += size_t(written);
      piece = piece * 3 % 9973 + 1;
    }
    close(fd);
  });
  std::FILE* piped = fdopen(fds[0], "rb");
  ASSERT_NE(piped, nullptr);
  feedFrom(piped);
  uint64_t position = 0;
  bool same = true;
  while (position + 96 < uint64_t(bytes.size()) * 8) {
    if (getBits(in(), 24) != model.get(position, 24)) {
      same = false;
      break;
    }
    position += 24;
  }
  // Read on to the end so the writer can finish.
  const RunEnd end = endTheRun([this] {
    for (;;) flushBits(in(), 32);
  });
  writer.join();
  EXPECT_EQ(end.kind, EndKind::InputEnd);
  EXPECT_EQ(end.messages, "\nImproper or missing sequence end code.\n");
  EXPECT_TRUE(same) << "first difference at bit " << position;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(in().bytesRead, int64_t(bytes.size()));
}

}  // namespace
