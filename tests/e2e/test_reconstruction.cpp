// The reconstructed pictures against independent decoders.
//
// The analyzer's own reconstruction (m1vframes --reconstruction report) differs slightly from the
// standard's on purpose, so its pictures are close to ffmpeg's, not equal: every I picture must
// reach 40 dB luma PSNR, every picture 25 dB. A misplaced block, a wrong vector or a wrong skipped
// macroblock falls far below that.
//
// The standard's reconstruction (m1vframes' default) is held to what two standard decoders show
// against each other: against `ffmpeg -threads 1 -fps_mode passthrough` and against mpeg2dec,
// every picture >= 50 dB luma PSNR and >= 55 dB on average per stream, and no downward trend
// along the chains of P pictures. Two transforms that both meet IEEE 1180 drift apart a little
// from P picture to P picture, as ffmpeg's own two (`-idct int` against `-idct simple`, the
// yardstick) do; a rounding rule that differs drifts much faster and, being biased, moves the
// mean of the samples. So along every chain the mean of the luminance differences must stay
// within a quarter of a level, and along long chains the PSNR may fall only a little faster than
// the yardstick's on the same pictures. The streams: the corpus, streams made here by ffmpeg and
// mpeg2enc (long GOPs with and without B pictures, a pan), and two built here bit by bit with
// full-sample vectors, which no encoder at hand makes. Each run prints its figures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

struct Picture {
  char type = '?';
  std::string luma;
  std::string chroma;  // Cb then Cr (y4m only)
};

struct Y4mFile {
  int width = 0, height = 0;
  std::vector<Picture> pictures;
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
    Picture picture;
    const size_t typeAt = frameHeader.find("XPICTURE=");
    if (typeAt != std::string::npos) picture.type = frameHeader[typeAt + 9];
    at = end + 1;
    if (at + lumaSize + 2 * chromaSize > data.size()) break;
    picture.luma = data.substr(at, lumaSize);
    picture.chroma = data.substr(at + lumaSize, 2 * chromaSize);
    at += lumaSize + 2 * chromaSize;
    file.pictures.push_back(std::move(picture));
  }
  return file;
}

