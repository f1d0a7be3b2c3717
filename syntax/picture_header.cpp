#include <cstring>

#include "input/start_codes.h"
#include "syntax/dispatcher.h"
#include "syntax/headers.h"

namespace m1v {

namespace {

SkipReason skipReason(const StreamState* stream) {
  if (stream->frameRing[0] == nullptr) return SkipReason::NoSequenceHeader;
  switch (stream->pictureCodingType) {
    case I_PICTURE:
    case D_PICTURE: return SkipReason::None;
    case P_PICTURE: return stream->futureFrame != nullptr ? SkipReason::None : SkipReason::NoReference;
    case B_PICTURE:
      return stream->pastFrame != nullptr && stream->futureFrame != nullptr ? SkipReason::None
                                                                            : SkipReason::NoReference;
    default: return SkipReason::ReservedType;  // forbidden and reserved types have no macroblock syntax
  }
}

// Reads full_pel_*_vector and *_f_code; false for an f_code of 0, which has no r_size.
bool readMotionParameters(InputState& in, int32_t& fullPel, int32_t& rSize, int32_t& f, int& fCodeRead) {
  fullPel = int32_t(getBit(in));
  const int32_t fCode = int32_t(getBits(in, 3));
  fCodeRead = fCode;
  if (fCode == 0) return false;
  rSize = fCode - 1;
  f = 1 << rSize;
  return true;
}

// The rest of a skipped picture's header as far as it is in the buffer, without consuming it
// (reading on would change when the buffer is refilled).
void peekSkippedFields(const InputState& in, int type, PictureHeaderInfo& info) {
  if (in.reader.wordsLeft < 2) return;
  const uint32_t bits = peekBits(in.reader, 24);
  info.fieldsKnown = true;
  info.vbvDelay = int(bits >> 8);
  if (type == P_PICTURE || type == B_PICTURE) {
    info.fullPelForwardVector = int((bits >> 7) & 1);
    info.forwardFCode = int((bits >> 4) & 7);
  }
  if (type == B_PICTURE) {
    info.fullPelBackwardVector = int((bits >> 3) & 1);
    info.backwardFCode = int(bits & 7);
  }
}

void tellHeader(DecoderContext& d, PictureHeaderInfo& info) {
  if (d.events.pictureHeader != nullptr) d.events.pictureHeader(d.events.user, info);
}

int skipWith(DecoderContext& d, PictureHeaderInfo& info, SkipReason reason) {
  info.skip = reason;
  tellHeader(d, info);
  return PICTURE_SKIPPED;
}

}  // namespace

int parsePictureHeader(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  PictureHeaderInfo info{};
  info.offset = byteOffset(d);
  flushBits(in, 32);
  stream->temporalReference = int32_t(getBits(in, 10));
  stream->pictureCodingType = int32_t(getBits(in, 3));
  const int type = stream->pictureCodingType;
  d.pictureIndex = d.pictureHeaders++;
  d.pictureOffset = info.offset;
  d.pictureDamaged = false;
  info.codedIndex = d.pictureIndex;
  info.temporalReference = stream->temporalReference;
  info.pictureCodingType = type;
  if (d.events.pictureType != nullptr) d.events.pictureType(d.events.user, type);
  const SkipReason reason = skipReason(stream);
  if (reason != SkipReason::None) {
    peekSkippedFields(in, type, info);
    return skipWith(d, info, reason);
  }

  Statistics& stats = d.stats;
  clearPictureTypeStats(stats.pictureStats[0]);
  clearPictureFacts(stats.picture);
  startPictureClock(stats);
  stats.pictureStats[0].pictureType = uint32_t(type);
  stats.pictureStats[0].pictures = 1;
  stats.pictureStats[0].bits = 45;
  stats.pictureStartBits = readBitCount(in);

  stream->vbvDelay = int32_t(getBits(in, 16));
  info.fieldsKnown = true;
  info.vbvDelay = stream->vbvDelay;
  if (type == P_PICTURE || type == B_PICTURE) {
    const bool read = readMotionParameters(in, stream->fullPelForwardVector, stream->forwardRSize,
                                           stream->forwardF, info.forwardFCode);
    info.fullPelForwardVector = stream->fullPelForwardVector;
    if (!read) {
      clearPictureTypeStats(stats.pictureStats[0]);
      return skipWith(d, info, SkipReason::ForwardFCodeZero);
    }
  }
  if (type == B_PICTURE) {
    const bool read = readMotionParameters(in, stream->fullPelBackwardVector, stream->backwardRSize,
                                           stream->backwardF, info.backwardFCode);
    info.fullPelBackwardVector = stream->fullPelBackwardVector;
    if (!read) {
      clearPictureTypeStats(stats.pictureStats[0]);
      return skipWith(d, info, SkipReason::BackwardFCodeZero);
    }
  }
  const int64_t extraStart = readBitCount(in);
  replaceDataBuffer(d.allocator, stream->pictureExtraInformation, readExtraInformation(in, d.allocator));
  info.extraInformation = dataView(stream->pictureExtraInformation);
  // Its flag bits keep extra information from holding a start code; damage can make it run into one.
  if (d.resilient && returnToPassedStartCode(in, extraStart))
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, "Error!!!!\n");
  nextStartCode(in);
  if (compareNextBits(in, 32, EXTENSION_START_CODE) != 0) {
    flushBits(in, 32);
    replaceDataBuffer(d.allocator, stream->pictureExtensionData, nullptr);
    stream->pictureExtensionData = collectDataBytes(in, d.allocator);
    info.extensionData = dataView(stream->pictureExtensionData);
  }
  if (compareNextBits(in, 32, USER_DATA_START_CODE) != 0) {
    flushBits(in, 32);
    replaceDataBuffer(d.allocator, stream->pictureUserData, nullptr);
    stream->pictureUserData = collectDataBytes(in, d.allocator);
    info.userData = dataView(stream->pictureUserData);
  }

  FrameStore* freeStore = nullptr;
  for (FrameStore* frame : stream->frameRing) {
    if (frame->lockFlags == 0) {
      freeStore = frame;
      break;
    }
  }
  if (freeStore == nullptr) endRun(d, EndKind::RingFull);
  stream->currentFrame = freeStore;
  stream->pastMbAddress = -1;
  d.gapIsLost = d.resilient;
  std::memset(stream->macroblockDone, 0, size_t(stream->mbWidth) * size_t(stream->mbHeight));
  tellHeader(d, info);
  return 1;
}

int parseSliceHeader(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  const int64_t offset = byteOffset(d);
  flushBits(in, 24);
  stream->sliceVerticalPosition = int32_t(getBits(in, 8));
  stream->quantizerScale = int32_t(getBits(in, 5));
  const int64_t extraStart = readBitCount(in);
  replaceDataBuffer(d.allocator, stream->sliceExtraInformation, readExtraInformation(in, d.allocator));
  if (d.resilient && returnToPassedStartCode(in, extraStart)) {
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, "Error!!!!\n");
    d.gapIsLost = true;
  }
  stream->pastIntraAddress = -2;
  stream->rightForPredictor = stream->downForPredictor = 0;
  stream->rightBackPredictor = stream->downBackPredictor = 0;
  stream->mbAddress = (stream->sliceVerticalPosition - 1) * stream->mbWidth - 1;
  stream->dcPredictorY = stream->dcPredictorCb = stream->dcPredictorCr = 1024;
  if (d.events.slice != nullptr)
    d.events.slice(d.events.user, SliceInfo{offset, d.pictureIndex, stream->sliceVerticalPosition,
                                            stream->quantizerScale, true});
  return 1;
}

}  // namespace m1v
