// The stream record as created, the crop table, frame stores, and the reference update at
// the end of each picture with its lock bits and picture-type log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "input/input_buffer.h"
#include "input/start_codes.h"
#include "memory/allocation.h"
#include "stats/picture_log.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// The default intra_quantizer_matrix of ISO/IEC 11172-2, rows vertical frequency.
// clang-format off
constexpr std::array<int, 64> kStandardIntraMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

// The default allocator: the system's heap.
const Allocator kHeap{};

// An allocator that counts the blocks it has handed out and not yet been given back.
struct CountingAllocator {
  int64_t live = 0;
  Allocator allocator() {
    Allocator a;
    a.allocate = [](void* opaque, size_t bytes) -> void* {
      ++static_cast<CountingAllocator*>(opaque)->live;
      return std::malloc(bytes);
    };
    a.release = [](void* opaque, void* memory) {
      --static_cast<CountingAllocator*>(opaque)->live;
      std::free(memory);
    };
    a.opaque = this;
    return a;
  }
};

// A data buffer holding `bytes`, in the allocator's storage as the stream's fields own them.
DataBuffer* dataBufferOf(const Allocator& allocator, std::initializer_list<uint8_t> bytes) {
  auto* buffer = allocateRecord<DataBuffer>(allocator);
  buffer->bytes = static_cast<uint8_t*>(allocateZeroed(allocator, bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buffer->bytes);
  buffer->size = buffer->capacity = buffer->totalSize = bytes.size();
  return buffer;
}

class StreamStateTest : public unit::DecoderTest {};

TEST_F(StreamStateTest, CreateStreamSizesTheWordBuffer) {
  struct Case {
    int32_t bytes;
    bool created;
    int32_t capacityWords;  // words reading may fill: one less than the buffer's words
  };
  const Case cases[] = {
      {80000, true, 19999}, {80001, true, 20000}, {81, true, 20}, {84, true, 20}, {8, true, 1},
      {5, true, 1},         {4, true, 0},         {3, false, 0},  {0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    StreamState* created = createStream(kHeap, c.bytes);
    EXPECT_EQ(created != nullptr, c.created);
    if (created == nullptr) continue;
    EXPECT_EQ(created->bufferCapacityWords, c.capacityWords);
    // The words reading may fill and the guard words behind them.
    for (int32_t i = 0; i < c.capacityWords + BUFFER_GUARD_WORDS; ++i)
      ASSERT_EQ(created->bufferBase[i], 0u) << i;
    // An input put on the buffer starts at its front with nothing read.
    InputState fresh{};
    resetInput(fresh, ByteSource{}, created->bufferBase, created->bufferCapacityWords);
    EXPECT_EQ(fresh.capacityWords, c.capacityWords);
    EXPECT_EQ(fresh.reader.wordPosition, created->bufferBase);
    EXPECT_EQ(fresh.reader.bitOffset, 0);
    EXPECT_EQ(fresh.reader.wordsLeft, 0) << "the first bit access refills";
    EXPECT_EQ(readBitCount(fresh), 0);
    destroyStream(kHeap, created);
  }
}

TEST_F(StreamStateTest, FreshStreamHoldsTheDefaults) {
  StreamState* s = createStream(kHeap, WORD_BUFFER_BYTES);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s->intraQuantMatrix[i], kStandardIntraMatrix[size_t(i)]) << i;
    EXPECT_EQ(s->nonIntraQuantMatrix[i], 16) << i;
  }
  EXPECT_EQ(s->intraQuantMatrix[11], 24) << "row 1, column 3";
  EXPECT_EQ(s->intraQuantMatrix[25], 22) << "row 3, column 1";
  for (DataBuffer* buffer :
       {s->sequenceExtensionData, s->sequenceUserData, s->groupExtensionData, s->groupUserData,
        s->pictureExtraInformation, s->pictureExtensionData, s->pictureUserData, s->sliceExtraInformation})
    EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(s->pastFrame, nullptr);
  EXPECT_EQ(s->futureFrame, nullptr);
  EXPECT_EQ(s->currentFrame, nullptr);
  for (FrameStore* frame : s->frameRing) EXPECT_EQ(frame, nullptr);
  // Everything else starts at zero.
  for (int32_t value :
       {s->sequence.horizontalSize, s->sequence.verticalSize, s->mbWidth, s->mbHeight, s->sequence.bitRate,
        s->picture.pictureCodingType, s->forwardF, s->backwardF, s->slice.quantizerScale, s->mbAddress,
        s->pastMbAddress, s->pastIntraAddress, s->rightForPredictor, s->downForPredictor,
        s->rightBackPredictor, s->downBackPredictor, s->mbIntra, s->group.timeCodeHours})
    EXPECT_EQ(value, 0);
  EXPECT_EQ(s->sequence.pictureRateCode, 0);
  EXPECT_EQ(s->dcPredictorY, 0);
  for (int16_t coefficient : s->block) EXPECT_EQ(coefficient, 0);
  destroyStream(kHeap, s);
}

