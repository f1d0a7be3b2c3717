#include "input/bit_reader.h"
#include "input/start_codes.h"
#include "syntax/headers.h"
#include "syntax/scan_tables.h"

static void loadQuantizerMatrix(uint8_t* matrix) {
  for (const ColumnRow& position : zigzagColumnRow)
    matrix[position.row * 8 + position.column] = uint8_t(getBits(8));
}

// One extension block, then one user-data block, as the syntax orders them.
static void collectExtensionAndUserData(DataBuffer*& extensionData, DataBuffer*& userData) {
  if (compareNextBits(32, EXTENSION_START_CODE) != 0) {
    flushBits(32);
    replaceDataBuffer(extensionData, nullptr);
    extensionData = collectDataBytes();
  }
  if (compareNextBits(32, USER_DATA_START_CODE) != 0) {
    flushBits(32);
    replaceDataBuffer(userData, nullptr);
    userData = collectDataBytes();
  }
}

static void createFrameRing(StreamState* stream) {
  for (FrameStore*& frame : stream->frameRing)
    frame = createFrameStore(16 * stream->mbWidth, 16 * stream->mbHeight);
}

int parseSequenceHeader(StreamState* stream) {
  flushBits(32);
  const int32_t horizontalSize = int32_t(getBits(12));
  const int32_t verticalSize = int32_t(getBits(12));
  // A zero size would divide by zero later; the header is rejected before it takes effect.
  if (horizontalSize == 0 || verticalSize == 0) return -1;
  stream->horizontalSize = horizontalSize;
  stream->verticalSize = verticalSize;
  const int32_t mbWidth = (horizontalSize + 15) >> 4;
  const int32_t mbHeight = (verticalSize + 15) >> 4;
  if (stream->frameRing[0] == nullptr) {
    stream->mbWidth = mbWidth;
    stream->mbHeight = mbHeight;
    createFrameRing(stream);
  } else if (mbWidth != stream->mbWidth || mbHeight != stream->mbHeight) {
    // The stores no longer fit: stores of the new size, no references, and the picture
    // in progress is dropped.
    stream->mbWidth = mbWidth;
    stream->mbHeight = mbHeight;
    refitFrameRing(stream);
    stream->pictureInProgress = false;
  }
  stream->aspectRatioCode = uint8_t(getBits(4));
  stream->pictureRateCode = uint8_t(getBits(4));
  stream->bitRate = int32_t(getBits(18));
  flushBits(1);
  stream->vbvBufferSize = int32_t(getBits(10));
  stream->constrainedParameters = int32_t(getBit());
  if (getBit() != 0) {
    loadQuantizerMatrix(stream->intraQuantMatrix);
    stream->intraScaleOfTable = -1;
  }
  if (getBit() != 0) {
    loadQuantizerMatrix(stream->nonIntraQuantMatrix);
    stream->nonIntraScaleOfTable = -1;
  }
  nextStartCode();
  collectExtensionAndUserData(stream->sequenceExtensionData, stream->sequenceUserData);
  return 1;
}

int parseGroupOfPictures(StreamState* stream) {
  flushBits(32);
  stream->dropFrameFlag = int32_t(getBit());
  stream->timeCodeHours = int32_t(getBits(5));
  stream->timeCodeMinutes = int32_t(getBits(6));
  flushBits(1);
  stream->timeCodeSeconds = int32_t(getBits(6));
  stream->timeCodePictures = int32_t(getBits(6));
  stream->closedGop = int32_t(getBit());
  stream->brokenLink = int32_t(getBit());
  nextStartCode();
  collectExtensionAndUserData(stream->groupExtensionData, stream->groupUserData);
  return 1;
}
