// Reading the system layer's bytes: straight from the input, or sector by sector out of a
// RIFF/CDXA file, passing over empty sectors and recording broken ones.
#include "demux/source_buffer.h"

#include <cstring>

#include "demux/cdxa_sectors.h"
#include "demux/detect.h"

namespace m1v {

namespace {

ptrdiff_t readSource(RawInput& input, uint8_t* buffer, size_t size) {
  if (input.ended) return 0;
  const ptrdiff_t got = input.source.read(input.source.opaque, buffer, size);
  if (got == 0) input.ended = true;
  return got;
}

bool allZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

void sectorDamage(StreamBuffer& buffer, DamageLog& log, int64_t fileOffset, const char* what) {
  if (!buffer.sectorDamage) recordDamage(log, fileOffset, what);
  buffer.sectorDamage = true;
  buffer.brokenBefore = true;
}

// Makes at least one whole sector available in raw, unless the input ends first.
int fillRaw(StreamBuffer& buffer, RawInput& input) {
  if (buffer.rawEnd - buffer.rawBegin >= SECTOR_BYTES || buffer.rawEnded) return 0;
  if (buffer.rawBegin != 0) {
    std::memmove(buffer.raw, buffer.raw + buffer.rawBegin, buffer.rawEnd - buffer.rawBegin);
    buffer.rawOffset += int64_t(buffer.rawBegin);
    buffer.rawEnd -= buffer.rawBegin;
    buffer.rawBegin = 0;
  }
  // Each read asks for all the room there is; a source that gives less is not waited for
  // beyond a whole sector.
  while (buffer.rawEnd < SECTOR_BYTES) {
    const ptrdiff_t got = readRaw(input, buffer.raw + buffer.rawEnd, RAW_BUFFER_BYTES - buffer.rawEnd);
    if (got < 0) return -1;
    if (got == 0) {
      buffer.rawEnded = true;
      break;
    }
    buffer.rawEnd += size_t(got);
  }
  return 0;
}

// Takes the next sector: its payload appended to the stream bytes, or passed over.
int takeSector(StreamBuffer& buffer, RawInput& input, DamageLog& log) {
  if (fillRaw(buffer, input) < 0) return -1;
  const size_t have = buffer.rawEnd - buffer.rawBegin;
  if (have == 0) {
    buffer.ended = true;
    return 0;
  }
  const uint8_t* sector = buffer.raw + buffer.rawBegin;
  const int64_t fileOffset = buffer.rawOffset + int64_t(buffer.rawBegin);
  if (have < SECTOR_SYNC_BYTES || !hasSectorSync(sector)) {
    sectorDamage(buffer, log, fileOffset, "sector sync missing");
    // The next sync, or where one may begin once more bytes come (a whole sector is held unless
    // the input ended).
    const size_t next = 1 + findSectorSync(sector + 1, have - 1);
    if (next + SECTOR_SYNC_BYTES > have && buffer.rawEnded)
      buffer.rawBegin = buffer.rawEnd;
    else
      buffer.rawBegin += next;
    return 0;
  }
  if (have < SECTOR_BYTES) {
    // Only at the end of the input: a whole sector is held otherwise.
    sectorDamage(buffer, log, fileOffset, "sector cut short by the end of the input");
    buffer.rawBegin = buffer.rawEnd;
    return 0;
  }
  buffer.rawBegin += SECTOR_BYTES;
  const uint32_t size = sectorPayloadBytes(sector);
  if (size == 0) {
    sectorDamage(buffer, log, fileOffset, "sector not in Mode 2");
    return 0;
  }
  buffer.sectorDamage = false;
  const uint8_t* payload = sector + SECTOR_PAYLOAD_START;
  if (allZero(payload, size)) return 0;  // an empty sector, as Video CDs have between streams
  std::memcpy(buffer.data + buffer.end, payload, size);
  if (buffer.runsNext - buffer.runsFirst == SECTOR_RUNS) ++buffer.runsFirst;
  buffer.runs[buffer.runsNext++ % SECTOR_RUNS] = {buffer.offset + int64_t(buffer.end),
                                                  fileOffset + int64_t(SECTOR_PAYLOAD_START), size,
                                                  buffer.brokenBefore};
  buffer.brokenBefore = false;
  buffer.end += size;
  return 0;
}

}  // namespace

int readPrefix(RawInput& input) {
  while (input.prefixSize < DETECTION_BYTES && !input.ended) {
    const ptrdiff_t got =
        readSource(input, input.prefix + input.prefixSize, DETECTION_BYTES - input.prefixSize);
    if (got < 0) return -1;
    input.prefixSize += size_t(got);
  }
  return 0;
}

ptrdiff_t readRaw(RawInput& input, uint8_t* buffer, size_t size) {
  if (size == 0) return 0;
  if (input.prefixPosition < input.prefixSize) {
    size_t n = input.prefixSize - input.prefixPosition;
    if (n > size) n = size;
    std::memcpy(buffer, input.prefix + input.prefixPosition, n);
    input.prefixPosition += n;
    input.position += int64_t(n);
    return ptrdiff_t(n);
  }
  const ptrdiff_t got = readSource(input, buffer, size);
  if (got > 0) input.position += got;
  return got;
}

int fillStream(StreamBuffer& buffer, RawInput& input, DamageLog& log, int64_t keep, size_t need) {
  // The bytes kept move to the front only when what is needed would not fit behind them:
  // seldom, as the buffer holds several windows.
  auto dropBeforeKeep = [&] {
    const size_t kept = size_t(keep - buffer.offset);
    std::memmove(buffer.data, buffer.data + kept, buffer.end - kept);
    buffer.end -= kept;
    buffer.offset = keep;
  };
  if (size_t(keep - buffer.offset) > STREAM_BUFFER_BYTES - need) dropBeforeKeep();
  // Each read asks for all the room there is; a source that gives less is not waited for beyond
  // what is needed.
  if (buffer.sectors) {
    while (!buffer.ended && heldFrom(buffer, keep) < int64_t(need)) {
      if (buffer.end + FORM2_PAYLOAD_BYTES > STREAM_BUFFER_BYTES) dropBeforeKeep();
      if (takeSector(buffer, input, log) < 0) return -1;
    }
    return 0;
  }
  const size_t wanted = size_t(keep - buffer.offset) + need;
  while (!buffer.ended && buffer.end < wanted) {
    const ptrdiff_t got = readRaw(input, buffer.data + buffer.end, STREAM_BUFFER_BYTES - buffer.end);
    if (got < 0) return -1;
    if (got == 0) buffer.ended = true;
    buffer.end += size_t(got);
  }
  return 0;
}

uint64_t sectorRunAt(const StreamBuffer& buffer, int64_t streamOffset) {
  uint64_t low = buffer.runsFirst, high = buffer.runsNext;  // the answer is in [low, high)
  if (low == high) return low;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (buffer.runs[middle % SECTOR_RUNS].streamOffset <= streamOffset)
      low = middle;
    else
      high = middle;
  }
  return low;
}

int64_t fileOffsetOfStream(const StreamBuffer& buffer, int64_t streamOffset) {
  if (!buffer.sectors) return streamOffset;
  if (buffer.runsFirst == buffer.runsNext) return buffer.rawOffset + int64_t(buffer.rawBegin);
  const SectorRun& run = buffer.runs[sectorRunAt(buffer, streamOffset) % SECTOR_RUNS];
  int64_t into = streamOffset - run.streamOffset;
  if (into < 0) into = 0;
  if (into > int64_t(run.size)) into = run.size;
  return run.fileOffset + into;
}

bool crossesBrokenSector(const StreamBuffer& buffer, int64_t from, int64_t to) {
  if (!buffer.sectors) return false;
  for (uint64_t index = sectorRunAt(buffer, from) + 1; index < buffer.runsNext; ++index) {
    const SectorRun& run = buffer.runs[index % SECTOR_RUNS];
    if (run.streamOffset >= to) break;
    if (run.afterBreak) return true;
  }
  return false;
}

}  // namespace m1v
