// Pack and packet headers of both system layers: marker bits checked, optional fields
// walked within the lengths that bound them, time stamps decoded.
#include "demux/system_headers.h"

namespace m1v {

namespace {

struct StreamKind {
  uint8_t first, last;
  const char* name;
};
constexpr StreamKind kStreamKinds[] = {
    {0xBC, 0xBC, "stream-map"}, {0xBD, 0xBD, "private-1"}, {0xBE, 0xBE, "padding"},
    {0xBF, 0xBF, "private-2"},  {0xC0, 0xDF, "audio"},     {0xE0, 0xEF, "video"},
    {0xF0, 0xF0, "ecm"},        {0xF1, 0xF1, "emm"},       {0xF2, 0xF2, "dsmcc"},
    {0xFF, 0xFF, "directory"},
};

// A 33-bit time stamp in five bytes: 4-bit prefix, 3 bits, marker, 15 bits, marker,
// 15 bits, marker. -1 when a marker bit is missing or the prefix is not the one expected.
int64_t readTimeStamp(const uint8_t* p, uint8_t prefix) {
  if ((p[0] >> 4) != prefix || (p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return -1;
  return (int64_t(p[0] >> 1 & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

constexpr uint32_t kMaxMpeg1Stuffing = 16;

bool readMpeg1Header(const uint8_t* p, uint32_t end, PacketHeader* header) {
  uint32_t at = 6;
  while (at < end && p[at] == 0xFF) ++at;
  if (at - 6 > kMaxMpeg1Stuffing) return false;
  if (at < end && (p[at] & 0xC0) == 0x40) at += 2;  // STD_buffer_scale and size
  if (at >= end) return false;
  const uint8_t flags = p[at] >> 4;
  if (flags == 2) {
    if (at + 5 > end || (header->pts = readTimeStamp(p + at, 2)) < 0) return false;
    at += 5;
  } else if (flags == 3) {
    if (at + 10 > end || (header->pts = readTimeStamp(p + at, 3)) < 0 ||
        (header->dts = readTimeStamp(p + at + 5, 1)) < 0)
      return false;
    at += 10;
  } else if (p[at] == 0x0F) {
    at += 1;
  } else {
    return false;
  }
  header->payloadStart = at;
  return true;
}

// Sizes of the optional fields an MPEG-2 PES header announces in its second flag byte,
// from ESCR down to the CRC; the extension is walked apart.
constexpr uint32_t kEscrSize = 6, kEsRateSize = 3, kTrickModeSize = 1, kCopyInfoSize = 1, kCrcSize = 2;

bool readPesHeader(const uint8_t* p, uint32_t end, PacketHeader* header) {
  if (end < 9 || (p[6] & 0xC0) != 0x80) return false;
  const uint8_t flags = p[7];
  const uint32_t fieldsEnd = 9u + p[8];
  if (fieldsEnd > end) return false;
  uint32_t at = 9;
  const uint8_t ptsDts = flags >> 6;
  if (ptsDts == 1) return false;
  if (ptsDts == 2) {
    if (at + 5 > fieldsEnd || (header->pts = readTimeStamp(p + at, 2)) < 0) return false;
    at += 5;
  } else if (ptsDts == 3) {
    if (at + 10 > fieldsEnd || (header->pts = readTimeStamp(p + at, 3)) < 0 ||
        (header->dts = readTimeStamp(p + at + 5, 1)) < 0)
      return false;
    at += 10;
  }
  if (flags & 0x20) at += kEscrSize;
  if (flags & 0x10) at += kEsRateSize;
  if (flags & 0x08) at += kTrickModeSize;
  if (flags & 0x04) at += kCopyInfoSize;
  if (flags & 0x02) at += kCrcSize;
  if (flags & 0x01) {
    if (at >= fieldsEnd) return false;
    const uint8_t ext = p[at++];
    if (ext & 0x80) at += 16;  // PES_private_data
    if (ext & 0x40) {          // pack_header_field: a length byte, then the pack header
      if (at >= fieldsEnd) return false;
      at += 1u + p[at];
    }
    if (ext & 0x20) at += 2;  // program_packet_sequence_counter
    if (ext & 0x10) at += 2;  // P-STD buffer
    if (ext & 0x01) {         // PES_extension_field: marker, 7-bit length, the bytes
      if (at >= fieldsEnd || (p[at] & 0x80) == 0) return false;
      at += 1u + (p[at] & 0x7F);
    }
  }
  if (at > fieldsEnd) return false;
  header->payloadStart = fieldsEnd;
  return true;
}

}  // namespace

const char* streamKindName(uint8_t id) {
  for (const StreamKind& kind : kStreamKinds)
    if (id >= kind.first && id <= kind.last) return kind.name;
  return "reserved";
}

bool hasNoPesHeader(uint8_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

int readPackHeader(const uint8_t* p, size_t available, PackHeader* pack) {
  if (available < 5) return -1;
  if ((p[4] & 0xF1) == 0x21) {
    if (available < 12) return -1;
    if ((p[6] & 1) == 0 || (p[8] & 1) == 0 || (p[9] & 0x80) == 0 || (p[11] & 1) == 0) return 0;
    *pack = {false, 12, (int64_t(p[9] & 0x7F) << 15) | (int64_t(p[10]) << 7) | int64_t(p[11] >> 1)};
    return 1;
  }
  if ((p[4] & 0xC4) == 0x44) {
    if (available < 14) return -1;
    if ((p[6] & 0x04) == 0 || (p[8] & 0x04) == 0 || (p[9] & 1) == 0 || (p[12] & 3) != 3) return 0;
    const uint32_t size = 14u + (p[13] & 7u);
    if (available < size) return -1;
    for (uint32_t i = 14; i < size; ++i)
      if (p[i] != 0xFF) return 0;
    *pack = {true, size, (int64_t(p[10]) << 14) | (int64_t(p[11]) << 6) | int64_t(p[12] >> 2)};
    return 1;
  }
  return 0;
}

bool readPacketHeader(const uint8_t* p, uint32_t packetLength, bool mpeg2, PacketHeader* header) {
  header->pts = -1;
  header->dts = -1;
  const uint32_t end = 6 + packetLength;
  const uint8_t id = p[3];
  if (mpeg2 ? hasNoPesHeader(id) : id == 0xBF) {
    header->payloadStart = 6;
    return true;
  }
  return mpeg2 ? readPesHeader(p, end, header) : readMpeg1Header(p, end, header);
}

}  // namespace m1v
