// The SSE2 kernels of the standard's prediction rounding: pavgb is the rounded mean
// (a + b + 1) >> 1 itself, and the four-sample mean is meanOfFour (recon/x86_simd.h).
#include "recon/idct_standard.h"
#include "recon/kernels.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_SSE2)

namespace m1v {

namespace {

using namespace x86;

template <int Half>
void predict8Sse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair(dst, dstStride, roundedPair<Half>(src, srcStride));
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
    storePairWithResidual(dst, dstStride, roundedPair<Half>(src, srcStride), residual);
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

// The block is stored either way; the rare one with a value out of range (outOfRange) is
// handed to the scalar test, which names the first.
int storeIntra8Sse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  __m128i excess = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, values += 16) {
    const __m128i upper = loadWords(values), lower = loadWords(values + 8);
    excess = _mm_or_si128(excess, _mm_or_si128(outOfRange(upper), outOfRange(lower)));
    storePair(dst, dstStride, _mm_packus_epi16(upper, lower));
  }
  return allZero(excess) ? -1 : scalar::firstOutOfRange(values - 64);
}

}  // namespace

const ReconstructionKernels standardSse2Kernels = {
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
    &addResidualSse2,
    &inverseDctStandardSse2,
};

}  // namespace m1v

#endif  // M1V_HAVE_SSE2
