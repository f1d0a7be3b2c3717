// The AVX2 kernels of the standard's prediction rounding, compiled for AVX2 function by
// function and chosen only on machines that have it. The means are those of the SSE2 set
// (pavgb, and the four-sample mean from two of them less a carry bit), on two 16-wide rows
// per register; the 8-wide areas go two rows to a 128-bit register and are widened four
// rows at a time when a residual is added.
#include "recon/prediction_standard.h"

#if defined(M1V_HAVE_AVX2)
#include <immintrin.h>

namespace m1v {

namespace {

// The attribute lets these functions use AVX2 intrinsics in a file built for a lower baseline, so
// AVX2 code appears only in functions that carry it.
#define M1V_AVX2 __attribute__((target("avx2")))
// Helpers need the same target as their callers, because GCC refuses to inline an always_inline
// function whose target features the caller lacks.
#define M1V_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

// Reads exactly eight bytes and zeroes the upper half, so an area that ends at the last sample of
// a plane is not overrun.
M1V_AVX2_INLINE __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
M1V_AVX2_INLINE __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Sixteen 16-bit values, which is two rows of a block. The load is unaligned, so the residual
// needs no 32-byte alignment.
M1V_AVX2_INLINE __m256i loadWords(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Row p goes to the lower eight bytes and row q to the upper eight. Each load touches eight bytes
// only, and the rows need not be adjacent.
M1V_AVX2_INLINE __m128i loadPair8(const uint8_t* p, const uint8_t* q) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double*>(q)));
}
// Row p becomes the lower 128-bit half and row q the upper; storePair16 relies on this order when
// it splits them again.
M1V_AVX2_INLINE __m256i loadPair16(const uint8_t* p, const uint8_t* q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(q), 1);
}
M1V_AVX2_INLINE void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
M1V_AVX2_INLINE void store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}
M1V_AVX2_INLINE void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Works on bytes without widening. For samples 1, 0, 0, 0: u = 1, v = 0 and their rounded mean is
// 1, but the exact result is (1 + 2) >> 2 = 0; a ^ b and u ^ v both have the low bit set, so 1 is
// subtracted. For 1, 2, 2, 2: u = v = 2, the correction is 0 and the result 2 equals (7 + 2) >> 2.
M1V_AVX2_INLINE __m128i meanOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i u = _mm_avg_epu8(a, b), v = _mm_avg_epu8(c, d);
  const __m128i odd =
      _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(u, v));
  return _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(odd, _mm_set1_epi8(1)));
}
// The same arithmetic on 32 bytes. Every operation is bytewise, so the two rows in the register do
// not mix and no lane permutation is needed.
M1V_AVX2_INLINE __m256i meanOfFour(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i u = _mm256_avg_epu8(a, b), v = _mm256_avg_epu8(c, d);
  const __m256i odd = _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                                       _mm256_xor_si256(u, v));
  return _mm256_sub_epi8(_mm256_avg_epu8(u, v), _mm256_and_si256(odd, _mm256_set1_epi8(1)));
}

// Rows y and y + 1 of an 8-wide area. The branch is fixed at compile time, so neighbours are read
// only where the half-sample rule needs them: a ninth column for HalfRight, a third row for
// HalfDown, both for the diagonal. The caller must leave that much room inside the plane.
template <int Half>
M1V_AVX2_INLINE __m128i predictionPair(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample)
    return loadPair8(row, next);
  else if constexpr (Half == HalfRight)
    return _mm_avg_epu8(loadPair8(row, next), loadPair8(row + 1, next + 1));
  else if constexpr (Half == HalfDown)
    return _mm_avg_epu8(loadPair8(row, next), loadPair8(next, next + stride));
  else
    return meanOfFour(loadPair8(row, next), loadPair8(row + 1, next + 1), loadPair8(next, next + stride),
                      loadPair8(next + 1, next + stride + 1));
}

// The 16-wide counterpart: the half-sample cases read up to 17 columns, and up to one row below
// the pair. Row y is in the lower 128 bits of the result.
template <int Half>
M1V_AVX2_INLINE __m256i predictionPair16(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample)
    return loadPair16(row, next);
  else if constexpr (Half == HalfRight)
    return _mm256_avg_epu8(loadPair16(row, next), loadPair16(row + 1, next + 1));
  else if constexpr (Half == HalfDown)
    return _mm256_avg_epu8(loadPair16(row, next), loadPair16(next, next + stride));
  else
    return meanOfFour(loadPair16(row, next), loadPair16(row + 1, next + 1), loadPair16(next, next + stride),
                      loadPair16(next + 1, next + stride + 1));
}

M1V_AVX2_INLINE void storePair(uint8_t* dst, ptrdiff_t dstStride, __m128i rows) {
  store8(dst, rows);
  store8High(dst + dstStride, rows);
}

// The lower half is the first row, matching loadPair16; swapping the halves would exchange
// neighbouring lines of the picture.
M1V_AVX2_INLINE void storePair16(uint8_t* dst, ptrdiff_t dstStride, __m256i rows) {
  store16(dst, _mm256_castsi256_si128(rows));
  store16(dst + dstStride, _mm256_extracti128_si256(rows, 1));
}

// The widening keeps byte order across the whole register, so row 0 meets residual[0..7] and row 1
// residual[8..15]. The add must saturate: 255 + 32767 would wrap to a negative word and be stored
// as 0, whereas held at 32767 it packs to 255.
M1V_AVX2_INLINE __m256i addResidual(__m128i predictionRows, const int16_t* residual) {
  return _mm256_adds_epi16(_mm256_cvtepu8_epi16(predictionRows), loadWords(residual));
}

