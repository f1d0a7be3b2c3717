// Container detection: RIFF/CDXA by its header, a transport stream by its sync bytes,
// system layers by the marker bits of a pack header, video by its sequence header.
#include "demux/detect.h"

#include "demux/cdxa_sectors.h"
#include "demux/system_headers.h"

namespace m1v {

namespace {

constexpr size_t kTsPacketSize = 188;
constexpr int kTsSyncsNeeded = 3;
constexpr uint8_t kTsSync = 0x47;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kExtensionCode = 0xB5;
constexpr uint8_t kSequenceExtensionId = 1;

bool isTransportStream(const uint8_t* p, size_t n) {
  for (size_t first = 0; first < kTsPacketSize; ++first) {
    int syncs = 0;
    for (size_t at = first; at < n && p[at] == kTsSync; at += kTsPacketSize) ++syncs;
    if (syncs >= kTsSyncsNeeded) return true;
  }
  return false;
}

// The offset of the next 00 00 01 prefix at or after `from`, or n.
size_t nextStartCode(const uint8_t* p, size_t n, size_t from) {
  for (size_t at = from; at + 3 < n; ++at)
    if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) return at;
  return n;
}

// A sequence header is MPEG-2 video when the next start code is a sequence_extension.
ContainerKind videoKind(const uint8_t* p, size_t n, size_t sequenceHeader) {
  const size_t next = nextStartCode(p, n, sequenceHeader + 4);
  if (next + 4 < n && p[next + 3] == kExtensionCode && (p[next + 4] >> 4) == kSequenceExtensionId)
    return ContainerKind::Mpeg2Video;
  return ContainerKind::Elementary;
}

}  // namespace

ContainerKind detectContainer(const uint8_t* p, size_t n) {
  if (n == 0) return ContainerKind::Empty;
  if (isRiffCdxa(p, n)) return ContainerKind::Cdxa;
  if (isTransportStream(p, n)) return ContainerKind::Transport;
  const size_t first = nextStartCode(p, n, 0);
  if (first < n && p[first + 3] == kSequenceHeaderCode) return videoKind(p, n, first);
  // A pack header decides, wherever it comes in the window: an input cut in the middle
  // of a packet still starts with the rest of it.
  size_t sequenceHeader = n;
  for (size_t at = first; at < n; at = nextStartCode(p, n, at + 1)) {
    if (p[at + 3] == kSequenceHeaderCode && sequenceHeader == n) sequenceHeader = at;
    if (p[at + 3] != kPackCode) continue;
    PackHeader pack;
    if (readPackHeader(p + at, n - at, &pack) == 1)
      return pack.mpeg2 ? ContainerKind::ProgramStream : ContainerKind::SystemStream;
  }
  if (sequenceHeader < n) return videoKind(p, n, sequenceHeader);
  return ContainerKind::Unknown;
}

}  // namespace m1v
