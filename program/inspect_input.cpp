/*
 * Opens a file, standard input or a caller's byte source and puts the demultiplexer between it and
 * the decoder. openInput() finds the handle and the size and leaves the rest to openSource(),
 * which builds the chain: raw bytes, demultiplexer, readInput(), decoder. readInput() counts and
 * keeps bytes on the way, and describeUnusable() later judges the input by them. closeInput() ends
 * it, after a failed opening too.
 */
#include "program/inspect_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace m1v::inspect {

namespace {

// Reads the video through the demultiplexer, keeping the first bytes.
ptrdiff_t readInput(void* opaque, uint8_t* buffer, size_t size) {
  auto& in = *static_cast<InputStream*>(opaque);
  const ptrdiff_t got = in.video.read(in.video.opaque, buffer, size);
  if (got <= 0) return got;
  // The prefix fills once and then stays: with 4000 bytes kept, a read of 1000 adds 96, and later
  // reads add none.
  if (in.prefixSize < sizeof in.prefix) {
    const size_t take = std::min(size_t(got), sizeof in.prefix - in.prefixSize);
    std::memcpy(in.prefix + in.prefixSize, buffer, take);
    in.prefixSize += take;
  }
  in.bytesRead += got;
  return got;
}

}  // namespace

OpenResult openInput(const std::string& path, int streamId, InputStream& input, std::string& error) {
  input.name = path;
  if (path == "-") {
    input.file = stdin;
  } else {
    input.file = std::fopen(path.c_str(), "rb");
    if (input.file == nullptr) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return OpenResult::CannotOpen;
    }
    input.ownsFile = true;
  }
  struct stat info {};
  int64_t size = -1;
  // A pipe or terminal keeps -1, as its st_size does not tell how much will come.
  if (fstat(fileno(input.file), &info) == 0 && S_ISREG(info.st_mode)) size = int64_t(info.st_size);
  const OpenResult result = openSource(path, fileSource(input.file), size, streamId, input);
  // Copied into the string now, since closeInput() destroys the demultiplexer.
  if (result == OpenResult::Refused) error = failure(input.demuxer);
  return result;
}

OpenResult openSource(const std::string& name, ByteSource raw, int64_t size, int streamId,
                      InputStream& input) {
  input.name = name;
  input.size = size;
  DemuxSettings demuxing;
  demuxing.input = raw;
  demuxing.streamId = streamId;
  input.demuxer = createDemuxer(demuxing);
  if (input.demuxer == nullptr) return OpenResult::OutOfMemory;
  if (failure(input.demuxer) != nullptr) return OpenResult::Refused;
  input.container = containerKindName(containerKind(input.demuxer));
  input.video = videoSource(input.demuxer);
  // The source points back at input, so the struct must stay where it is while it is being read.
  input.source = ByteSource{readInput, &input};
  return OpenResult::Open;
}

void closeInput(InputStream& input) {
  // The demultiplexer reads from the file, so it goes first.
  destroyDemuxer(input.demuxer);
  input.demuxer = nullptr;
  if (input.ownsFile && input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

std::string describeUnusable(const InputStream& input) {
  if (input.bytesRead == 0) return "the input is empty";
  const uint8_t* b = input.prefix;
  const size_t n = input.prefixSize;
  // Bytes from 0x80 up pass as text, so UTF-8 does too; one zero byte is enough to say no.
  bool text = true;
  for (size_t i = 0; i < n && text; ++i)
    text = b[i] == '\n' || b[i] == '\r' || b[i] == '\t' || (b[i] >= 0x20 && b[i] != 0x7F);
  const std::string where = " in " + std::to_string(input.bytesRead) + " bytes";
  if (text) return "the input is text, not MPEG-1 video (no sequence header" + where + ")";
  // Ends three short of the prefix so that b[i + 3], the byte that names the code, is inside it.
  for (size_t i = 0; i + 3 < n; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", b[i + 3]);
      return "no MPEG-1 video sequence header" + where + " (the first start code is 000001" + code +
             " at byte " + std::to_string(i) + ")";
    }
  return "no MPEG-1 video sequence header" + where +
         ", and no start code at its beginning: random or unknown data";
}

}  // namespace m1v::inspect
