// The headers of both system layers, MPEG-1 system streams and MPEG-2 program streams: pack
// headers and packet headers read from bytes already in memory, and the search for the start
// codes that delimit them. No state, no input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

constexpr uint8_t END_CODE = 0xB9;
constexpr uint8_t PACK_CODE = 0xBA;
constexpr uint8_t SYSTEM_HEADER_CODE = 0xBB;
constexpr uint8_t PADDING_STREAM = 0xBE;
constexpr uint8_t PRIVATE_STREAM_2 = 0xBF;

// The largest packet: the start code, the 16-bit length and 65,535 bytes.
constexpr uint32_t MAX_PACKET_BYTES = 6 + 65535;

inline bool isVideoStream(int id) { return id >= 0xE0 && id <= 0xEF; }
// 00 00 01 and a code of the system layer (0xB9..0xFF), which no video stream holds.
inline bool isSystemStartCode(const uint8_t* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= END_CODE;
}

// The offset of the first system start code that lies wholly in p[0..n), or n.
size_t findSystemStartCode(const uint8_t* p, size_t n);

// The name of the kind of a stream id (0xBC..0xFF), as StreamSummary gives it.
const char* streamKindName(uint8_t id);

struct PackHeader {
  bool mpeg2;
  uint32_t size;    // bytes of the whole pack header, stuffing included
  int64_t muxRate;  // in 50 byte/s units
};
// Reads the pack header at p (00 00 01 BA), of which `available` bytes are in memory: 1 a pack
// header, 0 a broken one (a marker bit or a stuffing byte wrong), -1 when more bytes are needed.
int readPackHeader(const uint8_t* p, size_t available, PackHeader* pack);
// Bytes that always suffice to read a pack header: 14 and at most 7 of stuffing.
constexpr size_t PACK_HEADER_MAX_BYTES = 14 + 7;

struct PacketHeader {
  uint32_t payloadStart;  // from the first byte of the start code
  int64_t pts;            // 33-bit value, -1 when absent
  int64_t dts;
};
// Reads the header of a packet at p whose bytes up to `end` (from the first byte of the start
// code) are in memory, in the MPEG-1 form or the MPEG-2 PES form. false: the header is broken or
// runs past `end`.
bool readPacketHeader(const uint8_t* p, uint32_t end, bool mpeg2, PacketHeader* header);

}  // namespace m1v
