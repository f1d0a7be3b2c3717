// Headers cut short: the decoder keeps each field it read before the input ended (and a sequence
// header with a size of 0 not at all), the header-only scan reads zeros past a unit's end. The
// expected fields come from a model of the written bits and the reader's end: a field is read when
// it begins inside the last word the input filled, and reads zeros past the input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "syntax/dispatcher.h"
#include "tests/support/stream_builder.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// A header field as the standard lays it out, the value the test writes, and where the decoder
// keeps it.
struct Field {
  const char* name;
  int bits;
  uint32_t value;
  std::function<int64_t(const StreamState&)> kept;
};

// The bytes of a header's fields after its start code, and the bit (in the whole stream) where
// each begins.
struct Written {
  std::string bytes;
  std::vector<uint64_t> starts;
};

Written writeHeader(const std::string& before, uint8_t code, const std::vector<Field>& fields) {
  BitWriter w;
  for (char c : before) w.put(uint8_t(c), 8);
  w.startCode(code);
  Written out;
  for (const Field& f : fields) {
    out.starts.push_back(uint64_t(w.data.size()) * 8 - uint64_t(8 - w.bitsInLast));
    w.put(f.value, f.bits);
  }
  out.bytes = w.bytes();
  return out;
}

const std::vector<Field> kSequenceFields = {
    {"horizontal_size", 12, 720, [](const StreamState& s) { return s.sequence.horizontalSize; }},
    {"vertical_size", 12, 576, [](const StreamState& s) { return s.sequence.verticalSize; }},
    {"pel_aspect_ratio", 4, 3, [](const StreamState& s) { return s.sequence.aspectRatioCode; }},
    {"picture_rate", 4, 2, [](const StreamState& s) { return s.sequence.pictureRateCode; }},
    {"bit_rate", 18, 0x2D2D3, [](const StreamState& s) { return s.sequence.bitRate; }},
    {"marker_bit", 1, 1, [](const StreamState& s) { return s.sequence.markerBit ? 1 : 0; }},
    {"vbv_buffer_size", 10, 0x2A5, [](const StreamState& s) { return s.sequence.vbvBufferSize; }},
    {"constrained_parameters_flag", 1, 1,
     [](const StreamState& s) { return s.sequence.constrainedParameters; }},
};

const std::vector<Field> kGroupFields = {
    {"drop_frame_flag", 1, 1, [](const StreamState& s) { return s.group.dropFrameFlag; }},
    {"hours", 5, 23, [](const StreamState& s) { return s.group.timeCodeHours; }},
    {"minutes", 6, 45, [](const StreamState& s) { return s.group.timeCodeMinutes; }},
    {"marker_bit", 1, 1, [](const StreamState& s) { return s.group.markerBit ? 1 : 0; }},
    {"seconds", 6, 59, [](const StreamState& s) { return s.group.timeCodeSeconds; }},
    {"pictures", 6, 29, [](const StreamState& s) { return s.group.timeCodePictures; }},
    {"closed_gop", 1, 1, [](const StreamState& s) { return s.group.closedGop; }},
    {"broken_link", 1, 1, [](const StreamState& s) { return s.group.brokenLink; }},
};

const std::vector<Field> kPictureFields = {
    {"temporal_reference", 10, 0x2B5, [](const StreamState& s) { return s.picture.temporalReference; }},
    {"picture_coding_type", 3, 1, [](const StreamState& s) { return s.picture.pictureCodingType; }},
    {"vbv_delay", 16, 0xA5C3, [](const StreamState& s) { return s.picture.vbvDelay; }},
};

// A first sequence header whose values every field of the later headers differs from.
std::string firstSequenceHeader() {
  m1vtest::StreamBuilder s;
  s.sequenceHeader(352, 240, 5, 1);
  return s.w.bytes();
}

class CutHeaderTest : public unit::DecoderTest {
 protected:
  // The stream up to `length` bytes decoded until the input ends; the fields kept then.
  std::vector<int64_t> keptAfter(const std::string& bytes, size_t length, const std::vector<Field>& fields) {
    feed(bytes.substr(0, length));
    EXPECT_EQ(unit::endKind([&] {
                for (;;) decodeStep(d());
              }),
              EndKind::InputEnd);
    std::vector<int64_t> kept;
    for (const Field& f : fields) kept.push_back(f.kept(*stream));
    return kept;
  }

  // What the decoder decides on the fields read: the expected values given those read (and
  // `readable`, the bits the input filled) and the values before the header.
  using Rule = std::function<void(std::vector<int64_t>& expected, const std::vector<uint64_t>& starts,
                                  uint64_t readable, const std::vector<int64_t>& earlier)>;

  // Every cut inside the header's fields, with the header at each byte of a word (zero bytes
  // before its start code): each field beginning inside the input's last word holds the written
  // bits (zeros past the input); the others hold what they held before.
  void expectEveryCut(const std::string& first, uint8_t code, const std::vector<Field>& fields,
                      const Rule& rule) {
    for (size_t zeros = 0; zeros < 4; ++zeros)
      expectEveryCutAt(first + std::string(zeros, '\0'), code, fields, rule);
  }

