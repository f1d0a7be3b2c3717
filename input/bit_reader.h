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
inline uint32_t peekBits(const BitReader& r, int n) {
  const uint64_t window = (uint64_t(r.currentWord) << 32) | (uint64_t(r.wordPosition[1]) << r.bitOffset);
  return uint32_t(window >> (64 - n));
}

inline void skipBits(BitReader& r, int n) {
  r.bitOffset += n;
  if (r.bitOffset >= 32) {
    r.bitOffset -= 32;
    ++r.wordPosition;
    --r.wordsLeft;
    r.currentWord = *r.wordPosition << r.bitOffset;
  } else {
    r.currentWord <<= n;
  }
}

inline uint32_t readBits(BitReader& r, int n) {
  const uint32_t value = peekBits(r, n);
  skipBits(r, n);
  return value;
}

inline uint32_t readBit(BitReader& r) {
  const uint32_t value = r.currentWord >> 31;
  r.currentWord <<= 1;
  if (++r.bitOffset == 32) {
    r.bitOffset = 0;
    ++r.wordPosition;
    r.currentWord = *r.wordPosition;
    --r.wordsLeft;
  }
  return value;
}

inline uint32_t peekBits(int n) { return peekBits(bitReader, n); }
inline void skipBits(int n) { skipBits(bitReader, n); }
inline uint32_t readBits(int n) { return readBits(bitReader, n); }
inline uint32_t readBit() { return readBit(bitReader); }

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

// A copy of the reader in locals for a run of operations that calls nothing else, so the
// compiler keeps it in registers; the refill rule still comes before each operation.
// sync() hands the position back before any other code reads the stream.
struct LocalBitReader {
  BitReader r = bitReader;

  void applyRefillRule() {
    if (r.wordsLeft <= 1) {
      bitReader = r;
      refillBuffer();
      r = bitReader;
    }
  }
  uint32_t show(int n) {
    applyRefillRule();
    return peekBits(r, n);
  }
  uint32_t get(int n) {
    applyRefillRule();
    return readBits(r, n);
  }
  uint32_t getBit() {
    applyRefillRule();
    return readBit(r);
  }
  // After show(): the refill rule held for the look and still holds.
  void skip(int n) { skipBits(r, n); }
  void sync() const { bitReader = r; }
};
