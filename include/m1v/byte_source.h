// The byte source every layer of the library reads from: a read function and its
// context, so that files, pipes, memory and the demultiplexer all feed the decoder alike.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

// read() copies up to size bytes into buffer and returns how many it copied: 0 only at
// the end of the input, -1 on a read error with errno set. A short count is not the end.
// A source that failed may be read again (an interrupted read, for one, can go on).
struct ByteSource {
  ptrdiff_t (*read)(void* opaque, uint8_t* buffer, size_t size);
  void* opaque;
};

}  // namespace m1v
