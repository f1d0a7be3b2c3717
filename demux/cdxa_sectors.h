// The layout of a RIFF/CDXA file: the RIFF header and its chunks, and the raw 2352-byte
// Mode 2 sectors after it, whose form says how much of each is payload.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

constexpr size_t kSectorSize = 2352;
constexpr size_t kSectorPayloadStart = 24;  // 12 sync, 4 header, 8 subheader bytes
constexpr size_t kForm1Payload = 2048;
constexpr size_t kForm2Payload = 2324;
constexpr size_t kSyncSize = 12;

bool isRiffCdxa(const uint8_t* p, size_t n);
// The offset of the first sector: the content of the "data" chunk, or failing the chunk
// walk, the first sector sync after the RIFF header; -1 when neither is within the n bytes.
int64_t firstSectorOffset(const uint8_t* p, size_t n);

bool hasSectorSync(const uint8_t* sector);
// The offset of the first sector sync in p[0..n), or the first offset from which a sync
// might still begin when more bytes came (n - 11 or less).
size_t findSectorSync(const uint8_t* p, size_t n);

// The payload of a sector: 2048 bytes (form 1) or 2324 (form 2, submode bit 5), or
// none (size 0) when the sector is not Mode 2.
struct SectorPayload {
  uint32_t size;
};
SectorPayload sectorPayload(const uint8_t* sector);
// Whether the payload holds a pack start code, the mark of a sector of the system stream.
bool holdsPack(const uint8_t* payload, size_t size);

}  // namespace m1v
