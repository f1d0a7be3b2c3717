// The AVX2 kernel set, compiled for AVX2 function by function and chosen at start-up only
// on machines that have it. The copies move one row per load and store, as in SSE2; the
// table holds its own copies all the same, since taking the SSE2 entries would make its
// initialisation depend on another file's.
//
// Rows of 8 samples go two to a 128-bit register before the mean and the widening, so a
// 256-bit register holds two rows of 16-bit sums; packuswb works within the 128-bit
// halves, which leaves rows 0 and 2 in the lower half and rows 1 and 3 in the upper one.
#include "recon/kernels.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_AVX2)

namespace m1v {

namespace {

using namespace x86;

template <int Half>
M1V_AVX2 void predict8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  if constexpr (Half == FullSample) {
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y, dst += dstStride, src += srcStride) store8(dst, load8(src));
  } else {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
      storePair(dst, dstStride, truncatedPair<Half>(src, srcStride));
  }
}

M1V_AVX2 void average8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                           const uint8_t* b, ptrdiff_t bStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
    storePair(dst, dstStride, meanDown(loadPair8(f, f + fStride), loadPair8(b, b + bStride)));
}

template <int Half>
M1V_AVX2 void predictAddAvx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                             const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, src += 4 * srcStride, residual += 32) {
    const __m256i rows01 = addResidual(truncatedPair<Half>(src, srcStride), residual);
    const __m256i rows23 = addResidual(truncatedPair<Half>(src + 2 * srcStride, srcStride), residual + 16);
    storeFourRows(dst, dstStride, rows01, rows23);
  }
}

M1V_AVX2 void averageAddAvx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                             const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, f += 4 * fStride, b += 4 * bStride, residual += 32) {
    const __m128i mean01 = meanDown(loadPair8(f, f + fStride), loadPair8(b, b + bStride));
    const __m128i mean23 =
        meanDown(loadPair8(f + 2 * fStride, f + 3 * fStride), loadPair8(b + 2 * bStride, b + 3 * bStride));
    storeFourRows(dst, dstStride, addResidual(mean01, residual), addResidual(mean23, residual + 16));
  }
}

// Rows y and y + 1 of a 16-wide prediction, in one register.
template <int Half>
M1V_AVX2_INLINE __m256i predictionPair16(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample)
    return loadPair16(row, next);
  else if constexpr (Half == HalfRight)
    return meanDown(loadPair16(row, next), loadPair16(row + 1, next + 1));
  else if constexpr (Half == HalfDown)
    return meanDown(loadPair16(row, next), loadPair16(next, next + stride));
  else
    return meanDown(loadPair16(row, next), loadPair16(next + 1, next + stride + 1));
}

template <int Half>
M1V_AVX2 void predict16Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  if constexpr (Half == FullSample) {
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) store16(dst, load16(src));
  } else if constexpr (Half == HalfDown) {
    // Pairs would read every row twice; one row per register reads it once.
    __m128i above = load16(src);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) {
      const __m128i below = load16(src + srcStride);
      store16(dst, meanDown(above, below));
      above = below;
    }
  } else {
#pragma GCC unroll 8
    for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
      storePair16(dst, dstStride, predictionPair16<Half>(src, srcStride));
  }
}

M1V_AVX2 void average16Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                            const uint8_t* b, ptrdiff_t bStride) {
#pragma GCC unroll 8
  for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
    storePair16(dst, dstStride, meanDown(loadPair16(f, f + fStride), loadPair16(b, b + bStride)));
}

// The range test of the SSE2 kernel on four rows per register.
M1V_AVX2 int storeIntraAvx2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const __m256i rows01 = loadWords16(values);
  const __m256i rows23 = loadWords16(values + 16);
  const __m256i rows45 = loadWords16(values + 32);
  const __m256i rows67 = loadWords16(values + 48);
  const __m256i excess = _mm256_or_si256(_mm256_or_si256(outOfRange(rows01), outOfRange(rows23)),
                                         _mm256_or_si256(outOfRange(rows45), outOfRange(rows67)));
  if (!_mm256_testz_si256(excess, excess)) return scalar::firstOutOfRange(values);
  storeFourRows(dst, dstStride, rows01, rows23);
  storeFourRows(dst + 4 * dstStride, dstStride, rows45, rows67);
  return -1;
}

}  // namespace

M1V_AVX2 void addResidualAvx2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, residual += 32) {
    const __m256i rows01 = addResidual(loadPair8(dst, dst + dstStride), residual);
    const __m256i rows23 = addResidual(loadPair8(dst + 2 * dstStride, dst + 3 * dstStride), residual + 16);
    storeFourRows(dst, dstStride, rows01, rows23);
  }
}

const ReconstructionKernels reportAvx2Kernels = {
    {&predict8Avx2<FullSample>, &predict8Avx2<HalfRight>, &predict8Avx2<HalfDown>,
     &predict8Avx2<HalfDiagonal>},
    {&predict16Avx2<FullSample>, &predict16Avx2<HalfRight>, &predict16Avx2<HalfDown>,
     &predict16Avx2<HalfDiagonal>},
    {&predictAddAvx2<FullSample>, &predictAddAvx2<HalfRight>, &predictAddAvx2<HalfDown>,
     &predictAddAvx2<HalfDiagonal>},
    &average8Avx2,
    &average16Avx2,
    &averageAddAvx2,
    &storeIntraAvx2,
    &addResidualAvx2,
    &inverseDctAvx2,
};

}  // namespace m1v

#endif  // M1V_HAVE_AVX2
