// The vector kernels of the inverse DCT. Both give the scalar kernel's bits on every input.
//
// Layout: a register lane carries one row (row pass) or one column (column pass), and each
// 32-bit lane sum is built by pmaddwd from 16-bit input pairs. Every multiplier of the
// unfolded factorisation fits in 16 bits and pmaddwd's products are exact, so the lane
// sums are the scalar sums modulo 2^32; paddd/psubd wrap the same way. The row results
// keep their low 16 bits (shift left 4, arithmetic shift right 16, which packssdw then
// passes unchanged); the column results, shifted by 17, always fit in 16 bits.
//
// Which inputs are zero is decided once per block: rows 4-7 all zero halves the row pass
// and lets the column pass drop d4-d7; columns 4-7 all zero lets the row pass drop d4-d7.
// Blocks confined to the first row or the first column transform a single vector.
#include "recon/idct.h"
#include "recon/x86_simd.h"

namespace m1v {

#if defined(M1V_HAVE_SSE2)
namespace {

using namespace x86;

enum class BlockShape : uint8_t {
  Empty,        // every entry zero
  DcOnly,       // entry 0 alone
  FirstRow,     // rows 1-7 zero
  FirstColumn,  // columns 1-7 zero
  Low,          // rows 4-7 and columns 4-7 zero
  LowRows,      // rows 4-7 zero
  LowColumns,   // columns 4-7 zero
  Full,
};

struct LoadedBlock {
  __m128i row[8];
};

M1V_INLINE BlockShape classify(const LoadedBlock& b) {
  const __m128i lower = _mm_or_si128(_mm_or_si128(b.row[4], b.row[5]), _mm_or_si128(b.row[6], b.row[7]));
  const __m128i below = _mm_or_si128(_mm_or_si128(b.row[1], b.row[2]), _mm_or_si128(b.row[3], lower));
  const __m128i any = _mm_or_si128(b.row[0], below);
  // Two bits per 16-bit entry, set when the entry is zero in every row.
  const int zeroColumns = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128()));
  const bool rightZero = (zeroColumns & 0xFF00) == 0xFF00;
  if (allZero(below)) {
    if ((zeroColumns | 3) == 0xFFFF) return zeroColumns == 0xFFFF ? BlockShape::Empty : BlockShape::DcOnly;
    return BlockShape::FirstRow;
  }
  if ((zeroColumns | 3) == 0xFFFF) return BlockShape::FirstColumn;
  if (allZero(lower)) return rightZero ? BlockShape::Low : BlockShape::LowRows;
  return rightZero ? BlockShape::LowColumns : BlockShape::Full;
}

M1V_INLINE __m128i roundRow() { return _mm_set1_epi32(1 << 11); }
M1V_INLINE __m128i roundColumn() { return _mm_set1_epi32(1 << 16); }

// The sparse kernel: d4-d7 zero, inputs paired (d0,d2) (d1,d3). Its multiplier pairs, the
// factorisation unfolded for two inputs: e10..e13 from (d0,d2), p0..p3 from (d1,d3).
constexpr int SPARSE_EVEN[4][2] = {{8192, 10703}, {8192, 4433}, {8192, -4433}, {8192, -10703}};
constexpr int SPARSE_ODD[4][2] = {{2260, -6436}, {6437, -11362}, {9633, -2259}, {11363, 9633}};

// Row results keep their low 16 bits, shifted left first so that packssdw is exact; column
// results fit 16 bits after their shift.
#define M1V_IDCT_SPARSE(V, ATTRIBUTES, MM, ROWS, LANES)                                                      \
  ATTRIBUTES V narrowRow##LANES(V x) { return MM##_srai_epi32(MM##_slli_epi32(x, 16 - 12), 16); }            \
  ATTRIBUTES V narrowColumn##LANES(V x) { return MM##_srai_epi32(x, 17); }                                   \
  ATTRIBUTES Sums##LANES sparseKernel##LANES(V p02, V p13, V round) {                                        \
    V e[4], p[4];                                                                                            \
    for (int k = 0; k < 4; ++k)                                                                              \
      e[k] = MM##_add_epi32(MM##_madd_epi16(p02, pair##LANES(SPARSE_EVEN[k][0], SPARSE_EVEN[k][1])), round); \
    for (int k = 0; k < 4; ++k)                                                                              \
      p[k] = MM##_madd_epi16(p13, pair##LANES(SPARSE_ODD[k][0], SPARSE_ODD[k][1]));                          \
    return butterfly##LANES(e[0], e[1], e[2], e[3], p[0], p[1], p[2], p[3]);                                 \
  }
