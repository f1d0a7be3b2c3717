#include <cstdio>

#include "input/bit_reader.h"
#include "input/start_codes.h"
#include "program/process_end.h"
#include "stats/picture_log.h"
#include "stats/statistics.h"
#include "syntax/dispatcher.h"
#include "syntax/headers.h"

static bool canDecode(const StreamState* stream) {
  if (stream->frameRing[0] == nullptr) return false;  // no sequence header took effect yet
  switch (stream->pictureCodingType) {
    case 1:
    case 4: return true;
    case 2: return stream->futureFrame != nullptr;
    case 3: return stream->pastFrame != nullptr && stream->futureFrame != nullptr;
    default: return false;  // forbidden and reserved types have no macroblock syntax
  }
}

// Reads full_pel_*_vector and *_f_code; false for an f_code of 0, which has no r_size.
static bool readMotionParameters(int32_t& fullPel, int32_t& rSize, int32_t& f) {
  fullPel = int32_t(getBit());
  const int32_t fCode = int32_t(getBits(3));
  if (fCode == 0) return false;
  rSize = fCode - 1;
  f = 1 << rSize;
  return true;
}

int parsePictureHeader(StreamState* stream) {
  flushBits(32);
  stream->temporalReference = int32_t(getBits(10));
  stream->pictureCodingType = int32_t(getBits(3));
  printParsedPictureType(stream);
  if (!canDecode(stream)) return PICTURE_SKIPPED;

  clearPictureTypeStats(pictureStats[0]);
  startPictureClock();
  pictureStats[0].pictureType = uint32_t(stream->pictureCodingType);
  pictureStats[0].pictures = 1;
  pictureStats[0].bits = 45;
  pictureStartBits = readBitCount();

  stream->vbvDelay = int32_t(getBits(16));
  const int type = stream->pictureCodingType;
  if (type == 2 || type == 3) {
    if (!readMotionParameters(stream->fullPelForwardVector, stream->forwardRSize, stream->forwardF)) {
      clearPictureTypeStats(pictureStats[0]);
      return PICTURE_SKIPPED;
    }
  }
  if (type == 3) {
    if (!readMotionParameters(stream->fullPelBackwardVector, stream->backwardRSize, stream->backwardF)) {
      clearPictureTypeStats(pictureStats[0]);
      return PICTURE_SKIPPED;
    }
  }
  replaceDataBuffer(stream->pictureExtraInformation, readExtraInformation());
  nextStartCode();
  if (compareNextBits(32, EXTENSION_START_CODE) != 0) {
    flushBits(32);
    replaceDataBuffer(stream->pictureExtensionData, collectDataBytes());
  }
  if (compareNextBits(32, USER_DATA_START_CODE) != 0) {
    flushBits(32);
    replaceDataBuffer(stream->pictureUserData, collectDataBytes());
  }

  FrameStore* freeStore = nullptr;
  for (FrameStore* frame : stream->frameRing) {
    if (frame->lockFlags == 0) {
      freeStore = frame;
      break;
    }
  }
  if (freeStore == nullptr) {
    std::fputs("Fatal error. Ring buffer full.", reportOutput);
    endProcess(1);
  }
  stream->currentFrame = freeStore;
  stream->pastMbAddress = -1;
  return 1;
}

int parseSliceHeader(StreamState* stream) {
  flushBits(24);
  stream->sliceVerticalPosition = int32_t(getBits(8));
  stream->quantizerScale = int32_t(getBits(5));
  replaceDataBuffer(stream->sliceExtraInformation, readExtraInformation());
  stream->pastIntraAddress = -2;
  stream->rightForPredictor = stream->downForPredictor = 0;
  stream->rightBackPredictor = stream->downBackPredictor = 0;
  stream->mbAddress = (stream->sliceVerticalPosition - 1) * stream->mbWidth - 1;
  stream->dcPredictorY = stream->dcPredictorCb = stream->dcPredictorCr = 1024;
  return 1;
}
