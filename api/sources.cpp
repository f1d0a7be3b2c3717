// The byte sources the library offers: a C stream and bytes in memory.
#include <cerrno>
#include <cstring>

#include "include/m1v/decoder.h"

namespace m1v {

namespace {

// Returns 0 at the end of the file. An error after some bytes still delivers those bytes; -1 comes
// only from a call that got none, with errno made nonzero.
ptrdiff_t readFile(void* opaque, uint8_t* buffer, size_t size) {
  auto* file = static_cast<std::FILE*>(opaque);
  const size_t got = std::fread(buffer, 1, size, file);
  if (got == 0 && std::ferror(file) != 0) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return ptrdiff_t(got);
}

// Copies at most what is left: with size 10 and position 8, a request for 4 yields 2, and the next
// one 0.
ptrdiff_t readMemory(void* opaque, uint8_t* buffer, size_t size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const size_t left = reader->size - reader->position;
  const size_t n = size < left ? size : left;
  if (n != 0) std::memcpy(buffer, reader->data + reader->position, n);
  reader->position += n;
  return ptrdiff_t(n);
}

}  // namespace

ByteSource fileSource(std::FILE* file) { return ByteSource{readFile, file}; }

ByteSource memorySource(MemoryReader* reader) { return ByteSource{readMemory, reader}; }

}  // namespace m1v
