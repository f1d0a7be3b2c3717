// The x86 vector helpers the kernels of both reconstructions share: rows of samples loaded and
// stored (two 8-sample rows to a 128-bit register, two 16-sample rows to a 256-bit one), the
// truncated and the rounded means, residuals added with saturation, and the 8-point inverse DCT
// in 32-bit lanes that both transforms are built on.
//
// The 128-bit helpers carry no target: AVX2 functions inline them too. The 256-bit ones carry
// the AVX2 target and are only for functions compiled for it (M1V_AVX2), which the kernel table
// chooses only on machines that have it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "recon/cpu.h"
#include "recon/kernels.h"

#if defined(M1V_HAVE_SSE2)
#include <immintrin.h>

#define M1V_INLINE inline __attribute__((always_inline))
#if defined(M1V_HAVE_AVX2)
#define M1V_AVX2 __attribute__((target("avx2")))
#define M1V_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))
#endif

// The few operations written at both register widths are written once, as a macro that
// M1V_AT_BOTH_WIDTHS defines for each: GCC compiles a function for AVX2 only when the function
// itself carries the target, which no template argument can give it. DEFINE(V, ATTRIBUTES, MM,
// ROWS, LANES) gets the register type, the attributes of its helpers, the intrinsics' prefix, the
// width of the rows two of which fill the register (helpers loadPair8 and loadPair16, storePair8
// and storePair16 take them) and its number of 32-bit lanes (of transforms side by side).
#if defined(M1V_HAVE_AVX2)
#define M1V_AT_BOTH_WIDTHS(DEFINE) \
  DEFINE(__m128i, M1V_INLINE, _mm, 8, 4) DEFINE(__m256i, M1V_AVX2_INLINE, _mm256, 16, 8)
#else
#define M1V_AT_BOTH_WIDTHS(DEFINE) DEFINE(__m128i, M1V_INLINE, _mm, 8, 4)
#endif

namespace m1v::x86 {

// ------------------------------------------------------------------------------ rows of samples

M1V_INLINE __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
M1V_INLINE __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Eight 16-bit values (a residual row pair, a block row).
M1V_INLINE __m128i loadWords(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
M1V_INLINE void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The upper eight bytes, with no shuffle. movhps rather than movhpd: GCC writes the latter as a
// plain double store, which claims an alignment rows lack.
M1V_INLINE void store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}
M1V_INLINE void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Row p in the lower eight bytes, row q in the upper eight (movq, movhpd), so that one mean
// serves both rows; they come back out with movq and movhps, which need no shuffle either.
M1V_INLINE __m128i loadPair8(const uint8_t* p, const uint8_t* q) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double*>(q)));
}
M1V_INLINE void storePair8(uint8_t* dst, ptrdiff_t dstStride, __m128i rows) {
  store8(dst, rows);
  store8High(dst + dstStride, rows);
}

// Two rows of samples widened, the residual added in 16-bit lanes with signed saturation (which
// keeps the sign of every true sum, so packuswb's limit to 0..255 is exact for any residual),
// packed back and stored.
M1V_INLINE void storePairWithResidual(uint8_t* dst, ptrdiff_t dstStride, __m128i rows,
                                      const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper = _mm_adds_epi16(_mm_unpacklo_epi8(rows, zero), loadWords(residual));
  const __m128i lower = _mm_adds_epi16(_mm_unpackhi_epi8(rows, zero), loadWords(residual + 8));
  storePair8(dst, dstStride, _mm_packus_epi16(upper, lower));
}

