#include "recon/block_parser.h"

#include <cstring>

#include "input/bit_reader.h"
#include "program/process_end.h"
#include "recon/idct.h"
#include "stats/statistics.h"
#include "syntax/scan_tables.h"
#include "vlc/dct_tables.h"
#include "vlc/macroblock_tables.h"

// 64 escapes of 28 bits and an end_of_block fit in 57 words, so a block is read from
// this many words without any further test of the buffer.
static constexpr int32_t BLOCK_WORDS = 100;

namespace {

// The reader's fields in locals for the length of one block, written back once.
struct LocalReader {
  uint32_t currentWord;
  int32_t bitOffset;
  uint32_t* position;

  uint32_t peek32() const {
    const uint64_t window = (uint64_t(currentWord) << 32) | (uint64_t(position[1]) << bitOffset);
    return uint32_t(window >> 32);
  }
  void skip(int n) {
    bitOffset += n;
    if (bitOffset >= 32) {
      bitOffset -= 32;
      ++position;
      currentWord = *position << bitOffset;
    } else {
      currentWord <<= n;
    }
  }
};

void writeBack(const LocalReader& local) {
  bitReader.wordsLeft -= int32_t(local.position - bitReader.wordPosition);
  bitReader.wordPosition = local.position;
  bitReader.currentWord = local.currentWord;
  bitReader.bitOffset = local.bitOffset;
}

// Reads one run/level code, testing the escape rules; false for a pattern that is no code.
inline bool readCoefficientCode(LocalReader& reader, const std::array<CoeffEntry, 256>& table,
                                RunLevel& code) {
  const uint32_t w = reader.peek32();
  const CoeffEntry entry = lookupCoeffEntry(table, w);
  if (entry == RUN_INVALID) return false;
  code = decodeRunLevelEntry(entry, w);
  if (isEndOfBlock(code)) return true;
  if (code.bits == 28) {
    const int level = code.level;
    if (level >= 0) {
      if (!(level >= 128)) failAssertion("level >= 128", __LINE__, "PARSEBLO");
    } else if (!(level <= -128 && level >= -255)) {
      failAssertion("level <= -128 && level >= -255", __LINE__, "PARSEBLO");
    }
  }
  const int flushed = code.bits;
  reader.skip(flushed);
  if (!(flushed <= 32)) failAssertion("flushed <= 32", __LINE__, "PARSEBLO");
  return true;
}

// An odd value moves one step toward zero, so every dequantized value is even.
inline int32_t adjustOdd(int32_t value, int level) {
  if ((value & 1) != 0) value += level > 0 ? -1 : 1;
  return value;
}

}  // namespace

bool decodeBlockCoefficients(StreamState* stream, int blockNumber) {
  if (bitReader.wordsLeft < BLOCK_WORDS) refillBuffer();
  int16_t* block = stream->block;
  std::memset(block, 0, 64 * sizeof(int16_t));
  LocalReader reader{bitReader.currentWord, bitReader.bitOffset, bitReader.wordPosition};
  int nonZeroCount = 0;
  int nonZeroIndex = 0;
  const int32_t q = stream->quantizerScale;
  bool abandoned = false;

  if (stream->mbIntra != 0) {
    const uint32_t w = reader.peek32();
    const VlcEntry dcSize = blockNumber < 4 ? dcSizeLuminanceTable[w >> 25] : dcSizeChrominanceTable[w >> 24];
    if (dcSize.length == 0) {
      writeBack(reader);
      return false;
    }
    const int size = dcSize.value;
    int32_t difference = 0;
    if (size != 0) {
      const uint32_t d = (w << dcSize.length) >> (32 - size);
      difference = (d >> (size - 1)) != 0 ? int32_t(d) : int32_t(d) + 1 - (1 << size);
    }
    reader.skip(dcSize.length + size);
    int16_t& predictor = blockNumber < 4 ? stream->dcPredictorY
                         : blockNumber == 4 ? stream->dcPredictorCb
                                            : stream->dcPredictorCr;
    const bool restarts = blockNumber == 0 || blockNumber >= 4;
    const int32_t base = restarts && stream->mbAddress - stream->pastIntraAddress > 1 ? 1024 : predictor;
    const int32_t dc = base + 8 * difference;
    predictor = int16_t(dc);
    block[0] = int16_t(dc);
    if (dc != 0) {
      nonZeroCount = 1;
      nonZeroIndex = 0;
    }
    if (stream->pictureCodingType != 4) {
      recordVectorStatistic(q, RECORD_QUANTIZER);
      const uint8_t* matrix = stream->intraQuantMatrix;
      int position = 0;
      for (;;) {
        RunLevel code;
        if (!readCoefficientCode(reader, dctCoeffNextTable, code)) {
          abandoned = true;
          break;
        }
        if (isEndOfBlock(code)) break;
        position += code.run + 1;
        if (position > 63) {
          abandoned = true;
          break;
        }
        const int i = zigzagScan[position];
        const int32_t value = adjustOdd((code.level * q * matrix[i]) >> 3, code.level);
        block[i] = int16_t(value);
        if (value != 0) {
          ++nonZeroCount;
          nonZeroIndex = i;
        }
      }
      if (!abandoned) reader.skip(2);
    }
  } else {
    const uint8_t* matrix = stream->nonIntraQuantMatrix;
    RunLevel code;
    int position = 0;
    if (!readCoefficientCode(reader, dctCoeffFirstTable, code)) {
      abandoned = true;
    } else {
      position = code.run;
      const int i = zigzagScan[position];
      const int32_t sign = code.level > 0 ? 1 : -1;
      const int32_t value = adjustOdd(((2 * code.level + sign) * q * matrix[i]) >> 4, code.level);
      block[i] = int16_t(value);
      if (value != 0) {
        nonZeroCount = 1;
        nonZeroIndex = i;
      }
    }
    if (!abandoned && stream->pictureCodingType != 4) {
      for (;;) {
        if (!readCoefficientCode(reader, dctCoeffNextTable, code)) {
          abandoned = true;
          break;
        }
        if (isEndOfBlock(code)) break;
        position += code.run + 1;
        if (position > 63) {
          abandoned = true;
          break;
        }
        const int i = zigzagScan[position];
        const int32_t sign = code.level > 0 ? 1 : -1;
        const int32_t value = adjustOdd(((2 * code.level + sign) * q * matrix[i]) >> 4, code.level);
        block[i] = int16_t(value);
        if (value != 0) {
          ++nonZeroCount;
          nonZeroIndex = i;
        }
      }
      if (!abandoned) reader.skip(2);
    }
  }
  writeBack(reader);
  if (abandoned) return false;
  if (nonZeroCount == 1)
    singleCoefficientInverseDct(block, nonZeroIndex);
  else
    inverseDct(block);
  return true;
}