M1V_AT_BOTH_WIDTHS(M1V_IDCT_SPARSE)
#undef M1V_IDCT_SPARSE

// (a0, a2, b0, b2) and (a1, a3, b1, b3) of the 32-bit lanes.
M1V_INLINE __m128i evenLanes(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
M1V_INLINE __m128i oddLanes(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

// (d0..d3, ...) -> (d0,d2,d1,d3, ...): the sparse pairs in the low two lanes.
M1V_INLINE __m128i sparsePairs(__m128i v) { return _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)); }

// Four rows, one per lane in the order given, through the dense row transform.
M1V_INLINE Sums4 rowsDense(__m128i a, __m128i b, __m128i c, __m128i d) {
  return transform4(a, b, c, d, roundRow());
}

M1V_INLINE Sums4 rowsSparse(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_unpacklo_epi32(sparsePairs(a), sparsePairs(b));
  const __m128i cd = _mm_unpacklo_epi32(sparsePairs(c), sparsePairs(d));
  return sparseKernel4(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd), roundRow());
}

// The 16-bit results of four transforms: x[k] holds outputs 2k and 2k+1, lanes in order.
struct Packed4 {
  __m128i x[4];
};

M1V_INLINE Packed4 packRowResults(const Sums4& s) {
  return {{_mm_packs_epi32(narrowRow4(s.o[0]), narrowRow4(s.o[1])),
           _mm_packs_epi32(narrowRow4(s.o[2]), narrowRow4(s.o[3])),
           _mm_packs_epi32(narrowRow4(s.o[4]), narrowRow4(s.o[5])),
           _mm_packs_epi32(narrowRow4(s.o[6]), narrowRow4(s.o[7]))}};
}

M1V_INLINE Packed4 packColumnResults(const Sums4& s) {
  return {{_mm_packs_epi32(narrowColumn4(s.o[0]), narrowColumn4(s.o[1])),
           _mm_packs_epi32(narrowColumn4(s.o[2]), narrowColumn4(s.o[3])),
           _mm_packs_epi32(narrowColumn4(s.o[4]), narrowColumn4(s.o[5])),
           _mm_packs_epi32(narrowColumn4(s.o[6]), narrowColumn4(s.o[7]))}};
}

// Column results of columns 0-3 and 4-7 (x[k]: rows 2k, 2k+1) become the output rows.
M1V_INLINE void storeColumnResults(int16_t* block, const Packed4& left, const Packed4& right) {
  storeRow(block, 0, _mm_unpacklo_epi64(left.x[0], right.x[0]));
  storeRow(block, 1, _mm_unpackhi_epi64(left.x[0], right.x[0]));
  storeRow(block, 2, _mm_unpacklo_epi64(left.x[1], right.x[1]));
  storeRow(block, 3, _mm_unpackhi_epi64(left.x[1], right.x[1]));
  storeRow(block, 4, _mm_unpacklo_epi64(left.x[2], right.x[2]));
  storeRow(block, 5, _mm_unpackhi_epi64(left.x[2], right.x[2]));
  storeRow(block, 6, _mm_unpacklo_epi64(left.x[3], right.x[3]));
  storeRow(block, 7, _mm_unpackhi_epi64(left.x[3], right.x[3]));
}

M1V_INLINE void storeAllRows(int16_t* block, __m128i v) {
  storeRow(block, 0, v);
  storeRow(block, 1, v);
  storeRow(block, 2, v);
  storeRow(block, 3, v);
  storeRow(block, 4, v);
  storeRow(block, 5, v);
  storeRow(block, 6, v);
  storeRow(block, 7, v);
}

