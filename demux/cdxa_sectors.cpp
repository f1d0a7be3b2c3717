// RIFF/CDXA: the chunk walk to the sectors, sector sync, Mode 2 forms; the sector layer
// that reads through them lives in source_buffer.cpp.
#include "demux/cdxa_sectors.h"

#include <cstring>

namespace m1v {

namespace {

constexpr uint8_t kSync[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kRiffHeaderSize = 12;  // "RIFF", size, "CDXA"
constexpr uint8_t kMode2 = 2;
constexpr uint8_t kSubmodeForm2 = 0x20;

uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool isRiffCdxa(const uint8_t* p, size_t n) {
  return n >= kRiffHeaderSize && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "CDXA", 4) == 0;
}

int64_t firstSectorOffset(const uint8_t* p, size_t n) {
  size_t at = kRiffHeaderSize;
  while (at + 8 <= n) {
    const uint64_t size = littleEndian32(p + at + 4);
    if (std::memcmp(p + at, "data", 4) == 0) {
      if (at + 8 + kSyncSize <= n && hasSectorSync(p + at + 8)) return int64_t(at + 8);
      break;
    }
    at += 8 + size + (size & 1);
  }
  const size_t sync = findSectorSync(p + kRiffHeaderSize, n - kRiffHeaderSize) + kRiffHeaderSize;
  return sync + kSyncSize <= n ? int64_t(sync) : -1;
}

bool hasSectorSync(const uint8_t* sector) { return std::memcmp(sector, kSync, kSyncSize) == 0; }

size_t findSectorSync(const uint8_t* p, size_t n) {
  if (n < kSyncSize) return 0;
  for (size_t at = 0; at + kSyncSize <= n; ++at) {
    const void* zero = std::memchr(p + at, 0, n - kSyncSize + 1 - at);
    if (zero == nullptr) break;
    at = size_t(static_cast<const uint8_t*>(zero) - p);
    if (hasSectorSync(p + at)) return at;
  }
  return n - kSyncSize + 1;
}

SectorPayload sectorPayload(const uint8_t* sector) {
  if (sector[15] != kMode2) return {0};
  return {(sector[18] & kSubmodeForm2) != 0 ? uint32_t(kForm2Payload) : uint32_t(kForm1Payload)};
}

bool holdsPack(const uint8_t* payload, size_t size) {
  for (size_t at = 0; at + 4 <= size; ++at) {
    const void* one = std::memchr(payload + at + 2, 1, size - at - 3);
    if (one == nullptr) return false;
    at = size_t(static_cast<const uint8_t*>(one) - payload) - 2;
    if (payload[at] == 0 && payload[at + 1] == 0 && payload[at + 3] == 0xBA) return true;
  }
  return false;
}

}  // namespace m1v
