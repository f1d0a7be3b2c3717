// Filling the word buffer from the byte source, and the end-of-input sentinel.
#pragma once
#include <cstdint>

#include "input/bit_reader.h"

namespace m1v {

// Words allocated behind the ones reading may fill: the one word the buffer is defined with,
// plus room for the end-of-input sentinel and a look-ahead, always zero.
constexpr int32_t BUFFER_GUARD_WORDS = 4;

// The decoder's word buffer: the bytes one refill asks for (less the word it keeps), a size the
// report's byte totals depend on.
constexpr int32_t WORD_BUFFER_BYTES = 80000;

// 1: words were read; 0: no data (end of input, now or earlier); -1: read error (errno in
// in.readErrno). Keeps the unconsumed words, moving them to the front.
int readInputWords(InputState& in);

// Puts the reader at the front of a buffer of capacityWords (+ BUFFER_GUARD_WORDS) words, with
// nothing read yet.
void resetInput(InputState& in, ByteSource source, uint32_t* bufferFront, int32_t capacityWords);

}  // namespace m1v
