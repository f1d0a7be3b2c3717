// m1v demultiplexer: the video of MPEG-1 system streams, MPEG-2 program streams and Video CD
// files, as a byte source for the decoder of decoder.h.
//
// WHAT IT DOES
//   createDemuxer() reads the start of an input and tells by its content alone (never by a name)
//   what it holds: an MPEG-1 video elementary stream, an MPEG-1 system stream (ISO/IEC 11172-1),
//   an MPEG-2 program stream (ISO/IEC 13818-1) or a RIFF/CDXA Video CD file (raw 2352-byte Mode 2
//   sectors around a system stream). It reads on as far as the first packet of the video stream to
//   deliver (stream id 0xE0..0xEF: the first one met, or the one asked for; in a Video CD file
//   too the packets' stream ids choose, not the sectors' subheaders). From then on readVideo(), or
//   the ByteSource of videoSource(), delivers in order the payload bytes of that stream's packets
//   and nothing else: no header, stuffing, padding or sector byte, and no byte of a packet found
//   damaged. An elementary stream, and an input it does not recognise, are passed through
//   unchanged, so the decoder's own checks decide. A transport stream, MPEG-2 video (elementary or
//   in a container) and a few other formats are named, and refused: failure() says what the input
//   is. When a read fails during createDemuxer(), the calls that read next go on where it stopped
//   and report the failure; until detection is over, containerKind() is Unknown.
//
//   A packet is intact when its header is well formed, its length ends it at the input's end or at
//   a start code of the system layer (zero bytes may come first), and, inside a CDXA file, none of
//   its bytes lay in a sector found broken. An MPEG-2 video packet of length 0 ends at the next
//   start code of the system layer (its video cannot hold one), within 64 KiB. Everything else is
//   damage (a lying length, a packet cut by the end of the input, a broken header, bytes between
//   packets, a sector whose sync is wrong): it is passed over up to the next intact structure,
//   recorded with its file offset, and never stops the demultiplexer. Bytes after a packet that
//   are no start code cost that packet too: its end cannot be told from a lying length. Empty
//   sectors (a payload of zeros) are passed over silently.
//
// USE
//   m1v::DemuxSettings settings;
//   settings.input = m1v::fileSource(file);                 // any ByteSource
//   m1v::Demuxer* demuxer = m1v::createDemuxer(settings);   // nullptr: out of memory
//   if (const char* why = m1v::failure(demuxer)) { ... }     // not something to decode
//   m1v::DecoderSettings decoding;
//   decoding.input = m1v::videoSource(demuxer);             // (b) the video bytes
//   ... in the decoder's events, with a video byte offset such as PictureHeaderInfo::offset:
//   m1v::fileOffsetOf(demuxer, offset);                     // (c) where that byte is in the file
//   m1v::pictureTimeStamps(demuxer, offset);                // (d) the picture's PTS and DTS
//   ... after the run (readToEnd() first, to cover the whole input):
//   m1v::containerKind(demuxer), m1v::muxRate(demuxer);     // (a) the container
//   m1v::streamCount(demuxer), m1v::streamAt(demuxer, i);
//   m1v::errorCount(demuxer), m1v::errorAt(demuxer, i);     // (e) the damage found
//   m1v::destroyDemuxer(demuxer);
//
// TIME STAMPS
//   A packet's PTS belongs to the first picture whose picture_start_code begins (its first byte)
//   in that packet; later pictures beginning in the same packet have none of their own.
//   pictureTimeStamps() applies that rule for a client that asks about its pictures in stream
//   order. Values are in 90 kHz units, continued across the wrap of the 33-bit clock (each value
//   is taken nearest to the one before it, never below 0), -1 when absent.
//
// MEMORY
//   Flat, whatever the input's length: about 500 KiB of buffers, plus the records of the last
//   delivered packets (RECORDS_KEPT of them at most, about 5.5 MiB when full), which the lookups
//   of offsets and time stamps read. The decoder reads ahead of the picture it reports by its input
//   buffer (80,000 bytes), far less than the records cover unless packets are tiny.
//
// OWNERSHIP AND THREADS
//   The client owns the input source and keeps it valid until destroyDemuxer(); the demuxer never
//   closes it. All memory goes through settings.allocator. Every string returned is static text
//   and stays valid forever. One demuxer is used by one thread at a time; demuxers share nothing
//   (there is no process-wide state), so any number may run at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "decoder.h"