TEST_F(StreamStateTest, CropTableLimitsToTheSampleRange) {
  const std::pair<int, int> cases[] = {{-384, 0},  {-200, 0},  {-1, 0},    {0, 0},     {1, 1},
                                       {128, 128}, {254, 254}, {255, 255}, {256, 255}, {639, 255}};
  for (const auto& [index, value] : cases) EXPECT_EQ(cropTable[index], value) << index;
}

TEST_F(StreamStateTest, FrameStorePlanesAreSeparateAndFullSize) {
  FrameStore* frame = createFrameStore(kHeap, 48, 32);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->lockFlags, 0);
  const size_t luma = 48 * 32, chroma = luma / 4;
  for (size_t i = 0; i < luma; ++i) frame->luminance[i] = 1;
  for (size_t i = 0; i < chroma; ++i) frame->cb[i] = 2;
  for (size_t i = 0; i < chroma; ++i) frame->cr[i] = 3;
  size_t wrong = 0;
  for (size_t i = 0; i < luma; ++i) wrong += frame->luminance[i] != 1;
  for (size_t i = 0; i < chroma; ++i) wrong += frame->cb[i] != 2;
  for (size_t i = 0; i < chroma; ++i) wrong += frame->cr[i] != 3;
  EXPECT_EQ(wrong, 0u) << "the three planes overlap";
  destroyFrameStore(kHeap, frame);
}

TEST_F(StreamStateTest, DestroyReleasesBuffersWithOrWithoutFrameRing) {
  // The allocator's count judges this, and the leak and address checks of the sanitizer build.
  CountingAllocator counting;
  const Allocator allocator = counting.allocator();
  StreamState* withoutRing = createStream(allocator, WORD_BUFFER_BYTES);
  withoutRing->sequenceUserData = dataBufferOf(allocator, {1, 2, 3});
  withoutRing->sliceExtraInformation = dataBufferOf(allocator, {4});
  ASSERT_GT(counting.live, 0) << "everything is allocated through the allocator given";
  destroyStream(allocator, withoutRing);
  EXPECT_EQ(counting.live, 0) << "without a ring";

  StreamState* withRing = createStream(allocator, WORD_BUFFER_BYTES);
  for (FrameStore*& frame : withRing->frameRing) frame = createFrameStore(allocator, 16, 16);
  withRing->pastFrame = withRing->frameRing[1];
  withRing->futureFrame = withRing->frameRing[2];
  withRing->currentFrame = withRing->frameRing[0];
  withRing->pictureUserData = dataBufferOf(allocator, {9});
  destroyStream(allocator, withRing);
  EXPECT_EQ(counting.live, 0) << "with a ring";
}

// The decoding of a picture as far as the reference update sees it: the picture header
// takes the first free store of the ring, and at its end the dispatcher rotates, logs the
// type of a picture the rotation lets in, and tells the client (here the report) how.
class ReferenceRotationTest : public unit::DecoderTest {
 protected:
  void SetUp() override {
    unit::DecoderTest::SetUp();
    feed("");
    for (FrameStore*& frame : stream->frameRing) frame = createFrameStore(d().allocator, 16, 16);
  }

  int ringIndex(const FrameStore* frame) const {
    for (int i = 0; i < FRAME_RING_SIZE; ++i)
      if (stream->frameRing[i] == frame) return i;
    return -1;
  }

  void decodePicture(int type) {
    stream->picture.pictureCodingType = type;
    stream->currentFrame = nullptr;
    for (FrameStore* frame : stream->frameRing)
      if (frame->lockFlags == 0) {
        stream->currentFrame = frame;
        break;
      }
    ASSERT_NE(stream->currentFrame, nullptr);
    PictureInfo info{};
    info.pictureCodingType = type;
    info.log = rotateReferences(stream) ? logPictureType(d().log, type) : LogEntry::NotLogged;
    lastEntry = info.log;
    if (d().events.pictureEnd != nullptr) d().events.pictureEnd(d().events.user, info);
  }

