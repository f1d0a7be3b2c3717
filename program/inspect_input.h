// m1vinspect's input: a file or standard input opened as the decoder's byte source, in one
// place, so that a container's demultiplexer can take the raw bytes there and hand on the video
// elementary stream. Until then the first bytes are looked at for the containers people have, so
// that such a file is named, not decoded as noise.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/m1v/decoder.h"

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
  const char* container = nullptr;  // a container was recognised: its name
  ByteSource raw;
};

// false with a message when the input cannot be opened.
bool openInput(const std::string& path, InputStream& input, std::string& error);
void closeInput(InputStream& input);

// What the input holds, for an input without an MPEG-1 video sequence header.
std::string describeUnusable(const InputStream& input);

}  // namespace m1v::inspect
