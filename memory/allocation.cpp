#include "memory/allocation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace m1v {

namespace {

// The client's block starts at most ALLOCATION_ALIGNMENT bytes before the aligned one; the word
// just before the aligned block holds where it starts, for the release.
constexpr size_t HEADER_BYTES = ALLOCATION_ALIGNMENT;

// The default takes zeroed pages from the system (calloc), which large frame stores need not touch.
void* rawAllocate(const Allocator& allocator, size_t bytes, bool& zeroed) {
  zeroed = allocator.allocate == nullptr;
  return zeroed ? std::calloc(1, bytes) : allocator.allocate(allocator.opaque, bytes);
}

void rawRelease(const Allocator& allocator, void* memory) {
  if (allocator.release != nullptr)
    allocator.release(allocator.opaque, memory);
  else
    std::free(memory);
}

}  // namespace

void* allocateZeroed(const Allocator& allocator, size_t bytes) {
  if (bytes > SIZE_MAX - 2 * HEADER_BYTES) throw std::bad_alloc();
  bool zeroed = false;
  auto* raw = static_cast<uint8_t*>(rawAllocate(allocator, bytes + 2 * HEADER_BYTES, zeroed));
  if (raw == nullptr) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  const uintptr_t aligned = (start + ALLOCATION_ALIGNMENT - 1) & ~uintptr_t(ALLOCATION_ALIGNMENT - 1);
  auto* block = reinterpret_cast<uint8_t*>(aligned);
  std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
  if (!zeroed) std::memset(block, 0, bytes);
  return block;
}

void releaseMemory(const Allocator& allocator, void* memory) {
  if (memory == nullptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(memory) - sizeof(void*), sizeof(void*));
  rawRelease(allocator, raw);
}

}  // namespace m1v
