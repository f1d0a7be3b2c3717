// The process-wide bit position over the word buffer, and the inline bit operations
// every syntax element is read with. Words hold the stream big-endian: the most
// significant bit of a word is its earliest stream bit.
#pragma once
#include <cstdint>

struct BitReader {
  uint32_t currentWord;    // current word shifted left by bitOffset
  int32_t bitOffset;       // bits of the current word already consumed, 0..31
  uint32_t* wordPosition;  // the current word
  int32_t wordsLeft;       // valid words from the current one on; <= 0: past the data
};

extern BitReader bitReader;

// The running count of consumed bits is derived from the position: bits consumed
// before the buffer's front word, plus the offset into the buffer. Every consuming
// operation moves the position by exactly what it consumes, so no per-operation
// counter is needed on the hot paths.
extern int64_t bitCountBase;
extern uint32_t* bitBufferFront;

inline int64_t readBitCount() {
  return bitCountBase + int64_t(bitReader.wordPosition - bitBufferFront) * 32 + bitReader.bitOffset;
}

void refillBuffer();

// Called before every single bit operation outside the block layer.
inline void applyRefillRule() {
  if (bitReader.wordsLeft <= 1) refillBuffer();
}

// The next n bits (1..32) without consuming them. The word after the current one is
// always readable: stream data, or zero behind the end of the data.
inline uint32_t peekBits(int n) {
  const uint64_t window = (uint64_t(bitReader.currentWord) << 32) |
                          (uint64_t(bitReader.wordPosition[1]) << bitReader.bitOffset);
  return uint32_t(window >> (64 - n));
}

inline void skipBits(int n) {
  bitReader.bitOffset += n;
  if (bitReader.bitOffset >= 32) {
    bitReader.bitOffset -= 32;
    ++bitReader.wordPosition;
    --bitReader.wordsLeft;
    bitReader.currentWord = *bitReader.wordPosition << bitReader.bitOffset;
  } else {
    bitReader.currentWord <<= n;
  }
}

inline uint32_t readBits(int n) {
  const uint32_t value = peekBits(n);
  skipBits(n);
  return value;
}

inline uint32_t readBit() {
  const uint32_t value = bitReader.currentWord >> 31;
  bitReader.currentWord <<= 1;
  if (++bitReader.bitOffset == 32) {
    bitReader.bitOffset = 0;
    ++bitReader.wordPosition;
    bitReader.currentWord = *bitReader.wordPosition;
    --bitReader.wordsLeft;
  }
  return value;
}

// The refill rule followed by the operation: the form the header layers use.
inline uint32_t getBits(int n) {
  applyRefillRule();
  return readBits(n);
}
inline uint32_t getBit() {
  applyRefillRule();
  return readBit();
}
inline void flushBits(int n) {
  applyRefillRule();
  skipBits(n);
}
inline uint32_t showBits(int n) {
  applyRefillRule();
  return peekBits(n);
}
