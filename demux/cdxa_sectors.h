// The layout of a RIFF/CDXA file: the RIFF header and its chunks, then raw 2352-byte CD-ROM
// Mode 2 sectors whose subheader's form says how much of each is payload.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

constexpr size_t SECTOR_BYTES = 2352;
constexpr size_t SECTOR_SYNC_BYTES = 12;
constexpr size_t SECTOR_PAYLOAD_START = 24;  // 12 sync, 4 header, 8 subheader bytes
constexpr size_t FORM1_PAYLOAD_BYTES = 2048;
constexpr size_t FORM2_PAYLOAD_BYTES = 2324;

bool isRiffCdxa(const uint8_t* p, size_t n);
// The offset of the first sector: the content of the "data" chunk, or without one, the first
// sector sync after the RIFF header; -1 when neither is within p[0..n).
int64_t firstSectorOffset(const uint8_t* p, size_t n);

bool hasSectorSync(const uint8_t* sector);
// The offset of the first sector sync in p[0..n), or, when there is none, the first offset at
// which one might still begin once more bytes come.
size_t findSectorSync(const uint8_t* p, size_t n);

// The payload bytes of a sector from its header: 2048 (form 1) or 2324 (form 2, submode bit 5);
// 0 when the sector is not in Mode 2.
uint32_t sectorPayloadBytes(const uint8_t* sector);

}  // namespace m1v
