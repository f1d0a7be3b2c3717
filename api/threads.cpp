// The cores the process may run on, and M1V_THREADS.
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "include/m1v/decoder.h"

namespace m1v {

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

// Stores 0 when unset or empty, which createDecoder takes as all available cores.
bool threadsFromEnvironment(int* threads) {
  const char* value = std::getenv("M1V_THREADS");
  if (value == nullptr || value[0] == '\0') {
    *threads = 0;
    return true;
  }
  int n = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    // Testing n before it grows keeps it at 10,249 or less, so long digit strings cannot overflow.
    if (*c < '0' || *c > '9' || n > 1024) return false;
    n = n * 10 + (*c - '0');
  }
  if (n < 1 || n > 1024) return false;
  *threads = n;
  return true;
}

}  // namespace m1v
