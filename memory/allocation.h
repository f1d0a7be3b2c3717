// Every allocation of the decoder, through the client's allocator: zeroed, aligned for the
// vector kernels, and a failure thrown as std::bad_alloc so that the run ends as out of memory.
#pragma once
#include <cstddef>
#include <new>

#include "include/m1v/types.h"

namespace m1v {

// Alignment of every block handed out: the widest vector load any kernel makes.
constexpr size_t ALLOCATION_ALIGNMENT = 64;

// bytes zeroed bytes aligned to ALLOCATION_ALIGNMENT; throws std::bad_alloc on failure.
void* allocateZeroed(const Allocator& allocator, size_t bytes);
// Releases what allocateZeroed gave; nullptr is ignored.
void releaseMemory(const Allocator& allocator, void* memory);

// A record of type T in zeroed storage (T must be trivially constructible).
template <typename T>
T* allocateRecord(const Allocator& allocator) {
  return static_cast<T*>(allocateZeroed(allocator, sizeof(T)));
}

}  // namespace m1v
