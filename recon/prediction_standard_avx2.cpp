// The AVX2 kernels of the standard's prediction rounding, compiled for AVX2 function by
// function and chosen only on machines that have it. The means are those of the SSE2 set
// (pavgb, and the four-sample mean from two of them less a carry bit), on two 16-wide rows
// per register; the 8-wide areas go two rows to a 128-bit register and are widened four
// rows at a time when a residual is added.
#include "recon/idct_standard.h"
#include "recon/kernels.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_AVX2)

namespace m1v {

namespace {

using namespace x86;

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

template <int Half>
M1V_AVX2 void predict8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair(dst, dstStride, roundedPair<Half>(src, srcStride));
}

// Eight passes of two rows, each filling one 256-bit register.
template <int Half>
M1V_AVX2 void predict16Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
#pragma GCC unroll 8
  for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
    storePair16(dst, dstStride, predictionPair16<Half>(src, srcStride));
}

template <int Half>
M1V_AVX2 void predictAdd8Avx2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                              const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, src += 4 * srcStride, residual += 32)
    storeFourRows(dst, dstStride, addResidual(roundedPair<Half>(src, srcStride), residual),
                  addResidual(roundedPair<Half>(src + 2 * srcStride, srcStride), residual + 16));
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
  const __m256i rows01 = loadWords16(values), rows23 = loadWords16(values + 16);
  const __m256i rows45 = loadWords16(values + 32), rows67 = loadWords16(values + 48);
  const __m256i excess = _mm256_or_si256(_mm256_or_si256(outOfRange(rows01), outOfRange(rows23)),
                                         _mm256_or_si256(outOfRange(rows45), outOfRange(rows67)));
  storeFourRows(dst, dstStride, rows01, rows23);
  storeFourRows(dst + 4 * dstStride, dstStride, rows45, rows67);
  return _mm256_testz_si256(excess, excess) ? -1 : scalar::firstOutOfRange(values);
}

}  // namespace

const ReconstructionKernels standardAvx2Kernels = {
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
    &addResidualAvx2,
    &inverseDctStandardAvx2,
};

}  // namespace m1v

#endif  // M1V_HAVE_AVX2
