// m1vframes on the streams a user meets: two encodes of different sizes joined, a copy with
// bytes changed, a stream cut in the middle, junk in front; the sample aspect ratio and picture
// rate of the YUV4MPEG2 header against ffmpeg's; --framemd5 and --md5 against ffmpeg's digests;
// --compare against a PSNR computed apart with numpy; --select with every Kth; --format png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/frames_support.h"
#include "tests/support/json.h"
#include "tests/support/md5.h"
#include "tests/support/stream_builder.h"

namespace {

using framestest::frames;
using framestest::parseY4m;
using framestest::temporaryPath;
using framestest::writeTemporary;
using framestest::Y4m;

constexpr const char* kPlanes[3] = {"y", "cb", "cr"};

JsonValue json(const std::string& text) {
  JsonValue value;
  EXPECT_TRUE(parseJson(text, value)) << text;
  return value;
}

bool have(const char* tool) {
  return runProgram({"/bin/sh", "-c", std::string("command -v ") + tool}).status == 0;
}

std::string corpus(const std::string& name) { return sourcePath("tests/data/" + name); }

// The corpus' picture counts, from ffprobe (tests/data/manifest.tsv).
std::map<std::string, size_t> manifestPictures() {
  std::map<std::string, size_t> counts;
  std::istringstream lines(readFile(sourcePath("tests/data/manifest.tsv")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    if (fields.size() > 8) counts[fields[0].substr(fields[0].rfind('/') + 1)] = std::stoul(fields[8]);
  }
  return counts;
}

size_t pictureHeadersFrom(const std::string& data, size_t from) {
  size_t n = 0;
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(data))
    if (c.code == 0x00 && c.offset >= from) ++n;
  return n;
}

size_t firstSequenceHeader(const std::string& data) {
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(data))
    if (c.code == 0xB3) return c.offset;
  return std::string::npos;
}

size_t lines(const std::string& text, const std::string& containing) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(containing) != std::string::npos;
  return n;
}

// Two encodes of different sizes joined: without --split the run stops at the first picture of
// the new size, names it and the two sizes, status 3; with it, one whole file per size, each
// holding the pictures of its part as they are decoded alone.
TEST(FramesStreams, JoinedSizesStopOrSplit) {
  const auto counts = manifestPictures();
  // Neither loads a matrix (a sequence header that loads none keeps the matrices in force).
  const std::string a = "ff_mandel_176x144_g15_bf0_q8.m1v", b = "m2e_testsrc2_352x240_g12_bf2.m1v";
  const std::string joined =
      writeTemporary("joined.m1v", readFile(corpus(a)) + readFile(corpus(b)) + readFile(corpus(a)));
  const Y4m alone[] = {parseY4m(frames({corpus(a), "-"}).out), parseY4m(frames({corpus(b), "-"}).out)};
  ASSERT_EQ(alone[0].frames.size(), counts.at(a));
  ASSERT_EQ(alone[1].frames.size(), counts.at(b));

  const std::string out = temporaryPath("joined.y4m");
  const ProgramResult stopped = frames({joined, out});
  EXPECT_EQ(stopped.status, 3);
  const std::string n = std::to_string(counts.at(a));
  EXPECT_EQ(stopped.err, "m1vframes: picture " + n + " (coded " + n +
                             ") is 352x240, the pictures before it 176x144: a YUV4MPEG2 file holds one "
                             "picture size (--split writes one file per size)\nm1vframes: " +
                             n + " pictures written\n");
  const Y4m first = parseY4m(readFile(out));
  EXPECT_TRUE(first.whole);
  EXPECT_TRUE(first.frames == alone[0].frames);

  const ProgramResult split = frames({"--split", joined, out});
  EXPECT_EQ(split.status, 0) << split.err;
  const std::string base = out.substr(0, out.size() - 4);
  const size_t na = counts.at(a), nb = counts.at(b);
  EXPECT_EQ(split.err, "m1vframes: " + base + "-0001.y4m: " + std::to_string(na) +
                           " pictures of 176x144, display 0 to " + std::to_string(na - 1) +
                           "\nm1vframes: " + base + "-0002.y4m: " + std::to_string(nb) +
                           " pictures of 352x240, display " + std::to_string(na) + " to " +
                           std::to_string(na + nb - 1) + "\nm1vframes: " + base +
                           "-0003.y4m: " + std::to_string(na) + " pictures of 176x144, display " +
                           std::to_string(na + nb) + " to " + std::to_string(2 * na + nb - 1) +
                           "\nm1vframes: " + std::to_string(2 * na + nb) + " pictures written\n");
  for (int part = 0; part < 3; ++part) {
    const std::string path = base + "-000" + std::to_string(part + 1) + ".y4m";
    const Y4m y = parseY4m(readFile(path));
    EXPECT_TRUE(y.whole) << path;
    EXPECT_EQ(y.header, alone[part % 2].header) << path;
    EXPECT_TRUE(y.frames == alone[part % 2].frames) << path;
    std::remove(path.c_str());
  }
  for (const std::string& path : {joined, out}) std::remove(path.c_str());
}

