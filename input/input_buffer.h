// Filling the word buffer from the byte source, and the end-of-input sentinel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "input/bit_reader.h"

namespace m1v {

// Words allocated behind the ones reading may fill: the one word the buffer is defined with,
// plus room for the end-of-input sentinel and a look-ahead, always zero.
constexpr int32_t BUFFER_GUARD_WORDS = 4;

// The decoder's word buffer: the bytes one refill asks for (less the word it keeps), a size the
// report's byte totals depend on.
constexpr int32_t WORD_BUFFER_BYTES = 80000;

// Words a buffer of `bytes` bytes holds for reading (the allocation has BUFFER_GUARD_WORDS more).
constexpr int32_t bufferCapacityWords(int32_t bytes) { return (bytes + 3) / 4 - 1; }

// The block layer refills at the start of a block that has fewer words than this left in the
// buffer (a block never takes more), and then reads the block without any test of the buffer;
// the other layers refill before an operation when at most one word is left.
constexpr int32_t BLOCK_REFILL_WORDS = 100;

// count words from 4 x count bytes, the first byte of each word its most significant (the stream
// order); words and bytes may be the same memory.
void wordsFromBytes(uint32_t* words, const uint8_t* bytes, size_t count);

// 1: words were read; 0: no data (end of input, now or earlier); -1: read error (errno in
// in.readErrno). Keeps the unconsumed words, moving them to the front.
int readInputWords(InputState& in);

// Puts the reader at the front of a buffer of capacityWords (+ BUFFER_GUARD_WORDS) words, with
// nothing read yet.
void resetInput(InputState& in, ByteSource source, uint32_t* bufferFront, int32_t capacityWords);

// Puts the reader at bitPosition of the input as a run that reached it reading from the start
// would stand there: the buffer holds the words from bitPosition's word up to windowEndWord
// (fewer where the input ends), read from source, which delivers the input from that word's
// first byte on; ended and bytesRead are that run's. windowEndWord - bitPosition / 32 must be
// 1..capacityWords. 1: done; -1: the read failed (errno in in.readErrno).
int resumeInput(InputState& in, ByteSource source, int64_t bitPosition, int64_t windowEndWord, bool ended,
                int64_t bytesRead);

}  // namespace m1v