// One 1-D transform of the eight words of v, held in one register: used when the block
// reduces to a single row or column. Returns the sums of (o0..o3) and (o4..o7).
M1V_INLINE void transformVector(__m128i v, __m128i round, __m128i& front, __m128i& back) {
  const __m128i pairs = densePairs(v);
  const __m128i p04 = _mm_shuffle_epi32(pairs, 0x00), p15 = _mm_shuffle_epi32(pairs, 0x55);
  const __m128i p26 = _mm_shuffle_epi32(pairs, 0xAA), p37 = _mm_shuffle_epi32(pairs, 0xFF);
  // (t0, t1, t1, t0) + (t3, t2, -t2, -t3) = (e10, e11, e12, e13)
  const __m128i even = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(p04, _mm_setr_epi16(8192, 8192, 8192, -8192, 8192, -8192, 8192, 8192)),
                    round),
      _mm_madd_epi16(p26, _mm_setr_epi16(10703, 4433, 4433, -10704, -4433, 10704, -10703, -4433)));
  // (p3, p2, p1, p0)
  const __m128i odd = _mm_add_epi32(
      _mm_madd_epi16(p15, _mm_setr_epi16(11363, 6437, 9633, -11362, 6437, 2261, 2260, 9633)),
      _mm_madd_epi16(p37, _mm_setr_epi16(9633, 2260, -2259, -6436, -11362, 9633, -6436, -11363)));
  front = _mm_add_epi32(even, odd);
  back = _mm_shuffle_epi32(_mm_sub_epi32(even, odd), _MM_SHUFFLE(0, 1, 2, 3));
}

M1V_INLINE LoadedBlock loadBlock(const int16_t* block) {
  return {{loadRow(block, 0), loadRow(block, 1), loadRow(block, 2), loadRow(block, 3), loadRow(block, 4),
           loadRow(block, 5), loadRow(block, 6), loadRow(block, 7)}};
}

// The shapes both vector kernels handle the same way. false: the block needs a full pass.
M1V_INLINE bool transformDegenerate(int16_t* block, const LoadedBlock& b, BlockShape shape) {
  switch (shape) {
    case BlockShape::Empty: return true;
    case BlockShape::DcOnly: {
      // Row pass: 2 x d0 as 16 bits; column pass: (x x 8192 + 65536) >> 17.
      const int16_t doubled = int16_t(2 * block[0]);
      storeAllRows(block, _mm_set1_epi16(int16_t((doubled + 8) >> 4)));
      return true;
    }
    case BlockShape::FirstRow: {
      __m128i front, back;
      transformVector(b.row[0], roundRow(), front, back);
      const __m128i row = _mm_packs_epi32(narrowRow4(front), narrowRow4(back));
      // Each column then holds d0 alone: (d0 + 8) >> 4, kept inside 16 bits as
      // ((d0 >> 3) + 1) >> 1.
      storeAllRows(block, _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(row, 3), _mm_set1_epi16(1)), 1));
      return true;
    }
    case BlockShape::FirstColumn: {
      // Every row holds d0 alone and becomes 2 x d0 (16 bits) throughout; the columns are
      // then all equal, so one column transform gives the value of each output row.
      const __m128i r01 = _mm_unpacklo_epi16(b.row[0], b.row[1]);
      const __m128i r23 = _mm_unpacklo_epi16(b.row[2], b.row[3]);
      const __m128i r45 = _mm_unpacklo_epi16(b.row[4], b.row[5]);
      const __m128i r67 = _mm_unpacklo_epi16(b.row[6], b.row[7]);
      const __m128i column = _mm_unpacklo_epi64(_mm_unpacklo_epi32(r01, r23), _mm_unpacklo_epi32(r45, r67));
      __m128i front, back;
      transformVector(_mm_add_epi16(column, column), roundColumn(), front, back);
      const __m128i out = _mm_packs_epi32(narrowColumn4(front), narrowColumn4(back));
      const __m128i top = _mm_unpacklo_epi16(out, out), bottom = _mm_unpackhi_epi16(out, out);
      storeRow(block, 0, _mm_shuffle_epi32(top, 0x00));
      storeRow(block, 1, _mm_shuffle_epi32(top, 0x55));
      storeRow(block, 2, _mm_shuffle_epi32(top, 0xAA));
      storeRow(block, 3, _mm_shuffle_epi32(top, 0xFF));
      storeRow(block, 4, _mm_shuffle_epi32(bottom, 0x00));
      storeRow(block, 5, _mm_shuffle_epi32(bottom, 0x55));
      storeRow(block, 6, _mm_shuffle_epi32(bottom, 0xAA));
      storeRow(block, 7, _mm_shuffle_epi32(bottom, 0xFF));
      return true;
    }
    default: return false;
  }
}