// A copy with 40 bytes changed inside the slices (no start code made or lost): every picture is
// written, the errors are named with their byte offset, picture and macroblock, status 2.
TEST(FramesStreams, ChangedBytesAreConcealedAndEveryPictureWritten) {
  const std::string name = "ff_testsrc2_352x240_g12_bf2_q4.m1v";
  std::string data = readFile(corpus(name));
  std::vector<bool> nearCode(data.size(), false);
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(data))
    for (size_t i = c.offset >= 8 ? c.offset - 8 : 0; i < std::min(data.size(), c.offset + 12); ++i)
      nearCode[i] = true;
  std::mt19937 random(40);
  for (int changed = 0; changed < 40;) {
    const size_t at = 1000 + random() % (data.size() - 1000);
    const char value = char(data[at] ^ char(1 + random() % 255));
    if (nearCode[at] || value == 0 || value == 1) continue;
    data[at] = value;
    nearCode[at] = true;
    ++changed;
  }
  const std::string damaged = writeTemporary("changed.m1v", data);
  const ProgramResult r = frames({damaged, "-"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(parseY4m(r.out).frames.size(), manifestPictures().at(name));
  EXPECT_GE(lines(r.err, ", coded picture "), 1u) << r.err;
  EXPECT_EQ(lines(r.err, "Error"), 0u) << r.err;
  EXPECT_NE(r.err.find(std::to_string(manifestPictures().at(name)) + " pictures written; "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" errors in the video passed over"), std::string::npos) << r.err;
  // Each error line begins with where it is.
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);)
    if (line.find("coded picture") != std::string::npos) {
      EXPECT_EQ(line.rfind("m1vframes: byte ", 0), 0u) << line;
    }
  std::remove(damaged.c_str());
}

// A stream cut in the middle, and one with junk in front: decoded from the first sequence
// header, the bytes passed over counted, status 2.
TEST(FramesStreams, CutAndJunkInFrontAreDecodedFromTheFirstSequenceHeader) {
  // Closed GOPs: every picture from the first sequence header on can be decoded.
  const std::string name = "ff_mandel_352x240_g6_bf2_q6_cgop_23976fps.m1v";
  const std::string whole = readFile(corpus(name));
  const std::string cut = whole.substr(30000);
  const size_t start = firstSequenceHeader(cut);
  ASSERT_NE(start, std::string::npos);
  const std::string cutPath = writeTemporary("cut.m1v", cut);
  const ProgramResult r = frames({cutPath, "-"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(parseY4m(r.out).frames.size(), pictureHeadersFrom(cut, start));
  EXPECT_EQ(r.err.rfind("m1vframes: " + cutPath + ": no sequence header in the first " +
                            std::to_string(start) + " bytes: passed over",
                        0),
            0u)
      << r.err;

  std::string junk(5000, '\0');
  std::mt19937 random(5000);
  for (char& c : junk) c = char(1 + random() % 255);  // no zero byte: no start code
  const ProgramResult clean = frames({corpus(name), "-"});
  const ProgramResult j = frames({"-", "-"}, junk + whole);
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(j.err,
            "m1vframes: standard input: no sequence header in the first 5000 bytes: passed over\n"
            "m1vframes: " +
                std::to_string(manifestPictures().at(name)) + " pictures written\n");
  EXPECT_TRUE(j.out == clean.out);
  // Zero bytes in front are stuffing, no damage.
  const ProgramResult zeros = frames({"-", "-"}, std::string(100, '\0') + whole);
  EXPECT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_TRUE(zeros.out == clean.out);
  std::remove(cutPath.c_str());
}

// The stream with every sequence header's pel_aspect_ratio set to code.
std::string withAspect(std::string data, int code) {
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(data))
    if (c.code == 0xB3) data[c.offset + 7] = char((code << 4) | (data[c.offset + 7] & 0x0F));
  return data;
}

// The header line names the stream's sample aspect ratio and picture rate as ffmpeg's does.
TEST(FramesStreams, Y4mHeaderIsFfmpegs) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* name : {"ff_testsrc2_720x576_g8_bf2_q8.m1v", "ff_testsrc2_352x240_g12_bf2_q4.m1v"})
    for (int code : {1, 3, 8, 12}) {
      const std::string path = writeTemporary("aspect.m1v", withAspect(readFile(corpus(name)), code));
      const ProgramResult ours = frames({path, "-"});
      const ProgramResult theirs = runProgram(
          {"/bin/sh", "-c",
           "ffmpeg -v error -threads 1 -i '" + path + "' -frames:v 1 -f yuv4mpegpipe - | head -1"});
      EXPECT_EQ(ours.out.substr(0, ours.out.find('\n') + 1), theirs.out) << name << " code " << code;
      std::remove(path.c_str());
    }
}