// Four 8-wide rows of 16-bit values (rows 0-1, rows 2-3) packed and stored: packuswb works
// within the 128-bit halves, leaving rows 0 and 2 in the lower one and 1 and 3 in the upper.
M1V_AVX2_INLINE void storeFourRows(uint8_t* dst, ptrdiff_t dstStride, __m256i rows01, __m256i rows23) {
  // The pack also clamps: words below 0 become 0 and words above 255 become 255.
  const __m256i packed = _mm256_packus_epi16(rows01, rows23);
  const __m128i rows02 = _mm256_castsi256_si128(packed);
  const __m128i rows13 = _mm256_extracti128_si256(packed, 1);
  store8(dst, rows02);
  store8(dst + dstStride, rows13);
  store8High(dst + 2 * dstStride, rows02);
  store8High(dst + 3 * dstStride, rows13);
}

// Four passes of two rows. The vertical cases load the first row of the next pair again, since
// nothing is carried between passes.
template <int Half>
M1V_AVX2 void predict8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair(dst, dstStride, predictionPair<Half>(src, srcStride));
}

// Eight passes of two rows, each filling one 256-bit register.
template <int Half>
M1V_AVX2 void predict16Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 8
  for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair16(dst, dstStride, predictionPair16<Half>(src, srcStride));
}

// Two passes of four rows. The residual is packed at eight values per row, so a pass consumes 32
// and its second pair of rows starts at residual + 16.
template <int Half>
M1V_AVX2 void predictAdd8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                              const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, src += 4 * srcStride, residual += 32)
    storeFourRows(dst, dstStride, addResidual(predictionPair<Half>(src, srcStride), residual),
                  addResidual(predictionPair<Half>(src + 2 * srcStride, srcStride), residual + 16));
}

// The two inputs have their own strides, so they can be packed 8-wide buffers or areas inside a
// frame.
M1V_AVX2 void average8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                           const uint8_t* b, ptrdiff_t bStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
    storePair(dst, dstStride, _mm_avg_epu8(loadPair8(f, f + fStride), loadPair8(b, b + bStride)));
}

// Rows are paired in the same order for both inputs, so each half of the register averages
// matching lines.
M1V_AVX2 void average16Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                            const uint8_t* b, ptrdiff_t bStride) {
#pragma GCC unroll 8
  for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
    storePair16(dst, dstStride, _mm256_avg_epu8(loadPair16(f, f + fStride), loadPair16(b, b + bStride)));
}

// The mean is rounded to a byte before the residual is added, as the rule requires: f = 10, b = 11
// and a residual of -1 give 11 - 1 = 10.
M1V_AVX2 void averageAdd8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                              const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, f += 4 * fStride, b += 4 * bStride, residual += 32) {
    const __m128i mean01 = _mm_avg_epu8(loadPair8(f, f + fStride), loadPair8(b, b + bStride));
    const __m128i mean23 = _mm_avg_epu8(loadPair8(f + 2 * fStride, f + 3 * fStride),
                                        loadPair8(b + 2 * bStride, b + 3 * bStride));
    storeFourRows(dst, dstStride, addResidual(mean01, residual), addResidual(mean23, residual + 16));
  }
}

// The range test of the SSE2 set, four rows per register; the block is stored either way.
M1V_AVX2 int storeIntra8Avx2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  // The bias is added with wrap-around, so one unsigned comparison tests both ends: -MAX_NEG_CROP
  // becomes 0, one less becomes 65535, and 256 + MAX_NEG_CROP becomes exactly the limit. A
  // saturating add would break this.
  const __m256i bias = _mm256_set1_epi16(MAX_NEG_CROP);
  const __m256i limit = _mm256_set1_epi16(256 + 2 * MAX_NEG_CROP);
  const __m256i rows01 = loadWords(values), rows23 = loadWords(values + 16);
  const __m256i rows45 = loadWords(values + 32), rows67 = loadWords(values + 48);
  // Any value out of range leaves a nonzero word here; the OR merges all 64 tests so that a single
  // branch decides.
  const __m256i excess =
      _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu16(_mm256_add_epi16(rows01, bias), limit),
                                      _mm256_subs_epu16(_mm256_add_epi16(rows23, bias), limit)),
                      _mm256_or_si256(_mm256_subs_epu16(_mm256_add_epi16(rows45, bias), limit),
                                      _mm256_subs_epu16(_mm256_add_epi16(rows67, bias), limit)));
  storeFourRows(dst, dstStride, rows01, rows23);
  storeFourRows(dst + 4 * dstStride, dstStride, rows45, rows67);
  // testz gives 1 when no bit of excess is set, the usual case. Otherwise the scalar scan finds
  // the index; values has not been advanced, so it still points at the start of the block.
  return _mm256_testz_si256(excess, excess) ? -1 : scalar::firstOutOfRange(values);
}

}  // namespace

// The four entries of each group are indexed by HalfSample, so their order must follow that
// enumeration's values.
const PredictionKernels standardAvx2PredictionKernels = {
    {&predict8Avx2<FullSample>, &predict8Avx2<HalfRight>, &predict8Avx2<HalfDown>,
     &predict8Avx2<HalfDiagonal>},
    {&predict16Avx2<FullSample>, &predict16Avx2<HalfRight>, &predict16Avx2<HalfDown>,
     &predict16Avx2<HalfDiagonal>},
    {&predictAdd8Avx2<FullSample>, &predictAdd8Avx2<HalfRight>, &predictAdd8Avx2<HalfDown>,
     &predictAdd8Avx2<HalfDiagonal>},
    &average8Avx2,
    &average16Avx2,
    &averageAdd8Avx2,
    &storeIntra8Avx2,
};

}  // namespace m1v

#endif  // M1V_HAVE_AVX2
