// What the m1vframes tests share: scratch paths, running the program, and reading back the
// YUV4MPEG2 files it writes.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace framestest {

inline std::string temporaryPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/m1vframes_test_" +
         std::to_string(getpid()) + "_" + name;
}

inline std::string writeTemporary(const std::string& name, const std::string& bytes) {
  const std::string path = temporaryPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline ProgramResult frames(const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{framesToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input);
}

struct Y4m {
  std::string header;  // the first line, without its '\n'
  int width = 0, height = 0;
  std::vector<std::string> frameHeaders, frames;  // each frame's line and its samples
  bool whole = true;                              // no bytes left over, no frame cut short
};

// Reads a YUV4MPEG2 file of 4:2:0 frames by its W and H.
inline Y4m parseY4m(const std::string& data) {
  Y4m y;
  const size_t end = data.find('\n');
  if (end == std::string::npos || data.rfind("YUV4MPEG2 ", 0) != 0) {
    y.whole = false;
    return y;
  }
  y.header = data.substr(0, end);
  y.width = std::atoi(y.header.c_str() + y.header.find(" W") + 2);
  y.height = std::atoi(y.header.c_str() + y.header.find(" H") + 2);
  const size_t size =
      size_t(y.width) * size_t(y.height) + 2 * size_t((y.width + 1) / 2) * size_t((y.height + 1) / 2);
  size_t at = end + 1;
  while (at < data.size()) {
    const size_t line = data.find('\n', at);
    if (line == std::string::npos || data.compare(at, 5, "FRAME") != 0 || line + 1 + size > data.size()) {
      y.whole = false;
      break;
    }
    y.frameHeaders.push_back(data.substr(at, line - at));
    y.frames.push_back(data.substr(line + 1, size));
    at = line + 1 + size;
  }
  return y;
}

}  // namespace framestest