// Pictures every decoder gives exactly alike: DC terms alone in the intra pictures, P and B
// pictures that copy them with zero vectors; three GOPs of I P B B (coded order).
std::string exactStream() {
  using namespace m1vtest;
  constexpr int MB_WIDTH = 4, MB_HEIGHT = 3;
  std::mt19937 random(11172);
  StreamBuilder b;
  b.sequenceHeader(16 * MB_WIDTH, 16 * MB_HEIGHT, 3, 1);
  for (int group = 0; group < 3; ++group) {
    b.group(true);
    b.picture({.type = kI, .temporalReference = 0});
    for (int row = 0; row < MB_HEIGHT; ++row) {
      b.slice(row + 1, 8);
      int luma = 128, cb = 128, cr = 128;
      for (int column = 0; column < MB_WIDTH; ++column) {
        std::array<int, 6> differences{};
        for (int block = 0; block < 6; ++block) {
          int& predictor = block < 4 ? luma : block == 4 ? cb : cr;
          const int target = 40 + int(random() % 176);
          differences[size_t(block)] = target - predictor;
          predictor = target;
        }
        b.intraMacroblock(1, differences);
      }
    }
    b.zeroVectorPicture(kP, MB_WIDTH, MB_HEIGHT);
    b.zeroVectorPicture(kB, MB_WIDTH, MB_HEIGHT);
    b.zeroVectorPicture(kB, MB_WIDTH, MB_HEIGHT);
  }
  b.sequenceEnd();
  return b.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// --framemd5 in ffmpeg's layout: the same heading lines (but the software's), one line per
// picture with ffmpeg's columns; on pictures every decoder gives alike, the same digests; and
// the digests are those of the YUV4MPEG2 frames. --md5 is ffmpeg's md5 line.
TEST(FramesStreams, DigestsInFfmpegsLayouts) {
  const std::string exact = writeTemporary("exact.m1v", exactStream());
  const ProgramResult ours = frames({"--framemd5", exact});
  ASSERT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err, "m1vframes: 12 pictures hashed\n");
  const Y4m y4m = parseY4m(frames({exact, "-"}).out);
  const std::vector<std::string> mine = linesOf(ours.out);
  ASSERT_EQ(mine.size(), 10 + y4m.frames.size());
  for (size_t i = 0; i < y4m.frames.size(); ++i) {
    char expected[128];
    std::snprintf(
        expected, sizeof expected, "0, %10zu, %10zu, %8d, %8zu, %s", i, i, 1, y4m.frames[i].size(),
        md5Hex(reinterpret_cast<const uint8_t*>(y4m.frames[i].data()), y4m.frames[i].size()).c_str());
    EXPECT_EQ(mine[10 + i], expected);
  }
  std::string all;
  for (const std::string& f : y4m.frames) all += f;
  const ProgramResult md5 = frames({"--md5", exact});
  EXPECT_EQ(md5.out, "MD5=" + md5Hex(reinterpret_cast<const uint8_t*>(all.data()), all.size()) + "\n");
  if (have("ffmpeg")) {
    const ProgramResult theirs =
        runProgram({"/bin/sh", "-c",
                    "ffmpeg -v error -threads 1 -i '" + exact + "' -fps_mode passthrough -f framemd5 -"});
    const std::vector<std::string> peer = linesOf(theirs.out);
    ASSERT_EQ(peer.size(), mine.size()) << theirs.out;
    for (size_t i = 0; i < mine.size(); ++i) {
      if (mine[i].rfind("#software", 0) == 0) continue;
      // ffmpeg numbers a raw stream's pictures by its own clock: size and digest are compared.
      if (i >= 10) {
        EXPECT_EQ(mine[i].substr(mine[i].rfind(',', mine[i].rfind(',') - 1)),
                  peer[i].substr(peer[i].rfind(',', peer[i].rfind(',') - 1)))
            << i;
      } else {
        EXPECT_EQ(mine[i], peer[i]);
      }
    }
    const ProgramResult theirMd5 = runProgram(
        {"/bin/sh", "-c", "ffmpeg -v error -threads 1 -i '" + exact + "' -fps_mode passthrough -f md5 -"});
    EXPECT_EQ(md5.out, theirMd5.out);
  }
  std::remove(exact.c_str());
}

