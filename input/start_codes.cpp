#include "input/start_codes.h"

#include <cstring>

#include "memory/allocation.h"

namespace m1v {

int compareNextBits(InputState& in, int n, uint32_t value) { return showBits(in, n) == value ? 1 : 0; }

int nextStartCode(InputState& in) {
  applyRefillRule(in);
  BitReader& r = in.reader;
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