  std::string log() { return d().log.letters; }

  std::array<int, FRAME_RING_SIZE> locks() const {
    std::array<int, FRAME_RING_SIZE> flags{};
    for (int i = 0; i < FRAME_RING_SIZE; ++i) flags[size_t(i)] = stream->frameRing[i]->lockFlags;
    return flags;
  }

  LogEntry lastEntry = LogEntry::NotLogged;
};

struct RotationStep {
  int type;
  int past;    // ring index of pastFrame, -1 for none
  int future;  // ring index of futureFrame
  std::array<int, FRAME_RING_SIZE> locks;
  const char* log;
};

TEST_F(ReferenceRotationTest, DecodingOrderIPBBPBB) {
  constexpr int F = HELD_AS_FUTURE, P = HELD_AS_PAST;
  // clang-format off
  const RotationStep steps[] = {
      {1, -1, 0, {F, 0, 0, 0, 0}, ""},  // the first reference picture is not logged
      {2, 0, 1, {P, F, 0, 0, 0}, "P"},     {3, 0, 1, {P, F, 0, 0, 0}, "PB"},    // B pictures lock nothing
      {3, 0, 1, {P, F, 0, 0, 0}, "PBB"},   {2, 1, 2, {0, P, F, 0, 0}, "PBBP"},  // the I store is free again
      {3, 1, 2, {0, P, F, 0, 0}, "PBBPB"}, {3, 1, 2, {0, P, F, 0, 0}, "PBBPBB"},
  };
  // clang-format on
  int number = 0;
  for (const RotationStep& step : steps) {
    SCOPED_TRACE(++number);
    decodePicture(step.type);
    EXPECT_EQ(ringIndex(stream->pastFrame), step.past);
    EXPECT_EQ(ringIndex(stream->futureFrame), step.future);
    EXPECT_EQ(locks(), step.locks);
    EXPECT_EQ(log(), step.log);
    EXPECT_EQ(d().log.length, int(std::string(step.log).size()));
    EXPECT_EQ(lastEntry, number == 1 ? LogEntry::NotLogged : LogEntry::Logged);
  }
}

TEST_F(ReferenceRotationTest, SecondIPictureMovesTheFirstToPast) {
  decodePicture(1);
  decodePicture(1);
  EXPECT_EQ(stream->currentFrame, stream->pastFrame) << "the finished picture's store is let go";
  EXPECT_EQ(ringIndex(stream->pastFrame), 0);
  EXPECT_EQ(ringIndex(stream->futureFrame), 1);
  EXPECT_EQ(locks(), (std::array<int, FRAME_RING_SIZE>{HELD_AS_PAST, HELD_AS_FUTURE, 0, 0, 0}));
  EXPECT_EQ(log(), "I");
  decodePicture(1);
  EXPECT_EQ(ringIndex(stream->pastFrame), 1);
  EXPECT_EQ(ringIndex(stream->futureFrame), 2);
  EXPECT_EQ(locks(), (std::array<int, FRAME_RING_SIZE>{0, HELD_AS_PAST, HELD_AS_FUTURE, 0, 0}));
  EXPECT_EQ(log(), "II");
}

TEST_F(ReferenceRotationTest, LongRunNeverLocksMoreThanTwoStores) {
  const int pattern[] = {1, 3, 3, 2, 3, 3, 2, 3, 3, 2, 4, 1, 3};
  for (int round = 0; round < 20; ++round)
    for (int type : pattern) {
      decodePicture(type);
      int locked = 0;
      for (int flags : locks()) locked += flags != 0;
      ASSERT_LE(locked, 2);
      EXPECT_TRUE(stream->pastFrame == nullptr || stream->pastFrame->lockFlags == HELD_AS_PAST);
      EXPECT_EQ(stream->futureFrame->lockFlags, HELD_AS_FUTURE);
    }
}

TEST_F(ReferenceRotationTest, DPictureChangesNoReference) {
  decodePicture(1);
  decodePicture(2);
  const auto before = locks();
  decodePicture(4);
  EXPECT_EQ(locks(), before);
  EXPECT_EQ(ringIndex(stream->pastFrame), 0);
  EXPECT_EQ(ringIndex(stream->futureFrame), 1);
  EXPECT_EQ(log(), "P") << "no letter for a D picture";
  EXPECT_EQ(lastEntry, LogEntry::LoggedUnknown);
  EXPECT_EQ(reportText(), "-unknown-");
}

}  // namespace
