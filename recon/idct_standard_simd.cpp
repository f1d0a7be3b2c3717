// The SSE2 and AVX2 kernels of the standard's inverse DCT; both give the reference's bits.
//
// pmaddwd forms each 32-bit sum from 16-bit input pairs with the factorisation's merged
// multipliers (as in recon/idct_simd.cpp). The row sums fit 28 bits. A row result
// r = sum >> 9 needs up to 19 bits, too many for pmaddwd, so it goes to the column pass in
// two 16-bit parts, h = r >> 4 (sum >> 13) and l = r & 15: the column sum M r is then
// 16 M h + M l, and (M r + 2^19) >> 20 = (M h + ((M l + 2^19) >> 4)) >> 16, where M h stays
// below 2^31 for every block of limited coefficients.
#include "recon/idct_standard.h"
#include "recon/x86_simd.h"

namespace m1v {

#if defined(M1V_HAVE_SSE2)
namespace {

using namespace x86;

constexpr int ROW_ROUND = 1 << 8;
constexpr int COLUMN_ROUND = 1 << 19;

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
  if (!allZero(any)) return false;
  value = int16_t((int16_t(_mm_extract_epi16(rows[0], 0)) + 4) >> 3);
  return true;
}

}  // namespace

void inverseDctStandardSse2(int16_t* block) {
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
namespace {
// Eight transforms per register: lanes are rows 0-7 in the row pass, columns 0-7 in the
// column pass, with vectors j and j + 4 sharing a register, one per 128-bit half.
// v[j] holds vector j in its lower half and vector j + 4 in its upper half; lane j (of
// eight, in order) of result k is output k of vector j.
M1V_AVX2_INLINE Sums8 transform8(const __m256i* v, __m256i round) {
  __m256i w[4];
  for (int j = 0; j < 4; ++j) w[j] = _mm256_unpacklo_epi16(v[j], _mm256_unpackhi_epi64(v[j], v[j]));
  const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpacklo_epi32(w[2], w[3]);
  const __m256i t2 = _mm256_unpackhi_epi32(w[0], w[1]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
  return denseKernel8(_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1),
                      _mm256_unpacklo_epi64(t2, t3), _mm256_unpackhi_epi64(t2, t3), round);
}

// Two sets of eight 32-bit lanes as [a | b] in 16 bits: packssdw interleaves the halves.
M1V_AVX2_INLINE __m256i packInOrder(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

M1V_AVX2 void inverseDctStandardAvx2(int16_t* block) {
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

#endif  // M1V_HAVE_SSE2

}  // namespace m1v
