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
M1V_INLINE void storePair(uint8_t* dst, ptrdiff_t dstStride, __m128i rows) {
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
  storePair(dst, dstStride, _mm_packus_epi16(upper, lower));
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

// The prediction of rows y and y + 1 of an 8-wide area, in one register, by the analyzer's
// truncated means (a diagonal position from its one diagonal neighbour)...
template <int Half>
M1V_INLINE __m128i truncatedPair(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample)
    return loadPair8(row, next);
  else if constexpr (Half == HalfRight)
    return meanDown(loadPair8(row, next), loadPair8(row + 1, next + 1));
  else if constexpr (Half == HalfDown)
    return meanDown(loadPair8(row, next), loadPair8(next, next + stride));
  else
    return meanDown(loadPair8(row, next), loadPair8(next + 1, next + stride + 1));
}

// ... or by the standard's rounded ones (a diagonal position from its four samples).
template <int Half>
M1V_INLINE __m128i roundedPair(const uint8_t* row, ptrdiff_t stride) {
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

// A 32-bit lane holding multiplier a for the pair's first word and b for its second.
M1V_INLINE __m128i pair(int a, int b) {
  return _mm_set1_epi32(int(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

// (d0..d7) -> (d0,d4,d1,d5,d2,d6,d3,d7): the pairs of the dense kernel, one per 32-bit lane.
M1V_INLINE __m128i densePairs(__m128i v) { return _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v)); }

M1V_INLINE __m128i loadRow(const int16_t* block, int r) { return loadWords(block + 8 * r); }
M1V_INLINE void storeRow(int16_t* block, int r, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v);
}

// The eight outputs of four transforms, before the shift, rounding included.
struct Sums4 {
  __m128i o[8];
};

// The outputs from the even (e1x) and odd (px) parts.
M1V_INLINE Sums4 butterfly(__m128i e10, __m128i e11, __m128i e12, __m128i e13, __m128i p0, __m128i p1,
                           __m128i p2, __m128i p3) {
  return {{_mm_add_epi32(e10, p3), _mm_add_epi32(e11, p2), _mm_add_epi32(e12, p1), _mm_add_epi32(e13, p0),
           _mm_sub_epi32(e13, p0), _mm_sub_epi32(e12, p1), _mm_sub_epi32(e11, p2), _mm_sub_epi32(e10, p3)}};
}

// The unfolded factorisation's multipliers: every one fits 16 bits and pmaddwd's products are
// exact, so each lane sum is the scalar sum modulo 2^32. Four transforms from the input pairs
// (d0,d4) (d1,d5) (d2,d6) (d3,d7), one per lane; round is added to the even part.
M1V_INLINE Sums4 denseKernel(__m128i p04, __m128i p15, __m128i p26, __m128i p37, __m128i round) {
  const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(p04, pair(8192, 8192)), round);
  const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(p04, pair(8192, -8192)), round);
  const __m128i t2 = _mm_madd_epi16(p26, pair(4433, -10704));
  const __m128i t3 = _mm_madd_epi16(p26, pair(10703, 4433));
  const __m128i p3 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(11363, 6437)), _mm_madd_epi16(p37, pair(9633, 2260)));
  const __m128i p2 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(9633, -11362)), _mm_madd_epi16(p37, pair(-2259, -6436)));
  const __m128i p1 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(6437, 2261)), _mm_madd_epi16(p37, pair(-11362, 9633)));
  const __m128i p0 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(2260, 9633)), _mm_madd_epi16(p37, pair(-6436, -11363)));
  return butterfly(_mm_add_epi32(t0, t3), _mm_add_epi32(t1, t2), _mm_sub_epi32(t1, t2), _mm_sub_epi32(t0, t3),
                   p0, p1, p2, p3);
}

// Lane k of result j is 32-bit lane j of input k.
M1V_INLINE void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b);
  const __m128i t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b);
  const __m128i t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// Four vectors of eight inputs, one transform each: lane j of result k is output k of vector j.
M1V_INLINE Sums4 transform4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i round) {
  a = densePairs(a);
  b = densePairs(b);
  c = densePairs(c);
  d = densePairs(d);
  transpose4(a, b, c, d);  // now (d0,d4) (d1,d5) (d2,d6) (d3,d7) of the four vectors
  return denseKernel(a, b, c, d, round);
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

M1V_AVX2_INLINE __m256i pair8(int a, int b) {
  return _mm256_set1_epi32(int(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

struct Sums8 {
  __m256i o[8];
};

M1V_AVX2_INLINE Sums8 butterfly8(__m256i e10, __m256i e11, __m256i e12, __m256i e13, __m256i p0, __m256i p1,
                                 __m256i p2, __m256i p3) {
  return {{_mm256_add_epi32(e10, p3), _mm256_add_epi32(e11, p2), _mm256_add_epi32(e12, p1),
           _mm256_add_epi32(e13, p0), _mm256_sub_epi32(e13, p0), _mm256_sub_epi32(e12, p1),
           _mm256_sub_epi32(e11, p2), _mm256_sub_epi32(e10, p3)}};
}

// denseKernel on eight transforms at once.
M1V_AVX2_INLINE Sums8 denseKernel8(__m256i p04, __m256i p15, __m256i p26, __m256i p37, __m256i round) {
  const __m256i t0 = _mm256_add_epi32(_mm256_madd_epi16(p04, pair8(8192, 8192)), round);
  const __m256i t1 = _mm256_add_epi32(_mm256_madd_epi16(p04, pair8(8192, -8192)), round);
  const __m256i t2 = _mm256_madd_epi16(p26, pair8(4433, -10704));
  const __m256i t3 = _mm256_madd_epi16(p26, pair8(10703, 4433));
  const __m256i p3 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, pair8(11363, 6437)), _mm256_madd_epi16(p37, pair8(9633, 2260)));
  const __m256i p2 = _mm256_add_epi32(_mm256_madd_epi16(p15, pair8(9633, -11362)),
                                      _mm256_madd_epi16(p37, pair8(-2259, -6436)));
  const __m256i p1 = _mm256_add_epi32(_mm256_madd_epi16(p15, pair8(6437, 2261)),
                                      _mm256_madd_epi16(p37, pair8(-11362, 9633)));
  const __m256i p0 = _mm256_add_epi32(_mm256_madd_epi16(p15, pair8(2260, 9633)),
                                      _mm256_madd_epi16(p37, pair8(-6436, -11363)));
  return butterfly8(_mm256_add_epi32(t0, t3), _mm256_add_epi32(t1, t2), _mm256_sub_epi32(t1, t2),
                    _mm256_sub_epi32(t0, t3), p0, p1, p2, p3);
}

#endif  // M1V_HAVE_AVX2

}  // namespace m1v::x86

#endif  // M1V_HAVE_SSE2