// The row pass of a block whose rows 4-7 are zero, in lanes (0,2,1,3): the packed results pair
// rows 0,2 and rows 1,3 of each column.
M1V_INLINE Packed4 lowRowResults(const LoadedBlock& b, BlockShape shape) {
  return packRowResults(shape == BlockShape::Low ? rowsSparse(b.row[0], b.row[2], b.row[1], b.row[3])
                                                 : rowsDense(b.row[0], b.row[2], b.row[1], b.row[3]));
}

}  // namespace

void inverseDctSse2(int16_t* block) {
  const LoadedBlock b = loadBlock(block);
  const BlockShape shape = classify(b);
  if (transformDegenerate(block, b, shape)) return;
  if (shape == BlockShape::Low || shape == BlockShape::LowRows) {
    const Packed4 rows = lowRowResults(b, shape);
    const Packed4 left = packColumnResults(
        sparseKernel4(evenLanes(rows.x[0], rows.x[1]), oddLanes(rows.x[0], rows.x[1]), roundColumn()));
    const Packed4 right = packColumnResults(
        sparseKernel4(evenLanes(rows.x[2], rows.x[3]), oddLanes(rows.x[2], rows.x[3]), roundColumn()));
    storeColumnResults(block, left, right);
    return;
  }
  // Lanes (0,4,1,5) and (2,6,3,7): the packed results pair rows 0,4 and 1,5, then 2,6 and
  // 3,7 of each column.
  const bool narrow = shape == BlockShape::LowColumns;
  const Packed4 top = packRowResults(narrow ? rowsSparse(b.row[0], b.row[4], b.row[1], b.row[5])
                                            : rowsDense(b.row[0], b.row[4], b.row[1], b.row[5]));
  const Packed4 bottom = packRowResults(narrow ? rowsSparse(b.row[2], b.row[6], b.row[3], b.row[7])
                                               : rowsDense(b.row[2], b.row[6], b.row[3], b.row[7]));
  const Packed4 left = packColumnResults(
      denseKernel4(evenLanes(top.x[0], top.x[1]), oddLanes(top.x[0], top.x[1]),
                   evenLanes(bottom.x[0], bottom.x[1]), oddLanes(bottom.x[0], bottom.x[1]), roundColumn()));
  const Packed4 right = packColumnResults(
      denseKernel4(evenLanes(top.x[2], top.x[3]), oddLanes(top.x[2], top.x[3]),
                   evenLanes(bottom.x[2], bottom.x[3]), oddLanes(bottom.x[2], bottom.x[3]), roundColumn()));
  storeColumnResults(block, left, right);
}

#if defined(M1V_HAVE_AVX2)
namespace {
// With eight 32-bit lanes a register carries a whole pass: lanes are the eight rows in the
// order (0,4,2,6 | 1,5,3,7) for the row pass and the eight columns in order for the column
// pass. Blocks whose rows 4-7 are zero run their four-row pass in 128-bit registers.
// [row a | row b]
M1V_AVX2_INLINE __m256i rowPair(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// transpose4 within each 128-bit half.
M1V_AVX2_INLINE void transpose4x2(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1), b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3), d = _mm256_unpackhi_epi64(t2, t3);
}

M1V_AVX2_INLINE __m256i loadRowPair(const int16_t* block, int r) {
  return rowPair(loadRow(block, r), loadRow(block, r + 1));
}

// Rows 0-1, 4-5, 2-3, 6-7 as loaded; after the transpose the lanes are rows (0,4,2,6 | 1,5,3,7).
M1V_AVX2_INLINE Sums8 rowsDense8(const int16_t* block) {
  // (d0..d7) -> (d0,d4,d1,d5,d2,d6,d3,d7) in each half
  const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                         3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  __m256i w0 = _mm256_shuffle_epi8(loadRowPair(block, 0), order);
  __m256i w1 = _mm256_shuffle_epi8(loadRowPair(block, 4), order);
  __m256i w2 = _mm256_shuffle_epi8(loadRowPair(block, 2), order);
  __m256i w3 = _mm256_shuffle_epi8(loadRowPair(block, 6), order);
  transpose4x2(w0, w1, w2, w3);
  return denseKernel8(w0, w1, w2, w3, _mm256_set1_epi32(1 << 11));
}

