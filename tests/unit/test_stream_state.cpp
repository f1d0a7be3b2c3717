// The stream record as created, the crop table, frame stores, and the reference update at
// the end of each picture with its lock bits and picture-type log.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/unit/unit_fixture.h"

namespace {

// The default intra_quantizer_matrix of ISO/IEC 11172-2, rows vertical frequency.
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

class StreamStateTest : public unit::DecoderTest {};

TEST_F(StreamStateTest, CreateStreamSizesTheWordBuffer) {
  struct Case {
    int32_t bytes;
    bool created;
    int32_t capacityWords;  // words reading may fill: one less than the words allocated
  };
  const Case cases[] = {
      {80000, true, 19999}, {80001, true, 20000}, {81, true, 20}, {84, true, 20}, {8, true, 1},
      {5, true, 1},         {4, true, 0},         {3, false, 0},  {0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    StreamState* created = createStream(c.bytes);
    EXPECT_EQ(created != nullptr, c.created);
    if (created == nullptr) continue;
    EXPECT_EQ(created->bufferCapacityWords, c.capacityWords);
    for (int32_t i = 0; i <= c.capacityWords; ++i) ASSERT_EQ(created->bufferBase[i], 0u) << i;
    EXPECT_EQ(created->savedWordPosition, created->bufferBase);
    EXPECT_EQ(created->savedBitOffset, 0);
    EXPECT_EQ(created->savedWordsLeft, 0) << "the first bit access refills";
    destroyStream(created);
  }
}

TEST_F(StreamStateTest, FreshStreamHoldsTheDefaults) {
  StreamState* s = createStream(80000);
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
  for (int32_t value : {s->horizontalSize, s->verticalSize, s->mbWidth, s->mbHeight, s->bitRate,
                        s->pictureCodingType, s->forwardF, s->backwardF, s->quantizerScale, s->mbAddress,
                        s->pastMbAddress, s->pastIntraAddress, s->rightForPredictor, s->downForPredictor,
                        s->rightBackPredictor, s->downBackPredictor, s->mbIntra, s->timeCodeHours})
    EXPECT_EQ(value, 0);
  EXPECT_EQ(s->pictureRateCode, 0);
  EXPECT_EQ(s->dcPredictorY, 0);
  for (int16_t coefficient : s->block) EXPECT_EQ(coefficient, 0);
  destroyStream(s);
}

TEST_F(StreamStateTest, CropTableLimitsToTheSampleRange) {
  StreamState* s = createStream(80000);
  const std::pair<int, int> cases[] = {{-384, 0},  {-200, 0},  {-1, 0},    {0, 0},     {1, 1},
                                       {128, 128}, {254, 254}, {255, 255}, {256, 255}, {639, 255}};
  for (const auto& [index, value] : cases) EXPECT_EQ(cropTable[index], value) << index;
  destroyStream(s);
}

TEST_F(StreamStateTest, FrameStorePlanesAreSeparateAndFullSize) {
  FrameStore* frame = createFrameStore(48, 32);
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
  destroyFrameStore(frame);
}

TEST_F(StreamStateTest, DestroyReleasesBuffersWithOrWithoutFrameRing) {
  StreamState* withoutRing = createStream(80000);
  withoutRing->sequenceUserData = new DataBuffer{{1, 2, 3}};
  withoutRing->sliceExtraInformation = new DataBuffer{{4}};
  destroyStream(withoutRing);  // the leak and address checks of the sanitizer build judge this

  StreamState* withRing = createStream(80000);
  for (FrameStore*& frame : withRing->frameRing) frame = createFrameStore(16, 16);
  withRing->pastFrame = withRing->frameRing[1];
  withRing->futureFrame = withRing->frameRing[2];
  withRing->currentFrame = withRing->frameRing[0];
  withRing->pictureUserData = new DataBuffer{{9}};
  destroyStream(withRing);
  SUCCEED();
}

// The decoding of a picture as far as the reference update sees it: the picture header
// takes the first free store of the ring, and the dispatcher rotates at its end.
class ReferenceRotationTest : public unit::DecoderTest {
 protected:
  void SetUp() override {
    unit::DecoderTest::SetUp();
    feed("");
    for (FrameStore*& frame : stream->frameRing) frame = createFrameStore(16, 16);
  }

  int ringIndex(const FrameStore* frame) const {
    for (int i = 0; i < FRAME_RING_SIZE; ++i)
      if (stream->frameRing[i] == frame) return i;
    return -1;
  }

  void decodePicture(int type) {
    stream->pictureCodingType = type;
    stream->currentFrame = nullptr;
    for (FrameStore* frame : stream->frameRing)
      if (frame->lockFlags == 0) {
        stream->currentFrame = frame;
        break;
      }
    ASSERT_NE(stream->currentFrame, nullptr);
    rotateReferences(stream);
  }

  std::array<int, FRAME_RING_SIZE> locks() const {
    std::array<int, FRAME_RING_SIZE> flags{};
    for (int i = 0; i < FRAME_RING_SIZE; ++i) flags[size_t(i)] = stream->frameRing[i]->lockFlags;
    return flags;
  }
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
  const RotationStep steps[] = {
      {1, -1, 0, {F, 0, 0, 0, 0}, ""},  // the first reference picture is not logged
      {2, 0, 1, {P, F, 0, 0, 0}, "P"},     {3, 0, 1, {P, F, 0, 0, 0}, "PB"},    // B pictures lock nothing
      {3, 0, 1, {P, F, 0, 0, 0}, "PBB"},   {2, 1, 2, {0, P, F, 0, 0}, "PBBP"},  // the I store is free again
      {3, 1, 2, {0, P, F, 0, 0}, "PBBPB"}, {3, 1, 2, {0, P, F, 0, 0}, "PBBPBB"},
  };
  int number = 0;
  for (const RotationStep& step : steps) {
    SCOPED_TRACE(++number);
    decodePicture(step.type);
    EXPECT_EQ(ringIndex(stream->pastFrame), step.past);
    EXPECT_EQ(ringIndex(stream->futureFrame), step.future);
    EXPECT_EQ(locks(), step.locks);
    EXPECT_EQ(std::string(pictureTypeLog), step.log);
    EXPECT_EQ(pictureTypeLogLength, int(std::string(step.log).size()));
  }
}

TEST_F(ReferenceRotationTest, SecondIPictureMovesTheFirstToPast) {
  decodePicture(1);
  decodePicture(1);
  EXPECT_EQ(stream->currentFrame, stream->pastFrame) << "the finished picture's store is let go";
  EXPECT_EQ(ringIndex(stream->pastFrame), 0);
  EXPECT_EQ(ringIndex(stream->futureFrame), 1);
  EXPECT_EQ(locks(), (std::array<int, FRAME_RING_SIZE>{HELD_AS_PAST, HELD_AS_FUTURE, 0, 0, 0}));
  EXPECT_EQ(std::string(pictureTypeLog), "I");
  decodePicture(1);
  EXPECT_EQ(ringIndex(stream->pastFrame), 1);
  EXPECT_EQ(ringIndex(stream->futureFrame), 2);
  EXPECT_EQ(locks(), (std::array<int, FRAME_RING_SIZE>{0, HELD_AS_PAST, HELD_AS_FUTURE, 0, 0}));
  EXPECT_EQ(std::string(pictureTypeLog), "II");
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
  EXPECT_EQ(std::string(pictureTypeLog), "P") << "no letter for a D picture";
  EXPECT_EQ(reportText(), "-unknown-");
}

}  // namespace
