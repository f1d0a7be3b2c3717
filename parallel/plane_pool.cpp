#include "parallel/plane_pool.h"

namespace m1v {

std::shared_ptr<uint8_t[]> PlanePool::take(const std::shared_ptr<PlanePool>& pool, size_t bytes) {
  uint8_t* block = nullptr;
  {
    std::lock_guard<std::mutex> held(pool->lock_);
    if (bytes == pool->blockBytes_ && !pool->free_.empty()) {
      block = pool->free_.back().release();
      pool->free_.pop_back();
    }
  }
  if (block == nullptr) block = new uint8_t[bytes];
  // The deleter holds the pool: blocks may outlive the parallel decoder's other parts.
  return std::shared_ptr<uint8_t[]>(block, [pool, bytes](uint8_t* b) { pool->give(b, bytes); });
}

void PlanePool::give(uint8_t* block, size_t bytes) {
  std::unique_ptr<uint8_t[]> owned(block);
  std::lock_guard<std::mutex> held(lock_);
  // Pictures of another size: the blocks of the old one are of no more use.
  if (bytes != blockBytes_) {
    free_.clear();
    blockBytes_ = bytes;
  }
  if (free_.size() < kept_ && (free_.size() + 1) * bytes <= keptBytes_) free_.push_back(std::move(owned));
}

}  // namespace m1v
