// Start codes frame the stream's units: the search for the next one, and the capture of the
// free-form bytes (extension, user data, extra information) between them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/m1v/standard.h"
#include "input/bit_reader.h"

namespace m1v {

// Captured bytes are never interpreted by the decoder; past this many the rest is consumed but
// not kept, so that a stream of garbage cannot make memory grow without end.
constexpr size_t MAX_CAPTURED_BYTES = size_t(1) << 20;

// Bytes of extension, user or extra-information data, in storage of the decoder's allocator.
struct DataBuffer {
  uint8_t* bytes;
  size_t size;
  size_t capacity;
  uint64_t totalSize;  // bytes the block had, kept or not
};

// 1 if the next n bits equal value; consumes nothing.
int compareNextBits(InputState& in, int n, uint32_t value);

// 1: the position is at the first byte of a start code prefix; -2: the input ran out. With
// findHiddenStartCodes, a reader inside a prefix goes back to its first byte.
int nextStartCode(InputState& in);

// With findHiddenStartCodes: when a start code begins at or after the byte of fromBit (a
// position still in the buffer) and before the reader's position, the reader goes back to the
// first such start code and the result is true. A unit of syntax read from fromBit has then run
// into a start code that damage hid from it.
bool returnToPassedStartCodeSearching(InputState& in, int64_t fromBit);
inline bool returnToPassedStartCode(InputState& in, int64_t fromBit) {
  if (!in.findHiddenStartCodes) return false;
  // Most often the next prefix is known and lies ahead (see the search).
  if (in.prefixFound >= (readBitCount(in) + 7) / 8 && in.prefixScanFrom <= fromBit / 8) return false;
  return returnToPassedStartCodeSearching(in, fromBit);
}

// A buffer filled byte by byte (at most MAX_CAPTURED_BYTES kept, every byte counted), owned from
// begin() on until release(), so that an allocation failure while it grows leaves nothing behind.
struct DataBufferSink {
  const Allocator& allocator;
  DataBuffer* buffer = nullptr;
  explicit DataBufferSink(const Allocator& owner) : allocator(owner) {}
  DataBufferSink(const DataBufferSink&) = delete;
  DataBufferSink& operator=(const DataBufferSink&) = delete;
  ~DataBufferSink();
  void begin();
  void keep(uint32_t byte);
  DataBuffer* release();
};

// Every byte up to the next start code prefix, in a new buffer.
DataBuffer* collectDataBytes(InputState& in, const Allocator& allocator);

void destroyDataBuffer(const Allocator& allocator, DataBuffer* buffer);

}  // namespace m1v
