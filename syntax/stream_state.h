// The one record of the stream being decoded, its frame stores and the reference
// pictures, the crop table, and the reference update at the end of every picture.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int MAX_NEG_CROP = 384;
constexpr int HELD_AS_PAST = 2;
constexpr int HELD_AS_FUTURE = 4;
constexpr int FRAME_RING_SIZE = 5;

// cropTable[i] for i in -MAX_NEG_CROP..639 limits i to 0..255.
extern uint8_t cropTableStorage[1024];
inline const uint8_t* const cropTable = cropTableStorage + MAX_NEG_CROP;

struct FrameStore {
  uint8_t* luminance;
  uint8_t* cb;
  uint8_t* cr;
  int lockFlags;
  size_t capacity;  // bytes allocated for the three planes together
};

// Bytes of extension, user or extra-information data; owned by the stream field that holds it.
struct DataBuffer {
  std::vector<uint8_t> bytes;
};

struct StreamState {
  int32_t horizontalSize;
  int32_t verticalSize;
  int32_t mbHeight;
  int32_t mbWidth;
  uint8_t aspectRatioCode;
  uint8_t pictureRateCode;
  int32_t bitRate;
  int32_t vbvBufferSize;
  int32_t constrainedParameters;
  uint8_t intraQuantMatrix[64];
  uint8_t nonIntraQuantMatrix[64];
  DataBuffer* sequenceExtensionData;
  DataBuffer* sequenceUserData;
  int32_t dropFrameFlag;
  int32_t timeCodeHours;
  int32_t timeCodeMinutes;
  int32_t timeCodeSeconds;
  int32_t timeCodePictures;
  int32_t closedGop;
  int32_t brokenLink;
  DataBuffer* groupExtensionData;
  DataBuffer* groupUserData;
  int32_t temporalReference;
  int32_t pictureCodingType;
  int32_t vbvDelay;
  int32_t fullPelForwardVector;
  int32_t forwardRSize;
  int32_t forwardF;
  int32_t fullPelBackwardVector;
  int32_t backwardRSize;
  int32_t backwardF;
  DataBuffer* pictureExtraInformation;
  DataBuffer* pictureExtensionData;
  DataBuffer* pictureUserData;
  int32_t sliceVerticalPosition;
  int32_t quantizerScale;
  DataBuffer* sliceExtraInformation;
  int32_t mbAddress;
  int32_t pastMbAddress;
  int32_t motionHorizontalForwardCode;
  int32_t motionHorizontalForwardR;
  int32_t motionVerticalForwardCode;
  int32_t motionVerticalForwardR;
  int32_t motionHorizontalBackwardCode;
  int32_t motionHorizontalBackwardR;
  int32_t motionVerticalBackwardCode;
  int32_t motionVerticalBackwardR;
  int32_t codedBlockPattern;
  int32_t mbIntra;
  int32_t pastMotionForward;
  int32_t pastMotionBackward;
  int32_t pastIntraAddress;
  int32_t rightForPredictor;
  int32_t downForPredictor;
  int32_t rightBackPredictor;
  int32_t downBackPredictor;
  alignas(32) int16_t block[64];
  int16_t dcPredictorY;
  int16_t dcPredictorCb;
  int16_t dcPredictorCr;
  int32_t savedBitOffset;
  uint32_t* savedWordPosition;
  int32_t savedWordsLeft;
  uint32_t* bufferBase;
  int32_t bufferCapacityWords;
  FrameStore* pastFrame;
  FrameStore* futureFrame;
  FrameStore* currentFrame;
  FrameStore* frameRing[FRAME_RING_SIZE];
  // From a successful picture header to its picture-end handling: only then are slices decoded.
  bool pictureInProgress;
  // quantizer_scale x matrix weight in scan order, for the scale they were made with (-1:
  // none yet, or the matrices changed): the block layer's dequantization multiplies once.
  int32_t intraScaleOfTable;
  int32_t nonIntraScaleOfTable;
  uint16_t intraScaledMatrix[64];
  uint16_t nonIntraScaledMatrix[64];
  // Row and column of the macroblock at placedAddress in a picture placedWidth macroblocks
  // wide: the six blocks of a macroblock share one division.
  int32_t placedAddress;
  int32_t placedWidth;
  uint32_t placedRow;
  uint32_t placedColumn;
};

StreamState* createStream(int32_t bufferBytes);
void destroyStream(StreamState* stream);
FrameStore* createFrameStore(int width, int height);
void destroyFrameStore(FrameStore* frame);
void destroyFrameRing(StreamState* stream);
// Gives every store of the ring the stream's macroblock size, free and with no
// references; the planes are re-used when they are large enough.
void refitFrameRing(StreamState* stream);
void rotateReferences(StreamState* stream);

// Replaces an owned data buffer, releasing the old one first.
void replaceDataBuffer(DataBuffer*& field, DataBuffer* replacement);
