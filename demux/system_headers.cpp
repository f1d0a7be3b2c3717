// Pack and packet headers of both system layers: marker bits checked, optional fields walked
// within the lengths that bound them, time stamps decoded.
#include "demux/system_headers.h"

#include <cstring>

namespace m1v {

namespace {

struct StreamKind {
  uint8_t first, last;
  const char* name;
};
// clang-format off
constexpr StreamKind STREAM_KINDS[] = {
    {0xBC, 0xBC, "stream-map"}, {0xBD, 0xBD, "private-1"}, {0xBE, 0xBE, "padding"}, {0xBF, 0xBF, "private-2"},
    {0xC0, 0xDF, "audio"},      {0xE0, 0xEF, "video"},     {0xF0, 0xF0, "ecm"},     {0xF1, 0xF1, "emm"},
    {0xF2, 0xF2, "dsmcc"},      {0xFF, 0xFF, "directory"},
};
// clang-format on

// A 33-bit time stamp in five bytes: a 4-bit prefix, 3 bits, marker, 15 bits, marker, 15 bits,
// marker. -1 when a marker bit is missing or the prefix is not the one expected.
int64_t readTimeStamp(const uint8_t* p, uint8_t prefix) {
  if ((p[0] >> 4) != prefix || (p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return -1;
  return (int64_t(p[0] >> 1 & 7) << 30) | (int64_t(p[1]) << 22) | (int64_t(p[2] >> 1) << 15) |
         (int64_t(p[3]) << 7) | int64_t(p[4] >> 1);
}

// An MPEG-1 packet's stuffing bytes (0xFF) number 16 at most.
constexpr uint32_t MAX_MPEG1_STUFFING = 16;

bool readMpeg1Header(const uint8_t* p, uint32_t end, PacketHeader* header) {
  uint32_t at = 6;
  while (at < end && p[at] == 0xFF) ++at;
  if (at - 6 > MAX_MPEG1_STUFFING) return false;
  if (at < end && (p[at] & 0xC0) == 0x40) at += 2;  // '01', STD_buffer_scale and STD_buffer_size
  if (at >= end) return false;
  const uint8_t marks = p[at] >> 4;
  if (marks == 2) {
    if (at + 5 > end || (header->pts = readTimeStamp(p + at, 2)) < 0) return false;
    at += 5;
  } else if (marks == 3) {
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

// Sizes of the optional fields a PES header announces in its second flag byte, from the ESCR down
// to the CRC; the extension is walked apart.
constexpr uint32_t ESCR_BYTES = 6, ES_RATE_BYTES = 3, TRICK_MODE_BYTES = 1, COPY_INFO_BYTES = 1,
                   CRC_BYTES = 2;
constexpr uint32_t PES_PRIVATE_DATA_BYTES = 16, SEQUENCE_COUNTER_BYTES = 2, P_STD_BYTES = 2;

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
  if (flags & 0x20) at += ESCR_BYTES;
  if (flags & 0x10) at += ES_RATE_BYTES;
  if (flags & 0x08) at += TRICK_MODE_BYTES;
  if (flags & 0x04) at += COPY_INFO_BYTES;
  if (flags & 0x02) at += CRC_BYTES;
  if (flags & 0x01) {
    if (at >= fieldsEnd) return false;
    const uint8_t extension = p[at++];
    if (extension & 0x80) at += PES_PRIVATE_DATA_BYTES;
    if (extension & 0x40) {  // pack_header_field: a length byte, then a pack header
      if (at >= fieldsEnd) return false;
      at += 1u + p[at];
    }
    if (extension & 0x20) at += SEQUENCE_COUNTER_BYTES;
    if (extension & 0x10) at += P_STD_BYTES;
    if (extension & 0x01) {  // PES_extension_field: marker, 7-bit length, the bytes
      if (at >= fieldsEnd || (p[at] & 0x80) == 0) return false;
      at += 1u + (p[at] & 0x7F);
    }
  }
  // What is left up to header_data_length is stuffing.
  if (at > fieldsEnd) return false;
  header->payloadStart = fieldsEnd;
  return true;
}

// Streams whose MPEG-2 packets carry no PES header fields after the length.
bool hasNoPesHeader(uint8_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 ||
         id == 0xFF;
}

}  // namespace

size_t findSystemStartCode(const uint8_t* p, size_t n) {
  // Found by the 01 byte: the two bytes before it must be zero and the one after it a code of
  // the system layer.
  size_t at = 2;
  while (at + 1 < n) {
    const void* one = std::memchr(p + at, 1, n - 1 - at);
    if (one == nullptr) break;
    at = size_t(static_cast<const uint8_t*>(one) - p);
    if (p[at - 1] == 0 && p[at - 2] == 0 && p[at + 1] >= END_CODE) return at - 2;
    ++at;
  }
  return n;
}

const char* streamKindName(uint8_t id) {
  for (const StreamKind& kind : STREAM_KINDS)
    if (id >= kind.first && id <= kind.last) return kind.name;
  return "reserved";
}

int readPackHeader(const uint8_t* p, size_t available, PackHeader* pack) {
  if (available < 5) return -1;
  if ((p[4] & 0xF1) == 0x21) {  // '0010', SCR, markers, '1', mux_rate, '1'
    if (available < 12) return -1;
    if ((p[6] & 1) == 0 || (p[8] & 1) == 0 || (p[9] & 0x80) == 0 || (p[11] & 1) == 0) return 0;
    *pack = {false, 12, (int64_t(p[9] & 0x7F) << 15) | (int64_t(p[10]) << 7) | int64_t(p[11] >> 1)};
    return 1;
  }
  if ((p[4] & 0xC4) == 0x44) {  // '01', SCR and its extension, markers, program_mux_rate, stuffing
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

bool readPacketHeader(const uint8_t* p, uint32_t end, bool mpeg2, PacketHeader* header) {
  header->pts = -1;
  header->dts = -1;
  const uint8_t id = p[3];
  if (id == PADDING_STREAM || (mpeg2 ? hasNoPesHeader(id) : id == PRIVATE_STREAM_2)) {
    header->payloadStart = 6;
    return true;
  }
  return mpeg2 ? readPesHeader(p, end, header) : readMpeg1Header(p, end, header);
}

}  // namespace m1v
