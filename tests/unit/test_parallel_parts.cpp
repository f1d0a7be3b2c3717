// The parts of the parallel decoder that stand on rules of their own:
//  * the refill model, held to a decoder's own refills: where a run through the whole stream
//    refills its word buffer follows from where its blocks begin, which the stream builder
//    records as it writes them (independently of the decoder), and the byte count the run
//    reports must come out of the model;
//  * the segmenter, held to the structure of streams built here: a group's segment starts at
//    its header, or at its first P picture when B pictures come between that and its intra
//    picture; the stream's beginning is left out; a segment reads the sequence header in force
//    and, when its first pictures predict from the group before, the pictures they predict from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "input/input_buffer.h"
#include "parallel/refill_model.h"
#include "parallel/segmenter.h"
#include "parallel/window.h"
#include "tests/support/stream_builder.h"

namespace {

using m1vtest::StreamBuilder;

// ---------------------------------------------------------------- the refill model

// Intra pictures of 22 x 15 macroblocks holding DC terms alone: every block is intra, so the
// builder's record of intra blocks is where every block begins.
StreamBuilder intraPictures(size_t bytes, int groups) {
  StreamBuilder b;
  b.sequenceHeader(352, 240);
  for (int g = 0; g < groups; ++g) {
    b.group();
    while (b.str().size() < bytes * size_t(g + 1) / size_t(groups)) b.intraPicture(22, 15);
  }
  return b;
}

int64_t bytesReadByDecoder(const std::string& bytes) {
  m1v::MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  m1v::DecoderSettings settings;
  settings.input = m1v::memorySource(&reader);
  m1v::Decoder* d = m1v::createDecoder(settings);
  EXPECT_EQ(m1v::run(d), m1v::EndKind::SequenceEnd);
  const int64_t read = m1v::totals(d).bytesRead;
  m1v::destroyDecoder(d);
  return read;
}

struct RefillCase {
  const char* name;
  size_t streamBytes;  // before the end code
  size_t behind;       // bytes of other data behind it
};

void PrintTo(const RefillCase& c, std::ostream* os) { *os << c.name; }

class RefillModelCase : public ::testing::TestWithParam<RefillCase> {};

TEST_P(RefillModelCase, GivesTheDecodersByteCount) {
  const RefillCase& c = GetParam();
  StreamBuilder b = intraPictures(c.streamBytes, 3);
  b.sequenceEnd();
  const std::string stream = b.str();
  const std::string bytes = stream + std::string(c.behind, '\x5a');
  const int64_t words = int64_t(bytes.size() + 3) / 4;
  std::vector<uint64_t> bits(size_t(words / 64 + 1), 0);
  m1v::WordMarks marks{bits.data(), 0, words};
  for (uint64_t bit : b.blockStarts) m1v::markWord(marks, int64_t(bit / 32));
  // The first fill reads a whole buffer; every later one follows the rule.
  const int64_t size = int64_t(bytes.size());
  const int64_t capacity = m1v::bufferCapacityWords(m1v::WORD_BUFFER_BYTES);
  m1v::RefillModel model;
  model.windowEnd = std::min(capacity, words);
  const auto extent = [&](int64_t n) { return n <= size ? int64_t(-1) : size; };
  const int64_t endCodeWord = int64_t(stream.size() - 4) / 4;
  ASSERT_TRUE(m1v::followRefills(model, marks, 0, endCodeWord, extent));
  EXPECT_EQ(m1v::bytesReadBy(model, size), bytesReadByDecoder(bytes));
  // The same over stretches, as segments decoded ahead give them one after another.
  m1v::RefillModel pieces;
  pieces.windowEnd = std::min(capacity, words);
  for (int64_t from = 0; from <= endCodeWord; from += 777) {
    const int64_t to = std::min(from + 777, endCodeWord);
    std::vector<uint64_t> part(size_t((to - from + 1) / 64 + 1), 0);
    m1v::WordMarks stretch{part.data(), 0, to - from + 1};
    for (int64_t w = from; w <= to; ++w)
      if (m1v::firstMarkedWord(marks, 0, w, w) == w) m1v::markWord(stretch, w - from);
    ASSERT_TRUE(m1v::followRefills(pieces, stretch, from, to, extent));
  }
  EXPECT_EQ(pieces.windowEnd, model.windowEnd);
  EXPECT_EQ(pieces.ended, model.ended);
}

INSTANTIATE_TEST_SUITE_P(Streams, RefillModelCase,
                         ::testing::Values(RefillCase{"WithinOneBuffer", 50000, 10},
                                           RefillCase{"ManyBuffersNothingBehind", 700000, 0},
                                           RefillCase{"ManyBuffersALittleBehind", 700000, 5000},
                                           RefillCase{"ManyBuffersMoreThanABufferBehind", 500000, 300000},
                                           RefillCase{"EndOfBufferAtTheEndCode", 240000, 79990}),
                         [](const ::testing::TestParamInfo<RefillCase>& c) {
                           return std::string(c.param.name);
                         });

// A refill that the input cannot satisfy: the model says the run ends there.
TEST(RefillModel, AFailedReadIsWhereTheRefillComes) {
  std::vector<uint64_t> bits(4, 0);
  m1v::WordMarks marks{bits.data(), 19800, 256};
  m1v::markWord(marks, 19890);  // earlier than 99 words before the end: no refill
  m1v::markWord(marks, 19950);  // a block with 49 words left: the refill comes there
  m1v::markWord(marks, 19960);
  m1v::RefillModel model;
  model.windowEnd = 19999;
  const auto failsAt = [](int64_t at) {
    return [at](int64_t n) { return n <= at ? int64_t(-1) : int64_t(-2); };
  };
  m1v::RefillModel ok = model;
  EXPECT_TRUE(m1v::followRefills(ok, marks, 19800, 20055, failsAt(4 * (19950 + 19999))));
  EXPECT_EQ(ok.windowEnd, 19950 + 19999);
  m1v::RefillModel failed = model;
  EXPECT_FALSE(m1v::followRefills(failed, marks, 19800, 20055, failsAt(4 * (19950 + 19999) - 1)));
  // Without a block in the last 99 words, the refill comes at the last word.
  std::vector<uint64_t> none(4, 0);
  m1v::WordMarks empty{none.data(), 19900, 256};
  m1v::RefillModel last = model;
  EXPECT_TRUE(m1v::followRefills(last, empty, 19900, 20155, failsAt(int64_t(1) << 40)));
  EXPECT_EQ(last.windowEnd, 19998 + 19999);
}

// ---------------------------------------------------------------- the segmenter

struct Shape {
  const char* name;
  std::vector<std::string> groups;  // picture types in decode order, a group each
  bool sequenceBeforeEachGroup;
  int64_t groupBytes;                   // segments are joined until they have this many bytes
  std::vector<int> starts;              // each segment's first picture, counted over the stream,
                                        // or -g: it starts at the header of group g
  std::vector<std::vector<int>> leads;  // per segment: the pictures its lead decodes again
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class SegmentShape : public ::testing::TestWithParam<Shape> {};

TEST_P(SegmentShape, StartsAndLeads) {
  const Shape& shape = GetParam();
  StreamBuilder b;
  b.sequenceHeader(32, 32);
  for (size_t g = 0; g < shape.groups.size(); ++g) {
    if (g > 0 && shape.sequenceBeforeEachGroup) b.sequenceHeader(32, 32);
    b.group();
    for (char t : shape.groups[g])
      b.zeroVectorPicture(t == 'I' ? m1vtest::kI : t == 'P' ? m1vtest::kP : m1vtest::kB, 2, 2);
  }
  const std::string bytes = b.str();
  // Where pictures and groups (with a sequence header right before them) begin, and where each
  // unit a picture's bytes end at begins: found again by a scan of the bytes.
  std::vector<int64_t> pictures, groupUnits, unitStarts;
  int64_t lastSequence = -1;
  bool sequenceLast = false;
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(bytes)) {
    if (c.code == 0x00) pictures.push_back(int64_t(c.offset));
    if (c.code == 0xB8) groupUnits.push_back(sequenceLast ? lastSequence : int64_t(c.offset));
    if (c.code == 0x00 || c.code == 0xB3 || c.code == 0xB8) unitStarts.push_back(int64_t(c.offset));
    sequenceLast = c.code == 0xB3;
    if (c.code == 0xB3) lastSequence = int64_t(c.offset);
  }
  unitStarts.push_back(int64_t(bytes.size()));
  m1v::InputWindow window;
  ASSERT_TRUE(window.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  m1v::Segmenter segmenter(false, shape.groupBytes);
  segmenter.scan(window, window.end(), true, 0);
  ASSERT_TRUE(segmenter.done());
  const std::deque<m1v::SegmentSpec>& cut = segmenter.segments();
  ASSERT_EQ(cut.size(), shape.starts.size());
  for (size_t s = 0; s < cut.size(); ++s) {
    SCOPED_TRACE("segment " + std::to_string(s));
    const int where = shape.starts[s];
    EXPECT_EQ(cut[s].start, where >= 0 ? pictures[size_t(where)] : groupUnits[size_t(-where)]);
    EXPECT_EQ(cut[s].stop, s + 1 < cut.size() ? cut[s + 1].start : int64_t(bytes.size()));
    EXPECT_EQ(cut[s].final, s + 1 == cut.size());
    // The lead: the sequence header in force, as bytes kept aside, then the pictures from the
    // window, each up to the next picture, group or sequence header.
    ASSERT_EQ(cut[s].lead.size(), 1 + shape.leads[s].size());
    ASSERT_NE(cut[s].lead.front().bytes, nullptr);
    EXPECT_EQ(std::string(cut[s].lead.front().bytes->begin(), cut[s].lead.front().bytes->end()),
              bytes.substr(0, 12));
    for (size_t k = 0; k < shape.leads[s].size(); ++k) {
      const m1v::Piece& piece = cut[s].lead[k + 1];
      const int64_t picture = pictures[size_t(shape.leads[s][k])];
      EXPECT_EQ(piece.bytes, nullptr);
      EXPECT_EQ(piece.offset, picture);
      EXPECT_EQ(piece.offset + piece.size, *std::upper_bound(unitStarts.begin(), unitStarts.end(), picture));
    }
    // A segment that needs no lead picture holds a reference at its start that it never uses.
    EXPECT_EQ(cut[s].placeholderFuture, shape.leads[s].empty());
  }
  // Every group's start is noted, in order.
  EXPECT_EQ(segmenter.groupStarts().size(), shape.groups.size());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SegmentShape,
    ::testing::Values(
        // Open groups: the leading B pictures stay with the segment before, which decoded both
        // their references; a segment decodes its group's intra picture again.
        Shape{"OpenGroups", {"IPBBPBB", "IBBPBBPBB", "IBBPBBPBB"}, false, 1, {1, 10, 19}, {{0}, {7}, {16}}},
        // Groups without leading B pictures start at their header and need nothing of the
        // group before; the stream's first group gives the decoding in turn its intra picture.
        Shape{"ClosedGroupsWithSequenceHeaders",
              {"IPBBPBB", "IPBBPBB", "IPBBPBB"},
              true,
              1,
              {1, -1, -2},
              {{0}, {}, {}}},
        Shape{"ClosedGroups", {"IPBBPBB", "IPBBPBB", "IPBBPBB"}, false, 1, {1, -1, -2}, {{0}, {}, {}}},
        // Intra pictures alone: each group from its header (or the sequence header before it),
        // nothing to decode again.
        Shape{"IntraOnly", {"I", "I", "I", "I"}, false, 1, {-1, -2, -3}, {{}, {}, {}}},
        Shape{"IntraOnlyWithSequenceHeaders", {"I", "I", "I", "I"}, true, 1, {-1, -2, -3}, {{}, {}, {}}},
        // A group without a P picture starts at its header; its B pictures predict from the last
        // reference picture before it, decoded again from the intra picture before that.
        Shape{"GroupsWithoutP", {"IPBB", "IBB", "IBB"}, false, 1, {1, -1, -2}, {{0}, {0, 1}, {4}}},
        // Small groups are joined into one segment.
        Shape{"Joined", {"IPBBPBB", "IBBPBBPBB", "IBBPBBPBB"}, false, 1 << 20, {1}, {{0}}}),
    [](const ::testing::TestParamInfo<Shape>& s) { return std::string(s.param.name); });

}  // namespace
