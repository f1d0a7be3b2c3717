// Reading the headers of MPEG-1 system streams and MPEG-2 program streams: packs and
// packets, from bytes already in memory; no state, no input.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

constexpr uint8_t kPackCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kFirstPacketCode = 0xBC;
constexpr uint8_t kPaddingStream = 0xBE;

inline bool isVideoStream(int id) { return id >= 0xE0 && id <= 0xEF; }
// 00 00 01 and a code of the system layer (0xB9..0xFF): no valid video stream holds one.
inline bool isSystemStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= kEndCode; }

// The name of the kind of a stream id (0xBC..0xFF), as StreamSummary reports it.
const char* streamKindName(uint8_t id);

struct PackHeader {
  bool mpeg2;
  uint32_t size;     // bytes of the whole pack header, stuffing included
  int64_t muxRate;   // 50 byte/s units
};
// Reads a pack header at p (00 00 01 BA) of which `available` bytes are in memory.
// Returns 1 for a pack header, 0 for a broken one, -1 when more bytes are needed.
int readPackHeader(const uint8_t* p, size_t available, PackHeader* pack);
// Bytes a pack header needs to be read: 14 + pack stuffing at most.
constexpr size_t kPackHeaderMaxSize = 14 + 7;

struct PacketHeader {
  uint32_t payloadStart;  // from the first byte of the start code
  int64_t pts;            // 90 kHz, -1 when absent
  int64_t dts;
};
// Reads the header of a packet at p whose packet_length bytes after the length field are
// in memory, in the MPEG-1 form or the MPEG-2 PES form. false: the header is broken or
// runs past the packet's end.
bool readPacketHeader(const uint8_t* p, uint32_t packetLength, bool mpeg2, PacketHeader* header);
// How many bytes of an MPEG-2 PES header must be in memory to read it: the fixed nine,
// then nine plus header_data_length (p holds at least nine bytes).
inline size_t pesHeaderSize(const uint8_t* p) { return 9u + p[8]; }
// Streams whose MPEG-2 packets carry no PES header fields after the length.
bool hasNoPesHeader(uint8_t id);

}  // namespace m1v
