#include "recon/block_parser.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input/bit_reader.h"
#include "input/input_buffer.h"
#include "recon/block_codes.h"
#include "recon/dequantize_standard.h"
#include "recon/idct.h"
#include "stats/statistics.h"
#include "vlc/dct_tables.h"
#include "vlc/macroblock_tables.h"
#include "vlc/scan_tables.h"

namespace m1v {

// 64 escapes of 28 bits and an end_of_block fit in 57 words, so a block is read from
// BLOCK_REFILL_WORDS words without any further test of the buffer.

namespace {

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
// The standard's, with its mismatch control (recon/dequantize_standard.h).
inline int32_t standardIntra(int level, uint32_t scaledWeight) {
  return standard::dequantizeIntraAc(level, int32_t(scaledWeight));
}
inline int32_t standardNonIntra(int level, uint32_t scaledWeight) {
  return standard::dequantizeNonIntra(level, int32_t(scaledWeight));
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
inline bool readFollowingCoefficients(Decoder& d, BlockBits& bits, const uint16_t* weights, int16_t* block,
                                      int position, int& nonZeroCount, int& nonZeroIndex) {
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

// The block in either reconstruction: the same codes and DC prediction; the report's or the
// standard's dequantization; the report's transform with its single-coefficient shortcut, or
// the standard's transform (d.inverseDct) for every block.
template <bool STANDARD>
bool decodeBlockCoefficients(Decoder& d, int blockNumber) {
  StreamState* stream = d.stream;
  BitReader& reader = d.input.reader;
  if (reader.wordsLeft < BLOCK_REFILL_WORDS) refillBuffer(d.input);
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
      difference =
          (bitsOfSize >> (size - 1)) != 0 ? int32_t(bitsOfSize) : int32_t(bitsOfSize) + 1 - (1 << size);
    }
    bits.skip(dcSize.length + size);
    int16_t& predictor = blockNumber < 4    ? stream->dcPredictorY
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
      const uint16_t* weights =
          scaledMatrix(stream->intraQuantMatrix, scale, stream->intraScaleOfTable, stream->intraScaledMatrix);
      if (!readFollowingCoefficients < STANDARD
              ? standardIntra
              : dequantizeIntra > (d, bits, weights, block, 0, nonZeroCount, nonZeroIndex)) {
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
    const int32_t first = (STANDARD ? standardNonIntra : dequantizeNonIntra)(level, weights[position]);
    const int firstIndex = zigzagScan[position];
    block[firstIndex] = int16_t(first);
    if (first != 0) {
      nonZeroCount = 1;
      nonZeroIndex = firstIndex;
    }
    if (stream->pictureCodingType != D_PICTURE && !readFollowingCoefficients < STANDARD
            ? standardNonIntra
            : dequantizeNonIntra > (d, bits, weights, block, position, nonZeroCount, nonZeroIndex)) {
      bits.writeBack(reader);
      return false;
    }
  }
  bits.writeBack(reader);
  if (!STANDARD && nonZeroCount == 1)
    singleCoefficientInverseDct(block, nonZeroIndex);
  else
    d.inverseDct(block);
  return true;
}

template bool decodeBlockCoefficients<false>(Decoder& d, int blockNumber);
template bool decodeBlockCoefficients<true>(Decoder& d, int blockNumber);

bool decodeBlockCoefficients(Decoder& d, int blockNumber) {
  return d.reconstruction == Reconstruction::Standard ? decodeBlockCoefficients<true>(d, blockNumber)
                                                      : decodeBlockCoefficients<false>(d, blockNumber);
}

}  // namespace m1v
