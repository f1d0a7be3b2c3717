#include "program/inspect_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace m1v::inspect {

namespace {

const char* recogniseContainer(const uint8_t* b, size_t n) {
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "CDXA", 4) == 0)
    return "a Video CD file (RIFF CDXA)";
  if (n >= 189 && b[0] == 0x47 && b[188] == 0x47) return "an MPEG transport stream";
  for (size_t i = 0; i + 3 < n && i < 64; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0xBA) return "an MPEG system or program stream (pack header)";
    if (b[i + 3] == 0xBB) return "an MPEG system stream (system header)";
    return nullptr;
  }
  return nullptr;
}

// Reads through the raw source, keeping the first bytes; a recognised container reads as empty.
ptrdiff_t readInput(void* opaque, uint8_t* buffer, size_t size) {
  auto& in = *static_cast<InputStream*>(opaque);
  if (in.container != nullptr) return 0;
  const ptrdiff_t got = in.raw.read(in.raw.opaque, buffer, size);
  if (got <= 0) return got;
  if (in.prefixSize < sizeof in.prefix) {
    const size_t take = std::min(size_t(got), sizeof in.prefix - in.prefixSize);
    std::memcpy(in.prefix + in.prefixSize, buffer, take);
    in.prefixSize += take;
  }
  if (in.bytesRead == 0) {
    in.container = recogniseContainer(buffer, size_t(got));
    if (in.container != nullptr) return 0;
  }
  in.bytesRead += got;
  return got;
}

}  // namespace

bool openInput(const std::string& path, InputStream& input, std::string& error) {
  input.name = path;
  if (path == "-") {
    input.file = stdin;
  } else {
    input.file = std::fopen(path.c_str(), "rb");
    if (input.file == nullptr) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    input.ownsFile = true;
  }
  struct stat info{};
  if (fstat(fileno(input.file), &info) == 0 && S_ISREG(info.st_mode)) input.size = int64_t(info.st_size);
  input.raw = fileSource(input.file);
  input.source = ByteSource{readInput, &input};
  return true;
}

void closeInput(InputStream& input) {
  if (input.ownsFile && input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

std::string describeUnusable(const InputStream& input) {
  if (input.container != nullptr)
    return std::string("this is ") + input.container +
           ", not a video elementary stream; extract the video first, e.g. "
           "ffmpeg -i IN -map 0:v:0 -c copy -f mpeg1video - | m1vinspect";
  if (input.bytesRead == 0) return "the input is empty";
  const uint8_t* b = input.prefix;
  const size_t n = input.prefixSize;
  bool text = true;
  for (size_t i = 0; i < n && text; ++i)
    text = b[i] == '\n' || b[i] == '\r' || b[i] == '\t' || (b[i] >= 0x20 && b[i] != 0x7F);
  const std::string where = " in " + std::to_string(input.bytesRead) + " bytes";
  if (text) return "the input is text, not MPEG-1 video (no sequence header" + where + ")";
  for (size_t i = 0; i + 3 < n; ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      char code[8];
      std::snprintf(code, sizeof code, "%02X", b[i + 3]);
      return "no MPEG-1 video sequence header" + where + " (the first start code is 000001" + code +
             " at byte " + std::to_string(i) + ")";
    }
  return "no MPEG-1 video sequence header" + where + ", and no start code at its beginning: random or unknown data";
}

}  // namespace m1v::inspect
