// The exact-integer 8x8 inverse DCT (separable LLM factorisation, 13 fractional bits, 16-bit
// stores between the passes), its kernels per instruction set, and the single-coefficient shortcut.
#pragma once
#include <cstdint>

#include "recon/cpu.h"

namespace m1v {

// impulseResponses[k] is the transform of a block whose only entry is 2048 at index k; built at
// compile time from the general steps.
extern const int16_t (&impulseResponses)[64][64];

// In place: 64 coefficients in row-major order become 64 spatial values. The kernels of the
// analyzer's transform (and of the standard's, recon/idct_standard.h) are this type; each CPU
// level's gives the reference's result on every input, they differ only in speed.
using InverseDctKernel = void (*)(int16_t* block);

// In place, for a block whose only non-zero coefficient is at natural index k.
void singleCoefficientInverseDct(int16_t* block, int k);

// The general steps alone, with no shortcut: the reference every fast path is tested against.
void inverseDctReference(int16_t* block);

// The portable kernel; the vector ones are in the kernel tables (recon/kernels.h).
void inverseDctScalar(int16_t* block);

// The first half of the portable kernel alone (each row, shift 12, with the shortcut for rows
// holding only their first entry), so the intermediate 16-bit values can be checked.
void inverseDctRowPass(int16_t* block);

}  // namespace m1v
