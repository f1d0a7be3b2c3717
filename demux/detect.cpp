// Detection: RIFF/CDXA and other file formats by their signatures, video and system layers by a
// sequence header or a pack header whose marker bits hold, a transport stream by its sync bytes.
#include "demux/detect.h"

#include <cstring>

#include "demux/cdxa_sectors.h"
#include "demux/system_headers.h"

namespace m1v {

namespace {

constexpr uint8_t SEQUENCE_EXTENSION_ID = 1;
constexpr size_t SEQUENCE_HEADER_BYTES = 12;

// Transport packets: 188 bytes, or 192 with a 4-byte time code before each (Blu-ray, AVCHD).
constexpr uint8_t TS_SYNC = 0x47;
constexpr size_t TS_PACKET_SIZES[] = {188, 192};
// Sync bytes needed in a row: all the window holds, at least three, at most eight. Eight chance
// syncs in other data come once in 2^56.
constexpr size_t TS_SYNCS_MIN = 3, TS_SYNCS_ENOUGH = 8;

bool isTransportStream(const uint8_t* p, size_t n) {
  for (const size_t packet : TS_PACKET_SIZES) {
    const size_t offset = packet - 188;  // where the sync byte lies in a packet
    for (size_t first = offset; first < packet && first < n; ++first) {
      const size_t fit = (n - first + packet - 1) / packet;
      const size_t needed = fit < TS_SYNCS_ENOUGH ? fit : TS_SYNCS_ENOUGH;
      if (needed < TS_SYNCS_MIN) break;
      size_t syncs = 0;
      while (syncs < needed && p[first + syncs * packet] == TS_SYNC) ++syncs;
      if (syncs == needed) return true;
    }
  }
  return false;
}

struct Signature {
  size_t at;
  const char* bytes;
  size_t size;
  const char* format;
};
constexpr Signature SIGNATURES[] = {
    {8, "AVI ", 4, "an AVI file, not an MPEG stream"},
    {8, "WAVE", 4, "a WAVE audio file, not an MPEG stream"},
    {4, "ftyp", 4, "an MP4 or QuickTime file, not an MPEG stream"},
    {0, "\x1A\x45\xDF\xA3", 4, "a Matroska or WebM file, not an MPEG stream"},
    {0, "OggS", 4, "an Ogg file, not an MPEG stream"},
    {0, "FLV\x01", 4, "a Flash video file, not an MPEG stream"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8, "an ASF or Windows Media file, not an MPEG stream"},
    {0, "ID3", 3, "an MP3 audio file, not an MPEG video stream"},
};

const char* knownFormat(const uint8_t* p, size_t n) {
  for (const Signature& s : SIGNATURES)
    if (s.at + s.size <= n && std::memcmp(p + s.at, s.bytes, s.size) == 0) return s.format;
  return nullptr;
}

// The offset of the next 00 00 01 prefix with its code byte at or after `from`, or n.
size_t nextStartCode(const uint8_t* p, size_t n, size_t from) {
  for (size_t at = from; at + 3 < n; ++at) {
    const void* one = std::memchr(p + at + 2, 1, n - 1 - (at + 2));
    if (one == nullptr) return n;
    at = size_t(static_cast<const uint8_t*>(one) - p) - 2;
    if (p[at] == 0 && p[at + 1] == 0) return at;
  }
  return n;
}

Detection videoStream(const uint8_t* p, size_t n, size_t sequenceHeader) {
  if (isMpeg2Video(p + sequenceHeader, n - sequenceHeader))
    return {ContainerKind::Mpeg2Video,
            "an MPEG-2 video elementary stream, which is not decoded (only MPEG-1 video is)"};
  return {ContainerKind::Elementary, nullptr};
}

Detection systemLayer(const PackHeader& pack) {
  return {pack.mpeg2 ? ContainerKind::ProgramStream : ContainerKind::SystemStream, nullptr};
}

// A pack header at p: whole and well formed, or, at the input's start, cut by its end but of the
// right form so far (the parser then reports the cut).
bool packHeaderAt(const uint8_t* p, size_t n, bool inputStart, PackHeader* pack) {
  const int read = readPackHeader(p, n, pack);
  if (read == 1) return true;
  if (read == 0 || !inputStart || n < 5) return false;
  pack->mpeg2 = (p[4] & 0xC0) == 0x40;
  return pack->mpeg2 || (p[4] & 0xF0) == 0x20;
}

}  // namespace

bool isMpeg2Video(const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at < n && p[at] == 0) ++at;
  if (at < 2 || at + 2 > n || p[at] != 1 || p[at + 1] != SEQUENCE_HEADER_VALUE) return false;
  const size_t next = nextStartCode(p, n, at - 2 + SEQUENCE_HEADER_BYTES);
  return next + 4 < n && p[next + 3] == EXTENSION_START_VALUE && (p[next + 4] >> 4) == SEQUENCE_EXTENSION_ID;
}

Detection detectContainer(const uint8_t* p, size_t n) {
  if (n == 0) return {ContainerKind::Empty, nullptr};
  if (isRiffCdxa(p, n)) return {ContainerKind::Cdxa, nullptr};
  if (const char* format = knownFormat(p, n)) return {ContainerKind::OtherFormat, format};
  // An input that opens with a start code (after zero bytes) says what it is at once; a transport
  // stream opens with its sync byte.
  const size_t first = nextStartCode(p, n, 0);
  bool leadingZeros = true;
  for (size_t i = 0; i < first && leadingZeros; ++i) leadingZeros = p[i] == 0;
  PackHeader pack;
  if (first < n && leadingZeros) {
    if (p[first + 3] == SEQUENCE_HEADER_VALUE) return videoStream(p, n, first);
    if (p[first + 3] == PACK_CODE && packHeaderAt(p + first, n - first, true, &pack))
      return systemLayer(pack);
  }
  if (isTransportStream(p, n))
    return {ContainerKind::Transport, "an MPEG transport stream, which is not supported"};
  // Else a pack header anywhere in the window decides (an input cut in the middle of a packet
  // begins with the rest of it, which may hold video headers; no video stream holds a pack start
  // code), and failing one, a sequence header.
  size_t sequenceHeader = n;
  for (size_t at = first; at < n; at = nextStartCode(p, n, at + 1)) {
    if (p[at + 3] == SEQUENCE_HEADER_VALUE && sequenceHeader == n) sequenceHeader = at;
    if (p[at + 3] == PACK_CODE && readPackHeader(p + at, n - at, &pack) == 1) return systemLayer(pack);
  }
  if (sequenceHeader < n) return videoStream(p, n, sequenceHeader);
  return {ContainerKind::Unknown, nullptr};
}

}  // namespace m1v
