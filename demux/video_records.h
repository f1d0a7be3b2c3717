// What the demultiplexer remembers of the video it delivered: a record per packet (its offsets
// and time stamps) and the stretches of its payload in the file, the last RECORDS_KEPT of each,
// and the lookups of a video byte in them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/m1v/demux.h"

namespace m1v {

struct PacketRecord {
  VideoPacket packet;
  int64_t claimedBy;  // the picture offset that took its time stamps, -1 none yet
};

struct VideoStretch {
  int64_t videoOffset;
  int64_t fileOffset;
  uint32_t size;
};

// A ring of records that grows by doubling up to RECORDS_KEPT, then drops the oldest.
template <typename T>
struct RecordRing {
  T* slots;
  uint64_t capacity;  // a power of two
  uint64_t first, next;
};

struct VideoRecords {
  Allocator allocator;
  RecordRing<PacketRecord> packets;
  RecordRing<VideoStretch> stretches;
  uint64_t packetCount;   // packets recorded, dropped ones included
  int64_t lastTimeStamp;  // the last time stamp continued across the wrap, -1 before one
};

// Each returns false when memory runs out (the record is then not kept).
bool addPacket(VideoRecords& records, const VideoPacket& packet);
bool addStretch(VideoRecords& records, int64_t videoOffset, int64_t fileOffset, uint32_t size);
void releaseRecords(VideoRecords& records);

// A 33-bit time stamp continued from the one before it: the value nearest to it, never below 0.
int64_t continueTimeStamp(VideoRecords& records, int64_t value);

PacketRecord* packetRecordAt(VideoRecords& records, int64_t videoOffset);
int64_t fileOffsetInRecords(const VideoRecords& records, int64_t videoOffset);  // -1 when gone

}  // namespace m1v