namespace m1v {

enum class ContainerKind : uint8_t {
  Empty,          // no byte at all: passed through
  Elementary,     // MPEG-1 video elementary stream: passed through
  SystemStream,   // MPEG-1 system stream
  ProgramStream,  // MPEG-2 program stream
  Cdxa,           // RIFF/CDXA Video CD file holding a system stream
  Transport,      // MPEG transport stream: refused
  Mpeg2Video,     // MPEG-2 video elementary stream: refused
  OtherFormat,    // a file format known by its signature (AVI, MP4, Matroska, ...): refused
  Unknown,        // none of these: passed through
};

// "empty", "elementary", "mpeg1-system", "mpeg2-program", "cdxa", "transport", "mpeg2-video",
// "other", "unknown".
const char* containerKindName(ContainerKind kind);

struct DemuxSettings {
  ByteSource input;
  int streamId = -1;  // 0xE0..0xEF: that video stream; -1: the first video stream met
  Allocator allocator;
};

struct Demuxer;

// Reads as far as the first packet of the video to deliver (through the whole input when there is
// none). nullptr only when memory runs out or input.read is missing. The stream id is ignored
// for an elementary stream.
Demuxer* createDemuxer(const DemuxSettings& settings);
void destroyDemuxer(Demuxer* demuxer);

// Why the input cannot be decoded (a transport stream, MPEG-2 video, no video stream, no stream
// of the id asked for, ...), or nullptr. When it is set, readVideo() fails with errno
// EPROTONOSUPPORT (ENOMEM for "out of memory", when memory ran out for setting up after a read
// had failed in createDemuxer()).
const char* failure(const Demuxer* demuxer);

// ------------------------------------------------------------------------------ (a) the container

ContainerKind containerKind(const Demuxer* demuxer);
// The video stream delivered (0xE0..0xEF), -1 for an elementary stream or none.
int videoStreamId(const Demuxer* demuxer);
// The mux rate of the first pack header in bytes per second (its field counts 50 byte/s units),
// -1 before one was read.
int64_t muxRate(const Demuxer* demuxer);

// The streams seen so far, in the order first met: complete once readVideo() returned 0 or
// readToEnd() returned. packets and bytes count the intact packets and their payload bytes (what
// follows the packet header; all of a padding packet's data).
struct StreamSummary {
  uint8_t id;        // 0xBC..0xFF
  const char* kind;  // "video", "audio", "padding", "private-1", "private-2", "stream-map", ...
  uint64_t packets;
  uint64_t bytes;
};
size_t streamCount(const Demuxer* demuxer);
StreamSummary streamAt(const Demuxer* demuxer, size_t index);

// Reads the rest of the input without delivering more video, so that the stream counts and the
// damage cover all of it (a decoder stops at the sequence_end_code); readVideo() then gives
// nothing more. 0, or -1 with errno set when the input fails to read (it may be called again).
int readToEnd(Demuxer* demuxer);

// ------------------------------------------------------------------------------ (b) the video

// The ByteSource read: bytes copied, 0 at the end, -1 with errno set when the input fails to read
// (the call may be repeated: nothing is lost) or when failure() is set (EPROTONOSUPPORT).
ptrdiff_t readVideo(Demuxer* demuxer, uint8_t* buffer, size_t size);
ByteSource videoSource(Demuxer* demuxer);  // {readVideo, demuxer}
int64_t videoBytesDelivered(const Demuxer* demuxer);

// ------------------------------------------------------------------------------ (c), (d) offsets and time

// Records of the delivered packets of the video stream, the last RECORDS_KEPT of them.
constexpr size_t RECORDS_KEPT = 65536;

// The file offset of a delivered video byte: -1 when its packet's record is gone or the byte was
// not delivered yet. An elementary stream maps every offset onto itself.
int64_t fileOffsetOf(const Demuxer* demuxer, int64_t videoOffset);

// A delivered packet of the video stream: its payload is the video bytes
// [videoOffset, videoOffset + size), beginning at file offset payloadOffset (inside a CDXA file a
// payload that crosses a sector goes on after that sector's header).
struct VideoPacket {
  uint64_t index;  // the stream's delivered packets, counted from 0
  int64_t videoOffset;
  uint32_t size;
  int64_t fileOffset;     // of the packet's start code
  int64_t payloadOffset;  // of its first payload byte
  int64_t pts, dts;       // 90 kHz, continued across the wrap; -1 when absent (dts: also when only
                          // a PTS is coded, which then stands for both)
};
// The packet holding a delivered video byte, or nullptr; the pointer is valid until the next call
// of readVideo() or readToEnd().
const VideoPacket* packetAt(const Demuxer* demuxer, int64_t videoOffset);

// The time stamps of the picture whose picture_start_code begins at pictureOffset: those of the
// packet its first byte lies in, when no picture before it began in that packet; -1 otherwise
// (or when the packet's record is gone). Ask in stream order: the first asking claims them, and a
// picture asked about again keeps what it got.
struct TimeStamps {
  int64_t pts = -1;
  int64_t dts = -1;
};
TimeStamps pictureTimeStamps(Demuxer* demuxer, int64_t pictureOffset);

// ------------------------------------------------------------------------------ (e) damage

// Damage found so far: every stretch of it counted once, the ERRORS_KEPT earliest in the file kept
// in file order. (Sectors are read ahead, so a broken sector may be found before the packets
// before it are read.)
struct DemuxError {
  int64_t fileOffset;  // where it begins
  const char* what;    // "packet length does not end at a start code", ...
};
constexpr size_t ERRORS_KEPT = 256;
uint64_t errorCount(const Demuxer* demuxer);
size_t errorsKept(const Demuxer* demuxer);
DemuxError errorAt(const Demuxer* demuxer, size_t index);

}  // namespace m1v
