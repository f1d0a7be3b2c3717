// The damage a demultiplexer finds: every stretch counted, the first ones kept with their file
// offsets. A stretch lasts until an intact structure follows, so that one fault is one entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/m1v/demux.h"

namespace m1v {

struct DamageLog {
  DemuxError kept[ERRORS_KEPT];
  size_t keptCount;
  uint64_t count;
};

inline void recordDamage(DamageLog& log, int64_t fileOffset, const char* what) {
  if (log.keptCount < ERRORS_KEPT) log.kept[log.keptCount++] = {fileOffset, what};
  ++log.count;
}

}  // namespace m1v
