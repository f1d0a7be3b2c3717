// The exact-integer 8x8 inverse DCT (separable LLM factorisation, 13 fractional bits,
// 16-bit stores between the passes) and the single-coefficient shortcut.
#pragma once
#include <cstdint>

// impulseResponses[k] is inverseDct of a block whose only entry is 2048 at index k.
extern int16_t impulseResponses[64][64];

void initInverseDct();

// In place: 64 coefficients in row-major order become 64 spatial values.
void inverseDct(int16_t* block);

// In place, for a block whose only non-zero coefficient is at natural index k.
void singleCoefficientInverseDct(int16_t* block, int k);

// The general steps alone, with no shortcut: the reference every fast path is tested against.
void inverseDctReference(int16_t* block);

// The kernels inverseDct chooses between. Every one gives the reference's result on every
// input; they differ only in speed. Calling a kernel the machine (or the build) lacks runs
// the best one it has instead (AVX2 falls back to SSE2, both to the portable kernel), so a
// caller never has to guard the call.
enum class IdctKernel : uint8_t { Scalar, Sse2, Avx2 };

bool idctKernelAvailable(IdctKernel kernel);
// The kernel inverseDct runs: the fastest available one.
IdctKernel idctKernelInUse();
const char* idctKernelName(IdctKernel kernel);

void inverseDctScalar(int16_t* block);
void inverseDctSse2(int16_t* block);
void inverseDctAvx2(int16_t* block);

// The first half of the portable kernel alone (each row, shift 12, with the shortcut for
// rows holding only their first entry), so the intermediate 16-bit values can be checked.
void inverseDctRowPass(int16_t* block);
