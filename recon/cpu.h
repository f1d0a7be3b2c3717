// The instruction sets this build has kernels for and this machine runs: the one CPU dispatch
// of the inverse DCT and the prediction kernels.
#pragma once
#include "include/m1v/types.h"

#if !defined(M1V_FORCE_SCALAR) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define M1V_HAVE_SSE2 1
#if defined(__GNUC__)
#define M1V_HAVE_AVX2 1
#endif
#endif

namespace m1v {

// Asked of the processor once, on first use (thread-safe); fixed afterwards.
bool machineHasAvx2();

// As decoder.h offers them to clients: whether this build and machine run a level, and the level
// that runs for one asked for.
bool cpuAvailable(Cpu cpu);
Cpu resolveCpu(Cpu cpu);

}  // namespace m1v
