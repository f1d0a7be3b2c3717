// Where the word buffer of a run that reads the whole stream in order would end, followed through
// stretches decoded by other decoders. Such a run refills at the first block that begins with
// fewer than BLOCK_REFILL_WORDS words left, or else at its last word (an operation that finds at
// most one word left), and then holds the buffer's capacity in words from that word on, or the
// input up to its end. Where blocks begin is all it takes: the decoders decoding ahead note it.
// The byte total of the report and the point where a failing read ends the run follow from it.
#pragma once
#include <cstdint>
#include <functional>

#include "state/decoder_context.h"

namespace m1v {

struct RefillModel {
  int64_t windowEnd = 0;  // in words: one past the last word the buffer holds
  bool ended = false;     // a refill found the end of the input
};

// What the input holds up to a byte count: it has at least that many bytes (-1), it ends with
// fewer (its size), or a read fails before that many (-2). May wait for the reading.
using InputExtent = std::function<int64_t(int64_t bytes)>;

// The refills of the run from the model's state over the words firstWord..lastWord of the stream,
// which the run reads through; blockStarts holds where blocks begin (marks.firstWord stands for
// word firstWord). false: a refill there fails to read (the run would end at it).
bool followRefills(RefillModel& model, const WordMarks& blockStarts, int64_t firstWord, int64_t lastWord,
                   const InputExtent& extent);

// The bytes such a run has read: its buffer's end, or the whole input once it ended; inputSize
// -1 while the input's end is not known (the buffer's end is then within it).
int64_t bytesReadBy(const RefillModel& model, int64_t inputSize);

// The first marked word in from..to (stream words), or -1.
int64_t firstMarkedWord(const WordMarks& marks, int64_t firstWord, int64_t from, int64_t to);

}  // namespace m1v
