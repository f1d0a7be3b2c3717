// The CPU levels by name, as clients choose them (M1V_CPU among them).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "include/m1v/decoder.h"

namespace m1v {

// A value outside the four enumerators falls past the switch and reads as "best".
const char* cpuName(Cpu cpu) {
  switch (cpu) {
    case Cpu::Best: return "best";
    case Cpu::Scalar: return "scalar";
    case Cpu::Sse2: return "sse2";
    case Cpu::Avx2: return "avx2";
  }
  return "best";
}

// Matching goes through cpuName, so the two cannot drift apart. It is exact, case included, and
// *cpu stays untouched on false.
bool parseCpu(const char* name, Cpu* cpu) {
  for (Cpu candidate : {Cpu::Best, Cpu::Scalar, Cpu::Sse2, Cpu::Avx2}) {
    if (std::strcmp(name, cpuName(candidate)) == 0) {
      *cpu = candidate;
      return true;
    }
  }
  return false;
}

// Unset and empty both mean Best.
bool cpuFromEnvironment(Cpu* cpu) {
  const char* value = std::getenv("M1V_CPU");
  if (value == nullptr || *value == '\0') {
    *cpu = Cpu::Best;
    return true;
  }
  return parseCpu(value, cpu);
}

}  // namespace m1v
