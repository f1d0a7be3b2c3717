// The inverse DCT of the standard's reconstruction: the LLM factorisation of the analyzer's
// own transform with four fractional bits kept between the passes, which meets the
// IEEE 1180-1990 accuracy the standard asks for (tests/unit/test_idct_accuracy.cpp).
//
// The transform is exact integer arithmetic: coefficients limited to -2048..2047 (the
// range the standard's dequantization produces, so a no-op for its blocks), each row
// r = (M d + 2^8) >> 9, each column (M r + 2^19) >> 20, M the integer matrix of the
// factorisation with 13-bit constants. No sum wraps, so every kernel has one result to
// give. A block holding only its DC term d becomes (d + 4) >> 3 everywhere, which is that
// result; no other single-coefficient shortcut is taken.
#pragma once
#include <cstdint>

#include "recon/idct.h"

namespace m1v {

// In place, 64 coefficients in row-major order to 64 spatial values: the steps as written,
// in 64-bit arithmetic, with nothing skipped.
void inverseDctStandardReference(int16_t* block);

// The portable kernel: the same result, skipping empty rows and DC-only blocks.
void inverseDctStandardScalar(int16_t* block);

// The vector kernels, the same result again, are in the kernel tables (recon/kernels.h).

}  // namespace m1v
