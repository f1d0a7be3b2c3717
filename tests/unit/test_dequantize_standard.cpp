// The standard's dequantization (recon/dequantize_standard.h) on values worked by hand
// from ISO/IEC 11172-2 2.4.4.1 and 2.4.4.2.
#include <gtest/gtest.h>

#include "recon/dequantize_standard.h"

namespace {

struct Case {
  int level, scale, weight;
  int expected;
};

TEST(StandardDequantization, IntraAc) {
  // (2 x level x scale x weight) / 16 toward zero, an even non-zero value one step toward
  // zero, then -2048..2047.
  // clang-format off
  const Case cases[] = {
      {1, 8, 16, 15},          // 256 / 16 = 16, even
      {-1, 8, 16, -15},        // -16, even
      {3, 5, 19, 35},          // 570 / 16 = 35.6 -> 35, odd
      {-1, 3, 13, -3},         // -78 / 16 = -4.9 -> -4 toward zero (a shift would give -5)
      {1, 1, 8, 1},            // 16 / 16 = 1
      {1, 1, 7, 0},            // 14 / 16 = 0 stays 0
      {64, 16, 16, 2047},      // 2048, even -> 2047
      {-64, 16, 16, -2047},    // -2048, even -> -2047
      {64, 2, 16, 255},        // 256 -> 255
      {255, 31, 255, 2047},    // 251971, limited
      {-255, 31, 255, -2048},  // -251971, limited
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(m1v::standard::dequantizeIntraAc(c.level, c.scale * c.weight), c.expected)
        << c.level << " x " << c.scale << " x " << c.weight;
}

TEST(StandardDequantization, NonIntra) {
  // ((2 x level + Sign(level)) x scale x weight) / 16 toward zero, made odd, limited.
  // clang-format off
  const Case cases[] = {
      {1, 8, 16, 23},          // 384 / 16 = 24, even
      {-1, 8, 16, -23},        // -24, even
      {1, 1, 16, 3},           // 48 / 16 = 3
      {2, 3, 17, 15},          // 255 / 16 = 15.9 -> 15
      {-1, 2, 11, -3},         // -66 / 16 = -4.1 -> -4 toward zero, even (a shift would give -5)
      {1, 1, 5, 0},            // 15 / 16 = 0
      {43, 16, 16, 1391},      // 87 x 256 / 16 = 1392, even
      {255, 31, 255, 2047},    // 252465, limited
      {-255, 31, 255, -2048},  // limited
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(m1v::standard::dequantizeNonIntra(c.level, c.scale * c.weight), c.expected)
        << c.level << " x " << c.scale << " x " << c.weight;
}

}  // namespace
