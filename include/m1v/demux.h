// Demultiplexer: turns an MPEG-1 system stream, an MPEG-2 program stream or a Video CD
// file (RIFF "CDXA", raw 2352-byte sectors) into the bytes of one video elementary stream.
//
// What it does. createDemuxer() reads the first bytes of the input (at most 64 KiB) and
// tells the container by its content alone. Then readVideo() delivers, in order, the
// payload bytes of the packets of one video stream (stream ids 0xE0..0xEF: the first one
// met, or the one asked for) and nothing else: no header, stuffing, padding or sector
// byte, and no byte of a packet found damaged. Damage (a packet whose length does not end
// at the next start code, a truncated packet, a broken header, a sector whose sync is
// wrong, bytes between packets) is skipped up to the next intact structure and recorded
// with its file offset; the demultiplexer never stops on it. An elementary video stream
// (or an input it does not recognise) is passed through unchanged, so the decoder's own
// checks decide; a transport stream is named and refused (readVideo() fails, EPROTONOSUPPORT).
//
//   int fd = open(path, O_RDONLY);
//   m1v::ByteSource file{[](void* fd, uint8_t* b, size_t n) -> ptrdiff_t {
//                          return read(*static_cast<int*>(fd), b, n); }, &fd};
//   m1v::Demuxer* demuxer = m1v::createDemuxer({.input = file});
//   if (demuxer == nullptr) return 1;  // out of memory
//   std::printf("%s\n", m1v::containerKindName(m1v::containerKind(demuxer)));
//   m1v::ByteSource video = m1v::videoSource(demuxer);  // give this to the decoder
//   // ... decode; map a decoder offset back: m1v::fileOffsetOf(demuxer, offset)
//   for (uint64_t i = 0; i < m1v::errorsKept(demuxer); ++i) report(m1v::errorAt(demuxer, i));
//   m1v::destroyDemuxer(demuxer);
//
// Who owns what. The caller owns the input source and keeps it valid until
// destroyDemuxer(); the demuxer never closes it. The demuxer owns its buffers (a few
// hundred KiB, whatever the length of the input). The pointers it returns (packetAt(),
// the strings of StreamSummary, DemuxError and the failure text) are static text or point
// into the demuxer: text stays valid forever, a VideoPacket until the next readVideo().
//
// Threads. One demuxer belongs to one thread at a time; distinct demuxers share nothing
// (there is no global state), so any number may run in parallel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "m1v/byte_source.h"

namespace m1v {

enum class ContainerKind : uint8_t {
  Elementary,     // MPEG-1 video elementary stream: passed through
  SystemStream,   // MPEG-1 system stream (ISO/IEC 11172-1)
  ProgramStream,  // MPEG-2 program stream (ISO/IEC 13818-1)
  Cdxa,           // RIFF/CDXA Video CD file carrying an MPEG-1 system stream
  Transport,      // MPEG transport stream: recognised, not supported
  Mpeg2Video,     // MPEG-2 video elementary stream: passed through
  Unknown,        // none of these: passed through
  Empty,          // no byte at all
};

// "elementary", "mpeg1-system", "mpeg2-program", "cdxa", "transport", "mpeg2-video",
// "unknown", "empty".
const char* containerKindName(ContainerKind kind);

struct DemuxSettings {
  ByteSource input;
  int streamId = -1;  // 0xE0..0xEF: that video stream; -1: the first video stream met
};

struct Demuxer;  // opaque

// Reads as far as detection needs. nullptr only when memory runs out or input.read is
// missing; every other trouble (an unreadable input, a bad streamId) is kept as the
// failure of the demuxer and returned by readVideo().
Demuxer* createDemuxer(const DemuxSettings& settings);
void destroyDemuxer(Demuxer* demuxer);

ContainerKind containerKind(const Demuxer* demuxer);

// The ByteSource read of the video: bytes copied, 0 at the end, -1 with errno set when
// the input fails to read (the call may be repeated: nothing is lost) or the demuxer
// cannot go on (failure() says why; errno EPROTONOSUPPORT or EINVAL).
ptrdiff_t readVideo(Demuxer* demuxer, uint8_t* buffer, size_t size);
ByteSource videoSource(Demuxer* demuxer);  // {readVideo, demuxer}, for the decoder

// Why readVideo() fails for good (a transport stream, a bad streamId), or nullptr.
const char* failure(const Demuxer* demuxer);

// The file offset of a video byte the demuxer has delivered, through the window of the
// last packets (see packetAt()): -1 when the byte is no longer or not yet known.
int64_t fileOffsetOf(const Demuxer* demuxer, int64_t videoOffset);

// A packet of the chosen stream as delivered: its payload is video bytes
// [videoOffset, videoOffset + size) and starts at fileOffset (a payload that crosses a
// sector boundary continues after the sector's header). pts and dts in 90 kHz units, -1
// when absent; an MPEG-1 packet with a PTS alone has dts == -1.
struct VideoPacket {
  int64_t videoOffset;
  int64_t fileOffset;
  uint32_t size;
  int64_t pts;
  int64_t dts;
};
// The packet holding a video byte, for the last kPacketWindow packets delivered.
constexpr size_t kPacketWindow = 4096;
const VideoPacket* packetAt(const Demuxer* demuxer, int64_t videoOffset);

// The streams seen so far, in the order first met (complete once readVideo() returned
// 0). packets and bytes count the intact packets and their payload bytes (what follows
// the packet header; all of a padding packet's data).
struct StreamSummary {
  uint8_t id;
  const char* kind;  // "video", "audio", "padding", "private-1", "private-2", ...
  uint64_t packets;
  uint64_t bytes;
};
size_t streamCount(const Demuxer* demuxer);
StreamSummary streamAt(const Demuxer* demuxer, size_t index);

// The mux rate of the first pack header in 50 byte/s units, -1 before one was read.
int64_t muxRate(const Demuxer* demuxer);

// Damage found so far: every one is counted, the first kErrorsKept are kept.
struct DemuxError {
  int64_t fileOffset;
  const char* what;
};
constexpr size_t kErrorsKept = 256;
uint64_t errorCount(const Demuxer* demuxer);
size_t errorsKept(const Demuxer* demuxer);
DemuxError errorAt(const Demuxer* demuxer, size_t index);

}  // namespace m1v
