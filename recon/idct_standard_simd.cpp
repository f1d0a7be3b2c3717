// The SSE2 and AVX2 kernels of the standard's inverse DCT; both give the reference's bits.
//
// pmaddwd forms each 32-bit sum from 16-bit input pairs with the factorisation's merged
// multipliers (as in recon/idct_simd.cpp). The row sums fit 28 bits. A row result
// r = sum >> 9 needs up to 19 bits, too many for pmaddwd, so it goes to the column pass in
// two 16-bit parts, h = r >> 4 (sum >> 13) and l = r & 15: the column sum M r is then
// 16 M h + M l, and (M r + 2^19) >> 20 = (M h + ((M l + 2^19) >> 4)) >> 16, where M h stays
// below 2^31 for every block of limited coefficients.
#include "recon/cpu.h"
#include "recon/idct_standard.h"

#if defined(M1V_HAVE_SSE2)
#include <immintrin.h>
#endif

namespace m1v {

#if defined(M1V_HAVE_SSE2)
namespace {

#define M1V_INLINE inline __attribute__((always_inline))

constexpr int ROW_ROUND = 1 << 8;
constexpr int COLUMN_ROUND = 1 << 19;

// A 32-bit lane holding multiplier a for the pair's first word and b for its second.
M1V_INLINE __m128i pair(int a, int b) {
  return _mm_set1_epi32(int(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

struct Sums4 {
  __m128i o[8];
};

// Four transforms from the pairs (d0,d4) (d1,d5) (d2,d6) (d3,d7), one transform per lane.
M1V_INLINE Sums4 kernel4(__m128i p04, __m128i p15, __m128i p26, __m128i p37, __m128i round) {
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
  const __m128i e10 = _mm_add_epi32(t0, t3), e13 = _mm_sub_epi32(t0, t3);
  const __m128i e11 = _mm_add_epi32(t1, t2), e12 = _mm_sub_epi32(t1, t2);
  return {{_mm_add_epi32(e10, p3), _mm_add_epi32(e11, p2), _mm_add_epi32(e12, p1), _mm_add_epi32(e13, p0),
           _mm_sub_epi32(e13, p0), _mm_sub_epi32(e12, p1), _mm_sub_epi32(e11, p2), _mm_sub_epi32(e10, p3)}};
}

// (d0..d7) -> (d0,d4,d1,d5,d2,d6,d3,d7): one input pair per 32-bit lane.
M1V_INLINE __m128i densePairs(__m128i v) { return _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v)); }

// Four vectors of eight inputs, one transform each: lane j of result k is output k of vector j.
M1V_INLINE Sums4 transform4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i round) {
  a = densePairs(a);
  b = densePairs(b);
  c = densePairs(c);
  d = densePairs(d);
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  return kernel4(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                 _mm_unpackhi_epi64(t2, t3), round);
}

M1V_INLINE __m128i loadRow(const int16_t* block, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
}
M1V_INLINE void storeRow(int16_t* block, int r, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v);
}
M1V_INLINE __m128i limited(__m128i v) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
}

// The two 16-bit parts of row results (sums of rows 0-3 and of rows 4-7 of one column).
M1V_INLINE __m128i highPart(__m128i top, __m128i bottom) {
  return _mm_packs_epi32(_mm_srai_epi32(top, 13), _mm_srai_epi32(bottom, 13));
}
M1V_INLINE __m128i lowPart(__m128i top, __m128i bottom) {
  const __m128i fifteen = _mm_set1_epi32(15);
  return _mm_packs_epi32(_mm_and_si128(_mm_srai_epi32(top, 9), fifteen),
                         _mm_and_si128(_mm_srai_epi32(bottom, 9), fifteen));
}

M1V_INLINE __m128i columnResult(__m128i high, __m128i low) {
  return _mm_srai_epi32(_mm_add_epi32(high, _mm_srai_epi32(low, 4)), 16);
}

// The value of a block holding its DC term alone, or false when it holds more.
M1V_INLINE bool dcOnly(const __m128i* rows, int16_t& value) {
  __m128i any = _mm_srli_si128(rows[0], 2);
  for (int r = 1; r < 8; ++r) any = _mm_or_si128(any, rows[r]);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) return false;
  value = int16_t((int16_t(_mm_extract_epi16(rows[0], 0)) + 4) >> 3);
  return true;
}

void sse2Transform(int16_t* block) {
  __m128i rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = limited(loadRow(block, r));
  int16_t dc;
  if (dcOnly(rows, dc)) {
    const __m128i flat = _mm_set1_epi16(dc);
    for (int r = 0; r < 8; ++r) storeRow(block, r, flat);
    return;
  }
  const __m128i rowRound = _mm_set1_epi32(ROW_ROUND);
  const Sums4 top = transform4(rows[0], rows[1], rows[2], rows[3], rowRound);
  const Sums4 bottom = transform4(rows[4], rows[5], rows[6], rows[7], rowRound);
  __m128i high[8], low[8];  // column c, rows 0-7
  for (int c = 0; c < 8; ++c) {
    high[c] = highPart(top.o[c], bottom.o[c]);
    low[c] = lowPart(top.o[c], bottom.o[c]);
  }
  const __m128i zero = _mm_setzero_si128(), columnRound = _mm_set1_epi32(COLUMN_ROUND);
  const Sums4 leftHigh = transform4(high[0], high[1], high[2], high[3], zero);
  const Sums4 leftLow = transform4(low[0], low[1], low[2], low[3], columnRound);
  const Sums4 rightHigh = transform4(high[4], high[5], high[6], high[7], zero);
  const Sums4 rightLow = transform4(low[4], low[5], low[6], low[7], columnRound);
  for (int r = 0; r < 8; ++r)
    storeRow(block, r,
             _mm_packs_epi32(columnResult(leftHigh.o[r], leftLow.o[r]),
                             columnResult(rightHigh.o[r], rightLow.o[r])));
}

