// The damage a demultiplexer finds: every stretch counted, the earliest ones kept with their
// file offsets. A stretch lasts until an intact structure follows, so that one fault is one entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/m1v/demux.h"

namespace m1v {

struct DamageLog {
  DemuxError kept[ERRORS_KEPT];  // in file order
  size_t keptCount;
  uint64_t count;
};

// Sectors are read ahead of the packets in them, so damage is not always found in file order:
// the kept entries are the earliest ERRORS_KEPT, sorted.
inline void recordDamage(DamageLog& log, int64_t fileOffset, const char* what) {
  ++log.count;
  size_t at = log.keptCount;
  while (at > 0 && log.kept[at - 1].fileOffset > fileOffset) --at;
  if (at == ERRORS_KEPT) return;
  const size_t last = log.keptCount < ERRORS_KEPT ? log.keptCount : ERRORS_KEPT - 1;
  for (size_t i = last; i > at; --i) log.kept[i] = log.kept[i - 1];
  log.kept[at] = {fileOffset, what};
  if (log.keptCount < ERRORS_KEPT) ++log.keptCount;
}

}  // namespace m1v
