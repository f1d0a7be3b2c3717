// The bit position over the word buffer, the input behind it, and the inline bit operations every
// syntax element is read with. Words hold the stream big-endian: the most significant bit of a
// word is its earliest stream bit.
#pragma once
#include <cstdint>

#include "include/m1v/types.h"

namespace m1v {

struct BitReader {
  uint32_t currentWord;    // current word shifted left by bitOffset
  int32_t bitOffset;       // bits of the current word already consumed, 0..31
  uint32_t* wordPosition;  // the current word
  int32_t wordsLeft;       // valid words from the current one on; <= 0: past the data
};

// How reading ends: the input is used up with no word left, or the source failed.
enum class InputEnd : uint8_t { Exhausted, ReadError };

struct InputState;
// Called when reading cannot go on; it must not return (the decoder unwinds from it). The input
// layer itself neither reports nor decides what the end of reading means for the run.
using InputEndHandler = void (*)(InputState& input, InputEnd end);

struct InputState {
  BitReader reader;
  uint32_t* bufferFront;  // the word buffer
  int32_t capacityWords;  // words a refill may fill
  // Bits consumed before the buffer's front word. The running bit count is derived from the
  // position: every consuming operation moves it by exactly what it consumes, so no
  // per-operation counter is needed on the hot paths.
  int64_t bitCountBase;
  ByteSource source;
  bool ended;         // the source reported its end; the sentinel words are in place
  int64_t bytesRead;  // every byte the source delivered
  int readErrno;      // errno of the failed read
  InputEndHandler onEnd;
  void* owner;  // for onEnd
  // Damaged data can leave the reader inside a start code's prefix, or carry it past a whole
  // start code; with this set, the search for the next start code finds such a start code again
  // (a resilient decoder's resynchronisation). Valid streams never put the reader there.
  bool findHiddenStartCodes;
  int64_t prefixScanFrom, prefixScanTo, prefixFound;  // see returnToPassedStartCode
};

inline int64_t readBitCount(const InputState& in) {
  return in.bitCountBase + int64_t(in.reader.wordPosition - in.bufferFront) * 32 + in.reader.bitOffset;
}

void refillBuffer(InputState& in);

// Called before every single bit operation outside the block layer.
inline void applyRefillRule(InputState& in) {
  if (in.reader.wordsLeft <= 1) refillBuffer(in);
}

// The next n bits (1..32) without consuming them. The word after the current one is always
// readable: stream data, or zero behind the end of the data.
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

// The refill rule followed by the operation: the form the header layers use.
inline uint32_t getBits(InputState& in, int n) {
  applyRefillRule(in);
  return readBits(in.reader, n);
}
inline uint32_t getBit(InputState& in) {
  applyRefillRule(in);
  return readBit(in.reader);
}
inline void flushBits(InputState& in, int n) {
  applyRefillRule(in);
  skipBits(in.reader, n);
}
inline uint32_t showBits(InputState& in, int n) {
  applyRefillRule(in);
  return peekBits(in.reader, n);
}

// A copy of the reader in locals for a run of operations that calls nothing else, so the
// compiler keeps it in registers; the refill rule still comes before each operation.
// sync() hands the position back before any other code reads the stream.
struct LocalBitReader {
  InputState& in;
  BitReader r;

  explicit LocalBitReader(InputState& input) : in(input), r(input.reader) {}

  void applyRefillRule() {
    if (r.wordsLeft <= 1) {
      in.reader = r;
      refillBuffer(in);
      r = in.reader;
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
  void sync() const { in.reader = r; }
};

}  // namespace m1v