// (a + b) >> 1: pavgb's rounded-up mean less the one it adds to odd sums, (a ^ b) & 1.
M1V_INLINE __m128i meanDown(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + b + c + d + 2) >> 2 without widening: with u = pavgb(a, b) and v = pavgb(c, d),
// pavgb(u, v) is one too large exactly when a + b or c + d is odd and u + v is odd, so the low
// bit of ((a ^ b) | (c ^ d)) & (u ^ v) is subtracted.
M1V_INLINE __m128i meanOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i u = _mm_avg_epu8(a, b), v = _mm_avg_epu8(c, d);
  const __m128i odd =
      _mm_and_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(u, v));
  return _mm_sub_epi8(_mm_avg_epu8(u, v), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

// The two roundings of the half-sample means, for the kernels written once for both: the
// analyzer's truncated means, a diagonal position averaged with its lower-right neighbour alone...
struct Truncated {
  static M1V_INLINE __m128i mean(__m128i a, __m128i b) { return meanDown(a, b); }
  static M1V_INLINE __m128i diagonal(__m128i p, __m128i, __m128i, __m128i belowRight) {
    return meanDown(p, belowRight);
  }
#if defined(M1V_HAVE_AVX2)
  static M1V_AVX2_INLINE __m256i mean(__m256i a, __m256i b);
  static M1V_AVX2_INLINE __m256i diagonal(__m256i p, __m256i, __m256i, __m256i belowRight);
#endif
};

// ... and the standard's rounded means, a diagonal position the mean of its four samples.
struct Rounded {
  static M1V_INLINE __m128i mean(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  static M1V_INLINE __m128i diagonal(__m128i p, __m128i right, __m128i below, __m128i belowRight) {
    return meanOfFour(p, right, below, belowRight);
  }
#if defined(M1V_HAVE_AVX2)
  static M1V_AVX2_INLINE __m256i mean(__m256i a, __m256i b);
  static M1V_AVX2_INLINE __m256i diagonal(__m256i p, __m256i right, __m256i below, __m256i belowRight);
#endif
};

// The intra range test: a value is in range when value + MAX_NEG_CROP, read as unsigned, is at
// most 256 + 2 * MAX_NEG_CROP, so the saturating subtract leaves zero exactly for those.
M1V_INLINE __m128i outOfRange(__m128i values) {
  return _mm_subs_epu16(_mm_add_epi16(values, _mm_set1_epi16(MAX_NEG_CROP)),
                        _mm_set1_epi16(256 + 2 * MAX_NEG_CROP));
}
M1V_INLINE bool allZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// ------------------------------------------------------------------------------ the 8-point transform

// (d0..d7) -> (d0,d4,d1,d5,d2,d6,d3,d7): the pairs of the dense kernel, one per 32-bit lane.
M1V_INLINE __m128i densePairs(__m128i v) { return _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v)); }

M1V_INLINE __m128i loadRow(const int16_t* block, int r) { return loadWords(block + 8 * r); }
M1V_INLINE void storeRow(int16_t* block, int r, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v);
}

// ------------------------------------------------------------------------------ AVX2

#if defined(M1V_HAVE_AVX2)

// Row p in the lower 16 bytes, row q in the upper 16.
M1V_AVX2_INLINE __m256i loadPair16(const uint8_t* p, const uint8_t* q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(q), 1);
}
M1V_AVX2_INLINE void storePair16(uint8_t* dst, ptrdiff_t dstStride, __m256i rows) {
  store16(dst, _mm256_castsi256_si128(rows));
  store16(dst + dstStride, _mm256_extracti128_si256(rows, 1));
}
// Sixteen 16-bit values.
M1V_AVX2_INLINE __m256i loadWords16(const int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

M1V_AVX2_INLINE __m256i meanDown(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}
M1V_AVX2_INLINE __m256i meanOfFour(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i u = _mm256_avg_epu8(a, b), v = _mm256_avg_epu8(c, d);
  const __m256i odd = _mm256_and_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                                       _mm256_xor_si256(u, v));
  return _mm256_sub_epi8(_mm256_avg_epu8(u, v), _mm256_and_si256(odd, _mm256_set1_epi8(1)));
}

