// The packet layer of system and program streams: pack headers, system headers and packets read
// one after the other out of the stream buffer, each one checked before it is taken, damage
// passed over up to the next start code of the system layer, every stream counted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "demux/damage_log.h"
#include "demux/source_buffer.h"
#include "demux/system_headers.h"

namespace m1v {

struct StreamCount {
  uint64_t packets;
  uint64_t bytes;
};

struct StreamCounts {
  StreamCount byId[256];
  uint8_t order[256];  // ids in the order first met
  size_t orderCount;
  bool seen[256];
};

// The bytes a packet needs held from its start code to be checked whole: the largest packet and
// the start code after it, behind a run of zero bytes.
constexpr size_t PARSE_WINDOW = MAX_PACKET_BYTES + 256;

struct PacketParser {
  int64_t position;  // stream offset of the next byte to read
  bool mpeg2;        // the packets have the PES form of the last pack header read
  bool inDamage;     // passing over damage: no new record until an intact structure
  int asked;         // the video stream asked for, -1 for the first one met
  int chosen;        // the video stream delivered, -1 before its first packet
  int64_t muxRate;   // of the first pack header, 50 byte/s units; -1 before one
  // The packet found last of the stream delivered.
  int64_t packetStart;  // stream offset of its start code
  int64_t payloadStart, payloadEnd;
  PacketHeader header;
};

struct ParserContext {
  PacketParser& parser;
  StreamBuffer& buffer;
  RawInput& input;
  DamageLog& log;
  StreamCounts& counts;
};

enum class ParseStep : uint8_t {
  Payload,    // a packet of the chosen stream with payload: parser.packetStart, payloadStart/End
  End,        // the end of the input
  ReadError,  // the input failed to read (errno set); the call may be repeated
};

// Reads on to the next packet of the video stream delivered.
ParseStep parseNext(ParserContext context);

}  // namespace m1v
