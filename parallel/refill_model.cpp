/*
 * Works out where a run in order would refill its word buffer, from the marked block starts and
 * the input's extent alone. Each pass finds the word at which the next refill happens and moves
 * the window's end on from it, until the stretch or the input is used up. The model carries the
 * state into the next stretch, so stretches must be followed in stream order.
 */
#include "parallel/refill_model.h"

#include <algorithm>

#include "input/input_buffer.h"

namespace m1v {

namespace {

constexpr int64_t CAPACITY_WORDS = bufferCapacityWords(WORD_BUFFER_BYTES);

}  // namespace

// Steps over up to 64 words at once: index 70 reads bits[1] shifted right by 6, and if nothing is
// left there the search goes on at index 128.
int64_t firstMarkedWord(const WordMarks& marks, int64_t firstWord, int64_t from, int64_t to) {
  from = std::max(from, firstWord);
  to = std::min(to, firstWord + marks.words - 1);
  for (int64_t word = from; word <= to;) {
    const int64_t index = word - firstWord;
    const uint64_t bits = marks.bits[index >> 6] >> (index & 63);
    if (bits != 0) {
      const int64_t found = word + __builtin_ctzll(bits);
      return found <= to ? found : -1;
    }
    word += 64 - (index & 63);
  }
  return -1;
}

bool followRefills(RefillModel& model, const WordMarks& blockStarts, int64_t firstWord, int64_t lastWord,
                   const InputExtent& extent) {
  // Once a refill has found the end of the input, later ones read nothing and change nothing.
  while (!model.ended) {
    const int64_t w = model.windowEnd;
    int64_t at =
        firstMarkedWord(blockStarts, firstWord, w - BLOCK_REFILL_WORDS + 1, std::min(w - 2, lastWord));
    if (at < 0) {
      if (w - 1 > lastWord) break;  // the run gets there later, in another stretch
      at = w - 1;
    }
    const int64_t wanted = at + CAPACITY_WORDS;
    const int64_t size = extent(wanted * 4);
    if (size == -2) return false;
    if (size == -1) {
      model.windowEnd = wanted;
    } else if (w * 4 >= size) {
      model.ended = true;
    } else {
      // A partial last word counts as a whole one: 10 bytes put the window's end at word 3, and a
      // further refill then finds 12 >= 10 and ends.
      model.windowEnd = (size + 3) / 4;
    }
  }
  return true;
}

int64_t bytesReadBy(const RefillModel& model, int64_t inputSize) {
  if (inputSize < 0) return model.windowEnd * 4;
  // The minimum takes off the bytes that rounding up to a whole word added.
  return model.ended ? inputSize : std::min(model.windowEnd * 4, inputSize);
}

}  // namespace m1v
