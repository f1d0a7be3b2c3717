#include "recon/idct.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace m1v {

// Every sum and product of the transform wraps modulo 2^32, and some inputs (a stream
// may dequantize to any 16-bit value) do reach past 31 bits, so the arithmetic runs on
// uint32_t and only the final shift goes through int32_t. Because the ring arithmetic is
// exact, any regrouping of the products (merged multipliers, skipped zero terms) gives the
// same bits as the general steps.

namespace {

// The column loops vectorise across the eight columns only once the transform is inlined
// into them, which compilers' own estimate does not always choose.
#if defined(__GNUC__)
#define M1V_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define M1V_ALWAYS_INLINE inline
#endif

constexpr int ROW_SHIFT = 12;
constexpr int COLUMN_SHIFT = 17;

constexpr uint32_t widen(int16_t v) { return uint32_t(int32_t(v)); }

// The rounding term is already in x.
template <int SHIFT>
constexpr int16_t descale(uint32_t x) {
  return int16_t(int32_t(x) >> SHIFT);
}

// The two halves of the 8-point transform as the factorisation writes them. The even part of
// d0, d2, d4, d6, with `round` in each output: e10, e11, e12, e13.
struct Half4 {
  uint32_t a, b, c, d;
};

M1V_ALWAYS_INLINE constexpr Half4 evenPart(uint32_t d0, uint32_t d2, uint32_t d4, uint32_t d6,
                                           uint32_t round) {
  const uint32_t z1 = (d2 + d6) * 4433u;
  const uint32_t t2 = z1 - d6 * 15137u;
  const uint32_t t3 = z1 + d2 * 6270u;
  const uint32_t t0 = (d0 + d4) * 8192u + round;
  const uint32_t t1 = (d0 - d4) * 8192u + round;
  return {t0 + t3, t1 + t2, t1 - t2, t0 - t3};
}

// The odd part of d1, d3, d5, d7: p0, p1, p2, p3.
M1V_ALWAYS_INLINE constexpr Half4 oddPart(uint32_t d1, uint32_t d3, uint32_t d5, uint32_t d7) {
  const uint32_t s1 = (d7 + d1) * uint32_t(-7373);
  const uint32_t s2 = (d5 + d3) * uint32_t(-20995);
  const uint32_t s5 = (d7 + d3 + d5 + d1) * 9633u;
  const uint32_t s3 = (d7 + d3) * uint32_t(-16069) + s5;
  const uint32_t s4 = (d5 + d1) * uint32_t(-3196) + s5;
  return {d7 * 2446u + s1 + s3, d5 * 16819u + s2 + s4, d3 * 25172u + s2 + s3, d1 * 12299u + s1 + s4};
}

// One 1-D transform with nothing skipped, exactly as the steps are written.
template <int SHIFT>
constexpr void referenceTransform(int16_t* v, ptrdiff_t stride) {
  const uint32_t d0 = widen(v[0 * stride]), d1 = widen(v[1 * stride]);
  const uint32_t d2 = widen(v[2 * stride]), d3 = widen(v[3 * stride]);
  const uint32_t d4 = widen(v[4 * stride]), d5 = widen(v[5 * stride]);
  const uint32_t d6 = widen(v[6 * stride]), d7 = widen(v[7 * stride]);
  const auto [e10, e11, e12, e13] = evenPart(d0, d2, d4, d6, 0);
  const auto [p0, p1, p2, p3] = oddPart(d1, d3, d5, d7);
  const uint32_t round = 1u << (SHIFT - 1);
  v[0 * stride] = descale<SHIFT>(e10 + p3 + round);
  v[7 * stride] = descale<SHIFT>(e10 - p3 + round);
  v[1 * stride] = descale<SHIFT>(e11 + p2 + round);
  v[6 * stride] = descale<SHIFT>(e11 - p2 + round);
  v[2 * stride] = descale<SHIFT>(e12 + p1 + round);
  v[5 * stride] = descale<SHIFT>(e12 - p1 + round);
  v[3 * stride] = descale<SHIFT>(e13 + p0 + round);
  v[4 * stride] = descale<SHIFT>(e13 - p0 + round);
}

// The fast 1-D transform for inputs of which only the first LIVE (2, 4 or 8) may be
// non-zero. Decoded blocks concentrate their coefficients at low frequencies, so most
// transforms run with half the inputs or fewer; for those, the products of the zero
// inputs are dropped and the factorisation's shared sums unfolded into one multiplier per
// input (e.g. the odd output 3 becomes d1 x 11363 + d3 x 9633 when d5 = d7 = 0).
template <int SHIFT, int LIVE>
M1V_ALWAYS_INLINE void fastTransform(int16_t* v, ptrdiff_t stride) {
  static_assert(LIVE == 2 || LIVE == 4 || LIVE == 8);
  const uint32_t round = 1u << (SHIFT - 1);
  uint32_t e10, e11, e12, e13, p0, p1, p2, p3;
  const uint32_t d0 = widen(v[0]), d1 = widen(v[stride]);
  if constexpr (LIVE == 2) {
    e10 = e11 = e12 = e13 = d0 * 8192u + round;
    p3 = d1 * 11363u;
    p2 = d1 * 9633u;
    p1 = d1 * 6437u;
    p0 = d1 * 2260u;
  } else if constexpr (LIVE == 4) {
    const uint32_t d2 = widen(v[2 * stride]), d3 = widen(v[3 * stride]);
    const uint32_t t0 = d0 * 8192u + round;
    const uint32_t t2 = d2 * 4433u;
    const uint32_t t3 = d2 * 10703u;
    e10 = t0 + t3;
    e13 = t0 - t3;
    e11 = t0 + t2;
    e12 = t0 - t2;
    p3 = d1 * 11363u + d3 * 9633u;
    p2 = d1 * 9633u - d3 * 2259u;
    p1 = d1 * 6437u - d3 * 11362u;
    p0 = d1 * 2260u - d3 * 6436u;
  } else {
    const uint32_t d2 = widen(v[2 * stride]), d3 = widen(v[3 * stride]);
    const uint32_t d4 = widen(v[4 * stride]), d5 = widen(v[5 * stride]);
    const uint32_t d6 = widen(v[6 * stride]), d7 = widen(v[7 * stride]);
    const Half4 even = evenPart(d0, d2, d4, d6, round), odd = oddPart(d1, d3, d5, d7);
    e10 = even.a, e11 = even.b, e12 = even.c, e13 = even.d;
    p0 = odd.a, p1 = odd.b, p2 = odd.c, p3 = odd.d;
  }
  v[0 * stride] = descale<SHIFT>(e10 + p3);
  v[7 * stride] = descale<SHIFT>(e10 - p3);
  v[1 * stride] = descale<SHIFT>(e11 + p2);
  v[6 * stride] = descale<SHIFT>(e11 - p2);
  v[2 * stride] = descale<SHIFT>(e12 + p1);
  v[5 * stride] = descale<SHIFT>(e12 - p1);
  v[3 * stride] = descale<SHIFT>(e13 + p0);
  v[4 * stride] = descale<SHIFT>(e13 - p0);
}

// How many leading entries of a row may be non-zero, rounded up to a transform size: 0, 1
// (the first entry alone), 2, 4 or 8.
inline int rowExtent(const int16_t* row) {
  uint64_t low, high;
  std::memcpy(&low, row, 8);
  std::memcpy(&high, row + 4, 8);
  // Entry i of the four in a word sits at bits 16i on little-endian machines, 48-16i otherwise.
  constexpr bool little = std::endian::native == std::endian::little;
  constexpr uint64_t first = little ? 0xFFFFull : 0xFFFFull << 48;
  constexpr uint64_t second = little ? 0xFFFFull << 16 : 0xFFFFull << 32;
  if (high != 0) return 8;
  if ((low & ~(first | second)) != 0) return 4;
  if ((low & second) != 0) return 2;
  return low != 0 ? 1 : 0;
}

// The top-left corner outside of which the block is zero: its height rounded up to a
// transform size (0, 1, 2, 4 or 8 rows) and the largest rowExtent of its rows.
struct Extent {
  int rows;
  int columns;
};

inline void fillRow(int16_t* row, int16_t value) {
  const uint64_t four = uint64_t(uint16_t(value)) * 0x0001000100010001ull;
  std::memcpy(row, &four, 8);
  std::memcpy(row + 4, &four, 8);
}

// Each row is tested on its own: in decoded blocks most rows are zero or hold their first
// entry alone, and the rest seldom reach past their fourth.
Extent scalarRowPass(int16_t* block) {
  int lastRow = -1, columns = 0;
  for (int r = 0; r < 8; ++r) {
    int16_t* row = block + 8 * r;
    const int e = rowExtent(row);
    switch (e) {
      case 0: continue;
      case 1:
        // The general steps give (d0 x 8192 + 2048) >> 12 = 2 x d0 in every entry.
        fillRow(row, int16_t(2 * row[0]));
        break;
      case 2: fastTransform<ROW_SHIFT, 2>(row, 1); break;
      case 4: fastTransform<ROW_SHIFT, 4>(row, 1); break;
      default: fastTransform<ROW_SHIFT, 8>(row, 1); break;
    }
    lastRow = r;
    if (e > columns) columns = e;
  }
  const int rows = lastRow < 0 ? 0 : lastRow == 0 ? 1 : lastRow == 1 ? 2 : lastRow <= 3 ? 4 : 8;
  return {rows, columns};
}

template <int LIVE>
void transformColumns(int16_t* block) {
  for (int c = 0; c < 8; ++c) fastTransform<COLUMN_SHIFT, LIVE>(block + c, 8);
}

void scalarColumnPass(int16_t* block, Extent extent) {
  if (extent.rows == 0) return;  // zero in, zero out
  if (extent.rows == 1) {
    // Every column holds its first entry alone: (d0 x 8192 + 65536) >> 17 all the way down.
    for (int c = 0; c < 8; ++c) block[c] = int16_t((block[c] + 8) >> 4);
    for (int r = 1; r < 8; ++r) std::memcpy(block + 8 * r, block, 16);
    return;
  }
  if (extent.columns == 1) {
    // Every row is constant, so all columns are equal: transform the first, spread it.
    if (extent.rows == 2)
      fastTransform<COLUMN_SHIFT, 2>(block, 8);
    else if (extent.rows == 4)
      fastTransform<COLUMN_SHIFT, 4>(block, 8);
    else
      fastTransform<COLUMN_SHIFT, 8>(block, 8);
    for (int r = 0; r < 8; ++r) fillRow(block + 8 * r, block[8 * r]);
    return;
  }
  if (extent.rows == 2)
    transformColumns<2>(block);
  else if (extent.rows == 4)
    transformColumns<4>(block);
  else
    transformColumns<8>(block);
}

constexpr void referenceInverseDct(int16_t* block) {
  for (int r = 0; r < 8; ++r) referenceTransform<ROW_SHIFT>(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) referenceTransform<COLUMN_SHIFT>(block + c, 8);
}

struct ImpulseTable {
  int16_t response[64][64];
};

constexpr ImpulseTable buildImpulseResponses() {
  ImpulseTable table{};
  for (int k = 0; k < 64; ++k) {
    table.response[k][k] = 2048;
    referenceInverseDct(table.response[k]);
  }
  return table;
}

constexpr ImpulseTable impulseTable = buildImpulseResponses();

}  // namespace

const int16_t (&impulseResponses)[64][64] = impulseTable.response;

void inverseDctReference(int16_t* block) { referenceInverseDct(block); }

void inverseDctRowPass(int16_t* block) { scalarRowPass(block); }

void inverseDctScalar(int16_t* block) {
  const Extent extent = scalarRowPass(block);
  scalarColumnPass(block, extent);
}

void singleCoefficientInverseDct(int16_t* block, int k) {
  if (k == 0) {
    // Same as the full transform of a lone DC term while 2 x DC still fits in 16 bits.
    const int16_t value = int16_t((block[0] + 4) >> 3);
    for (int j = 0; j < 64; ++j) block[j] = value;
    return;
  }
  const int32_t amplitude = block[k];
  const int16_t* response = impulseResponses[k];
  for (int j = 0; j < 64; ++j) block[j] = int16_t((amplitude * response[j]) >> 11);
}

}  // namespace m1v
