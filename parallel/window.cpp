/*
 * Keeps a stretch of the stream in 1 MiB blocks whose ring slot follows from the stream offset
 * alone, so a byte stays at its address from append to release. Appending allocates blocks as
 * needed and advances end_, releasing frees whole blocks and advances base_, and copies go through
 * span one block at a time.
 */
#include "parallel/window.h"

#include <cstring>
#include <new>

namespace m1v {

InputWindow::~InputWindow() {
  for (uint8_t*& b : blocks_) {
    delete[] b;
    b = nullptr;
  }
}

bool InputWindow::append(const uint8_t* data, size_t size) {
  // Blocks are made first, so that a failure leaves the window as it was.
  const int64_t last = end_ + int64_t(size);
  // With end_ at 1.5 MiB, appending 1 MiB visits offsets 1.5 and 2 MiB, so slots 1 and 2.
  for (int64_t at = end_; at < last; at = (at / BLOCK_BYTES + 1) * BLOCK_BYTES) {
    uint8_t*& b = blocks_[(at / BLOCK_BYTES) % BLOCKS];
    if (b == nullptr) b = new (std::nothrow) uint8_t[BLOCK_BYTES];
    if (b == nullptr) return false;
  }
  while (size > 0) {
    const size_t inBlock = size_t(BLOCK_BYTES - end_ % BLOCK_BYTES);
    const size_t n = size < inBlock ? size : inBlock;
    std::memcpy(block(end_) + end_ % BLOCK_BYTES, data, n);
    data += n;
    size -= n;
    end_ += int64_t(n);
  }
  return true;
}

void InputWindow::release(int64_t upTo) {
  if (upTo > end_) upTo = end_;
  // From base_ 0, upTo at 2.5 MiB frees blocks 0 and 1 and leaves base_ at 2 MiB.
  while (base_ + BLOCK_BYTES <= upTo) {
    uint8_t*& b = blocks_[(base_ / BLOCK_BYTES) % BLOCKS];
    delete[] b;
    b = nullptr;
    base_ += BLOCK_BYTES;
  }
}

void InputWindow::copy(int64_t offset, size_t size, uint8_t* to) const {
  while (size > 0) {
    size_t n = 0;
    const uint8_t* from = span(offset, offset + int64_t(size), &n);
    std::memcpy(to, from, n);
    to += n;
    size -= n;
    offset += int64_t(n);
  }
}

const uint8_t* InputWindow::span(int64_t offset, int64_t limit, size_t* size) const {
  const int64_t blockEnd = (offset / BLOCK_BYTES + 1) * BLOCK_BYTES;
  *size = size_t((limit < blockEnd ? limit : blockEnd) - offset);
  return block(offset) + offset % BLOCK_BYTES;
}

}  // namespace m1v
