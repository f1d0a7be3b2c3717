// m1vinspect's input: a file or standard input opened as the decoder's byte source, in one
// place: the demultiplexer takes the raw bytes and hands on the video elementary stream of a
// system stream, program stream or Video CD file (an elementary stream passes through), and the
// first video bytes are kept for the message when the input turns out not to be MPEG-1 video.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/m1v/decoder.h"
#include "include/m1v/demux.h"

namespace m1v::inspect {

struct InputStream {
  std::FILE* file = nullptr;
  bool ownsFile = false;
  std::string name;   // as the report shows it ("-" for standard input)
  int64_t size = -1;  // bytes, when known (a regular file)
  ByteSource source;  // what the decoder reads
  // The first bytes read, for the message when the input turns out not to be MPEG-1 video.
  uint8_t prefix[4096] = {};
  size_t prefixSize = 0;
  int64_t bytesRead = 0;
  Demuxer* demuxer = nullptr;
  ByteSource video;                   // the demultiplexer's
  const char* container = "unknown";  // containerKindName()
};

enum class OpenResult : uint8_t { Open, CannotOpen, Refused, OutOfMemory };

// Opens the input and reads as far as its first video packet; streamId as DemuxSettings'.
// Refused: the demultiplexer names what the input is and why it cannot be decoded (error).
OpenResult openInput(const std::string& path, int streamId, InputStream& input, std::string& error);
// The same over bytes that come from elsewhere (the batch reads its files through a source that
// a watchdog can stop); name as the report shows it, size -1 when unknown.
OpenResult openSource(const std::string& name, ByteSource raw, int64_t size, int streamId,
                      InputStream& input);
void closeInput(InputStream& input);

// What the input holds, for an input without an MPEG-1 video sequence header.
std::string describeUnusable(const InputStream& input);

}  // namespace m1v::inspect
