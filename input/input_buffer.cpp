#include "input/input_buffer.h"

#include <cerrno>
#include <cstring>

#include "include/m1v/standard.h"

namespace m1v {

void wordsFromBytes(uint32_t* words, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* b = bytes + i * 4;
    words[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
}

void resetInput(InputState& in, ByteSource source, uint32_t* bufferFront, int32_t capacityWords) {
  in.reader = BitReader{0, 0, bufferFront, 0};
  in.bufferFront = bufferFront;
  in.capacityWords = capacityWords;
  in.bitCountBase = 0;
  in.source = source;
  in.ended = false;
  in.bytesRead = 0;
  in.readErrno = 0;
  in.findHiddenStartCodes = false;
  in.prefixScanFrom = in.prefixScanTo = 0;
  in.prefixFound = -1;
}

// Reads until the destination is full or the source reports its end or an error.
static size_t readFully(InputState& in, uint8_t* destination, size_t bytes, bool& failed) {
  size_t total = 0;
  failed = false;
  while (total < bytes) {
    const ptrdiff_t got = in.source.read(in.source.opaque, destination + total, bytes - total);
    if (got < 0) {
      in.readErrno = errno;
      failed = true;
      break;
    }
    if (got == 0) break;
    total += size_t(got);
  }
  return total;
}

int readInputWords(InputState& in) {
  if (in.ended) return 0;
  BitReader& r = in.reader;
  uint32_t* buffer = in.bufferFront;
  // Every word in front of the current one has been consumed; moving the buffer forgets them,
  // so their bits move into the base of the running bit count.
  in.bitCountBase += int64_t(r.wordPosition - buffer) * 32;
  int32_t kept = r.wordsLeft;
  uint32_t* destination = buffer;
  if (kept >= 1) {
    std::memmove(buffer, r.wordPosition, size_t(kept) * 4);
    destination = buffer + kept;
  } else {
    kept = 0;
  }
  const size_t wanted = in.capacityWords > kept ? size_t(in.capacityWords - kept) * 4 : 0;
  auto* bytes = reinterpret_cast<uint8_t*>(destination);
  bool failed = false;
  const size_t got = in.source.read != nullptr ? readFully(in, bytes, wanted, failed) : 0;
  in.bytesRead += int64_t(got);
  const size_t valid = (got + 3) & ~size_t(3);
  // Behind the new data everything is zero up to the end of the allocation (which has one word
  // more than reading may fill), so look-aheads past the data are defined.
  std::memset(bytes + got, 0, size_t(in.capacityWords + BUFFER_GUARD_WORDS - kept) * 4 - got);
  // The kept words are at the front now, whatever the read gave: the position and the running
  // bit count stay right after a failed read too.
  r.wordPosition = buffer;
  if (failed) {
    r.wordsLeft = kept;
    return -1;
  }
  if (valid != 0) {
    const size_t newWords = valid / 4;
    wordsFromBytes(destination, bytes, newWords);
    r.wordsLeft = kept + int32_t(newWords);
    return 1;
  }
  buffer[kept] = 0;
  buffer[kept + 1] = SEQUENCE_END_CODE;
  in.ended = true;
  return 0;
}

int resumeInput(InputState& in, ByteSource source, int64_t bitPosition, int64_t windowEndWord, bool ended,
                int64_t bytesRead) {
  const int64_t firstWord = bitPosition >> 5;
  const size_t wanted = size_t(windowEndWord - firstWord) * 4;
  in.source = source;
  in.readErrno = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(in.bufferFront);
  bool failed = false;
  const size_t got = readFully(in, bytes, wanted, failed);
  if (failed) return -1;
  std::memset(bytes + got, 0, size_t(in.capacityWords + BUFFER_GUARD_WORDS) * 4 - got);
  const size_t valid = (got + 3) / 4;
  uint32_t* words = in.bufferFront;
  wordsFromBytes(words, bytes, valid);
  if (ended) {
    words[valid] = 0;
    words[valid + 1] = SEQUENCE_END_CODE;
  }
  BitReader& r = in.reader;
  r.bitOffset = int32_t(bitPosition & 31);
  r.wordPosition = words;
  r.wordsLeft = int32_t(valid);
  r.currentWord = words[0] << r.bitOffset;
  in.bitCountBase = firstWord * 32;
  in.ended = ended;
  in.bytesRead = bytesRead;
  return 1;
}

void refillBuffer(InputState& in) {
  const int result = readInputWords(in);
  if (result < 0) in.onEnd(in, InputEnd::ReadError);
  if (result == 0 && in.reader.wordsLeft <= 0) in.onEnd(in, InputEnd::Exhausted);
  in.reader.currentWord = *in.reader.wordPosition << in.reader.bitOffset;
}

}  // namespace m1v
