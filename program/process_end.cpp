/*
 * Ends a run by throwing its status to whoever catches it.
 */
#include "program/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <new>

void endProcess(int status) { throw ProcessEnd{status}; }

void failAssertion(const char* expression, int line, const char* unit) {
  std::fprintf(stderr, "Failed assertion %s at line %d of `%s'.\n", expression, line, unit);
  std::fputs("Abort!\n", stderr);
  endProcess(1);
}

void* allocateZeroed(std::size_t bytes) {
  // A zero-byte request asks for one byte, since calloc may answer zero with null, which would
  // look like failure.
  void* memory = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
