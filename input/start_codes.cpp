#include "input/start_codes.h"

#include <algorithm>
#include <cstring>

#include "memory/allocation.h"

namespace m1v {

int compareNextBits(InputState& in, int n, uint32_t value) { return showBits(in, n) == value ? 1 : 0; }

namespace {

// Bytes and bits counted from the buffer's front word; the words hold the stream big-endian.
inline uint32_t bufferByte(const InputState& in, int64_t index) {
  return (in.bufferFront[index >> 2] >> (24 - 8 * (index & 3))) & 0xFF;
}

inline int64_t bitsFromFront(const InputState& in) {
  return int64_t(in.reader.wordPosition - in.bufferFront) * 32 + in.reader.bitOffset;
}

// One byte past the last byte that may be looked at: the data and the zero guard word after it.
inline int64_t bytesInBuffer(const InputState& in) {
  return (int64_t(in.reader.wordPosition - in.bufferFront) +
          (in.reader.wordsLeft > 0 ? in.reader.wordsLeft : 0) + 1) *
         4;
}

inline bool prefixAt(const InputState& in, int64_t index) {
  return bufferByte(in, index) == 0 && bufferByte(in, index + 1) == 0 && bufferByte(in, index + 2) == 1;
}

void moveTo(InputState& in, int64_t bits) {
  BitReader& r = in.reader;
  uint32_t* target = in.bufferFront + bits / 32;
  r.wordsLeft += int32_t(r.wordPosition - target);
  r.wordPosition = target;
  r.bitOffset = int32_t(bits % 32);
  r.currentWord = *target << r.bitOffset;
}

}  // namespace

namespace {

// The first start code prefix beginning at a buffer byte in [first, end), -1 if none; every
// byte up to end + 2 is in the buffer. The search goes by the prefix's last byte, 1, with the
// C library's memchr over the words' memory; a word holds its four stream bytes in the
// machine's order, so each word with a 1 is looked at whole, in stream order.
int64_t findPrefix(const InputState& in, int64_t first, int64_t end) {
  if (first >= end) return -1;
  const auto* memory = reinterpret_cast<const uint8_t*>(in.bufferFront);
  // The 1 of a prefix beginning in [first, end) is in the bytes [first + 2, end + 2).
  size_t at = size_t(first + 2) & ~size_t(3);
  const size_t stop = size_t(end + 2 + 3) & ~size_t(3);
  while (at < stop) {
    const void* one = std::memchr(memory + at, 1, stop - at);
    if (one == nullptr) return -1;
    const int64_t wordStart = int64_t(static_cast<const uint8_t*>(one) - memory) & ~int64_t(3);
    // The prefixes whose 1 is in this word begin at its first byte less 2 to its last less 2.
    const uint32_t* word = in.bufferFront + wordStart / 4;
    const uint64_t window = (wordStart > 0 ? uint64_t(word[-1]) << 32 : 0) | word[0];
    for (int k = 0; k < 4; ++k) {
      const int64_t index = wordStart - 2 + k;
      if (index >= first && index < end && ((window >> (24 - 8 * k)) & 0xFFFFFF) == 0x000001) return index;
    }
    at = size_t(wordStart) + 4;
  }
  return -1;
}

}  // namespace

// The search for the next prefix is kept between calls (positions in bytes of the whole input),
// so that each byte is looked at about once however many macroblocks ask: no prefix begins in
// [prefixScanFrom, prefixFound), or in [prefixScanFrom, prefixScanTo) when prefixFound is -1.
bool returnToPassedStartCodeSearching(InputState& in, int64_t fromBit) {
  const int64_t front = in.bitCountBase / 8;  // the input byte at the buffer's front
  const int64_t from = std::max(fromBit / 8, front);
  const int64_t end = (readBitCount(in) + 7) / 8;  // a prefix beginning before the position was read into
  if (from >= end) return false;
  const bool covered =
      in.prefixScanFrom <= from && (in.prefixFound >= 0 ? in.prefixFound >= from : in.prefixScanTo >= from);
  if (!covered) {
    in.prefixScanFrom = in.prefixScanTo = from;
    in.prefixFound = -1;
  }
  if (in.prefixFound < 0 && in.prefixScanTo < end) {
    const int64_t dataEnd = front + bytesInBuffer(in) - 3;
    const int64_t at = findPrefix(in, std::max(in.prefixScanTo, front) - front, dataEnd - front);
    in.prefixScanTo = std::max(dataEnd, in.prefixScanTo);
    if (at >= 0) in.prefixFound = front + at;
  }
  if (in.prefixFound < from || in.prefixFound >= end) return false;
  moveTo(in, (in.prefixFound - front) * 8);
  return true;
}

int nextStartCode(InputState& in) {
  applyRefillRule(in);
  BitReader& r = in.reader;
  if (in.findHiddenStartCodes) {
    // Inside a prefix, the bits before the position are some of its zeros.
    const int64_t here = bitsFromFront(in);
    for (int64_t index = here / 8 - 2; index <= here / 8; ++index) {
      if (index >= 0 && index * 8 < here && prefixAt(in, index)) {
        moveTo(in, index * 8);
        return 1;
      }
    }
  }
  const int misalignment = r.bitOffset & 7;
  if (misalignment != 0) flushBits(in, 8 - misalignment);
  for (;;) {
    if (r.wordsLeft <= 0) return -2;
    if (r.wordsLeft <= 1) {
      refillBuffer(in);
      if (r.wordsLeft <= 1) refillBuffer(in);
    }
    if (peekBits(r, 24) == 0x000001) return 1;
    skipBits(r, 8);
  }
}

void DataBufferSink::begin() { buffer = allocateRecord<DataBuffer>(allocator); }

void DataBufferSink::keep(uint32_t byte) {
  ++buffer->totalSize;
  if (buffer->size >= MAX_CAPTURED_BYTES) return;
  if (buffer->size == buffer->capacity) {
    const size_t capacity = buffer->capacity == 0 ? 64 : buffer->capacity * 2;
    auto* grown = static_cast<uint8_t*>(allocateZeroed(allocator, capacity));
    if (buffer->size != 0) std::memcpy(grown, buffer->bytes, buffer->size);
    releaseMemory(allocator, buffer->bytes);
    buffer->bytes = grown;
    buffer->capacity = capacity;
  }
  buffer->bytes[buffer->size++] = uint8_t(byte);
}

DataBuffer* DataBufferSink::release() {
  DataBuffer* kept = buffer;
  buffer = nullptr;
  return kept;
}

DataBufferSink::~DataBufferSink() { destroyDataBuffer(allocator, buffer); }

DataBuffer* collectDataBytes(InputState& in, const Allocator& allocator) {
  DataBufferSink sink{allocator};
  sink.begin();
  while (compareNextBits(in, 24, 1) == 0) sink.keep(getBits(in, 8));
  return sink.release();
}

void destroyDataBuffer(const Allocator& allocator, DataBuffer* buffer) {
  if (buffer == nullptr) return;
  releaseMemory(allocator, buffer->bytes);
  releaseMemory(allocator, buffer);
}

}  // namespace m1v
