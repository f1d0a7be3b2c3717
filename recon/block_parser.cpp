#include "recon/block_parser.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "include/m1v/standard.h"
#include "input/bit_reader.h"
#include "input/input_buffer.h"
#include "recon/block_codes.h"
#include "recon/dequantize_standard.h"
#include "recon/idct.h"
#include "recon/kernels.h"
#include "recon/reconstruct.h"
#include "stats/statistics.h"
#include "vlc/dct_tables.h"
#include "vlc/macroblock_tables.h"

namespace m1v {

// 64 escapes of 28 bits and an end_of_block fit in 57 words, so a block is read from
// BLOCK_REFILL_WORDS words without any further test of the buffer (the window reads two words
// ahead).

namespace {

// A weight below this can turn a level of +-1 into 0 under either rule; with none below it every
// coefficient read is non-zero, and the non-zero coefficients of a block are counted by its codes.
constexpr uint32_t WEIGHT_WITHOUT_ZEROS = 16;

// quantizer_scale x weight in scan order, remade only when the scale or the matrix changes;
// mayVanish tells whether a weight from position `from` on is below WEIGHT_WITHOUT_ZEROS.
const uint16_t* scaledMatrix(const uint8_t* matrix, int32_t scale, int32_t& scaleOfTable, uint16_t* table,
                             bool& mayVanish, int from) {
  if (scaleOfTable != scale) {
    bool small = false;
    for (int position = 0; position < 64; ++position) {
      table[position] = uint16_t(scale * matrix[zigzagScan[position]]);
      if (position >= from && table[position] < WEIGHT_WITHOUT_ZEROS) small = true;
    }
    mayVanish = small;
    scaleOfTable = scale;
  }
  return table;
}

// The value of a coefficient from its doubled level (2 x level in intra blocks, 2 x level + its
// sign in the others) and its weight (quantizer_scale x matrix entry <= 31 x 255; |doubled| <= 511,
// so the product fits 32 bits). The report's rule: product / 16 rounded down, an odd value moved one
// step toward zero (every value even). The standard's: rounded toward zero, its mismatch control
// and limit (recon/dequantize_standard.h).
template <bool STANDARD>
inline int32_t dequantize(int32_t doubled, uint32_t weight) {
  const int32_t product = doubled * int32_t(weight);
  if constexpr (STANDARD) {
    return standard::oddAndLimited(product / 16);
  } else {
    // A negative value (a negative level) is odd exactly when value + 1 is even: (value + 1) & ~1.
    const int32_t value = product >> 4;
    return (value - (value >> 31)) & ~int32_t(1);
  }
}

inline int32_t doubledLevel(bool intra, int level) {
  return intra ? 2 * level : 2 * level + (level < 0 ? -1 : 1);
}

// The block buffers are 32-byte aligned in the stream record. Eight explicit stores: a loop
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

// The non-zero coefficients of a block, for the report's single-coefficient shortcut: how many,
// and the natural index of the last one. COUNT_VALUES: each value is tested (weights that may give
// zero); otherwise every code read counts (the sum of the entries' flags holds the count of codes
// below PAIR_SPECIAL), and the last one is at the last position read.
template <bool COUNT_VALUES>
struct NonZero {
  uint32_t count = 0;
  int index = 0;
  void add(int32_t value, int naturalIndex) {
    if (COUNT_VALUES && value != 0) {
      ++count;
      index = naturalIndex;
    }
  }
  void addFlags(uint32_t flags) {
    if constexpr (!COUNT_VALUES) count += flags;
  }
  uint32_t codes() const { return COUNT_VALUES ? count : count & (PAIR_SPECIAL - 1); }
};

// One coefficient at its scan position.
template <bool STANDARD, class Counter>
[[gnu::always_inline]] inline void place(int16_t* block, const uint16_t* weights, size_t position,
                                         int32_t doubled, Counter& nonZero) {
  const int32_t value = dequantize<STANDARD>(doubled, weights[position]);
  const int i = zigzagScan[position];
  block[i] = int16_t(value);
  nonZero.add(value, i);
}

enum class Step { More, End, Fail };

// The length of the plain code at the top of w: for the rare entry whose codes run past the block.
[[gnu::noinline]] int codeLength(uint32_t w) { return decodeRunLevelNext(w).bits; }

// An escape at the top of w; kind INVALID when a check rejects it. The 20-bit form (a level byte
// neither 0 nor 128) holds a level of -127..127 other than 0 and needs no check. The 28-bit form's
// check may tell the client or end the run: the reader is put back at the block's start (`start`)
// first, where reading one block at a time left it.
struct EscapeCode {
  CodeKind kind;
  RunLevel code;
};
[[gnu::noinline]] EscapeCode readLongEscape(DecoderContext& d, uint32_t w, const BlockBits& start) {
  start.writeBack(d.input.reader);
  EscapeCode escape{};
  escape.kind = decodeEscape(d, w, escape.code);
  return escape;
}
[[gnu::always_inline]] inline EscapeCode readEscape(DecoderContext& d, uint32_t w, const BlockBits& start) {
  const uint32_t levelByte = (w >> 12) & 255;
  if ((levelByte & 127) == 0) [[unlikely]]
    return readLongEscape(d, w, start);
  return EscapeCode{CodeKind::COEFFICIENT,
                    RunLevel{int((w >> 20) & 63), int(int8_t(uint8_t(levelByte))), 20}};
}

// One entry of coeffPairTable: at least PAIR_BITS valid bits in the window. A look that begins with
// a code longer than PAIR_BITS, an escape or no code is read one code at a time after a refill, and
// refilled again after it, as the look after it may be taken without one. The slow paths take no
// reference to the window, so that it stays in registers. An escape's check may tell the client or
// end the run: the reader is put back at the block's start (`start`) first, where reading one block
// at a time left it.
template <bool STANDARD, bool INTRA, bool COUNT_VALUES>
[[gnu::always_inline]] inline Step readPair(DecoderContext& d, BlockBits& bits, const BlockBits& start,
                                            const uint16_t* weights, int16_t* block, size_t& position,
                                            NonZero<COUNT_VALUES>& nonZero) {
  const CoeffPair& pair = coeffPairTable[bits.window >> (64 - PAIR_BITS)];
  const uint32_t flags = pair.flags;
  if ((flags & PAIR_SPECIAL) != 0) [[unlikely]] {
    if ((flags & PAIR_END) != 0) {
      bits.skip(2);
      return Step::End;
    }
    bits.refill();
    const uint32_t w = bits.peek32();
    int run = 0, level = 0;
    if ((w >> 26) != 0) {  // 0000 01: escape
      const EscapeCode escape = readEscape(d, w, start);
      if (escape.kind != CodeKind::COEFFICIENT) return Step::Fail;
      run = escape.code.run;
      level = escape.code.level;
      bits.skip(escape.code.bits);
    } else {  // 0000 00: a code longer than the look, or none
      const CoeffEntry entry = dctCoeffLongTable[(w >> 16) & 1023];
      if (entry >= FIRST_SPECIAL_ENTRY) return Step::Fail;
      const int n = coeffLengthField(entry) + 1;
      const int negative = -int((w >> (31 - n)) & 1);
      run = coeffRun(entry);
      level = (coeffLevel(entry) ^ negative) - negative;
      bits.skip(n + 1);
    }
    bits.refill();
    position += size_t(run + 1);
    if (position > 63) return Step::Fail;
    place<STANDARD>(block, weights, position, doubledLevel(INTRA, level), nonZero);
    nonZero.addFlags(1);
    return Step::More;
  }
  const size_t first = position + pair.advance1;
  const size_t second = first + pair.advance2;
  if (second > 63) [[unlikely]] {
    // Read one at a time, the reader stops after the code whose run ends the block.
    if (first > 63) {
      bits.skip(codeLength(uint32_t(bits.window >> 32)));
      return Step::Fail;
    }
    place<STANDARD>(block, weights, first, INTRA ? pair.intra1 : pair.nonIntra1, nonZero);
    bits.skip(pair.length);
    return Step::Fail;
  }
  bits.skip(pair.length);
  // A single code is stored twice at the same place, which spares a branch on the count.
  place<STANDARD>(block, weights, first, INTRA ? pair.intra1 : pair.nonIntra1, nonZero);
  if (!COUNT_VALUES || pair.advance2 != 0)
    place<STANDARD>(block, weights, second, INTRA ? pair.intra2 : pair.nonIntra2, nonZero);
  nonZero.addFlags(flags);
  position = second;
  return (flags & PAIR_END) != 0 ? Step::End : Step::More;
}

// The coefficients after the first, up to end_of_block (consumed here), mostly two codes per
// table read. false: the block holds a pattern that is no code, or a run past the last
// coefficient. A refill leaves at least 32 valid bits and a plain entry takes at most PAIR_BITS,
// so two entries are read per refill.
template <bool STANDARD, bool INTRA, bool COUNT_VALUES>
[[gnu::always_inline]] inline bool readFollowingCoefficients(DecoderContext& d, BlockBits& bits,
                                                             const BlockBits& start, const uint16_t* weights,
                                                             int16_t* block, size_t& position,
                                                             NonZero<COUNT_VALUES>& nonZero) {
  static_assert(2 * PAIR_BITS <= 32);
  for (;;) {
    bits.refill();
    Step step = readPair<STANDARD, INTRA>(d, bits, start, weights, block, position, nonZero);
    if (step != Step::More) return step == Step::End;
    step = readPair<STANDARD, INTRA>(d, bits, start, weights, block, position, nonZero);
    if (step != Step::More) return step == Step::End;
  }
}

// The intra or the non-intra block after its first coefficient (and its D-picture form, with
// nothing after it), with the counting its weights need, and its transform.
template <bool STANDARD, bool INTRA>
[[gnu::always_inline]] inline bool finishBlock(DecoderContext& d, BlockBits& bits, const BlockBits& start,
                                               const uint16_t* weights, bool mayVanish, int16_t* block,
                                               size_t position, uint32_t firstNonZero, int firstIndex) {
  const bool dOnly = d.stream->picture.pictureCodingType == D_PICTURE;
  bool ok = true;
  uint32_t count = firstNonZero;
  int index = firstIndex;
  if (STANDARD || !mayVanish) {
    NonZero<false> nonZero;
    if (!dOnly)
      ok = readFollowingCoefficients<STANDARD, INTRA, false>(d, bits, start, weights, block, position,
                                                             nonZero);
    count += nonZero.codes();
    // A failed block may stop past position 63; its index is not used.
    if (ok && nonZero.codes() != 0) index = zigzagScan[position];
  } else {
    NonZero<true> nonZero;
    if (!dOnly)
      ok =
          readFollowingCoefficients<STANDARD, INTRA, true>(d, bits, start, weights, block, position, nonZero);
    count += nonZero.codes();
    if (nonZero.codes() != 0) index = nonZero.index;
  }
  if (!ok) return false;
  if (!STANDARD && count == 1)
    singleCoefficientInverseDct(block, index);
  else
    d.kernels->inverseDct(block);
  return true;
}

// The block in either reconstruction: the same codes and DC prediction; the report's or the
// standard's dequantization; the report's transform with its single-coefficient shortcut, or
// the standard's transform (d.kernels->inverseDct) for every block. Read from `bits`, which the caller
// writes back to the reader (the refill rule of the block's start already applied).
template <bool STANDARD>
[[gnu::always_inline]] inline bool decodeBlockWith(DecoderContext& d, BlockBits& bits, int blockNumber,
                                                   int16_t* block) {
  StreamState* stream = d.stream;
  bits.refill();
  const BlockBits start = bits;
  clearBlock(block);
  const int32_t scale = stream->slice.quantizerScale;

  if (stream->mbIntra != 0) {
    const uint32_t w = bits.peek32();
    const VlcEntry dcSize = blockNumber < 4 ? dcSizeLuminanceTable[w >> 25] : dcSizeChrominanceTable[w >> 24];
    if (dcSize.length == 0) return false;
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
    if (stream->picture.pictureCodingType != D_PICTURE) recordQuantizerScale(d.stats, scale);
    const uint16_t* weights = scaledMatrix(stream->intraQuantMatrix, scale, stream->intraScaleOfTable,
                                           stream->intraScaledMatrix, stream->intraMayVanish, 1);
    return finishBlock<STANDARD, true>(d, bits, start, weights, stream->intraMayVanish, block, 0,
                                       dc != 0 ? 1 : 0, 0);
  }
  const uint16_t* weights = scaledMatrix(stream->nonIntraQuantMatrix, scale, stream->nonIntraScaleOfTable,
                                         stream->nonIntraScaledMatrix, stream->nonIntraMayVanish, 0);
  // The first code of a non-intra block: "1s" is run 0, level 1 here, never end_of_block.
  const uint32_t w = bits.peek32();
  const CoeffEntry entry = lookupCoeffEntry(dctCoeffFirstTable, w);
  int run = 0, level = 0;
  if (entry >= FIRST_SPECIAL_ENTRY) [[unlikely]] {
    if (entry != RUN_ESCAPE) return false;
    const EscapeCode escape = readEscape(d, w, start);
    if (escape.kind != CodeKind::COEFFICIENT) return false;
    run = escape.code.run;
    level = escape.code.level;
    bits.skip(escape.code.bits);
  } else {
    const int n = coeffLengthField(entry) + 1;
    const int negative = -int((w >> (31 - n)) & 1);
    run = coeffRun(entry);
    level = (coeffLevel(entry) ^ negative) - negative;
    bits.skip(n + 1);
  }
  const size_t position = size_t(run);
  const int32_t first = dequantize<STANDARD>(doubledLevel(false, level), weights[position]);
  const int firstIndex = zigzagScan[position];
  block[firstIndex] = int16_t(first);
  return finishBlock<STANDARD, false>(d, bits, start, weights, stream->nonIntraMayVanish, block, position,
                                      first != 0 ? 1 : 0, firstIndex);
}

// The refill rule of a block's start, from the window's place: the buffer is refilled with the
// reader there, as when blocks were read one by one; and the start noted for a parallel decoder.
inline void startBlock(DecoderContext& d, BlockBits& bits) {
  BitReader& reader = d.input.reader;
  const int wordsBack = (bits.valid + 31) / 32;
  const int32_t wordsLeft = reader.wordsLeft - int32_t((bits.next - wordsBack) - reader.wordPosition);
  if (wordsLeft < BLOCK_REFILL_WORDS) [[unlikely]] {
    bits.writeBack(reader);
    refillBuffer(d.input);
    bits = BlockBits(reader);
  }
  if (d.blockStarts != nullptr)
    markWord(*d.blockStarts,
             (d.input.bitCountBase + int64_t(bits.next - d.input.bufferFront) * 32 - bits.valid) >> 5);
}

}  // namespace

template <bool STANDARD>
bool decodeBlockCoefficients(DecoderContext& d, int blockNumber, int16_t* block) {
  BitReader& reader = d.input.reader;
  if (reader.wordsLeft < BLOCK_REFILL_WORDS) refillBuffer(d.input);
  BlockBits bits(reader);
  const bool ok = decodeBlockWith<STANDARD>(d, bits, blockNumber, block);
  bits.writeBack(reader);
  return ok;
}

template bool decodeBlockCoefficients<false>(DecoderContext& d, int blockNumber, int16_t* block);
template bool decodeBlockCoefficients<true>(DecoderContext& d, int blockNumber, int16_t* block);

template <bool STANDARD>
bool decodeBlockCoefficients(DecoderContext& d, int blockNumber) {
  return decodeBlockCoefficients<STANDARD>(d, blockNumber, d.stream->block);
}

template bool decodeBlockCoefficients<false>(DecoderContext& d, int blockNumber);
template bool decodeBlockCoefficients<true>(DecoderContext& d, int blockNumber);

bool decodeBlockCoefficients(DecoderContext& d, int blockNumber) {
  return d.reconstruction == Reconstruction::Standard ? decodeBlockCoefficients<true>(d, blockNumber)
                                                      : decodeBlockCoefficients<false>(d, blockNumber);
}

template <bool STANDARD>
bool decodeIntraBlocks(DecoderContext& d, const MacroblockPlace& place, DiagnosticCause& cause) {
  StreamState* stream = d.stream;
  BitReader& reader = d.input.reader;
  if (reader.wordsLeft < BLOCK_REFILL_WORDS) refillBuffer(d.input);
  BlockBits bits(reader);
  for (int i = 0; i < 6; ++i) {
    if (i != 0)
      startBlock(d, bits);
    else if (d.blockStarts != nullptr)
      markWord(*d.blockStarts, readBitCount(d.input) >> 5);
    if (!decodeBlockWith<STANDARD>(d, bits, i, stream->block)) {
      bits.writeBack(reader);
      cause = DiagnosticCause::InvalidBlockCode;
      return false;
    }
    const int bad = storeIntraSamples(d, place, i, stream->block);
    if (bad >= 0) [[unlikely]] {
      // Told to the client, or the end of the run: with the reader after the block.
      bits.writeBack(reader);
      if (!intraOutOfRange<STANDARD>(d, i, stream->block, bad)) {
        cause = DiagnosticCause::IntraOutOfRange;
        return false;
      }
    }
  }
  bits.writeBack(reader);
  return true;
}

template bool decodeIntraBlocks<false>(DecoderContext& d, const MacroblockPlace& place,
                                       DiagnosticCause& cause);
template bool decodeIntraBlocks<true>(DecoderContext& d, const MacroblockPlace& place,
                                      DiagnosticCause& cause);

template <bool STANDARD>
bool decodeCodedBlocks(DecoderContext& d, int& block) {
  StreamState* stream = d.stream;
  BitReader& reader = d.input.reader;
  unsigned rest = unsigned(stream->codedBlockPattern) & 63;
  if (rest == 0) return true;
  block = std::countl_zero(rest) - 26;  // the first coded block: bit 5 is block 0
  if (reader.wordsLeft < BLOCK_REFILL_WORDS) refillBuffer(d.input);
  BlockBits bits(reader);
  if (d.blockStarts != nullptr) markWord(*d.blockStarts, readBitCount(d.input) >> 5);
  for (;;) {
    const int i = block;
    if (!decodeBlockWith<STANDARD>(d, bits, i, stream->blocks[i])) {
      bits.writeBack(reader);
      return false;
    }
    rest ^= 32u >> i;
    if (rest == 0) break;
    block = std::countl_zero(rest) - 26;
    startBlock(d, bits);
  }
  bits.writeBack(reader);
  return true;
}

template bool decodeCodedBlocks<false>(DecoderContext& d, int& block);
template bool decodeCodedBlocks<true>(DecoderContext& d, int& block);

}  // namespace m1v
