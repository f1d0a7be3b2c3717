#include "input/start_codes.h"

#include <memory>

#include "input/bit_reader.h"
#include "input/input_buffer.h"

// Captured bytes are never interpreted; past this many the rest is consumed but not
// kept, so that a stream of garbage cannot make the analyzer's memory grow without end.
static constexpr size_t MAX_CAPTURED_BYTES = size_t(1) << 20;

int compareNextBits(int n, uint32_t value) { return showBits(n) == value ? 1 : 0; }

int nextStartCode() {
  applyRefillRule();
  const int misalignment = bitReader.bitOffset & 7;
  if (misalignment != 0) flushBits(8 - misalignment);
  for (;;) {
    if (bitReader.wordsLeft <= 0) return -2;
    if (bitReader.wordsLeft <= 1) {
      refillBuffer();
      if (bitReader.wordsLeft <= 1) refillBuffer();
    }
    if (peekBits(24) == 0x000001) return 1;
    skipBits(8);
  }
}

static void keepByte(DataBuffer* buffer, uint32_t byte) {
  if (buffer->bytes.size() < MAX_CAPTURED_BYTES) buffer->bytes.push_back(uint8_t(byte));
}

DataBuffer* collectDataBytes() {
  auto buffer = std::make_unique<DataBuffer>();
  while (compareNextBits(24, 1) == 0) keepByte(buffer.get(), getBits(8));
  buffer->bytes.shrink_to_fit();
  return buffer.release();
}

DataBuffer* readExtraInformation() {
  uint32_t flag = getBit();
  if (flag == 0) return nullptr;
  auto buffer = std::make_unique<DataBuffer>();
  while (flag == 1) {
    keepByte(buffer.get(), getBits(8));
    flag = getBit();
  }
  buffer->bytes.shrink_to_fit();
  return buffer.release();
}
