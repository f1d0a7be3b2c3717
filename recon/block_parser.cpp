#include "recon/block_parser.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/bit_reader.h"
#include "recon/idct.h"
#include "stats/statistics.h"
#include "vlc/dct_tables.h"
#include "vlc/macroblock_tables.h"
#include "vlc/scan_tables.h"

namespace m1v {

// 64 escapes of 28 bits and an end_of_block fit in 57 words, so a block is read from
// this many words without any further test of the buffer.
static constexpr int32_t BLOCK_WORDS = 100;

namespace {

// The reader's position held in a 64-bit window for the length of one block, so that
// each code costs one shift to look at and one to consume; written back once.
// Invariant: at least 32 valid bits, most significant first.
struct BlockBits {
  uint64_t window;
  int valid;
  const uint32_t* next;  // the word after the last one in the window

  explicit BlockBits(const BitReader& reader) {
    window = uint64_t(reader.currentWord) << 32;
    valid = 32 - reader.bitOffset;
    next = reader.wordPosition + 1;
    fill();
  }
  void fill() {
    if (valid <= 32) {
      window |= uint64_t(*next++) << (32 - valid);
      valid += 32;
    }
  }
  uint32_t peek32() const { return uint32_t(window >> 32); }
  // The refill after a code is done without a branch: whether a word is due depends on
  // the code lengths and cannot be predicted.
  void skip(int n) {
    window <<= n;
    valid -= n;
    const uint64_t due = valid <= 32 ? ~uint64_t(0) : 0;
    window |= (uint64_t(*next) << ((32 - valid) & 63)) & due;
    next += due & 1;
    valid += int(due & 32);
  }
  void writeBack(BitReader& reader) const {
    const int wordsBack = (valid + 31) / 32;
    uint32_t* position = const_cast<uint32_t*>(next - wordsBack);
    reader.wordsLeft -= int32_t(position - reader.wordPosition);
    reader.wordPosition = position;
    reader.bitOffset = 32 * wordsBack - valid;
    reader.currentWord = *position << reader.bitOffset;
  }
};

enum class CodeKind { COEFFICIENT, END_OF_BLOCK, INVALID };

// The lines the escape checks are reported at: fixed, so that the messages stay the same
// whatever else changes in this file.
constexpr int ESCAPE_LOW_LINE = 69;
constexpr int ESCAPE_HIGH_LINE = 71;
constexpr int ESCAPE_LENGTH_LINE = 74;

// The escape: run, then a level byte (a level of 0 or -128 announces a second byte). A level in
// a form the checks reject ends the run, or, in a resilient decoder, makes the block invalid.
[[gnu::noinline]] CodeKind decodeEscape(Decoder& d, uint32_t w, RunLevel& code) {
  code = decodeRunLevelEntry(RUN_ESCAPE, w);
  if (code.bits == 28) {
    const int level = code.level;
    if (level >= 0) {
      if (!(level >= 128)) {
        failAssertion(d, "level >= 128", ESCAPE_LOW_LINE, "PARSEBLO", DiagnosticCause::EscapeLevel);
        return CodeKind::INVALID;
      }
    } else if (!(level <= -128 && level >= -255)) {
      failAssertion(d, "level <= -128 && level >= -255", ESCAPE_HIGH_LINE, "PARSEBLO", DiagnosticCause::EscapeLevel);
      return CodeKind::INVALID;
    }
  }
  if (!(code.bits <= 32)) {
    failAssertion(d, "flushed <= 32", ESCAPE_LENGTH_LINE, "PARSEBLO", DiagnosticCause::EscapeLevel);
    return CodeKind::INVALID;
  }
  return CodeKind::COEFFICIENT;
}

// Every entry that is not a plain run/level code has run 61 or more.
constexpr CoeffEntry FIRST_SPECIAL_ENTRY = CoeffEntry(61 << 10);

// Reads one run/level code and consumes it (end_of_block and invalid patterns consume nothing).
inline CodeKind readCode(Decoder& d, BlockBits& bits, const std::array<CoeffEntry, 256>& table, int& run,
                         int& level) {
  const uint32_t w = bits.peek32();
  const CoeffEntry entry = lookupCoeffEntry(table, w);
  if (entry >= FIRST_SPECIAL_ENTRY) [[unlikely]] {
    if (entry == RUN_END_OF_BLOCK) return CodeKind::END_OF_BLOCK;
    if (entry != RUN_ESCAPE) return CodeKind::INVALID;
    RunLevel code;
    if (decodeEscape(d, w, code) != CodeKind::COEFFICIENT) return CodeKind::INVALID;
    run = code.run;
    level = code.level;
    bits.skip(code.bits);
    return CodeKind::COEFFICIENT;
  }
  const int n = coeffLengthField(entry) + 1;
  const int negative = -int((w >> (31 - n)) & 1);  // 0 or -1
  run = coeffRun(entry);
  level = (coeffLevel(entry) ^ negative) - negative;
  bits.skip(n + 1);
  return CodeKind::COEFFICIENT;
}

// quantizer_scale x weight in scan order, remade only when the scale or the matrix changes.
const uint16_t* scaledMatrix(const uint8_t* matrix, int32_t scale, int32_t& scaleOfTable, uint16_t* table) {
  if (scaleOfTable != scale) {
    for (int position = 0; position < 64; ++position)
      table[position] = uint16_t(scale * matrix[zigzagScan[position]]);
    scaleOfTable = scale;
  }
  return table;
}

// Dequantization of one level (|level| <= 255, scale x weight <= 31 x 255, so the product
// fits 32 bits). An odd value moves one step toward zero, making every value even.
inline int32_t dequantizeIntra(int level, uint32_t scaledWeight) {
  const int32_t sign = level < 0 ? -1 : 1;
  const int32_t value = (level * int32_t(scaledWeight)) >> 3;
  return value - (value & 1) * sign;
}
inline int32_t dequantizeNonIntra(int level, uint32_t scaledWeight) {
  const int32_t sign = level < 0 ? -1 : 1;
  const int32_t value = ((2 * level + sign) * int32_t(scaledWeight)) >> 4;
  return value - (value & 1) * sign;
}

// The block buffer is 32-byte aligned in the stream record. Eight explicit stores: a loop
// would be turned into a call of memset.
inline void clearBlock(int16_t* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto* rows = reinterpret_cast<__m128i*>(block);
  _mm_store_si128(rows + 0, zero);
  _mm_store_si128(rows + 1, zero);
  _mm_store_si128(rows + 2, zero);
  _mm_store_si128(rows + 3, zero);
  _mm_store_si128(rows + 4, zero);
  _mm_store_si128(rows + 5, zero);
  _mm_store_si128(rows + 6, zero);
  _mm_store_si128(rows + 7, zero);
#else
  std::memset(block, 0, 64 * sizeof(int16_t));
#endif
}

// The coefficients after the first, up to end_of_block (consumed here). false: the block
// holds a pattern that is no code, or a run past the last coefficient.
template <int32_t (*dequantize)(int, uint32_t)>
inline bool readFollowingCoefficients(Decoder& d, BlockBits& bits, const uint16_t* weights, int16_t* block, int position,
                                      int& nonZeroCount, int& nonZeroIndex) {
  int run = 0, level = 0;
  for (;;) {
    const CodeKind kind = readCode(d, bits, dctCoeffNextTable, run, level);
    if (kind == CodeKind::END_OF_BLOCK) break;
    if (kind == CodeKind::INVALID) return false;
    position += run + 1;
    if (position > 63) return false;
    const int32_t value = dequantize(level, weights[position]);
    const int i = zigzagScan[position];
    block[i] = int16_t(value);
    if (value != 0) {
      ++nonZeroCount;
      nonZeroIndex = i;
    }
  }
  bits.skip(2);
  return true;
}

}  // namespace

bool decodeBlockCoefficients(Decoder& d, int blockNumber) {
  StreamState* stream = d.stream;
  BitReader& reader = d.input.reader;
  if (reader.wordsLeft < BLOCK_WORDS) refillBuffer(d.input);
  int16_t* block = stream->block;
  clearBlock(block);
  BlockBits bits(reader);
  int nonZeroCount = 0;
  int nonZeroIndex = 0;
  const int32_t scale = stream->quantizerScale;

  if (stream->mbIntra != 0) {
    const uint32_t w = bits.peek32();
    const VlcEntry dcSize = blockNumber < 4 ? dcSizeLuminanceTable[w >> 25] : dcSizeChrominanceTable[w >> 24];
    if (dcSize.length == 0) {
      bits.writeBack(reader);
      return false;
    }
    const int size = dcSize.value;
    int32_t difference = 0;
    if (size != 0) {
      const uint32_t bitsOfSize = (w << dcSize.length) >> (32 - size);
      difference = (bitsOfSize >> (size - 1)) != 0 ? int32_t(bitsOfSize) : int32_t(bitsOfSize) + 1 - (1 << size);
    }
    bits.skip(dcSize.length + size);
    int16_t& predictor = blockNumber < 4 ? stream->dcPredictorY
                         : blockNumber == 4 ? stream->dcPredictorCb
                                            : stream->dcPredictorCr;
    // Blocks 0, 4 and 5 restart from 1024 unless the previous macroblock was intra.
    const bool restarts = blockNumber == 0 || blockNumber >= 4;
    const int32_t base = restarts && stream->mbAddress - stream->pastIntraAddress > 1 ? 1024 : predictor;
    const int32_t dc = base + 8 * difference;
    predictor = int16_t(dc);
    block[0] = int16_t(dc);
    if (dc != 0) nonZeroCount = 1;
    if (stream->pictureCodingType != D_PICTURE) {
      recordQuantizerScale(d.stats, scale);
      const uint16_t* weights = scaledMatrix(stream->intraQuantMatrix, scale, stream->intraScaleOfTable,
                                             stream->intraScaledMatrix);
      if (!readFollowingCoefficients<dequantizeIntra>(d, bits, weights, block, 0, nonZeroCount, nonZeroIndex)) {
        bits.writeBack(reader);
        return false;
      }
    }
  } else {
    const uint16_t* weights = scaledMatrix(stream->nonIntraQuantMatrix, scale, stream->nonIntraScaleOfTable,
                                           stream->nonIntraScaledMatrix);
    // The first code of a non-intra block: "1s" is run 0, level 1 here, never end_of_block.
    int run = 0, level = 0;
    if (readCode(d, bits, dctCoeffFirstTable, run, level) != CodeKind::COEFFICIENT) {
      bits.writeBack(reader);
      return false;
    }
    const int position = run;
    const int32_t first = dequantizeNonIntra(level, weights[position]);
    const int firstIndex = zigzagScan[position];
    block[firstIndex] = int16_t(first);
    if (first != 0) {
      nonZeroCount = 1;
      nonZeroIndex = firstIndex;
    }
    if (stream->pictureCodingType != D_PICTURE &&
        !readFollowingCoefficients<dequantizeNonIntra>(d, bits, weights, block, position, nonZeroCount, nonZeroIndex)) {
      bits.writeBack(reader);
      return false;
    }
  }
  bits.writeBack(reader);
  if (nonZeroCount == 1)
    singleCoefficientInverseDct(block, nonZeroIndex);
  else
    d.inverseDct(block);
  return true;
}

}  // namespace m1v
