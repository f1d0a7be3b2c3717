// The input read ahead for the parallel decoder: blocks of the stream in a ring of fixed size,
// appended by the reading thread and released behind the decoding. Bytes below end() never move
// or change, so the decoding thread reads them without holding the lock once it has seen end();
// appending, releasing and end() itself are for the holder of the parallel decoder's lock.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

class InputWindow {
 public:
  static constexpr int64_t BLOCK_BYTES = int64_t(1) << 20;
  static constexpr int BLOCKS = 64;  // the window: at most 64 MiB ahead of what is released

  InputWindow() = default;
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;
  ~InputWindow();

  int64_t end() const { return end_; }    // bytes appended so far
  int64_t base() const { return base_; }  // the first byte still held
  // Bytes that may still be appended before the window is full.
  int64_t room() const { return int64_t(BLOCKS) * BLOCK_BYTES - (end_ - base_); }

  // At most room() bytes; false when a block cannot be allocated (nothing appended then).
  bool append(const uint8_t* data, size_t size);
  // Forgets the blocks that lie wholly before upTo.
  void release(int64_t upTo);

  // Bytes held, below end().
  uint8_t byte(int64_t offset) const { return block(offset)[offset % BLOCK_BYTES]; }
  void copy(int64_t offset, size_t size, uint8_t* to) const;
  // The contiguous bytes from offset up to limit or the end of offset's block.
  const uint8_t* span(int64_t offset, int64_t limit, size_t* size) const;

 private:
  uint8_t* block(int64_t offset) const { return blocks_[(offset / BLOCK_BYTES) % BLOCKS]; }

  uint8_t* blocks_[BLOCKS] = {};
  int64_t base_ = 0;  // a multiple of BLOCK_BYTES
  int64_t end_ = 0;
};

}  // namespace m1v
