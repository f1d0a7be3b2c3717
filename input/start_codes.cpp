#include "input/start_codes.h"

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
  return (int64_t(in.reader.wordPosition - in.bufferFront) + (in.reader.wordsLeft > 0 ? in.reader.wordsLeft : 0) + 1) * 4;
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

bool returnToPassedStartCode(InputState& in, int64_t fromBit) {
  if (!in.findHiddenStartCodes) return false;
  const int64_t here = bitsFromFront(in);
  const int64_t from = fromBit - in.bitCountBase;
  int64_t index = from > 0 ? from / 8 : 0;
  const int64_t end = (here + 7) / 8;  // a prefix beginning before the position
  const int64_t limit = bytesInBuffer(in) - 3;
  // The usual search: the third byte of a prefix is 1, so a byte above 1 there skips three.
  while (index < end && index < limit) {
    const uint32_t third = bufferByte(in, index + 2);
    if (third > 1) {
      index += 3;
    } else if (third == 1 && bufferByte(in, index + 1) == 0 && bufferByte(in, index) == 0) {
      moveTo(in, index * 8);
      return true;
    } else {
      ++index;
    }
  }
  return false;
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

namespace {

// A buffer owned by the caller from creation on, so that an allocation failure while it grows
// leaves nothing behind.
struct BufferOwner {
  const Allocator& allocator;
  DataBuffer* buffer;
  ~BufferOwner() { destroyDataBuffer(allocator, buffer); }
  DataBuffer* release() {
    DataBuffer* kept = buffer;
    buffer = nullptr;
    return kept;
  }
};

void keepByte(const Allocator& allocator, DataBuffer* buffer, uint32_t byte) {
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

}  // namespace

DataBuffer* collectDataBytes(InputState& in, const Allocator& allocator) {
  BufferOwner owner{allocator, allocateRecord<DataBuffer>(allocator)};
  while (compareNextBits(in, 24, 1) == 0) keepByte(allocator, owner.buffer, getBits(in, 8));
  return owner.release();
}

DataBuffer* readExtraInformation(InputState& in, const Allocator& allocator) {
  uint32_t flag = getBit(in);
  if (flag == 0) return nullptr;
  BufferOwner owner{allocator, allocateRecord<DataBuffer>(allocator)};
  while (flag == 1) {
    keepByte(allocator, owner.buffer, getBits(in, 8));
    flag = getBit(in);
  }
  return owner.release();
}

void destroyDataBuffer(const Allocator& allocator, DataBuffer* buffer) {
  if (buffer == nullptr) return;
  releaseMemory(allocator, buffer->bytes);
  releaseMemory(allocator, buffer);
}

}  // namespace m1v