M1V_AVX2_INLINE __m256i Truncated::mean(__m256i a, __m256i b) { return meanDown(a, b); }
M1V_AVX2_INLINE __m256i Truncated::diagonal(__m256i p, __m256i, __m256i, __m256i belowRight) {
  return meanDown(p, belowRight);
}
M1V_AVX2_INLINE __m256i Rounded::mean(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
M1V_AVX2_INLINE __m256i Rounded::diagonal(__m256i p, __m256i right, __m256i below, __m256i belowRight) {
  return meanOfFour(p, right, below, belowRight);
}

// Two 8-wide rows of samples (one 128-bit register) widened, with 16 residual values added.
M1V_AVX2_INLINE __m256i addResidual(__m128i rows, const int16_t* residual) {
  return _mm256_adds_epi16(_mm256_cvtepu8_epi16(rows), loadWords16(residual));
}

// Four 8-wide rows of 16-bit values (rows 0-1, rows 2-3) packed and stored: packuswb works
// within the 128-bit halves, leaving rows 0 and 2 in the lower one and 1 and 3 in the upper.
M1V_AVX2_INLINE void storeFourRows(uint8_t* dst, ptrdiff_t dstStride, __m256i rows01, __m256i rows23) {
  const __m256i packed = _mm256_packus_epi16(rows01, rows23);
  const __m128i rows02 = _mm256_castsi256_si128(packed);
  const __m128i rows13 = _mm256_extracti128_si256(packed, 1);
  store8(dst, rows02);
  store8(dst + dstStride, rows13);
  store8High(dst + 2 * dstStride, rows02);
  store8High(dst + 3 * dstStride, rows13);
}

// The range test of outOfRange on sixteen values.
M1V_AVX2_INLINE __m256i outOfRange(__m256i values) {
  return _mm256_subs_epu16(_mm256_add_epi16(values, _mm256_set1_epi16(MAX_NEG_CROP)),
                           _mm256_set1_epi16(256 + 2 * MAX_NEG_CROP));
}

#endif  // M1V_HAVE_AVX2

// ------------------------------------------------------------------------------ at both widths

// predictionPair8 and predictionPair16: the prediction of rows y and y + 1 of an area, in one
// register. (The neighbours a rounding does not use are loads the compiler drops.)
#define M1V_PREDICTION_PAIR(V, ATTRIBUTES, MM, ROWS, LANES)                                             \
  template <class Rounding, int Half>                                                                   \
  ATTRIBUTES V predictionPair##ROWS(const uint8_t* row, ptrdiff_t s) {                                  \
    const V p = loadPair##ROWS(row, row + s);                                                           \
    if constexpr (Half == FullSample) return p;                                                         \
    const V right = loadPair##ROWS(row + 1, row + s + 1), below = loadPair##ROWS(row + s, row + 2 * s); \
    if constexpr (Half != HalfDiagonal) return Rounding::mean(p, Half == HalfRight ? right : below);    \
    return Rounding::diagonal(p, right, below, loadPair##ROWS(row + s + 1, row + 2 * s + 1));           \
  }
M1V_AT_BOTH_WIDTHS(M1V_PREDICTION_PAIR)
#undef M1V_PREDICTION_PAIR

// averagePairs8 and averagePairs16: the mean of two areas of Rows rows, two rows a register (the
// constant count unrolls the loop).
#define M1V_AVERAGE_PAIRS(V, ATTRIBUTES, MM, ROWS, LANES)                                                    \
  template <class Rounding, int Rows>                                                                        \
  ATTRIBUTES void averagePairs##ROWS(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, \
                                     const uint8_t* b, ptrdiff_t bStride) {                                  \
    for (int y = 0; y < Rows; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)              \
      storePair##ROWS(dst, dstStride,                                                                        \
                      Rounding::mean(loadPair##ROWS(f, f + fStride), loadPair##ROWS(b, b + bStride)));       \
  }
M1V_AT_BOTH_WIDTHS(M1V_AVERAGE_PAIRS)
#undef M1V_AVERAGE_PAIRS

// The 8-point transform in 32-bit lanes: pairN(a, b) a lane of multiplier a for the first word of
// a pair and b for the second; SumsN the eight outputs of N transforms, before the shift,
// rounding included; butterflyN the outputs from the even (e1x) and odd (px) parts; denseKernelN
// N transforms from the input pairs (d0,d4) (d1,d5) (d2,d6) (d3,d7), one per lane, round added to
// the even part. The unfolded factorisation's multipliers each fit 16 bits and pmaddwd's products
// are exact, so each lane sum is the scalar sum modulo 2^32.
#define M1V_TRANSFORM_KERNEL(V, ATTRIBUTES, MM, ROWS, LANES)                                                 \
  ATTRIBUTES V pair##LANES(int a, int b) {                                                                   \
    return MM##_set1_epi32(int(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));                        \
  }                                                                                                          \
  struct Sums##LANES {                                                                                       \
    V o[8];                                                                                                  \
  };                                                                                                         \
  ATTRIBUTES Sums##LANES butterfly##LANES(V e10, V e11, V e12, V e13, V p0, V p1, V p2, V p3) {              \
    return {{MM##_add_epi32(e10, p3), MM##_add_epi32(e11, p2), MM##_add_epi32(e12, p1),                      \
             MM##_add_epi32(e13, p0), MM##_sub_epi32(e13, p0), MM##_sub_epi32(e12, p1),                      \
             MM##_sub_epi32(e11, p2), MM##_sub_epi32(e10, p3)}};                                             \
  }                                                                                                          \
  ATTRIBUTES V oddSum##LANES(V p15, V p37, int a, int b, int c, int d) {                                     \
    return MM##_add_epi32(MM##_madd_epi16(p15, pair##LANES(a, b)), MM##_madd_epi16(p37, pair##LANES(c, d))); \
  }                                                                                                          \
  ATTRIBUTES Sums##LANES denseKernel##LANES(V p04, V p15, V p26, V p37, V round) {                           \
    const V t0 = MM##_add_epi32(MM##_madd_epi16(p04, pair##LANES(8192, 8192)), round);                       \
    const V t1 = MM##_add_epi32(MM##_madd_epi16(p04, pair##LANES(8192, -8192)), round);                      \
    const V t2 = MM##_madd_epi16(p26, pair##LANES(4433, -10704)),                                            \
            t3 = MM##_madd_epi16(p26, pair##LANES(10703, 4433));                                             \
    return butterfly##LANES(MM##_add_epi32(t0, t3), MM##_add_epi32(t1, t2), MM##_sub_epi32(t1, t2),          \
                            MM##_sub_epi32(t0, t3), oddSum##LANES(p15, p37, 2260, 9633, -6436, -11363),      \
                            oddSum##LANES(p15, p37, 6437, 2261, -11362, 9633),                               \
                            oddSum##LANES(p15, p37, 9633, -11362, -2259, -6436),                             \
                            oddSum##LANES(p15, p37, 11363, 6437, 9633, 2260));                               \
  }
M1V_AT_BOTH_WIDTHS(M1V_TRANSFORM_KERNEL)
#undef M1V_TRANSFORM_KERNEL

// Lane k of result j is 32-bit lane j of input k.
M1V_INLINE void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1), b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3), d = _mm_unpackhi_epi64(t2, t3);
}

// Four vectors of eight inputs, one transform each: lane j of result k is output k of vector j.
M1V_INLINE Sums4 transform4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i round) {
  a = densePairs(a);
  b = densePairs(b);
  c = densePairs(c);
  d = densePairs(d);
  transpose4(a, b, c, d);  // now (d0,d4) (d1,d5) (d2,d6) (d3,d7) of the four vectors
  return denseKernel4(a, b, c, d, round);
}

}  // namespace m1v::x86

#endif  // M1V_HAVE_SSE2
