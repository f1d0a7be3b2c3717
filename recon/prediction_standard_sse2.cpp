// The SSE2 kernels of the standard's prediction rounding.
//
// pavgb is the rounded mean (a + b + 1) >> 1 itself. The four-sample mean comes from two of
// them without widening: with u = pavgb(a, b) and v = pavgb(c, d), pavgb(u, v) is one too
// large exactly when a + b or c + d is odd and u + v is odd, so the low bit of
// ((a ^ b) | (c ^ d)) & (u ^ v) is subtracted. The residual is added in 16-bit lanes with
// signed saturation, which keeps the sign of every true sum, so packuswb gives 0..255 exactly.
#include "recon/prediction_standard.h"

#if defined(M1V_HAVE_SSE2)
#include <emmintrin.h>

namespace m1v {

namespace {

#define M1V_INLINE inline __attribute__((always_inline))

M1V_INLINE __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
M1V_INLINE __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
M1V_INLINE __m128i loadWords(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
M1V_INLINE void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// movhps: GCC writes movhpd as a plain double store, which claims an alignment rows lack.
M1V_INLINE void store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}
M1V_INLINE void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Row p in the lower eight bytes, row q in the upper eight.
M1V_INLINE __m128i loadPair8(const uint8_t* p, const uint8_t* q) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double*>(q)));
}

M1V_INLINE __m128i meanOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i u = _mm_avg_epu8(a, b), v = _mm_avg_epu8(c, d);
  const __m128i odd =
      _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(u, v));
  return _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

// The prediction of rows y and y + 1 of an 8-wide area, in one register.
template <int Half>
M1V_INLINE __m128i predictionPair(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample) {
    return loadPair8(row, next);
  } else if constexpr (Half == HalfRight) {
    return _mm_avg_epu8(loadPair8(row, next), loadPair8(row + 1, next + 1));
  } else if constexpr (Half == HalfDown) {
    return _mm_avg_epu8(loadPair8(row, next), loadPair8(next, next + stride));
  } else {
    return meanOfFour(loadPair8(row, next), loadPair8(row + 1, next + 1), loadPair8(next, next + stride),
                      loadPair8(next + 1, next + stride + 1));
  }
}

M1V_INLINE void storePair(uint8_t* dst, ptrdiff_t dstStride, __m128i rows) {
  store8(dst, rows);
  store8High(dst + dstStride, rows);
}

M1V_INLINE void storePairWithResidual(uint8_t* dst, ptrdiff_t dstStride, __m128i rows,
                                      const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper = _mm_adds_epi16(_mm_unpacklo_epi8(rows, zero), loadWords(residual));
  const __m128i lower = _mm_adds_epi16(_mm_unpackhi_epi8(rows, zero), loadWords(residual + 8));
  storePair(dst, dstStride, _mm_packus_epi16(upper, lower));
}

template <int Half>
void predict8Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair(dst, dstStride, predictionPair<Half>(src, srcStride));
}

// One 16-wide row per register; the vertical means keep the row below (and its right
// neighbour) for the next row, so each source row is read once.
template <int Half>
void predict16Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  __m128i above = load16(src), aboveRight = _mm_setzero_si128();
  if constexpr (Half == HalfDiagonal) aboveRight = load16(src + 1);
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) {
    if constexpr (Half == FullSample) {
      store16(dst, load16(src));
    } else if constexpr (Half == HalfRight) {
      store16(dst, _mm_avg_epu8(load16(src), load16(src + 1)));
    } else if constexpr (Half == HalfDown) {
      const __m128i below = load16(src + srcStride);
      store16(dst, _mm_avg_epu8(above, below));
      above = below;
    } else {
      const __m128i below = load16(src + srcStride), belowRight = load16(src + srcStride + 1);
      store16(dst, meanOfFour(above, aboveRight, below, belowRight));
      above = below;
      aboveRight = belowRight;
    }
  }
}

template <int Half>
void predictAdd8Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                     const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride, residual += 16)
    storePairWithResidual(dst, dstStride, predictionPair<Half>(src, srcStride), residual);
}

void average8Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                  ptrdiff_t bStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
    storePair(dst, dstStride, _mm_avg_epu8(loadPair8(f, f + fStride), loadPair8(b, b + bStride)));
}

void average16Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                   ptrdiff_t bStride) {
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y, dst += dstStride, f += fStride, b += bStride)
    store16(dst, _mm_avg_epu8(load16(f), load16(b)));
}

void averageAdd8Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                     ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride, residual += 16)
    storePairWithResidual(dst, dstStride, _mm_avg_epu8(loadPair8(f, f + fStride), loadPair8(b, b + bStride)),
                          residual);
}

// In range when value + MAX_NEG_CROP, read as unsigned, is at most 256 + 2 * MAX_NEG_CROP:
// the saturating subtract leaves zero exactly then. The block is stored either way; the
// rare one with a value out of range is handed to the scalar test, which names the first.
int storeIntra8Sse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const __m128i bias = _mm_set1_epi16(MAX_NEG_CROP);
  const __m128i limit = _mm_set1_epi16(256 + 2 * MAX_NEG_CROP);
  __m128i excess = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, values += 16) {
    const __m128i upper = loadWords(values), lower = loadWords(values + 8);
    excess = _mm_or_si128(excess, _mm_subs_epu16(_mm_add_epi16(upper, bias), limit));
    excess = _mm_or_si128(excess, _mm_subs_epu16(_mm_add_epi16(lower, bias), limit));
    storePair(dst, dstStride, _mm_packus_epi16(upper, lower));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(excess, _mm_setzero_si128())) != 0xFFFF)
    return scalar::firstOutOfRange(values - 64);
  return -1;
}

}  // namespace

const PredictionKernels standardSse2PredictionKernels = {
    {&predict8Sse2<FullSample>, &predict8Sse2<HalfRight>, &predict8Sse2<HalfDown>,
     &predict8Sse2<HalfDiagonal>},
    {&predict16Sse2<FullSample>, &predict16Sse2<HalfRight>, &predict16Sse2<HalfDown>,
     &predict16Sse2<HalfDiagonal>},
    {&predictAdd8Sse2<FullSample>, &predictAdd8Sse2<HalfRight>, &predictAdd8Sse2<HalfDown>,
     &predictAdd8Sse2<HalfDiagonal>},
    &average8Sse2,
    &average16Sse2,
    &averageAdd8Sse2,
    &storeIntra8Sse2,
};

}  // namespace m1v

#endif  // M1V_HAVE_SSE2
