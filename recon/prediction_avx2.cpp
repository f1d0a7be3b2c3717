// The AVX2 kernel tables of both reconstructions, compiled for AVX2 function by function and
// chosen only on machines that have it; each kernel is written once over the rounding of its
// means (Truncated, the analyzer's rules; Rounded, the standard's). The 8-wide predictions and
// means are SSE2's (recon/prediction_sse2.h): a 256-bit register gains nothing on two 8-wide rows.
//
// Rows of 8 samples go two to a 128-bit register before the mean and the widening, so a
// 256-bit register holds two rows of 16-bit sums (storeFourRows); rows of 16 go two to a
// 256-bit register.
#include "recon/idct_standard.h"
#include "recon/kernels.h"
#include "recon/prediction_sse2.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_AVX2)

namespace m1v {

namespace {

using namespace x86;

// The kernels of this level, written once for both roundings (kernelTableOf), and the SSE2 ones
// it does not improve on.
struct Avx2 : Sse2 {
  // 8-wide areas are SSE2's, compiled here for AVX2 (three-operand forms, no transition); 16-wide
  // ones go two rows to a register, but for the vertical mean: pairs would read every row twice,
  // one row per register reads it once.
  template <class Rounding, int Half, int Size>
  M1V_AVX2 static void predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
    if constexpr (Size == 8) {
      Sse2::predict<Rounding, Half, 8>(dst, dstStride, src, srcStride);
    } else if constexpr (Half == HalfDown) {
      __m128i above = load16(src);
#pragma GCC unroll 16
      for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) {
        const __m128i below = load16(src + srcStride);
        store16(dst, Rounding::mean(above, below));
        above = below;
      }
    } else {
#pragma GCC unroll 8
      for (int y = 0; y < 16; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
        storePair16(dst, dstStride, predictionPair16<Rounding, Half>(src, srcStride));
    }
  }

  template <class Rounding, int Size>
  M1V_AVX2 static void average(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                               const uint8_t* b, ptrdiff_t bStride) {
    if constexpr (Size == 8)
      Sse2::average<Rounding, 8>(dst, dstStride, f, fStride, b, bStride);
    else
      averagePairs16<Rounding, 16>(dst, dstStride, f, fStride, b, bStride);
  }

  template <class Rounding, int Half>
  M1V_AVX2 static void predictAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                                   const int16_t* residual) {
#pragma GCC unroll 2
    for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, src += 4 * srcStride, residual += 32)
      storeFourRows(
          dst, dstStride, addResidual(predictionPair8<Rounding, Half>(src, srcStride), residual),
          addResidual(predictionPair8<Rounding, Half>(src + 2 * srcStride, srcStride), residual + 16));
  }

  template <class Rounding>
  M1V_AVX2 static void averageAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                                   const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 2
    for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, f += 4 * fStride, b += 4 * bStride, residual += 32) {
      const __m128i mean01 = Rounding::mean(loadPair8(f, f + fStride), loadPair8(b, b + bStride));
      const __m128i mean23 = Rounding::mean(loadPair8(f + 2 * fStride, f + 3 * fStride),
                                            loadPair8(b + 2 * bStride, b + 3 * bStride));
      storeFourRows(dst, dstStride, addResidual(mean01, residual), addResidual(mean23, residual + 16));
    }
  }
};

// The range test of the SSE2 kernels on four rows per register. The analyzer's store leaves
// the block alone when a value is out of range; the standard's stores it saturated either way.
template <bool STORE_ALWAYS>
M1V_AVX2 int storeIntraAvx2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const __m256i rows01 = loadWords16(values), rows23 = loadWords16(values + 16);
  const __m256i rows45 = loadWords16(values + 32), rows67 = loadWords16(values + 48);
  const __m256i excess = _mm256_or_si256(_mm256_or_si256(outOfRange(rows01), outOfRange(rows23)),
                                         _mm256_or_si256(outOfRange(rows45), outOfRange(rows67)));
  const bool inRange = _mm256_testz_si256(excess, excess) != 0;
  if (inRange || STORE_ALWAYS) {
    storeFourRows(dst, dstStride, rows01, rows23);
    storeFourRows(dst + 4 * dstStride, dstStride, rows45, rows67);
  }
  return inRange ? -1 : scalar::firstOutOfRange(values);
}

M1V_AVX2 void addResidualAvx2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
#pragma GCC unroll 2
  for (int y = 0; y < 8; y += 4, dst += 4 * dstStride, residual += 32)
    storeFourRows(dst, dstStride, addResidual(loadPair8(dst, dst + dstStride), residual),
                  addResidual(loadPair8(dst + 2 * dstStride, dst + 3 * dstStride), residual + 16));
}

}  // namespace

constinit const ReconstructionKernels reportAvx2Kernels =
    kernelTableOf<Avx2, Truncated>(&storeIntraAvx2<false>, &addResidualAvx2, &inverseDctAvx2);
constinit const ReconstructionKernels standardAvx2Kernels =
    kernelTableOf<Avx2, Rounded>(&storeIntraAvx2<true>, &addResidualAvx2, &inverseDctStandardAvx2);

}  // namespace m1v

#endif  // M1V_HAVE_AVX2
