// The exact-integer 8x8 inverse DCT (separable LLM factorisation, 13 fractional bits, 16-bit
// stores between the passes), its kernels per instruction set, and the single-coefficient shortcut.
#pragma once
#include <cstdint>

#include "include/m1v/types.h"

namespace m1v {

// impulseResponses[k] is the transform of a block whose only entry is 2048 at index k; built at
// compile time from the general steps.
extern const int16_t (&impulseResponses)[64][64];

using InverseDctFunction = void (*)(int16_t* block);

// The kernel of a CPU level. Every one gives the reference's result on every input; they differ
// only in speed. A level the build or the machine lacks gives the best one it has.
InverseDctFunction inverseDctKernel(Cpu cpu);

// In place: 64 coefficients in row-major order become 64 spatial values (the best kernel).
void inverseDct(int16_t* block);

// In place, for a block whose only non-zero coefficient is at natural index k.
void singleCoefficientInverseDct(int16_t* block, int k);

// The general steps alone, with no shortcut: the reference every fast path is tested against.
void inverseDctReference(int16_t* block);

void inverseDctScalar(int16_t* block);
// Only to be called where the level is available (cpuAvailable).
void inverseDctSse2(int16_t* block);
void inverseDctAvx2(int16_t* block);

// The first half of the portable kernel alone (each row, shift 12, with the shortcut for rows
// holding only their first entry), so the intermediate 16-bit values can be checked.
void inverseDctRowPass(int16_t* block);

}  // namespace m1v
