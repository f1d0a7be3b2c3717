#include "input/input_buffer.h"

#include <cerrno>
#include <cstring>

#include "input/bit_reader.h"
#include "program/process_end.h"
#include "stats/statistics.h"
#include "stats/summary.h"
#include "syntax/dispatcher.h"
#include "syntax/stream_state.h"

BitReader bitReader;
int64_t bitCountBase;
uint32_t* bitBufferFront;
std::FILE* inputFile;
bool inputEnded;

static constexpr uint32_t SEQUENCE_END_WORD = 0x000001B7;

void resetInput(std::FILE* file, uint32_t* bufferFront) {
  inputFile = file;
  inputEnded = false;
  bitReader = BitReader{0, 0, bufferFront, 0};
  bitBufferFront = bufferFront;
  bitCountBase = 0;
}

static size_t readFully(uint8_t* destination, size_t bytes) {
  size_t total = 0;
  while (total < bytes) {
    const size_t got = std::fread(destination + total, 1, bytes - total, inputFile);
    total += got;
    if (got == 0 || std::ferror(inputFile) || std::feof(inputFile)) break;
  }
  return total;
}

int readInputWords(uint32_t* buffer, int32_t capacityWords, int32_t& wordsLeft,
                   uint32_t*& wordPosition) {
  if (inputEnded) return 0;
  // Every word in front of the current one has been consumed; moving the buffer
  // forgets them, so their bits move into the base of the running bit count.
  bitCountBase += int64_t(wordPosition - buffer) * 32;
  int32_t kept = wordsLeft;
  uint32_t* destination = buffer;
  if (kept >= 1) {
    std::memmove(buffer, wordPosition, size_t(kept) * 4);
    destination = buffer + kept;
  } else {
    kept = 0;
  }
  const size_t wanted = capacityWords > kept ? size_t(capacityWords - kept) * 4 : 0;
  auto* bytes = reinterpret_cast<uint8_t*>(destination);
  const size_t got = readFully(bytes, wanted);
  const bool failed = std::ferror(inputFile) != 0;
  const int savedErrno = errno;
  addInputBytes(int64_t(got));
  size_t valid = (got + 3) & ~size_t(3);
  // Behind the new data everything is zero up to the end of the allocation (which has
  // one word more than reading may fill), so look-aheads past the data are defined.
  std::memset(bytes + got, 0, size_t(capacityWords + BUFFER_GUARD_WORDS - kept) * 4 - got);
  if (failed) {
    errno = savedErrno;
    return -1;
  }
  wordPosition = buffer;
  if (valid != 0) {
    const size_t newWords = valid / 4;
    for (size_t i = 0; i < newWords; ++i) {
      const uint8_t* b = bytes + i * 4;
      destination[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    wordsLeft = kept + int32_t(newWords);
    return 1;
  }
  buffer[kept] = 0;
  buffer[kept + 1] = SEQUENCE_END_WORD;
  inputEnded = true;
  return 0;
}

void refillBuffer() {
  StreamState* stream = currentStream;
  const int result = readInputWords(stream->bufferBase, stream->bufferCapacityWords,
                                    bitReader.wordsLeft, bitReader.wordPosition);
  if (result < 0) {
    const int savedErrno = errno;
    std::fputs("\n", stderr);
    errno = savedErrno;
    std::perror("Unexpected read error.");
    endProcess(1);
  }
  if (result == 0 && bitReader.wordsLeft <= 0) {
    std::fputs("\nImproper or missing sequence end code.\n", stderr);
    printSummary();
    endProcess(0);
  }
  bitReader.currentWord = *bitReader.wordPosition << bitReader.bitOffset;
}
