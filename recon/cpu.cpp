/*
 * Picks the kernel table for a reconstruction and CPU level: availability is tested first, an
 * unavailable level falls back to another, and the result selects one table per instruction set.
 */
#include "recon/cpu.h"

#include "recon/kernels.h"

namespace m1v {

bool machineHasAvx2() {
#if defined(M1V_HAVE_AVX2)
  static const bool has = [] {
    // Needed in case the first call comes before the runtime's constructors have filled in the
    // processor data.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

bool cpuAvailable(Cpu cpu) {
  switch (cpu) {
    case Cpu::Best:
    case Cpu::Scalar: return true;
#if defined(M1V_HAVE_SSE2)
    case Cpu::Sse2: return true;
#else
    case Cpu::Sse2: return false;
#endif
    case Cpu::Avx2: return machineHasAvx2();
  }
  return false;
}

Cpu resolveCpu(Cpu cpu) {
  if (cpu != Cpu::Best && cpuAvailable(cpu)) return cpu;
  // Best, or a level the machine lacks: the fastest one it has.
  if (cpu != Cpu::Sse2 && cpuAvailable(Cpu::Avx2)) return Cpu::Avx2;
  if (cpu != Cpu::Scalar && cpuAvailable(Cpu::Sse2)) return Cpu::Sse2;
  return Cpu::Scalar;
}

const ReconstructionKernels* kernelTable(Reconstruction reconstruction, Cpu cpu) {
  // Tested before resolving, which would hide a missing level: Avx2 on an SSE2-only machine gives
  // null here, not the Sse2 table.
  if (!cpuAvailable(cpu)) return nullptr;
  const bool standard = reconstruction == Reconstruction::Standard;
  switch (resolveCpu(cpu)) {
#if defined(M1V_HAVE_AVX2)
    case Cpu::Avx2: return standard ? &standardAvx2Kernels : &reportAvx2Kernels;
#endif
#if defined(M1V_HAVE_SSE2)
    case Cpu::Sse2: return standard ? &standardSse2Kernels : &reportSse2Kernels;
#endif
    default: return standard ? &standardScalarKernels : &reportScalarKernels;
  }
}

const ReconstructionKernels& kernelsFor(Reconstruction reconstruction, Cpu cpu) {
  // Resolving first yields an available level, so the pointer is never null.
  return *kernelTable(reconstruction, resolveCpu(cpu));
}

}  // namespace m1v
