// The record of the stream being decoded, its frame stores and the reference pictures, the
// crop table, and the reference update at the end of every picture.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "input/start_codes.h"
#include "state/headers.h"

namespace m1v {

constexpr int MAX_NEG_CROP = 384;
constexpr int HELD_AS_PAST = 2;
constexpr int HELD_AS_FUTURE = 4;
constexpr int FRAME_RING_SIZE = 5;

// cropTable[i] for i in -MAX_NEG_CROP..639 limits i to 0..255.
inline constexpr std::array<uint8_t, 1024> cropTableStorage = [] {
  std::array<uint8_t, 1024> table{};
  for (int i = -MAX_NEG_CROP; i < 1024 - MAX_NEG_CROP; ++i)
    table[size_t(i + MAX_NEG_CROP)] = uint8_t(i <= 0 ? 0 : i >= 255 ? 255 : i);
  return table;
}();
inline constexpr const uint8_t* cropTable = cropTableStorage.data() + MAX_NEG_CROP;

struct FrameStore {
  uint8_t* luminance;
  uint8_t* cb;
  uint8_t* cr;
  int lockFlags;
  size_t capacity;  // bytes allocated for the three planes together
};

struct StreamState {
  // The headers in force, each field as the last header read it (a header cut short leaves the
  // fields read before the cut; a sequence header with a picture size of 0 is not taken).
  SequenceHeader sequence;
  GroupOfPicturesHeader group;
  PictureHeader picture;
  SliceHeader slice;  // quantizerScale: the one in force, as macroblock_quant changes it too
  int32_t mbHeight;
  int32_t mbWidth;
  uint8_t intraQuantMatrix[64];
  uint8_t nonIntraQuantMatrix[64];
  DataBuffer* sequenceExtensionData;
  DataBuffer* sequenceUserData;
  DataBuffer* groupExtensionData;
  DataBuffer* groupUserData;
  // From the f_codes of the picture in progress.
  int32_t forwardRSize;
  int32_t forwardF;
  int32_t backwardRSize;
  int32_t backwardF;
  DataBuffer* pictureExtraInformation;
  DataBuffer* pictureExtensionData;
  DataBuffer* pictureUserData;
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
  // The coded blocks of a non-intra macroblock, all read before its prediction.
  alignas(32) int16_t blocks[6][64];
  int16_t dcPredictorY;
  int16_t dcPredictorCb;
  int16_t dcPredictorCr;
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
  // Whether a weight of the table (the AC ones for intra) can dequantize a level to zero.
  bool intraMayVanish;
  bool nonIntraMayVanish;
  // Row and column of the macroblock at placedAddress in a picture placedWidth macroblocks
  // wide: the six blocks of a macroblock share one division.
  int32_t placedAddress;
  int32_t placedWidth;
  uint32_t placedRow;
  uint32_t placedColumn;
  // One flag per macroblock of the picture in progress: set once it is reconstructed, so that a
  // resilient decoder knows which ones to conceal.
  uint8_t* macroblockDone;
  size_t macroblockDoneCapacity;
};

// A stream with a word buffer of bufferBytes (at least 4); nullptr for a smaller size. Throws
// std::bad_alloc with nothing allocated left behind.
StreamState* createStream(const Allocator& allocator, int32_t bufferBytes);
void destroyStream(const Allocator& allocator, StreamState* stream);
// The stream as createStream made it, keeping the word buffer, the frame stores (free, with no
// references) and the macroblock flags for the next decode.
void resetStreamKeepingStorage(const Allocator& allocator, StreamState* stream);
FrameStore* createFrameStore(const Allocator& allocator, int width, int height);
// A store of `bytes` zeroed bytes, its planes not yet placed.
FrameStore* createFrameStoreBytes(const Allocator& allocator, size_t bytes);
void destroyFrameStore(const Allocator& allocator, FrameStore* frame);
void destroyFrameRing(const Allocator& allocator, StreamState* stream);
// Gives every store of the ring (creating the ring on first use) the stream's macroblock size,
// free and with no references; the planes are re-used when they are large enough. On an
// allocation failure the ring holds no dangling store: every entry is a valid store or none.
void refitFrameRing(const Allocator& allocator, StreamState* stream);
// The reference update after a decoded picture; returns whether the picture is a reference that
// enters the picture-type log (all but the stream's first reference picture do).
bool rotateReferences(StreamState* stream);

// Replaces an owned data buffer, releasing the old one first.
void replaceDataBuffer(const Allocator& allocator, DataBuffer*& field, DataBuffer* replacement);

}  // namespace m1v
