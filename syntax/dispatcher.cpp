#include "syntax/dispatcher.h"

#include <algorithm>

#include "input/start_codes.h"
#include "recon/reconstruct.h"
#include "syntax/headers.h"
#include "syntax/macroblock.h"

namespace m1v {

namespace {

// A start code that no layer takes here, or a slice while no picture is in progress: flush the
// prefix so that the search finds the next start code.
void passOverStartCode(DecoderContext& d) {
  flushBits(d.input, 24);
  nextStartCode(d.input);
}

void errorPath(DecoderContext& d) {
  reportDiagnostic(d, DiagnosticKind::Error, d.errorCause, ERROR_TEXT);
  d.errorCause = DiagnosticCause::None;
  d.gapIsLost = d.resilient;
  nextStartCode(d.input);
}

// A resilient decoder stops at a sequence header too, so that no header is lost behind a picture
// it cannot decode.
bool endsSkippedPicture(DecoderContext& d) {
  InputState& in = d.input;
  return compareNextBits(in, 32, PICTURE_START_CODE) != 0 || compareNextBits(in, 32, GROUP_START_CODE) != 0 ||
         compareNextBits(in, 32, SEQUENCE_END_CODE) != 0 ||
         (d.resilient && compareNextBits(in, 32, SEQUENCE_HEADER_CODE) != 0);
}

void skipPicture(DecoderContext& d) {
  InputState& in = d.input;
  nextStartCode(in);
  reportDiagnostic(d, DiagnosticKind::SkippingPicture, DiagnosticCause::None, SKIPPING_TEXT);
  while (!endsSkippedPicture(d)) passOverStartCode(d);
  reportDiagnostic(d, DiagnosticKind::SkipDone, DiagnosticCause::None, SKIP_DONE_TEXT);
}

bool allMacroblocksDone(const StreamState* stream) {
  const int macroblocks = stream->mbWidth * stream->mbHeight;
  for (int a = 0; a < macroblocks; ++a)
    if (stream->macroblockDone[a] == 0) return false;
  return true;
}

// The end of the picture in progress: its size and time, its statistics folded into its type's
// record (when counted), the reference update and the log, and the client told. status is how
// the picture ended as far as the caller knows; concealment may make it Damaged.
void endPicture(DecoderContext& d, PictureStatus status, bool counted, int64_t endBits) {
  StreamState* stream = d.stream;
  Statistics& stats = d.stats;
  stopPictureClock(stats);
  stats.pictureStats[0].bits += uint64_t(endBits - stats.pictureStartBits);
  uint32_t concealed = 0;
  if (d.resilient) {
    concealed = concealLostMacroblocks(d);
    if (concealed != 0) {
      reportDiagnostic(d, DiagnosticKind::Finding, DiagnosticCause::Concealed, "macroblocks concealed");
      if (status == PictureStatus::Complete) status = PictureStatus::Damaged;
    }
  }
  if (d.pictureDamaged && status == PictureStatus::Complete) status = PictureStatus::Damaged;
  const PictureTypeStats accumulator = stats.pictureStats[0];
  const FrameStore* frame = stream->currentFrame;
  LogEntry log = LogEntry::NotLogged;
  if (counted) {
    foldPictureStats(stats);
    if (rotateReferences(stream)) log = logPictureType(d.log, stream->picture.pictureCodingType);
  } else {
    clearPictureTypeStats(stats.pictureStats[0]);
  }
  stream->pictureInProgress = false;
  if (d.events.pictureEnd != nullptr) {
    const PictureFacts& facts = stats.picture;
    PictureInfo info{};
    info.codedIndex = d.pictureIndex;
    info.offset = d.pictureOffset;
    info.endOffset = endBits / 8;
    info.pictureCodingType = stream->picture.pictureCodingType;
    info.temporalReference = stream->picture.temporalReference;
    info.bits = accumulator.bits;
    info.quantizerMin = facts.quantizerMin;
    info.quantizerMax = facts.quantizerMax;
    info.quantizerSum = facts.quantizerSum;
    info.quantizerCount = facts.quantizerCount;
    info.intraQuantizerMax = facts.intraQuantizerMax;
    for (int kind = 0; kind < 4; ++kind) info.macroblocks[kind] = accumulator.mbCounts[kind];
    info.macroblocks[MB_SKIPPED] = facts.skipped;
    for (int c = 0; c < 4; ++c) {
      info.vectors.maximum[c] = facts.vectors.maximum[c];
      info.vectors.sum[c] = facts.vectors.sum[c];
      info.vectors.count[c] = facts.vectors.count[c];
    }
    info.decodeSeconds = accumulator.decodeTime;
    info.status = status;
    info.counted = counted;
    info.errors = facts.errors;
    info.concealed = concealed;
    info.log = log;
    PlaneView& planes = info.planes;
    planes.luminance = frame->luminance;
    planes.cb = frame->cb;
    planes.cr = frame->cr;
    planes.lumaStride = 16 * stream->mbWidth;
    planes.chromaStride = 8 * stream->mbWidth;
    planes.codedWidth = 16 * stream->mbWidth;
    planes.codedHeight = 16 * stream->mbHeight;
    planes.width = stream->sequence.horizontalSize;
    planes.height = stream->sequence.verticalSize;
    d.events.pictureEnd(d.events.user, info);
  }
  clearPictureFacts(stats.picture);
}

// The slice's macroblock data has ended: the picture goes on with another slice, or is complete.
void endSliceData(DecoderContext& d) {
  nextStartCode(d.input);
  if (!isSliceStartCode(showBits(d.input, 32)))
    endPicture(d, PictureStatus::Complete, true, readBitCount(d.input));
}

template <bool STANDARD>
void decodeMacroblocksBy(DecoderContext& d) {
  for (int decoded = 0;; ++decoded) {
    if (compareNextBits(d.input, 23, 0) != 0) {
      endSliceData(d);
      return;
    }
    if (decoded == MACROBLOCKS_PER_STEP) return;
    const int64_t start = d.resilient ? readBitCount(d.input) : 0;
    const int result = parseMacroblock<STANDARD>(d);
    // Damaged data can read on through a start code; a resilient decoder goes back to it, and
    // the slice ends there.
    if (d.resilient && returnToPassedStartCode(d.input, start)) {
      reportDiagnostic(d, DiagnosticKind::Error,
                       result != 1 ? d.errorCause : DiagnosticCause::StartCodeInData, ERROR_TEXT);
      d.errorCause = DiagnosticCause::None;
      d.gapIsLost = true;
      return;
    }
    if (result != 1) {
      errorPath(d);
      return;
    }
  }
}

// The reconstruction is chosen here, once per step, so that the block loops carry no test of it.
void decodeMacroblocks(DecoderContext& d) {
  if (d.reconstruction == Reconstruction::Standard)
    decodeMacroblocksBy<true>(d);
  else
    decodeMacroblocksBy<false>(d);
}

void decodeSlice(DecoderContext& d) {
  if (parseSliceHeader(d) != 1) {
    errorPath(d);
    return;
  }
  decodeMacroblocks(d);
}

void decodePicture(DecoderContext& d) {
  StreamState* stream = d.stream;
  const int result = parsePictureHeader(d);
  if (result == PICTURE_SKIPPED) {
    stream->pictureInProgress = false;
    skipPicture(d);
    return;
  }
  if (result != 1) {
    stream->pictureInProgress = false;
    errorPath(d);
    return;
  }
  stream->pictureInProgress = true;
  if (isSliceStartCode(showBits(d.input, 32))) decodeSlice(d);
}

// A resilient decoder finishes a picture that a header interrupts (its last slice was damaged):
// the picture is concealed and counted rather than dropped.
void finishInterruptedPicture(DecoderContext& d) {
  if (!d.resilient || !d.stream->pictureInProgress) return;
  reportDiagnostic(d, DiagnosticKind::Finding, DiagnosticCause::PictureCut, "picture ended by a header");
  endPicture(d, PictureStatus::Damaged, true, readBitCount(d.input));
}

void tellPassedSlice(DecoderContext& d, uint32_t code) {
  if (d.events.slice != nullptr)
    d.events.slice(d.events.user, SliceInfo{byteOffset(d), d.pictureIndex, int(code & 0xFF), -1, false});
}

void dispatch(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  // A resilient decoder takes whatever comes before the first sequence header as it comes: its
  // pictures are told and skipped (no sequence header), everything else is passed over.
  if (d.firstCall && !d.resilient) {
    nextStartCode(in);
    if (showBits(in, 32) != SEQUENCE_HEADER_CODE) endRun(d, EndKind::NotMpeg);
    d.firstCall = false;
  }
  const uint32_t code = showBits(in, 32);
  if (code == SEQUENCE_HEADER_CODE) {
    finishInterruptedPicture(d);
    if (parseSequenceHeader(d) != 1) errorPath(d);
  } else if (code == SEQUENCE_END_CODE) {
    finishInterruptedPicture(d);
    if (d.events.sequenceEnd != nullptr) d.events.sequenceEnd(d.events.user, byteOffset(d));
    if (!d.readPastSequenceEnd) endRun(d, EndKind::SequenceEnd);
    passOverStartCode(d);
  } else if (code == GROUP_START_CODE) {
    finishInterruptedPicture(d);
    if (parseGroupOfPictures(d) != 1)
      errorPath(d);
    else if (compareNextBits(in, 32, PICTURE_START_CODE) != 0)
      decodePicture(d);
  } else if (code == PICTURE_START_CODE) {
    finishInterruptedPicture(d);
    decodePicture(d);
  } else if (isSliceStartCode(code)) {
    if (stream->pictureInProgress) {
      decodeSlice(d);
    } else {
      tellPassedSlice(d, code);
      passOverStartCode(d);
    }
  } else if ((code >> 8) == 0x000001) {
    passOverStartCode(d);
  } else if (stream->pictureInProgress) {
    decodeMacroblocks(d);
  } else {
    // Data that no start code introduced while nothing is being decoded: resynchronise.
    nextStartCode(in);
  }
}

}  // namespace

void decodeStep(DecoderContext& d) { dispatch(d); }

void finishPictureAtRunEnd(DecoderContext& d) {
  StreamState* stream = d.stream;
  if (stream == nullptr || !stream->pictureInProgress || stream->currentFrame == nullptr) return;
  // The data ends at the last byte the input gave, not at the padding of its last word.
  const int64_t endBits = std::min(readBitCount(d.input), d.input.bytesRead * 8);
  const PictureStatus status =
      allMacroblocksDone(stream) ? PictureStatus::Complete : PictureStatus::Truncated;
  // The report's rules count a picture only when its end is found; a resilient decoder counts
  // every picture.
  endPicture(d, status, d.resilient, endBits);
}

}  // namespace m1v
