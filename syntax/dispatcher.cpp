#include "syntax/dispatcher.h"

#include <cstdio>

#include "input/bit_reader.h"
#include "input/start_codes.h"
#include "program/process_end.h"
#include "stats/statistics.h"
#include "stats/summary.h"
#include "syntax/headers.h"
#include "syntax/macroblock.h"

StreamState* currentStream;
bool firstCall = true;
void (*pictureEndHook)(const StreamState* stream);

void resetDispatcher() {
  currentStream = nullptr;
  firstCall = true;
}

static void resumeReader(const StreamState* stream) {
  bitReader.bitOffset = stream->savedBitOffset;
  bitReader.wordPosition = stream->savedWordPosition;
  bitReader.wordsLeft = stream->savedWordsLeft;
  bitReader.currentWord = *bitReader.wordPosition << bitReader.bitOffset;
}

static void saveReader(StreamState* stream) {
  stream->savedWordPosition = bitReader.wordPosition;
  stream->savedWordsLeft = bitReader.wordsLeft;
  stream->savedBitOffset = bitReader.bitOffset;
}

// A start code that no layer takes here, or a slice while no picture is in progress:
// flush the prefix so that the search finds the next start code.
static void passOverStartCode() {
  flushBits(24);
  nextStartCode();
}

static void errorPath() {
  std::fputs("Error!!!!\n", stderr);
  nextStartCode();
}

static void skipPicture() {
  nextStartCode();
  std::fputs("Skipping picture...", stderr);
  while (compareNextBits(32, PICTURE_START_CODE) == 0 && compareNextBits(32, GROUP_START_CODE) == 0 &&
         compareNextBits(32, SEQUENCE_END_CODE) == 0)
    passOverStartCode();
  std::fputs("Done.\n", stderr);
}

static void endPicture(StreamState* stream) {
  stopPictureClock();
  pictureStats[0].bits += uint64_t(readBitCount() - pictureStartBits);
  foldPictureStats();
  if (pictureEndHook != nullptr) pictureEndHook(stream);
  rotateReferences(stream);
  stream->pictureInProgress = false;
}

// The slice's macroblock data has ended: the picture goes on with another slice, or is complete.
static void endSliceData(StreamState* stream) {
  nextStartCode();
  if (!isSliceStartCode(showBits(32))) endPicture(stream);
}

static void decodeMacroblocks(StreamState* stream) {
  for (int decoded = 0;; ++decoded) {
    if (compareNextBits(23, 0) != 0) {
      endSliceData(stream);
      return;
    }
    if (decoded == MACROBLOCKS_PER_STEP) return;
    if (parseMacroblock(stream) != 1) {
      errorPath();
      return;
    }
  }
}

static void decodeSlice(StreamState* stream) {
  if (parseSliceHeader(stream) != 1) {
    errorPath();
    return;
  }
  decodeMacroblocks(stream);
}

static void decodePicture(StreamState* stream) {
  const int result = parsePictureHeader(stream);
  if (result == PICTURE_SKIPPED) {
    stream->pictureInProgress = false;
    skipPicture();
    return;
  }
  if (result != 1) {
    stream->pictureInProgress = false;
    errorPath();
    return;
  }
  stream->pictureInProgress = true;
  if (isSliceStartCode(showBits(32))) decodeSlice(stream);
}

static void dispatch(StreamState* stream) {
  if (firstCall) {
    nextStartCode();
    if (showBits(32) != SEQUENCE_HEADER_CODE) {
      std::fputs("This is not an MPEG stream.", stderr);
      endProcess(1);
    }
    firstCall = false;
  }
  const uint32_t code = showBits(32);
  if (code == SEQUENCE_HEADER_CODE) {
    if (parseSequenceHeader(stream) != 1) errorPath();
  } else if (code == SEQUENCE_END_CODE) {
    printSummary();
    endProcess(0);
  } else if (code == GROUP_START_CODE) {
    if (parseGroupOfPictures(stream) != 1)
      errorPath();
    else if (compareNextBits(32, PICTURE_START_CODE) != 0)
      decodePicture(stream);
  } else if (code == PICTURE_START_CODE) {
    decodePicture(stream);
  } else if (isSliceStartCode(code)) {
    if (stream->pictureInProgress)
      decodeSlice(stream);
    else
      passOverStartCode();
  } else if ((code >> 8) == 0x000001) {
    passOverStartCode();
  } else if (stream->pictureInProgress) {
    decodeMacroblocks(stream);
  } else {
    // Data that no start code introduced while nothing is being decoded: resynchronise.
    nextStartCode();
  }
}

void decodeStep(StreamState* stream) {
  currentStream = stream;
  resumeReader(stream);
  dispatch(stream);
  saveReader(stream);
}
