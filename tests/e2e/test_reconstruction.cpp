// The reconstructed pictures against an independent decoder (ffmpeg). The prediction and
// dequantization rules differ slightly from the standard's on purpose, so the pictures
// are close, not equal: every I picture must reach 40 dB luma PSNR, every picture 25 dB.
// A misplaced block, a wrong vector or a wrong skipped macroblock falls far below that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

struct Y4mPicture {
  char type = '?';
  std::string luma;
};

struct Y4mFile {
  int width = 0, height = 0;
  std::vector<Y4mPicture> pictures;
};

int headerValue(const std::string& header, char key) {
  const size_t at = header.find(std::string(" ") + key);
  return at == std::string::npos ? 0 : std::atoi(header.c_str() + at + 2);
}

Y4mFile parseY4m(const std::string& data) {
  Y4mFile file;
  size_t end = data.find('\n');
  if (end == std::string::npos) return file;
  const std::string header = data.substr(0, end);
  file.width = headerValue(header, 'W');
  file.height = headerValue(header, 'H');
  const size_t lumaSize = size_t(file.width) * size_t(file.height);
  const size_t chromaSize = size_t((file.width + 1) / 2) * size_t((file.height + 1) / 2);
  size_t at = end + 1;
  while (at < data.size()) {
    end = data.find('\n', at);
    if (end == std::string::npos) break;
    const std::string frameHeader = data.substr(at, end - at);
    Y4mPicture picture;
    const size_t typeAt = frameHeader.find("XPICTURE=");
    if (typeAt != std::string::npos) picture.type = frameHeader[typeAt + 9];
    at = end + 1;
    if (at + lumaSize + 2 * chromaSize > data.size()) break;
    picture.luma = data.substr(at, lumaSize);
    at += lumaSize + 2 * chromaSize;
    file.pictures.push_back(std::move(picture));
  }
  return file;
}

double lumaPsnr(const std::string& a, const std::string& b) {
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    squared += d * d;
  }
  if (squared == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

class ReconstructionTest : public testing::TestWithParam<const char*> {};

TEST_P(ReconstructionTest, PicturesMatchAnIndependentDecoder) {
  if (!haveFfmpeg()) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const std::string stream = sourcePath(std::string("tests/data/") + GetParam() + ".m1v");
  const ProgramResult ours = runProgram({framesToolPath(), stream, "-"});
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err.find("Error"), std::string::npos) << ours.err;
  const ProgramResult reference =
      runProgram({"/bin/sh", "-c",
                  "ffmpeg -v error -threads 1 -i '" + stream +
                      "' -vsync passthrough -f yuv4mpegpipe -pix_fmt yuv420p -"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Y4mFile mine = parseY4m(ours.out);
  const Y4mFile theirs = parseY4m(reference.out);
  ASSERT_EQ(mine.width, theirs.width);
  ASSERT_EQ(mine.height, theirs.height);
  ASSERT_EQ(mine.pictures.size(), theirs.pictures.size());
  ASSERT_FALSE(mine.pictures.empty());

  std::map<char, std::vector<double>> byType;
  for (size_t i = 0; i < mine.pictures.size(); ++i) {
    const double psnr = lumaPsnr(mine.pictures[i].luma, theirs.pictures[i].luma);
    byType[mine.pictures[i].type].push_back(psnr);
    EXPECT_GE(psnr, 25.0) << "picture " << i << " (" << mine.pictures[i].type << ")";
    if (mine.pictures[i].type == 'I') {
      EXPECT_GE(psnr, 40.0) << "picture " << i;
    }
  }
  std::string summary;
  for (const auto& [type, values] : byType) {
    double minimum = 1e9, sum = 0;
    for (double v : values) {
      minimum = std::min(minimum, v);
      sum += v;
    }
    char line[96];
    std::snprintf(line, sizeof line, " %c: %zu pictures, min %.2f dB, mean %.2f dB;", type, values.size(), minimum,
                  sum / double(values.size()));
    summary += line;
  }
  RecordProperty("psnr", summary);
  std::printf("[ psnr     ] %s:%s\n", GetParam(), summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReconstructionTest,
                         testing::Values("ff_testsrc2_352x240_g12_bf2_q4", "ff_testsrc2_720x576_g8_bf2_q8",
                                         "ff_mandel_176x144_g15_bf0_q8", "ff_pan_352x240_g12_bf2_q8_me512",
                                         "ff_testsrc2_176x144_g12_bf3_b300k_rd_trellis_cgop",
                                         "ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix",
                                         "ff_testsrc2_100x100_g9_bf2_q6_50fps", "m2e_testsrc2_352x240_g12_bf2",
                                         "m2e_pan_352x240_g12_bf2_r32_5994fps",
                                         "m2e_testsrc_300x200_g12_bf2_kvcd_30fps",
                                         "m2e_testsrc2_176x144_g12_bf2_starts_open_gop",
                                         "m2e_testsrc2_176x144_g6to12_bf2_bbp"));

}  // namespace
