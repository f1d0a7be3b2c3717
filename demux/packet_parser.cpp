// The packet layer: each structure is taken only when it is whole and well formed and, for
// packets, when its length ends it at a start code of the system layer. Anything else starts a
// stretch of damage, recorded once, passed over by a search for the next such start code.
#include "demux/packet_parser.h"

namespace m1v {

namespace {

// The bytes after a packet's end, q[0..n): the end of the input, or zero bytes and a start code
// of the system layer (zero bytes may fill the rest of a sector or pad between packs). A run of
// zeros to the end of the window is taken as such a fill, and a start code cut by the end of the
// input as the next structure's damage, not this packet's.
bool endsAtStartCode(const uint8_t* q, size_t n, bool ended) {
  if (n == 0) return ended;
  size_t zeros = 0;
  while (zeros < n && q[zeros] == 0) ++zeros;
  if (zeros == n) return true;
  if (zeros < 2 || q[zeros] != 1) return false;
  return zeros + 1 < n ? q[zeros + 1] >= END_CODE : ended;
}

void damage(ParserContext& c, int64_t streamOffset, const char* what) {
  if (!c.parser.inDamage) recordDamage(c.log, fileOffsetOfStream(c.buffer, streamOffset), what);
  c.parser.inDamage = true;
}

// Moves to the next start code of the system layer in the held bytes from `from` on, or, when
// there is none, to where one may still begin once more bytes are read.
void resync(ParserContext& c, int64_t from) {
  const int64_t held = heldFrom(c.buffer, from);
  if (held <= 0) {
    c.parser.position = from;
    return;
  }
  const size_t found = findSystemStartCode(bytesAt(c.buffer, from), size_t(held));
  if (found < size_t(held))
    c.parser.position = from + int64_t(found);
  else
    c.parser.position = c.buffer.ended || held <= 3 ? from + held : from + held - 3;
}

void count(StreamCounts& counts, uint8_t id, uint64_t bytes) {
  if (!counts.seen[id]) {
    counts.seen[id] = true;
    counts.order[counts.orderCount++] = id;
  }
  ++counts.byId[id].packets;
  counts.byId[id].bytes += bytes;
}

}  // namespace

ParseStep parseNext(ParserContext c) {
  PacketParser& parser = c.parser;
  StreamBuffer& buffer = c.buffer;
  for (;;) {
    if (heldFrom(buffer, parser.position) < int64_t(PARSE_WINDOW) && !buffer.ended &&
        fillStream(buffer, c.input, c.log, parser.position, PARSE_WINDOW) < 0)
      return ParseStep::ReadError;
    const int64_t position = parser.position;
    const size_t available = size_t(heldFrom(buffer, position));
    if (available == 0) return ParseStep::End;
    const uint8_t* p = bytesAt(buffer, position);
    if (available < 4) {
      // Only at the end of the input: the window is held otherwise.
      bool zeros = true;
      for (size_t i = 0; i < available; ++i) zeros = zeros && p[i] == 0;
      if (!zeros) damage(c, position, "cut inside a start code by the end of the input");
      parser.position += int64_t(available);
      continue;
    }
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
      // Zero bytes before a start code fill; anything else lies outside every packet.
      size_t zeros = 0;
      while (zeros < available && p[zeros] == 0) ++zeros;
      if (zeros == available) {
        parser.position += int64_t(buffer.ended ? zeros : zeros - 2);
      } else if (p[zeros] == 1 && zeros >= 2) {
        parser.position += int64_t(zeros - 2);
      } else {
        damage(c, position, "bytes outside any packet");
        resync(c, position + 1);
      }
      continue;
    }
    const uint8_t code = p[3];
    if (code == END_CODE) {
      parser.position += 4;
      parser.inDamage = false;
      continue;
    }
    if (code < END_CODE) {
      damage(c, position, "a video start code outside any packet");
      resync(c, position + 1);
      continue;
    }
    if (code == PACK_CODE) {
      PackHeader pack;
      const int read = readPackHeader(p, available, &pack);
      if (read == 1) {
        parser.mpeg2 = pack.mpeg2;
        if (parser.muxRate < 0) parser.muxRate = pack.muxRate;
        parser.position += pack.size;
        parser.inDamage = false;
      } else {
        damage(c, position, read == 0 ? "broken pack header" : "pack header cut by the end of the input");
        resync(c, position + 1);
      }
      continue;
    }
    // A system header or a packet: a 16-bit length after the start code.
    if (available < 6) {
      damage(c, position, "packet cut by the end of the input");
      resync(c, position + 1);
      continue;
    }
    // What a packet is taken to be depends on the window's bytes alone, never on how much more
    // the buffer happens to hold: the outcome is the same however the input arrives.
    const size_t window = available < PARSE_WINDOW ? available : PARSE_WINDOW;
    const bool windowEnds = buffer.ended && available <= PARSE_WINDOW;
    const uint32_t length = uint32_t(p[4]) << 8 | p[5];
    size_t total = 6 + size_t(length);
    // An MPEG-2 video packet of length 0 is unbounded: it ends at the next start code of the
    // system layer, which its video cannot hold.
    const bool unbounded = length == 0 && parser.mpeg2 && isVideoStream(code);
    if (unbounded) {
      const size_t found = findSystemStartCode(p + 6, window - 6);
      if (found == window - 6 && !windowEnds) {
        damage(c, position, "video packet without a length longer than 64 KiB");
        resync(c, position + 1);
        continue;
      }
      total = 6 + found;
    }
    if (total > window) {
      damage(c, position, "packet cut by the end of the input");
      resync(c, position + 1);
      continue;
    }
    if (!unbounded && !endsAtStartCode(p + total, window - total, windowEnds)) {
      damage(c, position, "packet length does not end at a start code");
      resync(c, position + 1);
      continue;
    }
    if (code == SYSTEM_HEADER_CODE) {
      parser.position += int64_t(total);
      parser.inDamage = false;
      continue;
    }
    PacketHeader header;
    if (!readPacketHeader(p, uint32_t(total), parser.mpeg2, &header)) {
      // Its length holds: the packet alone is lost.
      damage(c, position, "broken packet header");
      parser.position += int64_t(total);
      continue;
    }
    if (crossesBrokenSector(buffer, position, position + int64_t(total))) {
      damage(c, position, "packet crosses a broken sector");
      parser.position += int64_t(total);
      continue;
    }
    parser.inDamage = false;
    parser.position += int64_t(total);
    count(c.counts, code, total - header.payloadStart);
    const bool delivered =
        isVideoStream(code) &&
        (parser.chosen == code || (parser.chosen < 0 && (parser.asked < 0 || parser.asked == code)));
    if (!delivered) continue;
    parser.chosen = code;
    if (total == header.payloadStart) continue;
    parser.packetStart = position;
    parser.payloadStart = position + header.payloadStart;
    parser.payloadEnd = position + int64_t(total);
    parser.header = header;
    return ParseStep::Payload;
  }
}

}  // namespace m1v
