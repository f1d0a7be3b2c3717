// The records of delivered video: rings in video-offset order, searched by bisection.
#include "demux/video_records.h"

#include <cstring>
#include <new>

#include "memory/allocation.h"

namespace m1v {

namespace {

constexpr uint64_t FIRST_CAPACITY = 256;
// Time stamps have 33 bits, so they start again from 0 after 2^33 - 1.
constexpr int64_t WRAP = int64_t(1) << 33;

template <typename T>
bool push(const Allocator& allocator, RecordRing<T>& ring, const T& record) {
  // `first` and `next` only count up; a record's slot is its index modulo the capacity. A zeroed
  // ring counts as full here, so the first push allocates.
  if (ring.next - ring.first == ring.capacity) {
    if (ring.capacity < RECORDS_KEPT) {
      const uint64_t capacity = ring.capacity == 0 ? FIRST_CAPACITY : 2 * ring.capacity;
      T* slots;
      try {
        // The new slots are obtained before the ring is touched, so a failure leaves the records
        // already held intact.
        slots = static_cast<T*>(allocateZeroed(allocator, size_t(capacity) * sizeof(T)));
      } catch (const std::bad_alloc&) {
        return false;
      }
      // Nothing is dropped while the ring can still grow, so `first` is 0 here: growing from 256
      // to 512, records 0..255 keep their slots and record 256 gets slot 256 instead of
      // overwriting slot 0.
      for (uint64_t i = ring.first; i < ring.next; ++i) slots[i % capacity] = ring.slots[i % ring.capacity];
      releaseMemory(allocator, ring.slots);
      ring.slots = slots;
      ring.capacity = capacity;
    } else {
      // In a full ring the oldest record occupies the very slot that `next` maps to.
      ++ring.first;
    }
  }
  ring.slots[ring.next++ % ring.capacity] = record;
  return true;
}

// The index of the last record whose videoOffset is at most `offset`, or ring.next when none is.
template <typename T, typename OffsetOf>
uint64_t lastAtOrBefore(const RecordRing<T>& ring, int64_t offset, OffsetOf offsetOf) {
  // The empty test must come first: a ring without slots has capacity 0, and the modulo would
  // divide by it.
  if (ring.first == ring.next || offsetOf(ring.slots[ring.first % ring.capacity]) > offset) return ring.next;
  uint64_t low = ring.first, high = ring.next;
  // Record `low` is at or before the offset, and `high` is past it or equal to `next`. This holds
  // only if records were added in ascending video offset.
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (offsetOf(ring.slots[middle % ring.capacity]) <= offset)
      low = middle;
    else
      high = middle;
  }
  return low;
}

}  // namespace

bool addPacket(VideoRecords& records, const VideoPacket& packet) {
  ++records.packetCount;
  return push(records.allocator, records.packets, PacketRecord{packet, -1});
}

bool addStretch(VideoRecords& records, int64_t videoOffset, int64_t fileOffset, uint32_t size) {
  return push(records.allocator, records.stretches, VideoStretch{videoOffset, fileOffset, size});
}

void releaseRecords(VideoRecords& records) {
  releaseMemory(records.allocator, records.packets.slots);
  releaseMemory(records.allocator, records.stretches.slots);
  // Zeroed rings make later lookups find nothing; `packetCount` and `lastTimeStamp` keep their
  // values.
  records.packets = {};
  records.stretches = {};
}

int64_t continueTimeStamp(VideoRecords& records, int64_t value) {
  if (records.lastTimeStamp >= 0) {
    const int64_t last = records.lastTimeStamp;
    // The multiple of 2^33 that brings the value nearest to the last one.
    const int64_t distance = last - value + WRAP / 2;
    // Division rounded down, since C++ rounds toward zero. With last = 2^33 - 100 and value 50,
    // turns is 1 and the result 2^33 + 50.
    const int64_t turns = distance >= 0 ? distance / WRAP : -((-distance + WRAP - 1) / WRAP);
    value += turns * WRAP;
    // With last = 50 and value 2^33 - 100, turns is -1 and gives -100; this brings it back to 2^33
    // - 100.
    if (value < 0) value += WRAP;
  }
  records.lastTimeStamp = value;
  return value;
}

PacketRecord* packetRecordAt(VideoRecords& records, int64_t videoOffset) {
  const RecordRing<PacketRecord>& ring = records.packets;
  const uint64_t index =
      lastAtOrBefore(ring, videoOffset, [](const PacketRecord& r) { return r.packet.videoOffset; });
  if (index == ring.next) return nullptr;
  PacketRecord& record = ring.slots[index % ring.capacity];
  // The pointer leads into the ring, so a later addPacket() may free or overwrite what it points
  // to.
  return videoOffset < record.packet.videoOffset + int64_t(record.packet.size) ? &record : nullptr;
}

int64_t fileOffsetInRecords(const VideoRecords& records, int64_t videoOffset) {
  const RecordRing<VideoStretch>& ring = records.stretches;
  const uint64_t index =
      lastAtOrBefore(ring, videoOffset, [](const VideoStretch& s) { return s.videoOffset; });
  if (index == ring.next) return -1;
  const VideoStretch& stretch = ring.slots[index % ring.capacity];
  // A stretch at video offset 1000 with size 200 answers for 1000..1199; 1200 gives -1 unless
  // another stretch begins there.
  if (videoOffset >= stretch.videoOffset + int64_t(stretch.size)) return -1;
  return stretch.fileOffset + (videoOffset - stretch.videoOffset);
}

}  // namespace m1v