// --compare against ffmpeg's decode of the same stream: each picture's PSNR is the one numpy
// computes from the two files (to 0.01 dB); identical planes are inf in text and null with
// "identical": true in JSON; a reference of another size or frame count is refused, status 1.
TEST(FramesStreams, CompareIsAnIndependentPsnr) {
  if (!have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  if (runProgram({"/usr/bin/python3", "-c", "import numpy"}).status != 0)
    GTEST_SKIP() << "numpy is not installed";
  const std::string stream = corpus("ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v");
  const std::string reference = temporaryPath("reference.y4m"), ours = temporaryPath("ours.y4m");
  ASSERT_EQ(runProgram({"/bin/sh", "-c",
                        "ffmpeg -v error -threads 1 -i '" + stream +
                            "' -fps_mode passthrough -f yuv4mpegpipe -y '" + reference + "'"})
                .status,
            0);
  ASSERT_EQ(frames({stream, ours}).status, 0);
  const ProgramResult report = frames({"--compare", reference, "--json", stream});
  ASSERT_EQ(report.status, 0) << report.err;
  const ProgramResult numpy =
      runProgram({"/usr/bin/python3", sourcePath("tests/e2e/y4m_psnr.py"), ours, reference});
  ASSERT_EQ(numpy.status, 0) << numpy.err;
  const JsonValue mine = json(report.out), theirs = json(numpy.out);
  const JsonValue& pictures = mine["pictures"];
  ASSERT_EQ(pictures.size(), theirs.size());
  ASSERT_EQ(pictures.size(), 24u);
  bool someIdentical = false, someDiffer = false;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const JsonValue& p = pictures[i];
    EXPECT_EQ(p["display"].number, double(i));
    bool identical = true;
    for (size_t plane = 0; plane < 3; ++plane) {
      const JsonValue& value = p["psnr"][kPlanes[plane]];
      const JsonValue& expected = theirs[i][plane];
      EXPECT_EQ(value.isNull(), expected.isNull()) << "picture " << i << " plane " << plane;
      if (!value.isNull() && !expected.isNull()) {
        EXPECT_NEAR(value.number, expected.number, 0.01) << i;
      }
      identical = identical && expected.isNull();
      someIdentical = someIdentical || expected.isNull();
      someDiffer = someDiffer || !expected.isNull();
    }
    EXPECT_EQ(p["identical"].boolean, identical) << i;
  }
  EXPECT_TRUE(someDiffer);
  // Against itself: every plane identical.
  const ProgramResult self = frames({"--compare", ours, stream});
  EXPECT_EQ(self.status, 0);
  EXPECT_EQ(lines(self.out, "inf      inf      inf"), 24u) << self.out;
  EXPECT_NE(self.out.find("compared 24, identical 24\n"), std::string::npos) << self.out;
  const JsonValue selfJson = json(frames({"--compare", ours, "--json", stream}).out);
  EXPECT_TRUE(selfJson["pictures"][0]["identical"].boolean);
  EXPECT_TRUE(selfJson["pictures"][0]["psnr"]["y"].isNull());
  (void)someIdentical;

  // Another size, and fewer or more frames than pictures.
  const ProgramResult other = frames({"--compare", ours, corpus("ff_testsrc2_352x240_g12_bf2_q4.m1v")});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("m1vframes: picture 0 is 352x240, the frames of " + ours + " 176x144"),
            std::string::npos)
      << other.err;
  const std::string y4m = readFile(ours);
  const std::string shortRef = writeTemporary("short.y4m", y4m.substr(0, y4m.size() / 2));
  const ProgramResult fewer = frames({"--compare", shortRef, stream});
  EXPECT_EQ(fewer.status, 1);
  EXPECT_NE(fewer.err.find(shortRef + " ends after "), std::string::npos) << fewer.err;
  const std::string longRef = writeTemporary("long.y4m", y4m + y4m.substr(y4m.find("FRAME")));
  const ProgramResult more = frames({"--compare", longRef, stream});
  EXPECT_EQ(more.status, 1);
  EXPECT_NE(more.err.find(longRef + " has 48 frames, the stream 24 pictures"), std::string::npos) << more.err;
  const ProgramResult notY4m = frames({"--compare", stream, stream});
  EXPECT_EQ(notY4m.status, 1);
  EXPECT_EQ(notY4m.err, "m1vframes: " + stream + ": not a YUV4MPEG2 file of 4:2:0 pictures\n");
  for (const std::string& path : {reference, ours, shortRef, longRef}) std::remove(path.c_str());
}

