// The bytes of the system layer, held in one buffer for the packet parser: read from the input
// as they are, or gathered from the payloads of CDXA sectors, with the map from their offsets
// back to file offsets. The input is read through the bytes kept from detection first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "demux/damage_log.h"
#include "include/m1v/decoder.h"

namespace m1v {

struct RawInput {
  ByteSource source;
  uint8_t* prefix;  // DETECTION_BYTES: the first bytes of the input, read for detection
  size_t prefixSize;
  size_t prefixPosition;
  int64_t position;  // file offset of the next byte readRaw() returns
  bool ended;
};

// Fills the prefix with the first bytes of the input, up to DETECTION_BYTES or the end: 0, or -1
// with errno set when a read fails (called again, it goes on).
int readPrefix(RawInput& input);
// The prefix, then the source: bytes copied, 0 at the end, -1 with errno set.
ptrdiff_t readRaw(RawInput& input, uint8_t* buffer, size_t size);

// A sector payload in the buffer: stream offsets [streamOffset, streamOffset + size) are the file's
// bytes from fileOffset on.
struct SectorRun {
  int64_t streamOffset;
  int64_t fileOffset;
  uint32_t size;
  bool afterBreak;  // sectors before it were passed over as broken
};

constexpr size_t STREAM_BUFFER_BYTES = 256 * 1024;
constexpr size_t RAW_BUFFER_BYTES = 64 * 2352;
// More runs than the buffer can hold payloads of (2048 bytes at least, but for the last one).
constexpr size_t SECTOR_RUNS = 512;

struct StreamBuffer {
  uint8_t* data;  // STREAM_BUFFER_BYTES; data[0..end) are the stream offsets [offset, offset + end)
  size_t end;
  int64_t offset;
  bool ended;  // the input holds no more bytes
  // RIFF/CDXA only
  bool sectors;
  uint8_t* raw;  // RAW_BUFFER_BYTES; raw[rawBegin..rawEnd) are file bytes not yet taken
  size_t rawBegin, rawEnd;
  int64_t rawOffset;  // file offset of raw[0]
  bool rawEnded;
  SectorRun* runs;  // SECTOR_RUNS, a ring: runs [runsFirst, runsNext) in stream order
  uint64_t runsFirst, runsNext;
  bool sectorDamage;  // inside a stretch of broken sectors
  bool brokenBefore;  // a sector was passed over as broken since the last run
};

// Reads until `need` bytes from stream offset `keep` on are held or the input ends, dropping the
// bytes before `keep` when room is short. 0, or -1 with errno set: nothing is lost and the call
// may be repeated. Broken sectors are recorded in `log` as they are passed over.
int fillStream(StreamBuffer& buffer, RawInput& input, DamageLog& log, int64_t keep, size_t need);

inline int64_t heldFrom(const StreamBuffer& buffer, int64_t streamOffset) {
  return buffer.offset + int64_t(buffer.end) - streamOffset;
}
inline const uint8_t* bytesAt(const StreamBuffer& buffer, int64_t streamOffset) {
  return buffer.data + (streamOffset - buffer.offset);
}

// The file offset of a held stream byte (or of the end of the held bytes).
int64_t fileOffsetOfStream(const StreamBuffer& buffer, int64_t streamOffset);
// Whether a broken sector was passed over inside the held stream bytes [from, to).
bool crossesBrokenSector(const StreamBuffer& buffer, int64_t from, int64_t to);

// The held stream bytes [from, to) as stretches contiguous in the file, in order.
struct FileStretch {
  int64_t fileOffset;
  uint32_t size;
};
// Calls add(stretch) for each; one stretch unless sectors lie between.
template <typename Add>
void forEachFileStretch(const StreamBuffer& buffer, int64_t from, int64_t to, Add&& add);

// ------------------------------------------------------------------------------ inline

// The index of the last run that begins at or before a held stream byte (runsFirst when none does).
uint64_t sectorRunAt(const StreamBuffer& buffer, int64_t streamOffset);

template <typename Add>
void forEachFileStretch(const StreamBuffer& buffer, int64_t from, int64_t to, Add&& add) {
  if (!buffer.sectors) {
    add(FileStretch{from, uint32_t(to - from)});
    return;
  }
  uint64_t index = sectorRunAt(buffer, from);
  for (; index < buffer.runsNext && from < to; ++index) {
    const SectorRun& run = buffer.runs[index % SECTOR_RUNS];
    const int64_t runEnd = run.streamOffset + run.size;
    if (runEnd <= from) continue;
    const int64_t stop = to < runEnd ? to : runEnd;
    add(FileStretch{run.fileOffset + (from - run.streamOffset), uint32_t(stop - from)});
    from = stop;
  }
}

}  // namespace m1v
