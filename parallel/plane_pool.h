// Blocks for the samples of pictures decoded ahead, used again and again rather than given back
// to the system after each picture: a fresh block of a large picture costs a page fault every
// 4 KiB, more than copying the picture into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace m1v {

class PlanePool {
 public:
  // At most `kept` free blocks and `keptBytes` of them are kept for use again.
  PlanePool(size_t kept, size_t keptBytes) : kept_(kept), keptBytes_(keptBytes) {}
  // A block of `bytes` (not cleared), back in the pool when its last holder lets it go.
  static std::shared_ptr<uint8_t[]> take(const std::shared_ptr<PlanePool>& pool, size_t bytes);

 private:
  void give(uint8_t* block, size_t bytes);

  std::mutex lock_;
  std::vector<std::unique_ptr<uint8_t[]>> free_;  // blocks of blockBytes_
  size_t blockBytes_ = 0;
  size_t kept_, keptBytes_;
};

}  // namespace m1v
