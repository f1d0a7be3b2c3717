// Everything one decode reads or writes, in one record passed explicitly to every layer: the
// stream, the input and its bit reader, the statistics, the picture-type log, the client's events
// and allocator, the kernels chosen for this decoder, and how the run ended.
#pragma once
#include <atomic>
#include <cstdint>

#include "include/m1v/types.h"
#include "input/bit_reader.h"
#include "state/stream_state.h"
#include "stats/picture_log.h"
#include "stats/statistics.h"

namespace m1v {

struct ReconstructionKernels;

// One bit per word of the input from firstWord on. A parallel decoder notes in it the word each
// block begins in: that decides where a run reading the whole stream would have refilled its
// buffer (see BLOCK_REFILL_WORDS), and so how many bytes it would have read.
struct WordMarks {
  uint64_t* bits;
  int64_t firstWord;
  int64_t words;
};

inline void markWord(WordMarks& marks, int64_t word) {
  const uint64_t index = uint64_t(word - marks.firstWord);
  if (index < uint64_t(marks.words)) marks.bits[index >> 6] |= uint64_t(1) << (index & 63);
}

// Thrown inside the decoder to end the run; caught at the API, never beyond it.
struct DecodeEnd {
  EndKind kind;
};

struct DecoderContext {
  StreamState* stream;
  InputState input;
  Statistics stats;
  PictureTypeLog log;
  bool firstCall;  // the first dispatch checks that the stream begins with a sequence header
  DecoderEvents events;
  Allocator allocator;
  bool resilient;
  bool readPastSequenceEnd;
  Reconstruction reconstruction;
  Cpu cpu;                               // the level that runs
  const ReconstructionKernels* kernels;  // of its reconstruction and CPU level

  int64_t pictureHeaders;      // picture headers met so far
  int64_t groupHeaders;        // group-of-pictures headers told to the client
  int64_t pictureIndex;        // coded index of the picture in progress (or the last one), -1: none
  int64_t pictureOffset;       // byte offset of its picture_start_code
  bool pictureDamaged;         // an error was found inside the picture in progress
  DiagnosticCause errorCause;  // why the last layer parse failed, for the error's diagnostic
  // Resilient decoders: the macroblocks before the next one decoded were lost (to an error, or
  // before the picture's first slice), not skipped; they are concealed.
  bool gapIsLost;

  EndInfo end;
  char endMessage[192];
  char findingText[96];  // the text of the last finding about samples
  std::atomic<int> interruptRequested;
  WordMarks* blockStarts;  // nullptr unless a parallel decoder keeps them
};

// The byte offset of the reader's position.
inline int64_t byteOffset(const DecoderContext& d) { return readBitCount(d.input) / 8; }

// What a diagnostic of each kind says, findings apart (their text says what was found).
constexpr const char* ERROR_TEXT = "error: the rest of the unit is passed over, up to the next start code";
constexpr const char* SKIPPING_TEXT = "a picture that cannot be decoded is skipped";
constexpr const char* SKIP_DONE_TEXT = "the skipped picture ends";

// Tells the client. An error or a finding marks the picture in progress damaged and counts among
// its errors.
void reportDiagnostic(DecoderContext& d, DiagnosticKind kind, DiagnosticCause cause, const char* text);

// Tells the client only: for what leaves the picture as its rules reconstruct it.
void tellDiagnostic(DecoderContext& d, DiagnosticKind kind, DiagnosticCause cause, const char* text);

// A failed consistency check: the run ends with the message "Failed assertion EXPR at line N of
// `UNIT'.\n", unless the decoder is resilient, in which case it is recorded as a finding and the
// call returns, leaving the caller to abandon what it was reading.
void failAssertion(DecoderContext& d, const char* expression, int line, const char* unit,
                   DiagnosticCause cause);

[[noreturn]] void endRun(DecoderContext& d, EndKind kind);

}  // namespace m1v
