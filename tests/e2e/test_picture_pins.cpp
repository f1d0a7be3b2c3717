// The pictures m1vframes writes for the corpus, in both reconstructions, held to the MD5 pins
// in tests/data/picture_md5.tsv. The pins prove nothing about correctness (the comparisons with
// ffmpeg and mpeg2dec in test_reconstruction.cpp do that); they make any change to the
// reconstructed samples visible, however small. tools/pin_picture_md5.sh rewrites them, and
// only after those comparisons pass on the same build.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/md5.h"
#include "tests/support/test_support.h"

namespace {

struct Pin {
  std::string type, md5;
};

// stream + "\t" + reconstruction -> the pictures in output order.
std::map<std::string, std::vector<Pin>> readPins() {
  std::map<std::string, std::vector<Pin>> pins;
  std::istringstream lines(readFile(sourcePath("tests/data/picture_md5.tsv")));
  std::string line;
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string stream, reconstruction, number, type, md5;
    std::getline(f, stream, '\t');
    std::getline(f, reconstruction, '\t');
    std::getline(f, number, '\t');
    std::getline(f, type, '\t');
    std::getline(f, md5, '\t');
    pins[stream + "\t" + reconstruction].push_back({type, md5});
  }
  return pins;
}

// The frames of a YUV4MPEG2 file: each one's XPICTURE letter and the MD5 of its samples.
std::vector<Pin> framesOf(const std::string& y4m) {
  std::vector<Pin> frames;
  const size_t headerEnd = y4m.find('\n');
  if (headerEnd == std::string::npos) return frames;
  const std::string header = y4m.substr(0, headerEnd);
  const int w = std::stoi(header.substr(header.find(" W") + 2)),
            h = std::stoi(header.substr(header.find(" H") + 2));
  const size_t size = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
  size_t at = headerEnd + 1;
  while (at < y4m.size()) {
    const size_t lineEnd = y4m.find('\n', at);
    if (lineEnd == std::string::npos || lineEnd + 1 + size > y4m.size()) break;
    const std::string frameHeader = y4m.substr(at, lineEnd - at);
    const size_t letter = frameHeader.find("XPICTURE=");
    frames.push_back({letter != std::string::npos ? frameHeader.substr(letter + 9, 1) : "?",
                      md5Hex(reinterpret_cast<const uint8_t*>(y4m.data()) + lineEnd + 1, size)});
    at = lineEnd + 1 + size;
  }
  return frames;
}

TEST(PicturePins, CorpusPicturesAreThePinnedOnes) {
  const auto pins = readPins();
  ASSERT_GE(pins.size(), 40u);
  for (const auto& [key, pinned] : pins) {
    const std::string stream = key.substr(0, key.find('\t')), reconstruction = key.substr(key.find('\t') + 1);
    SCOPED_TRACE(stream + " (" + reconstruction + ")");
    const ProgramResult r = runProgram(
        {framesToolPath(), "--reconstruction", reconstruction, sourcePath("tests/data/" + stream), "-"});
    const std::vector<Pin> frames = framesOf(r.out);
    ASSERT_EQ(frames.size(), pinned.size());
    int changed = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].type, pinned[i].type) << "picture " << i;
      if (frames[i].md5 != pinned[i].md5 && ++changed <= 3) ADD_FAILURE() << "picture " << i << " changed";
    }
    EXPECT_EQ(changed, 0)
        << "pictures whose samples changed (tools/pin_picture_md5.sh rewrites the pins once the "
           "comparisons with ffmpeg and mpeg2dec pass)";
  }
}

}  // namespace
