// The macroblock maps: a stream built macroblock by macroblock is decoded, its P and B pictures
// drawn, and the PNG files read back by an independent reader (Pillow) that checks the tint of
// each macroblock against the kind it was built with, the arrows against its vectors, and the
// heat map against its quantizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "maps/macroblock_map.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

using namespace m1v;
using m1vtest::StreamBuilder;

struct Drawn {
  PictureMacroblocks macroblocks;
  std::vector<std::string> maps;  // per picture: the expectations file's lines
  std::string directory;
  int pictures = 0;
};

const char* kindLetter(uint8_t kind) {
  return kind == MB_INTRA          ? "intra"
         : kind == MB_FORWARD      ? "forward"
         : kind == MB_BACKWARD     ? "backward"
         : kind == MB_INTERPOLATED ? "interpolated"
                                   : "skipped";
}

// 3 x 2 macroblocks: an I picture, then a P and a B picture holding every kind, with vectors
// and quantizers that differ from macroblock to macroblock.
std::string builtStream() {
  StreamBuilder b;
  b.sequenceHeader(48, 32).group(true, false);
  b.intraPicture(3, 2);
  b.picture(m1vtest::kP, 1, 1, false, false, "", 2);
  b.slice(1, 4);
  b.intraMacroblock(1, {}, 2);         // 0: intra, quantizer 2
  b.forwardMacroblockP(1, {2}, {1});   // 1: forward, vector (2, 1) half samples
  b.codedMacroblockP(2);               // 2 skipped; 3: no motion compensation, coded
  b.forwardMacroblockP(1, {-3}, {2});  // 4: forward (-3, 2)
  b.intraMacroblock(1, {}, 30);        // 5: intra, quantizer 30
  b.picture(m1vtest::kB, 1, 1, false, false, "", 1);
  b.slice(1, 16);
  b.backwardMacroblockB(1, {1}, {0});                // 0: backward (1, 0)
  b.interpolatedMacroblockB(1, {2}, {0}, {0}, {2});  // 1: interpolated
  b.forwardMacroblockB(1, {0}, {3});                 // 2: forward (0, 3)
  b.intraMacroblock(2, {}, 24);                      // 3 skipped; 4: intra, quantizer 24
  b.backwardMacroblockB(1, {-2}, {-1});              // 5: backward
  b.sequenceEnd();
  return b.str();
}

void onPictureEnd(void* user, const PictureInfo& picture) {
  auto& d = *static_cast<Drawn*>(user);
  if (picture.pictureCodingType == I_PICTURE) return;
  const int scale = mapScale(picture.planes.width);
  const std::string base = d.directory + "/picture" + std::to_string(d.pictures++);
  ASSERT_TRUE(writePng(pictureImage(picture.planes, scale), base + "-plain.png"));
  ASSERT_TRUE(writePng(kindMap(picture.planes, d.macroblocks, scale), base + "-kinds.png"));
  ASSERT_TRUE(writePng(quantizerMap(picture.planes, d.macroblocks, scale), base + "-quant.png"));
  std::string expect;
  std::string quant = "quant";
  for (int a = 0; a < int(d.macroblocks.records.size()); ++a) {
    const MacroblockRecord& r = d.macroblocks.records[size_t(a)];
    const auto& tint = kindColours[r.kind];
    auto end = [scale](bool used, int right, int down) {
      return used ? std::to_string(right * scale / 2) + "," + std::to_string(down * scale / 2)
                  : std::string("-");
    };
    expect += std::to_string(a % 3) + " " + std::to_string(a / 3) + " " + kindLetter(r.kind) + " " +
              std::to_string(tint[0]) + "," + std::to_string(tint[1]) + "," + std::to_string(tint[2]) + " " +
              end(r.forward, r.forwardRight, r.forwardDown) + " " +
              end(r.backward, r.backwardRight, r.backwardDown) + "\n";
    quant += " " + std::to_string(r.quantizer);
  }
  d.maps.push_back(base);
  std::ofstream(base + ".txt") << expect << quant << "\n";
}

TEST(MacroblockMap, TintsArrowsAndHeatSitWhereTheStreamPutThem) {
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3-pil is needed to read the maps back";
  Drawn drawn;
  char pattern[] = "/tmp/m1v_maps_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  drawn.directory = pattern;
  const std::string bytes = builtStream();
  MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  DecoderSettings settings;
  settings.input = memorySource(&reader);
  settings.events.user = &drawn;
  settings.events.pictureHeader = [](void* user, const PictureHeaderInfo&) {
    startPictureMacroblocks(static_cast<Drawn*>(user)->macroblocks, 3, 2);
  };
  settings.events.macroblock = [](void* user, const MacroblockInfo& m) {
    addMacroblock(static_cast<Drawn*>(user)->macroblocks, m);
  };
  settings.events.pictureEnd = onPictureEnd;
  Decoder* decoder = createDecoder(settings);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(run(decoder), EndKind::SequenceEnd);
  destroyDecoder(decoder);
  ASSERT_EQ(drawn.maps.size(), 2u);
  // What was built, as the decoder saw it: the B picture's kinds in address order.
  const char* const builtKinds[] = {"backward", "interpolated", "forward", "skipped", "intra", "backward"};
  for (int a = 0; a < 6; ++a)
    EXPECT_STREQ(kindLetter(drawn.macroblocks.records[size_t(a)].kind), builtKinds[a]) << a;
  for (const std::string& base : drawn.maps) {
    const std::string command = "/usr/bin/python3 " + sourcePath("tests/support/check_macroblock_map.py") +
                                " " + base + "-plain.png " + base + "-kinds.png " + base + "-quant.png " +
                                std::to_string(mapScale(48)) + " " + base + ".txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  if (!HasFailure() && std::getenv("M1V_KEEP_MAPS") == nullptr)
    std::system(("rm -rf " + drawn.directory).c_str());
}

}  // namespace
