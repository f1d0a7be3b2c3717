/*
 * Matches a requested instruction-set level to what this build and this machine can run.
 * cpuAvailable combines the build's macros with the processor test, and resolveCpu uses it to
 * settle on a concrete level. The names in cpuName also serve for parsing, so M1V_CPU accepts
 * exactly those spellings.
 */
#include "recon/cpu.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace m1v {

bool machineHasAvx2() {
#if defined(M1V_HAVE_AVX2)
  static const bool has = [] {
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
  // With Avx2 requested on a machine that lacks it, both tests above fail and this one gives Sse2,
  // or Scalar follows in a build without SSE2 kernels.
  if (cpu != Cpu::Scalar && cpuAvailable(Cpu::Sse2)) return Cpu::Sse2;
  return Cpu::Scalar;
}

const char* cpuName(Cpu cpu) {
  switch (cpu) {
    case Cpu::Best: return "best";
    case Cpu::Scalar: return "scalar";
    case Cpu::Sse2: return "sse2";
    case Cpu::Avx2: return "avx2";
  }
  return "best";
}

bool parseCpu(const char* name, Cpu* cpu) {
  for (Cpu candidate : {Cpu::Best, Cpu::Scalar, Cpu::Sse2, Cpu::Avx2}) {
    if (std::strcmp(name, cpuName(candidate)) == 0) {
      *cpu = candidate;
      return true;
    }
  }
  return false;
}

bool cpuFromEnvironment(Cpu* cpu) {
  const char* value = std::getenv("M1V_CPU");
  if (value == nullptr || *value == '\0') {
    *cpu = Cpu::Best;
    return true;
  }
  // An unknown name returns false and leaves the caller's value as it was.
  return parseCpu(value, cpu);
}

}  // namespace m1v