  void expectEveryCutAt(const std::string& before, uint8_t code, const std::vector<Field>& fields,
                        const Rule& rule) {
    SCOPED_TRACE("header at byte " + std::to_string(before.size()));
    const Written header = writeHeader(before, code, fields);
    const std::vector<int64_t> earlier = keptAfter(header.bytes, before.size(), fields);
    const size_t first = before.size() + 4;
    for (size_t length = first; length <= header.bytes.size(); ++length) {
      SCOPED_TRACE("cut at byte " + std::to_string(length));
      const unit::StreamBits bits{header.bytes.substr(0, length)};
      const uint64_t readable = (length + 3) / 4 * 32;
      std::vector<int64_t> expected = earlier;
      for (size_t i = 0; i < fields.size(); ++i)
        if (header.starts[i] < readable) expected[i] = bits.get(header.starts[i], fields[i].bits);
      if (rule) rule(expected, header.starts, readable, earlier);
      const std::vector<int64_t> kept = keptAfter(header.bytes, length, fields);
      for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(kept[i], expected[i]) << fields[i].name;
    }
  }
};

TEST_F(CutHeaderTest, SequenceHeaderKeepsTheFieldsReadBeforeTheInputEnded) {
  // The picture size is taken whole or not at all, and not when either is 0.
  expectEveryCut(firstSequenceHeader(), SEQUENCE_HEADER_VALUE, kSequenceFields,
                 [](std::vector<int64_t>& expected, const std::vector<uint64_t>& starts, uint64_t readable,
                    const std::vector<int64_t>& earlier) {
                   if (starts[1] >= readable || expected[0] == 0 || expected[1] == 0) expected = earlier;
                 });
}

TEST_F(CutHeaderTest, GroupHeaderKeepsTheFieldsReadBeforeTheInputEnded) {
  expectEveryCut(firstSequenceHeader(), GROUP_START_VALUE, kGroupFields, nullptr);
}

TEST_F(CutHeaderTest, PictureHeaderKeepsTheFieldsReadBeforeTheInputEnded) {
  // A picture of a reserved type (a type cut to zeros) is skipped: nothing after its type is read.
  expectEveryCut(firstSequenceHeader(), PICTURE_START_VALUE, kPictureFields,
                 [](std::vector<int64_t>& expected, const std::vector<uint64_t>&, uint64_t,
                    const std::vector<int64_t>& earlier) {
                   if (expected[1] != I_PICTURE) expected[2] = earlier[2];
                 });
}

// The header-only scan reads a unit to the next start code: fields past it read as zeros.
TEST(HeaderScan, FieldsPastTheUnitReadAsZeros) {
  const Written header = writeHeader("", SEQUENCE_HEADER_VALUE, kSequenceFields);
  for (size_t length = 4; length <= header.bytes.size(); ++length) {
    SCOPED_TRACE("unit of " + std::to_string(length) + " bytes");
    const std::string unitBytes = header.bytes.substr(0, length);
    const std::string stream = unitBytes + std::string("\x00\x00\x01\xB7", 4);
    std::vector<SequenceHeaderInfo> told;
    DecoderEvents events;
    events.user = &told;
    events.sequenceHeader = [](void* user, const SequenceHeaderInfo& h) {
      static_cast<std::vector<SequenceHeaderInfo>*>(user)->push_back(h);
    };
    MemoryReader reader{reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), 0};
    const HeaderScanResult result = scanHeaders(memorySource(&reader), events, nullptr, nullptr);
    EXPECT_EQ(result.end, EndKind::InputEnd);
    EXPECT_EQ(result.bytesRead, int64_t(stream.size()));
    ASSERT_EQ(told.size(), 1u);
    const unit::StreamBits bits{unitBytes};
    std::vector<int64_t> expected;
    for (size_t i = 0; i < kSequenceFields.size(); ++i)
      expected.push_back(bits.get(header.starts[i], kSequenceFields[i].bits));
    const SequenceHeaderInfo& h = told[0];
    EXPECT_EQ(h.horizontalSize, expected[0]);
    EXPECT_EQ(h.verticalSize, expected[1]);
    const bool rejected = expected[0] == 0 || expected[1] == 0;
    EXPECT_EQ(h.rejected, rejected);
    if (rejected) continue;
    EXPECT_EQ(h.mbWidth, (expected[0] + 15) / 16);
    EXPECT_EQ(h.aspectRatioCode, expected[2]);
    EXPECT_EQ(h.pictureRateCode, expected[3]);
    EXPECT_EQ(h.bitRate, expected[4]);
    EXPECT_EQ(h.markerBit ? 1 : 0, expected[5]);
    EXPECT_EQ(h.vbvBufferSize, expected[6]);
    EXPECT_EQ(h.constrainedParameters, expected[7]);
    EXPECT_FALSE(h.loadIntraMatrix);
    EXPECT_FALSE(h.loadNonIntraMatrix);
  }
}

}  // namespace
