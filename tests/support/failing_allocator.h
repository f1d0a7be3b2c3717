// An allocator for the decoder that fails the allocation numbered failAt (counting from 0; -1:
// none) and counts the blocks still held, so that a test or the fuzzer can fail each allocation
// of a run in turn and see that nothing leaks.
#pragma once
#include <cstddef>
#include <cstdlib>

#include "include/m1v/decoder.h"

struct FailingAllocator {
  long failAt = -1;
  long made = 0;
  long held = 0;
};

inline void* failingAllocate(void* opaque, size_t bytes) {
  auto& a = *static_cast<FailingAllocator*>(opaque);
  if (a.made++ == a.failAt) return nullptr;
  void* memory = std::malloc(bytes);
  if (memory != nullptr) ++a.held;
  return memory;
}

inline void failingRelease(void* opaque, void* memory) {
  if (memory == nullptr) return;
  --static_cast<FailingAllocator*>(opaque)->held;
  std::free(memory);
}

inline m1v::Allocator failingAllocator(FailingAllocator& a) {
  m1v::Allocator allocator;
  allocator.allocate = failingAllocate;
  allocator.release = failingRelease;
  allocator.opaque = &a;
  return allocator;
}
