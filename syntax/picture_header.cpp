#include <cstring>

#include "input/start_codes.h"
#include "syntax/dispatcher.h"
#include "syntax/header_events.h"
#include "syntax/header_syntax.h"
#include "syntax/headers.h"

namespace m1v {

namespace {

SkipReason skipReason(const StreamState* stream) {
  if (stream->frameRing[0] == nullptr) return SkipReason::NoSequenceHeader;
  switch (stream->picture.pictureCodingType) {
    case I_PICTURE:
    case D_PICTURE: return SkipReason::None;
    case P_PICTURE: return stream->futureFrame != nullptr ? SkipReason::None : SkipReason::NoReference;
    case B_PICTURE:
      return stream->pastFrame != nullptr && stream->futureFrame != nullptr ? SkipReason::None
                                                                            : SkipReason::NoReference;
    default: return SkipReason::ReservedType;  // forbidden and reserved types have no macroblock syntax
  }
}

// The motion parameters of an f_code; false for 0, which has no r_size.
bool takeFCode(int32_t fCode, int32_t& rSize, int32_t& f) {
  if (fCode == 0) return false;
  rSize = fCode - 1;
  f = 1 << rSize;
  return true;
}

// The rest of a skipped picture's header as far as it is in the buffer, without consuming it
// (reading on would change when the buffer is refilled).
void peekSkippedFields(const InputState& in, int type, PictureHeaderInfo& info) {
  if (in.reader.wordsLeft < 2) return;
  BitReader ahead = in.reader;  // the fields lie in the current word and the next one
  PictureHeader p{};
  p.pictureCodingType = type;
  readPictureCodes(ahead, p);
  describePictureCodes(p, info);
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

DataBuffer* readExtraInformation(InputState& in, const Allocator& allocator) {
  DataBufferSink sink{allocator};
  readExtraInformationInto(in, sink);
  return sink.release();
}

namespace {

// The picture's statistics opened: the clock started, the accumulator primed with the 45 bits of
// the header read so far (start code, temporal_reference, picture_coding_type).
void openPictureStatistics(DecoderContext& d, int type) {
  Statistics& stats = d.stats;
  clearPictureTypeStats(stats.pictureStats[0]);
  clearPictureFacts(stats.picture);
  startPictureClock(stats);
  stats.pictureStats[0].pictureType = uint32_t(type);
  stats.pictureStats[0].pictures = 1;
  stats.pictureStats[0].bits = 45;
  stats.pictureStartBits = readBitCount(d.input);
}

// vbv_delay and the f_codes the type has, each taken as it is read; an f_code of 0 stops there.
SkipReason readPictureCodesOf(DecoderContext& d, PictureHeaderInfo& info) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  PictureHeader& picture = stream->picture;
  const int type = picture.pictureCodingType;
  readVbvDelay(in, picture);
  info.fieldsKnown = true;
  info.vbvDelay = picture.vbvDelay;
  if (hasForwardCode(type)) {
    readForwardCode(in, picture);
    info.fullPelForwardVector = picture.fullPelForwardVector;
    info.forwardFCode = picture.forwardFCode;
    if (!takeFCode(picture.forwardFCode, stream->forwardRSize, stream->forwardF))
      return SkipReason::ForwardFCodeZero;
  }
  if (hasBackwardCode(type)) {
    readBackwardCode(in, picture);
    info.fullPelBackwardVector = picture.fullPelBackwardVector;
    info.backwardFCode = picture.backwardFCode;
    if (!takeFCode(picture.backwardFCode, stream->backwardRSize, stream->backwardF))
      return SkipReason::BackwardFCodeZero;
  }
  return SkipReason::None;
}

// The extra information, then one extension block and one user-data block.
void collectPictureData(DecoderContext& d, PictureHeaderInfo& info) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  const int64_t extraStart = readBitCount(in);
  replaceDataBuffer(d.allocator, stream->pictureExtraInformation, readExtraInformation(in, d.allocator));
  info.extraInformation = dataView(stream->pictureExtraInformation);
  // Its flag bits keep extra information from holding a start code; damage can make it run into one.
  if (d.resilient && returnToPassedStartCode(in, extraStart))
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, ERROR_TEXT);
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
}

// The first free store of the ring becomes the picture's.
void takeFreeStore(DecoderContext& d) {
  StreamState* stream = d.stream;
  FrameStore* freeStore = nullptr;
  for (FrameStore* frame : stream->frameRing) {
    if (frame->lockFlags == 0) {
      freeStore = frame;
      break;
    }
  }
  if (freeStore == nullptr) endRun(d, EndKind::RingFull);
  stream->currentFrame = freeStore;
}

}  // namespace

int parsePictureHeader(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  PictureHeaderInfo info{};
  info.offset = byteOffset(d);
  flushBits(in, 32);
  PictureHeader& picture = stream->picture;
  readPictureType(in, picture);
  const int type = picture.pictureCodingType;
  d.pictureIndex = d.pictureHeaders++;
  d.pictureOffset = info.offset;
  d.pictureDamaged = false;
  info.codedIndex = d.pictureIndex;
  info.temporalReference = picture.temporalReference;
  info.pictureCodingType = type;
  if (d.events.pictureType != nullptr) d.events.pictureType(d.events.user, type);
  const SkipReason reason = skipReason(stream);
  if (reason != SkipReason::None) {
    peekSkippedFields(in, type, info);
    return skipWith(d, info, reason);
  }
  openPictureStatistics(d, type);
  const SkipReason codes = readPictureCodesOf(d, info);
  if (codes != SkipReason::None) {
    clearPictureTypeStats(d.stats.pictureStats[0]);
    return skipWith(d, info, codes);
  }
  collectPictureData(d, info);
  takeFreeStore(d);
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
  readSliceHeader(in, stream->slice);
  const int64_t extraStart = readBitCount(in);
  replaceDataBuffer(d.allocator, stream->sliceExtraInformation, readExtraInformation(in, d.allocator));
  if (d.resilient && returnToPassedStartCode(in, extraStart)) {
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, ERROR_TEXT);
    d.gapIsLost = true;
  }
  stream->pastIntraAddress = -2;
  stream->rightForPredictor = stream->downForPredictor = 0;
  stream->rightBackPredictor = stream->downBackPredictor = 0;
  stream->mbAddress = (stream->slice.sliceVerticalPosition - 1) * stream->mbWidth - 1;
  stream->dcPredictorY = stream->dcPredictorCb = stream->dcPredictorCr = 1024;
  if (d.events.slice != nullptr)
    d.events.slice(d.events.user, SliceInfo{offset, d.pictureIndex, stream->slice.sliceVerticalPosition,
                                            stream->slice.quantizerScale, true});
  return 1;
}

}  // namespace m1v
