// RIFF/CDXA: the chunk walk to the sectors, the sector sync, the Mode 2 forms. The layer that
// reads through the sectors is in source_buffer.cpp.
#include "demux/cdxa_sectors.h"

#include <cstring>

namespace m1v {

namespace {

constexpr uint8_t SYNC[SECTOR_SYNC_BYTES] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t RIFF_HEADER_BYTES = 12;  // "RIFF", size, "CDXA"
constexpr size_t CHUNK_HEADER_BYTES = 8;  // four-character code, size
constexpr uint8_t MODE_2 = 2;
constexpr size_t MODE_BYTE = 15;
constexpr size_t SUBMODE_BYTE = 18;
constexpr uint8_t SUBMODE_FORM_2 = 0x20;

uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool isRiffCdxa(const uint8_t* p, size_t n) {
  return n >= RIFF_HEADER_BYTES && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "CDXA", 4) == 0;
}

int64_t firstSectorOffset(const uint8_t* p, size_t n) {
  if (n < RIFF_HEADER_BYTES) return -1;
  uint64_t at = RIFF_HEADER_BYTES;
  while (at + CHUNK_HEADER_BYTES <= n) {
    const uint64_t size = littleEndian32(p + at + 4);
    // The sectors begin where the data chunk does, even when the first one is broken: the
    // sector layer names it.
    if (std::memcmp(p + at, "data", 4) == 0) return int64_t(at + CHUNK_HEADER_BYTES);
    at += CHUNK_HEADER_BYTES + size + (size & 1);  // chunks are padded to an even size
  }
  const size_t sync = RIFF_HEADER_BYTES + findSectorSync(p + RIFF_HEADER_BYTES, n - RIFF_HEADER_BYTES);
  return sync + SECTOR_SYNC_BYTES <= n ? int64_t(sync) : -1;
}

bool hasSectorSync(const uint8_t* sector) { return std::memcmp(sector, SYNC, SECTOR_SYNC_BYTES) == 0; }

size_t findSectorSync(const uint8_t* p, size_t n) {
  if (n < SECTOR_SYNC_BYTES) return 0;
  const size_t last = n - SECTOR_SYNC_BYTES;  // the last offset a whole sync fits at
  for (size_t at = 0; at <= last; ++at) {
    const void* zero = std::memchr(p + at, 0, last + 1 - at);
    if (zero == nullptr) break;
    at = size_t(static_cast<const uint8_t*>(zero) - p);
    if (hasSectorSync(p + at)) return at;
  }
  return last + 1;
}

uint32_t sectorPayloadBytes(const uint8_t* sector) {
  if (sector[MODE_BYTE] != MODE_2) return 0;
  return (sector[SUBMODE_BYTE] & SUBMODE_FORM_2) != 0 ? uint32_t(FORM2_PAYLOAD_BYTES)
                                                      : uint32_t(FORM1_PAYLOAD_BYTES);
}

}  // namespace m1v
