// The zig-zag scanning order and the default intra quantizer matrix, as the standard
// gives them; read by the sequence header (matrix loading) and the block layer.
#pragma once
#include <array>
#include <cstdint>

namespace m1v {

// zigzagScan[i]: the natural (row-major) index of the coefficient at scan position i.
// clang-format off
inline constexpr std::array<uint8_t, 64> zigzagScan = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
};
// clang-format on

struct ColumnRow {
  uint8_t column;
  uint8_t row;
};

// The same order as (column, row) pairs: the form matrix loading uses.
inline constexpr std::array<ColumnRow, 64> zigzagColumnRow = [] {
  std::array<ColumnRow, 64> pairs{};
  for (int i = 0; i < 64; ++i) pairs[i] = ColumnRow{uint8_t(zigzagScan[i] % 8), uint8_t(zigzagScan[i] / 8)};
  return pairs;
}();

// Rows are vertical frequency, columns horizontal frequency.
inline constexpr std::array<uint8_t, 64> defaultIntraQuantMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

}  // namespace m1v
