// The standard's dequantization of one coefficient (ISO/IEC 11172-2, 2.4.4.1 intra and
// 2.4.4.2 non-intra), for the block parser of the standard's reconstruction.
//
// The analyzer's own rule makes every value even; the standard's mismatch control makes
// every non-zero value odd (an even one moves one step toward zero) and then limits it to
// -2048..2047. Divisions truncate toward zero, as the standard's "/" does, which differs
// from a shift for negative products.
#pragma once
#include <cstdint>

namespace m1v::standard {

constexpr int32_t MIN_COEFFICIENT = -2048;
constexpr int32_t MAX_COEFFICIENT = 2047;

inline int32_t sign(int32_t v) { return (v > 0) - (v < 0); }

// An even non-zero value becomes odd toward zero; the result is then limited.
inline int32_t oddAndLimited(int32_t value) {
  value -= (~value & 1) * sign(value);
  return value < MIN_COEFFICIENT ? MIN_COEFFICIENT : value > MAX_COEFFICIENT ? MAX_COEFFICIENT : value;
}

// The weights are quantizer_scale (1..31) times the matrix entry at the coefficient's
// position (1..255), levels -255..255: every product fits 32 bits.

// An AC coefficient of an intra block (the weight from the intra matrix). The DC coefficient
// is the analyzer's: eight times the predicted dc value, with no mismatch control.
inline int32_t dequantizeIntraAc(int32_t level, int32_t scaledWeight) {
  return oddAndLimited((2 * level * scaledWeight) / 16);
}

// A coefficient of a non-intra block (the weight from the non-intra matrix).
inline int32_t dequantizeNonIntra(int32_t level, int32_t scaledWeight) {
  return oddAndLimited(((2 * level + sign(level)) * scaledWeight) / 16);
}

}  // namespace m1v::standard