// --select with every Kth, in m1vframes and m1vinspect alike; --format png, one file a picture
// named by display number and type.
TEST(FramesStreams, SelectEveryKthAndPngFiles) {
  const std::string stream = corpus("ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v");  // 24 pictures
  const Y4m all = parseY4m(frames({stream, "-"}).out);
  ASSERT_EQ(all.frames.size(), 24u);
  const ProgramResult every5 = frames({"--select", "0-/5", stream, "-"});
  const Y4m some = parseY4m(every5.out);
  // Coded numbers 0, 5, 10, 15, 20, as m1vinspect selects them.
  const ProgramResult inspect =
      runProgram({M1V_INSPECT, "--format", "json", "--pictures", "--select", "0-/5", stream});
  const JsonValue records = json(inspect.out)["pictures"];
  ASSERT_EQ(records.size(), 5u);
  ASSERT_EQ(some.frames.size(), 5u);
  std::map<double, double> displayOf;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["coded_picture_number"].number, double(5 * i));
    displayOf[records[i]["display_picture_number"].number] = 0;
  }
  // In display order, each the picture of that display number.
  size_t k = 0;
  for (const auto& entry : displayOf) EXPECT_TRUE(some.frames[k++] == all.frames[size_t(entry.first)]);
  const ProgramResult bOnly = frames({"--select", "10-20/2,B", stream, "-"});
  for (const std::string& h : parseY4m(bOnly.out).frameHeaders) EXPECT_EQ(h, "FRAME XPICTURE=B");

  const std::string folder = temporaryPath("png");
  const ProgramResult noFolder = frames({"--format", "png", stream, folder});
  EXPECT_EQ(noFolder.status, 74);
  EXPECT_EQ(noFolder.err, "m1vframes: cannot write into " + folder + ": No such file or directory\n");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const ProgramResult png = frames({"--format", "png", "--select", "I", stream, folder});
  EXPECT_EQ(png.status, 0) << png.err;
  size_t files = 0;
  for (size_t display = 0; display < all.frames.size(); ++display) {
    if (all.frameHeaders[display] != "FRAME XPICTURE=I") continue;
    char name[64];
    std::snprintf(name, sizeof name, "/frame-%06zu-I.png", display);
    const std::string file = readFile(folder + name);
    ASSERT_GT(file.size(), 24u) << name;
    EXPECT_EQ(file.substr(1, 3), "PNG");
    const auto be32 = [&](size_t at) {
      return uint32_t(uint8_t(file[at])) << 24 | uint32_t(uint8_t(file[at + 1])) << 16 |
             uint32_t(uint8_t(file[at + 2])) << 8 | uint32_t(uint8_t(file[at + 3]));
    };
    EXPECT_EQ(be32(16), 176u);
    EXPECT_EQ(be32(20), 144u);
    std::remove((folder + name).c_str());
    ++files;
  }
  EXPECT_GE(files, 2u);
  EXPECT_EQ(png.err, "m1vframes: " + std::to_string(files) + " pictures written\n");
  EXPECT_EQ(rmdir(folder.c_str()), 0) << "files other than the pictures were made";
}

}  // namespace
