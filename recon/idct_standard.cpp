// The reference and the portable kernel of the standard's inverse DCT, and the choice of
// a kernel by instruction set.
#include "recon/idct_standard.h"

#include <algorithm>
#include <cstring>

#include "recon/cpu.h"

namespace m1v {

namespace {

// Turns 64 coefficients into spatial values in place: a row pass fills a separate 64-bit buffer,
// then a column pass reads that buffer and overwrites the block. The reference and portable
// kernels share both passes and differ only in the work skipped. The selector prefers a vector
// kernel and falls back to the portable one.
constexpr int ROW_SHIFT = 9;      // 13-bit constants, four fractional bits kept
constexpr int COLUMN_SHIFT = 20;  // 13-bit constants, the four bits, and the 1/8 of the 2-D scale

inline int64_t limited(int16_t v) { return std::clamp<int64_t>(v, -2048, 2047); }

// One 1-D transform: the LLM steps of recon/idct.cpp, rounding added at the end.
template <int SHIFT>
void transform(const int64_t* d, int64_t* out) {
  const int64_t z1 = (d[2] + d[6]) * 4433;
  const int64_t t2 = z1 - d[6] * 15137;
  const int64_t t3 = z1 + d[2] * 6270;
  const int64_t t0 = (d[0] + d[4]) * 8192;
  const int64_t t1 = (d[0] - d[4]) * 8192;
  const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

  int64_t s1 = d[7] + d[1], s2 = d[5] + d[3], s3 = d[7] + d[3], s4 = d[5] + d[1];
  const int64_t s5 = (s3 + s4) * 9633;
  int64_t p0 = d[7] * 2446, p1 = d[5] * 16819, p2 = d[3] * 25172, p3 = d[1] * 12299;
  // The vector kernels use these factors merged per input, so the two must change together: d[1]
  // reaches p3 as 12299 - 7373 - 3196 + 9633 = 11363.
  s1 *= -7373;
  s2 *= -20995;
  s3 = s3 * -16069 + s5;
  s4 = s4 * -3196 + s5;
  p0 += s1 + s3;
  p1 += s2 + s4;
  p2 += s2 + s3;
  p3 += s1 + s4;

  // Half the divisor, so the arithmetic shift rounds to nearest, with ties going up.
  constexpr int64_t round = int64_t(1) << (SHIFT - 1);
  out[0] = (e10 + p3 + round) >> SHIFT;
  out[7] = (e10 - p3 + round) >> SHIFT;
  out[1] = (e11 + p2 + round) >> SHIFT;
  out[6] = (e11 - p2 + round) >> SHIFT;
  out[2] = (e12 + p1 + round) >> SHIFT;
  out[5] = (e12 - p1 + round) >> SHIFT;
  out[3] = (e13 + p0 + round) >> SHIFT;
  out[4] = (e13 - p0 + round) >> SHIFT;
}

void columnPass(const int64_t* rows, int16_t* block) {
  for (int c = 0; c < 8; ++c) {
    int64_t column[8], out[8];
    for (int r = 0; r < 8; ++r) column[r] = rows[8 * r + c];
    transform<COLUMN_SHIFT>(column, out);
    // The narrowing loses nothing: multipliers sum to at most 61213 in magnitude, so limited input
    // stays below 14300 after both passes.
    for (int r = 0; r < 8; ++r) block[8 * r + c] = int16_t(out[r]);
  }
}

bool onlyDc(const int16_t* block) {
  for (int i = 1; i < 64; ++i)
    if (block[i] != 0) return false;
  return true;
}

}  // namespace

void inverseDctStandardReference(int16_t* block) {
  int64_t rows[64];
  for (int r = 0; r < 8; ++r) {
    int64_t d[8];
    for (int c = 0; c < 8; ++c) d[c] = limited(block[8 * r + c]);
    transform<ROW_SHIFT>(d, rows + 8 * r);
  }
  columnPass(rows, block);
}

void inverseDctStandardScalar(int16_t* block) {
  if (onlyDc(block)) {
    // Matches the full passes: the row gives (8192d + 256) >> 9 = 16d, the column (131072d +
    // 524288) >> 20 = (d + 4) >> 3.
    const int16_t value = int16_t((limited(block[0]) + 4) >> 3);
    std::fill(block, block + 64, value);
    return;
  }
  // Skipped rows rely on these zeros, which equal their transform: 256 >> 9 is 0.
  int64_t rows[64] = {};
  for (int r = 0; r < 8; ++r) {
    const int16_t* row = block + 8 * r;
    if (std::all_of(row, row + 8, [](int16_t v) { return v == 0; })) continue;
    int64_t d[8];
    for (int c = 0; c < 8; ++c) d[c] = limited(row[c]);
    transform<ROW_SHIFT>(d, rows + 8 * r);
  }
  columnPass(rows, block);
}

}  // namespace m1v
