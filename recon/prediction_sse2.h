// The SSE2 prediction kernels of both reconstructions, templated on the rounding of their means
// (Truncated, the analyzer's rules; Rounded, the standard's).
#pragma once
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_SSE2)

namespace m1v::x86 {

// The SSE2 prediction kernels, written once for both roundings (kernelTableOf); the AVX2
// tables hold the ones AVX2 does not improve on (the 8-wide predictions and means).
struct Sse2 {
  // Rows of 8 go two to a register, so that one mean (or one load, for the copy) serves both. Rows
  // of 16 go one to a register; the vertical means keep the row below (and its right neighbour)
  // for the next row, so each source row is read once.
  template <class Rounding, int Half, int Size>
  M1V_INLINE static void predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
    if constexpr (Size == 8) {
#pragma GCC unroll 4
      for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
        storePair8(dst, dstStride, predictionPair8<Rounding, Half>(src, srcStride));
      return;
    }
    __m128i above = load16(src), aboveRight = load16(src + 1);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y, dst += dstStride, src += srcStride) {
      if constexpr (Half == FullSample) {
        store16(dst, load16(src));
      } else if constexpr (Half == HalfRight) {
        store16(dst, Rounding::mean(load16(src), load16(src + 1)));
      } else {
        const __m128i below = load16(src + srcStride), belowRight = load16(src + srcStride + 1);
        store16(dst, Half == HalfDown ? Rounding::mean(above, below)
                                      : Rounding::diagonal(above, aboveRight, below, belowRight));
        above = below;
        aboveRight = belowRight;
      }
    }
  }

  template <class Rounding, int Half>
  M1V_INLINE static void predictAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                     ptrdiff_t srcStride, const int16_t* residual) {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride, residual += 16)
      storePairWithResidual(dst, dstStride, predictionPair8<Rounding, Half>(src, srcStride), residual);
  }

  // Rows of 8 two to a register, rows of 16 one.
  template <class Rounding, int Size>
  M1V_INLINE static void average(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                                 const uint8_t* b, ptrdiff_t bStride) {
    if constexpr (Size == 8) {
      averagePairs8<Rounding, 8>(dst, dstStride, f, fStride, b, bStride);
    } else {
#pragma GCC unroll 16
      for (int y = 0; y < 16; ++y, dst += dstStride, f += fStride, b += bStride)
        store16(dst, Rounding::mean(load16(f), load16(b)));
    }
  }

  template <class Rounding>
  M1V_INLINE static void averageAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                                     const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride, residual += 16)
      storePairWithResidual(dst, dstStride,
                            Rounding::mean(loadPair8(f, f + fStride), loadPair8(b, b + bStride)), residual);
  }
};

}  // namespace m1v::x86

#endif  // M1V_HAVE_SSE2
