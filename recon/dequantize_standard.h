// The standard's dequantization of one coefficient (ISO/IEC 11172-2, 2.4.4.1 intra and
// 2.4.4.2 non-intra), for the block parser of the standard's reconstruction.
//
// The analyzer's own rule makes every value even; the standard's mismatch control makes
// every non-zero value odd (an even one moves one step toward zero) and then limits it to
// -2048..2047. Divisions truncate toward zero, as the standard's "/" does, which differs
// from a shift for negative products.
#pragma once
#include <cstdint>

namespace standard {

constexpr int32_t MIN_COEFFICIENT = -2048;
constexpr int32_t MAX_COEFFICIENT = 2047;

inline int32_t sign(int32_t v) { return (v > 0) - (v < 0); }

// An even non-zero value becomes odd toward zero; the result is then limited.
inline int32_t oddAndLimited(int32_t value) {
  if ((value & 1) == 0) value -= sign(value);
  return value < MIN_COEFFICIENT ? MIN_COEFFICIENT : value > MAX_COEFFICIENT ? MAX_COEFFICIENT : value;
}

// An AC coefficient of an intra block: level -255..255, scale 1..31, weight 1..255 (the
// intra matrix entry at the coefficient's position); the product fits 32 bits.
inline int32_t dequantizeIntraAc(int32_t level, int32_t quantizerScale, int32_t weight) {
  return oddAndLimited((2 * level * quantizerScale * weight) / 16);
}

// The DC coefficient of an intra block from its dc value (predictor plus differential, in
// the 0..255 units of dct_dc_*_past / 8): eight times it, with no mismatch control.
inline int32_t dequantizeIntraDc(int32_t dcValue) { return 8 * dcValue; }

// A coefficient of a non-intra block (the weight from the non-intra matrix).
inline int32_t dequantizeNonIntra(int32_t level, int32_t quantizerScale, int32_t weight) {
  return oddAndLimited(((2 * level + sign(level)) * quantizerScale * weight) / 16);
}

}  // namespace standard