M1V_AVX2_INLINE Sums8 rowsSparse8(const int16_t* block) {
  const __m256i w0 = _mm256_shufflelo_epi16(loadRowPair(block, 0), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i w1 = _mm256_shufflelo_epi16(loadRowPair(block, 4), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i w2 = _mm256_shufflelo_epi16(loadRowPair(block, 2), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i w3 = _mm256_shufflelo_epi16(loadRowPair(block, 6), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i ab = _mm256_unpacklo_epi32(w0, w1);
  const __m256i cd = _mm256_unpacklo_epi32(w2, w3);
  return sparseKernel8(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd),
                       _mm256_set1_epi32(1 << 11));
}

M1V_AVX2_INLINE __m256i evenLanes8(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
M1V_AVX2_INLINE __m256i oddLanes8(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

M1V_AVX2_INLINE __m256i packRows8(__m256i a, __m256i b) {
  return _mm256_packs_epi32(narrowRow8(a), narrowRow8(b));
}

// Row sums in lanes (0,4,2,6 | 1,5,3,7) become the dense column pairs, columns in order:
// each pack holds (P04, P26) of two columns in its low half and (P15, P37) in its high half.
M1V_AVX2_INLINE Sums8 denseColumns8(const Sums8& rows) {
  const __m256i x01 = packRows8(rows.o[0], rows.o[1]), x23 = packRows8(rows.o[2], rows.o[3]);
  const __m256i x45 = packRows8(rows.o[4], rows.o[5]), x67 = packRows8(rows.o[6], rows.o[7]);
  const __m256i evenLeft = evenLanes8(x01, x23), oddLeft = oddLanes8(x01, x23);    // columns 0-3
  const __m256i evenRight = evenLanes8(x45, x67), oddRight = oddLanes8(x45, x67);  // columns 4-7
  return denseKernel8(_mm256_permute2x128_si256(evenLeft, evenRight, 0x20),
                      _mm256_permute2x128_si256(evenLeft, evenRight, 0x31),
                      _mm256_permute2x128_si256(oddLeft, oddRight, 0x20),
                      _mm256_permute2x128_si256(oddLeft, oddRight, 0x31), _mm256_set1_epi32(1 << 16));
}

// Four-row results (see Packed4, lanes (0,2,1,3)) become the sparse column pairs.
M1V_AVX2_INLINE Sums8 sparseColumns8(const Packed4& rows) {
  const __m256i x0 = rowPair(rows.x[0], rows.x[2]), x1 = rowPair(rows.x[1], rows.x[3]);
  return sparseKernel8(evenLanes8(x0, x1), oddLanes8(x0, x1), _mm256_set1_epi32(1 << 16));
}

M1V_AVX2_INLINE void storeRowPair(int16_t* block, int r, __m256i a, __m256i b) {
  const __m256i halves = _mm256_packs_epi32(narrowColumn8(a), narrowColumn8(b));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r),
                      _mm256_permute4x64_epi64(halves, _MM_SHUFFLE(3, 1, 2, 0)));
}

M1V_AVX2_INLINE void storeColumns8(int16_t* block, const Sums8& s) {
  storeRowPair(block, 0, s.o[0], s.o[1]);
  storeRowPair(block, 2, s.o[2], s.o[3]);
  storeRowPair(block, 4, s.o[4], s.o[5]);
  storeRowPair(block, 6, s.o[6], s.o[7]);
}

}  // namespace

M1V_AVX2 void inverseDctAvx2(int16_t* block) {
  const LoadedBlock b = loadBlock(block);
  const BlockShape shape = classify(b);
  if (transformDegenerate(block, b, shape)) return;
  if (shape == BlockShape::Low || shape == BlockShape::LowRows) {
    storeColumns8(block, sparseColumns8(lowRowResults(b, shape)));
    return;
  }
  storeColumns8(block,
                denseColumns8(shape == BlockShape::LowColumns ? rowsSparse8(block) : rowsDense8(block)));
}
#endif  // M1V_HAVE_AVX2

#endif  // M1V_HAVE_SSE2

}  // namespace m1v