// mpeg2dec -o pgmpipe: one PGM per picture, coded width wide, the coded luminance rows on top
// and the chrominance below; the luminance is cropped to width x height here.
std::vector<Picture> parsePgmPipe(const std::string& data, int width, int height) {
  std::vector<Picture> pictures;
  size_t at = 0;
  while (at + 3 <= data.size() && data.compare(at, 3, "P5\n") == 0) {
    int w = 0, h = 0, maximum = 0, used = 0;
    if (std::sscanf(data.c_str() + at + 3, "%d %d %d%n", &w, &h, &maximum, &used) != 3) break;
    at += 3 + size_t(used) + 1;
    if (w < width || at + size_t(w) * size_t(h) > data.size()) break;
    Picture picture;
    for (int y = 0; y < height; ++y) picture.luma.append(data, at + size_t(y) * size_t(w), size_t(width));
    at += size_t(w) * size_t(h);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

double psnr(const std::string& a, const std::string& b) {
  double squared = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
    squared += d * d;
  }
  if (squared == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / squared);
}

std::vector<double> lumaPsnr(const std::vector<Picture>& a, const std::vector<Picture>& b) {
  std::vector<double> values;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) values.push_back(psnr(a[i].luma, b[i].luma));
  return values;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

ProgramResult shell(const std::string& command) { return runProgram({"/bin/sh", "-c", command}); }

// ffmpeg's pictures, with its default inverse DCT or the one named.
ProgramResult ffmpegPictures(const std::string& stream, const std::string& idct = "") {
  return shell("ffmpeg -v error -nostdin -threads 1" + (idct.empty() ? "" : " -idct " + idct) + " -i " +
               quoted(stream) + " -fps_mode passthrough -f yuv4mpegpipe -pix_fmt yuv420p -");
}

// mpeg2dec holds the last reference picture back until a sequence_end_code, which ffmpeg's raw
// streams lack: one is appended.
ProgramResult mpeg2decPictures(const std::string& stream) {
  return shell("{ cat " + quoted(stream) + "; printf '\\000\\000\\001\\267'; } | mpeg2dec -o pgmpipe");
}

// ---------------------------------------------------------------------------------------------
// The analyzer's own reconstruction against ffmpeg.

class ReconstructionTest : public testing::TestWithParam<const char*> {};

TEST_P(ReconstructionTest, PicturesMatchAnIndependentDecoder) {
  if (!have("ffmpeg")) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  const std::string stream = sourcePath(std::string("tests/data/") + GetParam() + ".m1v");
  const ProgramResult ours = runProgram({framesToolPath(), "--reconstruction", "report", stream, "-"});
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err.find("Error"), std::string::npos) << ours.err;
  const ProgramResult reference = runProgram({"/bin/sh", "-c",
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
    const double value = psnr(mine.pictures[i].luma, theirs.pictures[i].luma);
    byType[mine.pictures[i].type].push_back(value);
    EXPECT_GE(value, 25.0) << "picture " << i << " (" << mine.pictures[i].type << ")";
    if (mine.pictures[i].type == 'I') {
      EXPECT_GE(value, 40.0) << "picture " << i;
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
    std::snprintf(line, sizeof line, " %c: %zu pictures, min %.2f dB, mean %.2f dB;", type, values.size(),
                  minimum, sum / double(values.size()));
    summary += line;
  }
  RecordProperty("psnr", summary);
  std::printf("[ psnr     ] %s:%s\n", GetParam(), summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ReconstructionTest,
    testing::Values("ff_testsrc2_352x240_g12_bf2_q4", "ff_testsrc2_720x576_g8_bf2_q8",
                    "ff_mandel_176x144_g15_bf0_q8", "ff_pan_352x240_g12_bf2_q8_me512",
                    "ff_testsrc2_176x144_g12_bf3_b300k_rd_trellis_cgop",
                    "ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix",
                    "ff_testsrc2_100x100_g9_bf2_q6_50fps", "m2e_testsrc2_352x240_g12_bf2",
                    "m2e_pan_352x240_g12_bf2_r32_5994fps", "m2e_testsrc_300x200_g12_bf2_kvcd_30fps",
                    "m2e_testsrc2_176x144_g12_bf2_starts_open_gop", "m2e_testsrc2_176x144_g6to12_bf2_bbp"));

// ---------------------------------------------------------------------------------------------
// The standard's reconstruction against ffmpeg and mpeg2dec.

constexpr double PICTURE_BAR = 50.0;
constexpr double MEAN_BAR = 55.0;
// The mean of the differences (ours less the peer's) at any P picture, in levels. The report's
// truncated averages move it by more than this within three P pictures, and by 1.4 to 8 levels
// along the long chains below; against both peers the standard's stays within 0.08.
constexpr double DRIFT_BAR = 0.25;
// A chain of at least this many P pictures is long enough for a slope.
constexpr size_t LONG_CHAIN = 8;
// How much steeper (dB per P picture) than the yardstick's a long chain may fall. Between
// conforming transforms the slopes spread: ours against mpeg2dec fell 0.134 faster than the
// yardstick along one chain of 14, ours against ffmpeg 0.33 slower along another.
constexpr double TREND_TOLERANCE = 0.15;
// Above this two pictures differ in a handful of samples: slopes are measured on values capped here.
constexpr double TREND_CAP = 80.0;

// BuiltSkippedB: the built stream with skipped macroblocks in its B pictures, which ffmpeg
// predicts with the repeated full-sample vector taken as half samples (half its length), where
// mpeg2dec and the standard double it; ffmpeg is not held to the bars on it.
enum class Source { Corpus, Ffmpeg, Mpeg2enc, Built, BuiltSkippedB };

struct StreamCase {
  const char* name;
  Source source;
  // Ffmpeg and Mpeg2enc: what the encoder is fed (a lavfi graph and the picture count) and its
  // options. The corpus streams are tests/data/NAME.m1v.
  const char* lavfi = nullptr;
  int pictures = 0;
  const char* options = nullptr;
};

const StreamCase streamCases[] = {
    {"ff_testsrc2_352x240_g12_bf2_q4", Source::Corpus},
    {"ff_testsrc2_176x144_g1_intra_q8", Source::Corpus},
    {"ff_mandel_176x144_g15_bf0_q8", Source::Corpus},
    {"ff_smptebars_352x288_g6_bf1_q31", Source::Corpus},
    {"ff_testsrc_352x288_g12_bf3_q2", Source::Corpus},
    {"ff_testsrc2_720x576_g8_bf2_q8", Source::Corpus},
    {"ff_testsrc2_100x100_g9_bf2_q6_50fps", Source::Corpus},
    {"ff_rgbtestsrc_300x200_g12_bf1_b400k_60fps", Source::Corpus},
    {"ff_life_64x48_g12_bf2_q4_5994fps", Source::Corpus},
    {"ff_cellauto_360x240_g8_bf2_b300k_30fps_dar16x9", Source::Corpus},
    {"ff_testsrc2_176x144_g12_bf2_q4_matrices", Source::Corpus},
    {"ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix", Source::Corpus},
    {"ff_testsrc2_176x144_g12_bf3_b300k_rd_trellis_cgop", Source::Corpus},
    {"ff_pan_352x240_g12_bf2_q8_me512", Source::Corpus},
    {"ff_testsrc2_176x144_g12_bf2_b300k_ps800", Source::Corpus},
    {"ff_mandel_352x240_g6_bf2_q6_cgop_23976fps", Source::Corpus},
    {"ff_smptebars_176x144_g6_bf2_q8_dftc_userdata", Source::Corpus},
    {"m2e_testsrc2_352x240_g12_bf2", Source::Corpus},
    {"m2e_mandel_176x144_g15_bf2_b600", Source::Corpus},
    {"m2e_testsrc2_176x144_g6_bf0_23976fps", Source::Corpus},
    {"m2e_smptebars_352x288_g12_bf1_closed", Source::Corpus},
    {"m2e_testsrc_300x200_g12_bf2_kvcd_30fps", Source::Corpus},
    {"m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps", Source::Corpus},
    {"m2e_testsrc2_720x576_g6_bf2_seqhdr", Source::Corpus},
    {"m2e_life_64x48_g4_bf2_q31_60fps", Source::Corpus},
    {"m2e_pan_352x240_g12_bf2_r32_5994fps", Source::Corpus},
    {"m2e_testsrc2_176x144_g6to12_bf2_bbp", Source::Corpus},
    {"m2e_testsrc2_176x144_g12_bf2_starts_open_gop", Source::Corpus},
    {"ff_long_gop_b", Source::Ffmpeg, "testsrc2=size=176x144:rate=25", 90, "-qscale:v 4 -g 90 -bf 2"},
    {"ff_long_gop_p", Source::Ffmpeg, "mandelbrot=size=176x144:rate=25", 60, "-qscale:v 4 -g 60 -bf 0"},
    {"m2e_long_gop_b", Source::Mpeg2enc, "testsrc2=size=176x144:rate=25", 60,
     "-F 3 -q 4 -b 1150 -g 60 -G 60 -R 2"},
    // A pan of five samples a picture across a wider picture, with P pictures alone.
    {"m2e_long_gop_p_pan", Source::Mpeg2enc,
     "testsrc2=size=1024x144:rate=25,crop=176:144:x='mod(n*5,600)':y=0", 60,
     "-F 3 -q 4 -b 1150 -g 60 -G 60 -R 0"},
    {"built_full_sample_vectors", Source::Built},
    {"built_full_sample_vectors_skipped_b", Source::BuiltSkippedB},
};

// The full-sample vector stream: 64 x 48, display order I B B P B B P in one closed GOP, every
// P and B picture with full_pel_forward_vector (and full_pel_backward_vector) set. Intra
// macroblocks of DC terms only, so that every decoder's pictures are exact; P pictures with
// forward vectors of -8..8 samples, skipped and uncompensated coded macroblocks; B pictures
// with forward, backward and interpolated macroblocks and, with skippedB, skipped ones
// repeating them. Every vector keeps its area inside the picture, also for the skipped
// macroblock that repeats it.
std::string fullSampleVectorStream(bool skippedB) {
  using namespace m1vtest;
  constexpr int MB_WIDTH = 4, MB_HEIGHT = 3;
  std::mt19937 random(1180);
  const auto pick = [&random](int low, int high) { return low + int(random() % unsigned(high - low + 1)); };
  StreamBuilder b;
  b.sequenceHeader(16 * MB_WIDTH, 16 * MB_HEIGHT).group(true);
  b.picture(kI, 1, 1, false, false, "", 0);
  for (int row = 0; row < MB_HEIGHT; ++row) {
    b.slice(row + 1, 8);
    int luma = 128, cb = 128, cr = 128;  // the DC predictors, restarted by the slice
    for (int column = 0; column < MB_WIDTH; ++column) {
      std::array<int, 6> differences{};
      for (int block = 0; block < 6; ++block) {
        int& predictor = block < 4 ? luma : block == 4 ? cb : cr;
        const int target = pick(40, 215);
        differences[size_t(block)] = target - predictor;
        predictor = target;
      }
      b.intraMacroblock(1, differences);
    }
  }
  // The range of a vector component for a macroblock (and the one after it, when that one is
  // skipped and repeats it): its 16 x 16 area inside the picture, within -8..8.
  const auto range = [](int position, int last, bool nextToo) {
    const int low = std::max(-8, -16 * position);
    const int high = std::min(8, 16 * (last - position - (nextToo ? 1 : 0)));
    return std::array<int, 2>{low, high};
  };
  const auto motion = [](int value, int& predictor) {
    const MotionCode code{value - predictor, 0};
    predictor = value;
    return code;
  };
  const auto pPicture = [&](int temporalReference) {
    b.picture(kP, 1, 1, true, false, "", temporalReference);
    for (int row = 0; row < MB_HEIGHT; ++row) {
      b.slice(row + 1, 8);
      int right = 0, down = 0;
      int increment = 1;
      for (int column = 0; column < MB_WIDTH; ++column) {
        const int kind = column == 0 || column == MB_WIDTH - 1 ? pick(0, 1) : pick(0, 2);
        if (kind == 2) {  // skipped: the predictors restart
          ++increment;
          right = down = 0;
          continue;
        }
        if (kind == 1) {  // coded, no motion compensation: the predictors restart
          b.codedMacroblockP(increment);
          right = down = 0;
        } else {
          const std::array<int, 2> h = range(column, MB_WIDTH - 1, false),
                                   v = range(row, MB_HEIGHT - 1, false);
          const int toRight = pick(h[0], h[1]), toDown = pick(v[0], v[1]);
          const MotionCode codeRight = motion(toRight, right), codeDown = motion(toDown, down);
          b.forwardMacroblockP(increment, codeRight, codeDown);
        }
        increment = 1;
      }
    }
  };
  const auto bPicture = [&](int temporalReference) {
    b.picture(kB, 1, 1, true, true, "", temporalReference);
    for (int row = 0; row < MB_HEIGHT; ++row) {
      b.slice(row + 1, 8);
      int forwardRight = 0, forwardDown = 0, backwardRight = 0, backwardDown = 0;
      // Macroblocks 1 or 2 of the row may be skipped, never both.
      const int drawn = pick(0, 2);
      const int skipped = skippedB ? drawn : 0;
      for (int column = 0; column < MB_WIDTH; ++column) {
        if (column == skipped && column != 0) continue;
        const int increment = column - 1 == skipped && skipped != 0 ? 2 : 1;
        const bool nextSkipped = column + 1 == skipped;
        const std::array<int, 2> h = range(column, MB_WIDTH - 1, nextSkipped),
                                 v = range(row, MB_HEIGHT - 1, false);
        const int kind = pick(0, 2);
        const int toRightForward = pick(h[0], h[1]), toDownForward = pick(v[0], v[1]);
        const int toRightBackward = pick(h[0], h[1]), toDownBackward = pick(v[0], v[1]);
        if (kind == 0) {
          const MotionCode right = motion(toRightForward, forwardRight),
                           down = motion(toDownForward, forwardDown);
          b.forwardMacroblockB(increment, right, down);
        } else if (kind == 1) {
          const MotionCode right = motion(toRightBackward, backwardRight),
                           down = motion(toDownBackward, backwardDown);
          b.backwardMacroblockB(increment, right, down);
        } else {
          const MotionCode fRight = motion(toRightForward, forwardRight),
                           fDown = motion(toDownForward, forwardDown);
          const MotionCode bRight = motion(toRightBackward, backwardRight);
          const MotionCode bDown = motion(toDownBackward, backwardDown);
          b.interpolatedMacroblockB(increment, fRight, fDown, bRight, bDown);
        }
      }
    }
  };
  pPicture(3);
  bPicture(1);
  bPicture(2);
  pPicture(6);
  bPicture(4);
  bPicture(5);
  return b.sequenceEnd().str();
}

std::string temporaryPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/m1v_reconstruction_" +
         std::to_string(getpid()) + "_" + name + ".m1v";
}

// The stream file of a case (made first when it is not in the corpus); empty with `why` set when
// it cannot be made here.
std::string streamFor(const StreamCase& c, std::string& why) {
  if (c.source == Source::Corpus) return sourcePath(std::string("tests/data/") + c.name + ".m1v");
  const std::string path = temporaryPath(c.name);
  if (c.source == Source::Built || c.source == Source::BuiltSkippedB) {
    std::ofstream(path, std::ios::binary) << fullSampleVectorStream(c.source == Source::BuiltSkippedB);
    return path;
  }
  const std::string source = "ffmpeg -v error -nostdin -threads 1 -f lavfi -i \"" + std::string(c.lavfi) +
                             "\" -frames:v " + std::to_string(c.pictures);
  std::string command;
  if (c.source == Source::Ffmpeg) {
    command = source + " -c:v mpeg1video -flags +bitexact " + c.options +
              " -fflags +bitexact -f mpeg1video -y " + quoted(path);
  } else {
    if (!have("mpeg2enc")) {
      why = "mpeg2enc is not installed";
      return "";
    }
    command = source + " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 0 -M 0 " + c.options + " -o " +
              quoted(path);
  }
  const ProgramResult made = shell(command);
  if (made.status != 0) {
    why = "could not make the stream: " + made.err;
    return "";
  }
  return path;
}

struct Figures {
  double minimum = 0, mean = 0;
  bool present = false;
};

Figures figures(const std::vector<double>& values) {
  Figures f;
  if (values.empty()) return f;
  f.minimum = *std::min_element(values.begin(), values.end());
  for (double v : values) f.mean += v;
  f.mean /= double(values.size());
  f.present = true;
  return f;
}

std::string shown(const Figures& f) {
  if (!f.present) return "      -      ";
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f / %5.1f", f.minimum, f.mean);
  return text;
}

// The P pictures between I pictures, in display order: their indices.
std::vector<std::vector<size_t>> pChains(const std::vector<Picture>& pictures) {
  std::vector<std::vector<size_t>> chains(1);
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (pictures[i].type == 'I' && !chains.back().empty()) chains.emplace_back();
    if (pictures[i].type == 'P') chains.back().push_back(i);
  }
  return chains;
}

// The least-squares slope of the values at the chain's pictures, in dB per P picture.
double slope(const std::vector<double>& values, const std::vector<size_t>& chain) {
  const double n = double(chain.size());
  double meanX = (n - 1) / 2, meanY = 0;
  for (size_t i : chain) meanY += std::min(values[i], TREND_CAP);
  meanY /= n;
  double covariance = 0, variance = 0;
  for (size_t k = 0; k < chain.size(); ++k) {
    covariance += (double(k) - meanX) * (std::min(values[chain[k]], TREND_CAP) - meanY);
    variance += (double(k) - meanX) * (double(k) - meanX);
  }
  return covariance / variance;
}

// The mean of the differences of two pictures' luminance.
double meanDifference(const std::string& ours, const std::string& peer) {
  double sum = 0;
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
    sum += double(uint8_t(ours[i])) - double(uint8_t(peer[i]));
  return ours.empty() ? 0 : sum / double(ours.size());
}

// Our pictures against a peer's: the bars, the drift of the mean along the P chains, and the
// slope along long ones against the yardstick's on the same pictures.
void holdToTheBars(const std::vector<Picture>& ours, const std::vector<Picture>& peer,
                   const std::vector<double>& yardstick, const char* name) {
  SCOPED_TRACE(name);
  const std::vector<double> values = lumaPsnr(ours, peer);
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_GE(values[i], PICTURE_BAR) << "picture " << i << " (" << ours[i].type << ")";
  EXPECT_GE(figures(values).mean, MEAN_BAR);
  for (const std::vector<size_t>& chain : pChains(ours)) {
    for (size_t i : chain) {
      EXPECT_LE(std::fabs(meanDifference(ours[i].luma, peer[i].luma)), DRIFT_BAR) << "picture " << i;
    }
    if (chain.size() < LONG_CHAIN) continue;
    EXPECT_GE(slope(values, chain), slope(yardstick, chain) - TREND_TOLERANCE)
        << "the P chain from picture " << chain.front() << " to " << chain.back();
  }
}

// How many samples differ.
size_t differing(const std::string& a, const std::string& b) {
  size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

class StandardReconstruction : public testing::TestWithParam<StreamCase> {};

TEST_P(StandardReconstruction, PicturesAsTwoStandardDecodersAgree) {
  const StreamCase& c = GetParam();
  if (!have("ffmpeg")) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  std::string why;
  const std::string stream = streamFor(c, why);
  if (stream.empty()) {
    GTEST_SKIP() << why;
  }
  const ProgramResult standard = runProgram({framesToolPath(), stream, "-"});
  const ProgramResult report = runProgram({framesToolPath(), "--reconstruction", "report", stream, "-"});
  const ProgramResult ffmpeg = ffmpegPictures(stream);
  const ProgramResult integer = ffmpegPictures(stream, "int");
  const ProgramResult simple = ffmpegPictures(stream, "simple");
  const bool haveMpeg2dec = have("mpeg2dec");
  const ProgramResult mpeg2dec = haveMpeg2dec ? mpeg2decPictures(stream) : ProgramResult{};
  if (c.source != Source::Corpus) std::remove(stream.c_str());
  ASSERT_EQ(standard.status, 0) << standard.err;
  EXPECT_EQ(standard.err.find("Error"), std::string::npos) << standard.err;
  ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;

  const Y4mFile ours = parseY4m(standard.out);
  const Y4mFile theirs = parseY4m(ffmpeg.out);
  ASSERT_FALSE(ours.pictures.empty());
  ASSERT_EQ(ours.width, theirs.width);
  ASSERT_EQ(ours.height, theirs.height);
  ASSERT_EQ(ours.pictures.size(), theirs.pictures.size());
  const std::vector<Picture> integerPictures = parseY4m(integer.out).pictures;
  const std::vector<Picture> simplePictures = parseY4m(simple.out).pictures;
  ASSERT_EQ(integerPictures.size(), ours.pictures.size());
  ASSERT_EQ(simplePictures.size(), ours.pictures.size());
  const std::vector<double> yardstick = lumaPsnr(integerPictures, simplePictures);
  const bool built = c.source == Source::Built || c.source == Source::BuiltSkippedB;
  if (c.source != Source::BuiltSkippedB) holdToTheBars(ours.pictures, theirs.pictures, yardstick, "ffmpeg");
  const std::vector<Picture> reportPictures = parseY4m(report.out).pictures;

  std::vector<Picture> peer;
  if (haveMpeg2dec) {
    ASSERT_EQ(mpeg2dec.status, 0) << mpeg2dec.err;
    peer = parsePgmPipe(mpeg2dec.out, ours.width, ours.height);
    // mpeg2dec also shows the leading B pictures of an open GOP whose reference is not in the
    // stream, which the others skip (and m1vframes names).
    ASSERT_GE(peer.size(), ours.pictures.size());
    const size_t skipped = peer.size() - ours.pictures.size();
    if (skipped > 0) {
      EXPECT_NE(standard.err.find(std::to_string(skipped) + (skipped == 1 ? " picture" : " pictures") +
                                  " not decoded: their reference pictures are not in the stream"),
                std::string::npos)
          << standard.err;
    }
    peer.erase(peer.begin(), peer.begin() + std::ptrdiff_t(skipped));
    holdToTheBars(ours.pictures, peer, yardstick, "mpeg2dec");
  }
  if (built) {
    // Full samples only in the luminance, DC terms alone in the intra blocks: the pictures are
    // exact, and so is the chrominance, whose vectors keep their half samples.
    for (size_t i = 0; i < ours.pictures.size(); ++i) {
      if (i < peer.size()) {
        EXPECT_EQ(differing(ours.pictures[i].luma, peer[i].luma), 0u) << "mpeg2dec, picture " << i;
      }
      if (c.source == Source::BuiltSkippedB) continue;
      EXPECT_EQ(differing(ours.pictures[i].luma, theirs.pictures[i].luma), 0u) << "ffmpeg, picture " << i;
      EXPECT_EQ(differing(ours.pictures[i].chroma, theirs.pictures[i].chroma), 0u) << "ffmpeg, picture " << i;
    }
  }

  // name, standard against ffmpeg and mpeg2dec, the report's against both, the yardstick.
  const std::string row = std::string(c.name) + " | " +
                          shown(figures(lumaPsnr(ours.pictures, theirs.pictures))) + " | " +
                          shown(figures(lumaPsnr(ours.pictures, peer))) + " | " +
                          shown(figures(lumaPsnr(reportPictures, theirs.pictures))) + " | " +
                          shown(figures(lumaPsnr(reportPictures, peer))) + " | " + shown(figures(yardstick));
  RecordProperty("psnr", row);
  std::printf("[ psnr     ] %s\n", row.c_str());
}

INSTANTIATE_TEST_SUITE_P(Streams, StandardReconstruction, testing::ValuesIn(streamCases),
                         [](const testing::TestParamInfo<StreamCase>& each) {
                           return std::string(each.param.name);
                         });

}  // namespace