#if defined(M1V_HAVE_AVX2)
// Eight transforms per register: lanes are rows 0-7 in the row pass, columns 0-7 in the
// column pass, with vectors j and j + 4 sharing a register, one per 128-bit half.
#define M1V_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

M1V_AVX2_INLINE __m256i pair8(int a, int b) {
  return _mm256_set1_epi32(int(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16));
}

struct Sums8 {
  __m256i o[8];
};

M1V_AVX2_INLINE Sums8 kernel8(__m256i p04, __m256i p15, __m256i p26, __m256i p37, __m256i round) {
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
  const __m256i e10 = _mm256_add_epi32(t0, t3), e13 = _mm256_sub_epi32(t0, t3);
  const __m256i e11 = _mm256_add_epi32(t1, t2), e12 = _mm256_sub_epi32(t1, t2);
  return {{_mm256_add_epi32(e10, p3), _mm256_add_epi32(e11, p2), _mm256_add_epi32(e12, p1),
           _mm256_add_epi32(e13, p0), _mm256_sub_epi32(e13, p0), _mm256_sub_epi32(e12, p1),
           _mm256_sub_epi32(e11, p2), _mm256_sub_epi32(e10, p3)}};
}

// v[j] holds vector j in its lower half and vector j + 4 in its upper half; lane j (of
// eight, in order) of result k is output k of vector j.
M1V_AVX2_INLINE Sums8 transform8(const __m256i* v, __m256i round) {
  __m256i w[4];
  for (int j = 0; j < 4; ++j) w[j] = _mm256_unpacklo_epi16(v[j], _mm256_unpackhi_epi64(v[j], v[j]));
  const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpacklo_epi32(w[2], w[3]);
  const __m256i t2 = _mm256_unpackhi_epi32(w[0], w[1]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
  return kernel8(_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1), _mm256_unpacklo_epi64(t2, t3),
                 _mm256_unpackhi_epi64(t2, t3), round);
}

// Two sets of eight 32-bit lanes as [a | b] in 16 bits: packssdw interleaves the halves.
M1V_AVX2_INLINE __m256i packInOrder(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) void avx2Transform(int16_t* block) {
  __m256i v[4];
  const __m256i lowest = _mm256_set1_epi16(-2048), highest = _mm256_set1_epi16(2047);
  for (int j = 0; j < 4; ++j) {
    const __m256i rows =
        _mm256_inserti128_si256(_mm256_castsi128_si256(loadRow(block, j)), loadRow(block, j + 4), 1);
    v[j] = _mm256_min_epi16(_mm256_max_epi16(rows, lowest), highest);
  }
  // A block holding its DC term alone: everything but the first word zero.
  const __m256i firstWord = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i rest = _mm256_or_si256(_mm256_or_si256(v[1], v[2]),
                                       _mm256_or_si256(v[3], _mm256_andnot_si256(firstWord, v[0])));
  if (_mm256_testz_si256(rest, rest)) {
    const __m256i flat = _mm256_set1_epi16(int16_t((int16_t(_mm256_extract_epi16(v[0], 0)) + 4) >> 3));
    for (int r = 0; r < 8; r += 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), flat);
    return;
  }
  const Sums8 rows = transform8(v, _mm256_set1_epi32(ROW_ROUND));
  __m256i high[4], low[4];  // [column j | column j + 4]
  const __m256i fifteen = _mm256_set1_epi32(15);
  for (int j = 0; j < 4; ++j) {
    high[j] = packInOrder(_mm256_srai_epi32(rows.o[j], 13), _mm256_srai_epi32(rows.o[j + 4], 13));
    low[j] = packInOrder(_mm256_and_si256(_mm256_srai_epi32(rows.o[j], 9), fifteen),
                         _mm256_and_si256(_mm256_srai_epi32(rows.o[j + 4], 9), fifteen));
  }
  const Sums8 h = transform8(high, _mm256_setzero_si256());
  const Sums8 l = transform8(low, _mm256_set1_epi32(COLUMN_ROUND));
  __m256i out[8];
  for (int r = 0; r < 8; ++r)
    out[r] = _mm256_srai_epi32(_mm256_add_epi32(h.o[r], _mm256_srai_epi32(l.o[r], 4)), 16);
  for (int r = 0; r < 8; r += 2)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), packInOrder(out[r], out[r + 1]));
}
#endif  // M1V_HAVE_AVX2

}  // namespace

InverseDctFunction standardInverseDctVectorKernel(Cpu level) {
  switch (level) {
    case Cpu::Sse2: return &sse2Transform;
#if defined(M1V_HAVE_AVX2)
    case Cpu::Avx2: return machineHasAvx2() ? &avx2Transform : nullptr;
#endif
    default: return nullptr;
  }
}

#else  // no vector kernels in this build

InverseDctFunction standardInverseDctVectorKernel(Cpu) { return nullptr; }

#endif

}  // namespace m1v
