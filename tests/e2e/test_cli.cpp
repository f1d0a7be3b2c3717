// End-to-end: the command line and every way the process ends that does not depend on
// the stream's syntax: banner and "Reading" lines, usage error, unreadable and missing
// inputs, empty input, input that is not a video stream, an interrupt, memory that
// cannot be had; standard input against a named file (also fed slowly in small
// pieces), and how much input the buffered reads take before the end code ends a run.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/expected_report.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

using m1vtest::bannerLine;

std::string readingLine(const std::string& name) { return "\nReading " + name + "\n\n"; }

// Replaces the "Reading" line of a report by a fixed mark.
std::string withoutReadingLine(const std::string& report) {
  const size_t at = report.find("\nReading ");
  if (at == std::string::npos) return report;
  const size_t end = report.find('\n', at + 1);
  return report.substr(0, at) + "\nReading <input>" + (end == std::string::npos ? "" : report.substr(end));
}

std::string temporaryPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/m1vanalyze_cli_" +
         std::to_string(getpid()) + "_" + name;
}

std::string writeTemporary(const std::string& name, const std::string& bytes) {
  const std::string path = temporaryPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Runs the analyzer on standard input fed in pieces of `piece` bytes with a pause
// after each, so that reads see a pipe that delivers less than they ask for.
ProgramResult analyzeSlowly(const std::string& bytes, size_t piece, useconds_t pause) {
  const std::string outPath = temporaryPath("slow_out"), errPath = temporaryPath("slow_err");
  int in[2];
  if (pipe(in) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    if (freopen(outPath.c_str(), "wb", stdout) == nullptr ||
        freopen(errPath.c_str(), "wb", stderr) == nullptr)
      _exit(126);
    const std::string program = analyzerPath();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  close(in[0]);
  std::signal(SIGPIPE, SIG_IGN);
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    if (write(in[1], bytes.data() + at, n) != ssize_t(n)) break;
    usleep(pause);
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

// The report of a run in which no picture and no sequence header was read.
std::string emptyReport(const std::string& inputName, uint64_t bytesRead) {
  m1vtest::ExpectedReport e;
  e.inputName = inputName;
  e.bytesRead = bytesRead;
  return e.render();
}

// ---------------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, MoreThanOneArgumentPrintsBannerAndUsage) {
  std::vector<std::string> argv{analyzerPath()};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProgramResult r = runProgram(argv, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, bannerLine() + "Usage: " + analyzerPath() + " [mpeg stream]\n");
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    ::testing::Values(UsageCase{"TwoFiles", {"a.m1v", "b.m1v"}}, UsageCase{"ThreeArguments", {"x", "y", "z"}},
                      // Nothing is opened: an existing stream as first argument changes nothing.
                      UsageCase{"ExistingFileAndMore", {sourcePath("samples/sample.m1v"), "-v"}}),
    [](const ::testing::TestParamInfo<UsageCase>& p) { return std::string(p.param.name); });

TEST(CliInput, MissingFileEndsWith255AndNamesIt) {
  const std::string path = temporaryPath("does_not_exist.m1v");
  std::remove(path.c_str());
  const ProgramResult r = runProgram({analyzerPath(), path}, "", true);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, bannerLine());  // no "Reading" line
  EXPECT_EQ(r.err, "Could not open file " + path + "\n");
}

TEST(CliInput, DirectoryIsAReadError) {
  const std::string dir = sourcePath("tests/data");
  const ProgramResult r = runProgram({analyzerPath(), dir}, "", true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, bannerLine() + readingLine(dir));
  EXPECT_EQ(r.err, "\nUnexpected read error.: Is a directory\n");
}

TEST(CliInput, EmptyStandardInputPrintsTheSummaryWithZeros) {
  const ProgramResult r = analyzeBytes("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nImproper or missing sequence end code.\n");
  m1vtest::expectSameReport(r.out, emptyReport("STDIN", 0));
  // Without any picture the timing lines are zeros too.
  for (const char* line : {"\nTotal Time Decoding: 0 secs.\n", "\nAvg. Decoding Time/Frame: 0 secs.\n",
                           "\nAvg. Decoding Frames/Sec: 0 \n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  // No picture header: no parse-order heading, and no per-type section.
  EXPECT_EQ(r.out.find("Frame sequence as found while parsing:"), std::string::npos);
  EXPECT_EQ(r.out.find("FRAMES, average is:"), std::string::npos);
}

TEST(CliInput, EmptyFileByNameIsLikeEmptyStandardInput) {
  const std::string path = writeTemporary("empty.m1v", "");
  const ProgramResult r = analyzeFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nImproper or missing sequence end code.\n");
  EXPECT_EQ(maskTimings(r.out), maskTimings(emptyReport(path, 0)));
  EXPECT_EQ(r.out.rfind(bannerLine() + readingLine(path), 0), 0u);
}

// An input whose first start code is not a sequence header.
struct NotMpegCase {
  const char* name;
  std::string bytes;
};

std::string startCodeBytes(uint8_t code, const std::string& tail = std::string(8, '\x55')) {
  return std::string("\0\0\1", 3) + char(code) + tail;
}

class CliNotMpeg : public ::testing::TestWithParam<NotMpegCase> {};

TEST_P(CliNotMpeg, FirstStartCodeMustBeASequenceHeader) {
  // A valid stream behind the offending start code changes nothing.
  m1vtest::StreamBuilder valid;
  valid.sequenceHeader(16, 16).group().intraPicture(1, 1).sequenceEnd();
  const ProgramResult r = analyzeBytes(GetParam().bytes + valid.str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "This is not an MPEG stream.");
  EXPECT_EQ(r.out, bannerLine() + readingLine("STDIN"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliNotMpeg,
    ::testing::Values(
        NotMpegCase{"PictureStartCode", startCodeBytes(0x00)},
        NotMpegCase{"GroupStartCode", startCodeBytes(0xB8)},
        NotMpegCase{"SliceStartCode", startCodeBytes(0x01)},
        NotMpegCase{"UserData", startCodeBytes(0xB2, "hello")},
        NotMpegCase{"SequenceEndCode", startCodeBytes(0xB7)},
        NotMpegCase{"PackStartCode", startCodeBytes(0xBA)},
        NotMpegCase{"JunkThenPictureStartCode",
                    std::string("RIFF\x01\x02\x00\x01\x00", 9) + startCodeBytes(0x00)},
        // Containers are for m1vframes (and the extraction recipe): the analyzer reads
        // elementary streams alone.
        NotMpegCase{"SystemStream", readFile(sourcePath("tests/data/containers/ffmpeg_mpeg.mpg"))},
        NotMpegCase{"ProgramStream", readFile(sourcePath("tests/data/containers/ffmpeg_vob.mpg"))},
        NotMpegCase{"VideoCdFile", readFile(sourcePath("fuzz/demux-seeds/vcd_cdxa.dat"))}),
    [](const ::testing::TestParamInfo<NotMpegCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Standard input and a named file give the same report but for the "Reading" line.

class CliStdin : public ::testing::TestWithParam<const char*> {};

TEST_P(CliStdin, SameReportAsTheNamedFile) {
  const std::string path = sourcePath(GetParam());
  const std::string bytes = readFile(path);
  const ProgramResult byName = analyzeFile(path);
  const ProgramResult byStdin = analyzeBytes(bytes);
  EXPECT_EQ(byName.status, 0);
  EXPECT_EQ(byStdin.status, byName.status);
  EXPECT_EQ(byStdin.err, byName.err);
  EXPECT_EQ(byName.out.rfind(bannerLine() + readingLine(path), 0), 0u);
  EXPECT_EQ(byStdin.out.rfind(bannerLine() + readingLine("STDIN"), 0), 0u);
  EXPECT_EQ(withoutReadingLine(maskTimings(byStdin.out)), withoutReadingLine(maskTimings(byName.out)));
}

std::string streamName(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  n = n.substr(n.rfind('/') + 1);
  n = n.substr(0, n.rfind('.'));
  for (char& c : n)
    if (!std::isalnum(uint8_t(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStdin,
                         ::testing::Values("tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v",
                                           "tests/data/m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v",
                                           "tests/data/ff_smptebars_176x144_g6_bf2_q8_dftc_userdata.m1v",
                                           "samples/sample.m1v"),
                         streamName);

class CliSlowStdin : public ::testing::TestWithParam<const char*> {};

TEST_P(CliSlowStdin, SameReportWhenStandardInputArrivesInSmallSlowPieces) {
  const std::string path = sourcePath(GetParam());
  const std::string bytes = readFile(path);
  const ProgramResult byName = analyzeFile(path);
  // 7-byte pieces: never a whole number of 32-bit words, and pipes that deliver
  // far less than a buffer's worth per read.
  const ProgramResult slow = analyzeSlowly(bytes, 7, 50);
  EXPECT_EQ(slow.status, byName.status);
  EXPECT_EQ(slow.err, byName.err);
  EXPECT_EQ(withoutReadingLine(maskTimings(slow.out)), withoutReadingLine(maskTimings(byName.out)));
}

// Small streams only: the pieces are slow.
INSTANTIATE_TEST_SUITE_P(Cli, CliSlowStdin,
                         ::testing::Values("tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v",
                                           "tests/data/m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v",
                                           "tests/data/ff_smptebars_176x144_g6_bf2_q8_dftc_userdata.m1v"),
                         streamName);

// The analyzer itself: the same stream through standard input and as a named file gives
// the same report (only the name line differs), over several refills of its buffer.
TEST(InputSourceTest, StandardInputAndFileGiveTheSameReport) {
  const std::string path = sourcePath("tests/data/ff_testsrc2_352x240_g12_bf2_q4.m1v");
  const std::string bytes = readFile(path);
  ASSERT_GT(bytes.size(), 120000u) << "the stream must need more than one buffer fill";
  const ProgramResult fromFile = analyzeFile(path);
  const ProgramResult fromStdin = analyzeBytes(bytes);
  EXPECT_EQ(fromFile.status, 0);
  EXPECT_EQ(fromStdin.status, 0);
  std::string fileReport = maskTimings(fromFile.out);
  std::string stdinReport = maskTimings(fromStdin.out);
  const std::string fileLine = "\nReading " + path + "\n";
  const std::string stdinLine = "\nReading STDIN\n";
  ASSERT_NE(fileReport.find(fileLine), std::string::npos);
  ASSERT_NE(stdinReport.find(stdinLine), std::string::npos);
  fileReport.replace(fileReport.find(fileLine), fileLine.size(), "\nReading X\n");
  stdinReport.replace(stdinReport.find(stdinLine), stdinLine.size(), "\nReading X\n");
  EXPECT_EQ(fileReport, stdinReport);
  EXPECT_NE(fileReport.find("Total Bytes read: " + std::to_string(bytes.size()) + "."), std::string::npos);
  EXPECT_EQ(fromFile.err, fromStdin.err);
}

// A built stream read slowly whose length is not a multiple of four and whose end
// code begins at an odd offset: the words of a partial read must be completed, not
// shifted.
TEST(CliStdinPieces, OddLengthStreamInOneBytePieces) {
  m1vtest::StreamBuilder b;
  b.raw("xyz").sequenceHeader(32, 16).group().intraPicture(2, 1).picture(m1vtest::kP).slice(1);
  b.forwardMacroblockP(1, {3, 0}, {-2, 0}).forwardMacroblockP(1, {0, 0}, {0, 0});
  b.sequenceEnd();
  const std::string bytes = b.str();
  ASSERT_NE(bytes.size() % 4, 0u);
  const ProgramResult fast = analyzeBytes(bytes);
  const ProgramResult slow = analyzeSlowly(bytes, 1, 200);
  EXPECT_EQ(fast.status, 0);
  EXPECT_EQ(fast.err, "");
  EXPECT_EQ(slow.status, 0);
  EXPECT_EQ(slow.err, "");
  EXPECT_EQ(maskTimings(slow.out), maskTimings(fast.out));
  EXPECT_NE(
      fast.out.find("Total Bytes read: " + std::to_string(bytes.size()) + ". Total number of frames: 2\n"),
      std::string::npos)
      << fast.out;
}

// File names are printed as they are, also when they look like format directives.
TEST(CliInput, NamesArePrintedLiterally) {
  const std::string path = writeTemporary("odd %s %d %n name.m1v", "");
  const ProgramResult r = analyzeFile(path);
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(maskTimings(r.out), maskTimings(emptyReport(path, 0)));
  const std::string missing = temporaryPath("missing %s%s%n.m1v");
  const ProgramResult m = runProgram({analyzerPath(), missing}, "", true);
  EXPECT_EQ(m.status, 255);
  EXPECT_EQ(m.err, "Could not open file " + missing + "\n");
}

// The banner and the usage line name the program as it was invoked.
TEST(CliUsageName, InvocationNameIsPrintedLiterally) {
  const std::string link = temporaryPath("m1v %s analyzer");
  std::remove(link.c_str());
  ASSERT_EQ(symlink(analyzerPath().c_str(), link.c_str()), 0) << std::strerror(errno);
  const ProgramResult r = runProgram({link, "one", "two"}, "", true);
  const ProgramResult named =
      runProgram({link, sourcePath("tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v")});
  std::remove(link.c_str());
  const std::string banner = "\n" + link + " -- MPEG Analyzer for MPEG I video streams\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + "Usage: " + link + " [mpeg stream]\n");
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out.rfind(banner, 0), 0u);
}

// An interrupt while the analyzer waits for input: "Interrupted!", status 1.
TEST(CliInterrupt, InterruptWhileReading) {
  const std::string errPath = temporaryPath("interrupt_err");
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    if (freopen("/dev/null", "wb", stdout) == nullptr || freopen(errPath.c_str(), "wb", stderr) == nullptr)
      _exit(126);
    const std::string program = analyzerPath();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  // Part of a stream: a sequence header and a picture, then the input stays open.
  m1vtest::StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1);
  const std::string bytes = b.str();
  ASSERT_EQ(write(in[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  // Once the bytes have left the pipe the analyzer is past its start-up (the handler
  // is registered before the first read) and waits for more.
  for (int waited = 0; waited < 20000; ++waited) {
    int pending = 0;
    if (ioctl(in[0], FIONREAD, &pending) != 0 || pending == 0) break;
    usleep(1000);
  }
  usleep(20000);
  kill(pid, SIGINT);
  close(in[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  const std::string err = readFile(errPath);
  std::remove(errPath.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "Interrupted!\n");
}

// The input is read in buffers of 19999 words; the end code ends the run with what
// has been read so far, not with the whole input.
TEST(CliInput, BytesReadIsWhatWasReadWhenTheEndCodeIsMet) {
  m1vtest::StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).sequenceEnd();
  const std::string stream = b.str();
  const std::string small = stream + std::string(1000, '\x5a');
  const std::string large = stream + std::string(200000, '\x5a');
  const std::string largePath = writeTemporary("after_end.m1v", large);
  const ProgramResult fromFile = analyzeFile(largePath);
  std::remove(largePath.c_str());
  for (const ProgramResult& r : {analyzeBytes(small), analyzeBytes(large), fromFile}) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  const auto bytesLine = [](size_t n) {
    return "Total Bytes read: " + std::to_string(n) + ". Total number of frames: 1\n";
  };
  EXPECT_NE(analyzeBytes(small).out.find(bytesLine(small.size())), std::string::npos);
  EXPECT_NE(analyzeBytes(large).out.find(bytesLine(79996)), std::string::npos);
  EXPECT_NE(fromFile.out.find(bytesLine(79996)), std::string::npos) << fromFile.out;
}

// Reads fill the word buffer (19999 words) with what is left of it after the unread
// words are moved to its front. A refill comes when at most one word is left, or, at
// the start of a block, when fewer than 100 words are. With more input behind the end
// code than the buffer holds, "Total Bytes read" shows where the refills came.
TEST(CliInput, RefillAtTheLastWordReadsAllButOneWord) {
  // A user data unit across the end of the first buffer: passed over byte by byte
  // down to the last word, which is kept: 79996 + 79992 bytes.
  m1vtest::StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1);
  b.dataUnit(0xB2, std::string(100000, 'u')).picture(m1vtest::kI).slice(1).intraMacroblock().sequenceEnd();
  const std::string stream = b.str();
  const std::string bytes = stream + std::string(200000, '\x5a');
  const std::string expected = "Total Bytes read: 159988. Total number of frames: 2\n";
  const std::string path = writeTemporary("refill_last_word.m1v", bytes);
  const ProgramResult byName = analyzeFile(path);
  std::remove(path.c_str());
  for (const ProgramResult& r : {analyzeBytes(bytes), byName}) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  }
}

TEST(CliInput, RefillAtABlockKeepsTheWordsLeft) {
  // DC-only intra pictures of 22x15 macroblocks past the end of the first buffer: the
  // first block starting in word 19900 or later (fewer than 100 words left) refills,
  // keeping the words from its own on: the read adds 4 bytes per word before it.
  m1vtest::StreamBuilder b;
  b.sequenceHeader(352, 240).group();
  int pictures = 0;
  while (b.str().size() < 82000) {
    b.intraPicture(22, 15);
    ++pictures;
  }
  b.sequenceEnd();
  uint64_t refillWord = 0;
  for (uint64_t bit : b.blockStarts)
    if (bit / 32 >= 19900) {
      refillWord = bit / 32;
      break;
    }
  ASSERT_GT(refillWord, 0u);
  const std::string bytes = b.str() + std::string(200000, '\x5a');
  const ProgramResult r = analyzeBytes(bytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = "Total Bytes read: " + std::to_string(79996 + 4 * refillWord) +
                               ". Total number of frames: " + std::to_string(pictures) + "\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << expected << r.out;
}

// Memory that cannot be had: "Out of memory.", status 1. A sequence header of
// 4095 x 4095 asks for five frame stores of 24 MiB each; the address space is limited
// to 64 MiB. The size change from a small picture replaces stores that already exist,
// and a failure half-way must leave nothing freed twice. AddressSanitizer needs far more
// address space itself, so there its allocator is told to refuse blocks over 16 MiB.
TEST(CliMemory, AllocationFailureEndsWithOutOfMemory) {
  const bool addressSanitizer = readFile(analyzerPath()).find("__asan_init") != std::string::npos;
  m1vtest::StreamBuilder alone, afterSmall;
  alone.sequenceHeader(4095, 4095).group().intraPicture(1, 1).sequenceEnd();
  afterSmall.sequenceHeader(16, 16).group().intraPicture(1, 1).intraPicture(1, 1);
  afterSmall.sequenceHeader(4095, 4095).group().intraPicture(1, 1).sequenceEnd();
  for (const m1vtest::StreamBuilder* b : {&alone, &afterSmall}) {
    SCOPED_TRACE(b == &alone ? "4095x4095 only" : "16x16, then 4095x4095");
    const std::string outPath = temporaryPath("oom_out"), errPath = temporaryPath("oom_err");
    const std::string inPath = writeTemporary("oom.m1v", b->str());
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit{64u << 20, 64u << 20};
      if (addressSanitizer) {
        setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=16", 1);
      } else if (setrlimit(RLIMIT_AS, &limit) != 0) {
        _exit(126);
      }
      if (freopen(outPath.c_str(), "wb", stdout) == nullptr ||
          freopen(errPath.c_str(), "wb", stderr) == nullptr)
        _exit(126);
      const std::string program = analyzerPath();
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(inPath.c_str()), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err = readFile(errPath);
    // The sanitizer's allocator announces each block it refused (a decoder working ahead may
    // be refused one too); only those lines are dropped.
    for (size_t warning = err.find("WARNING: AddressSanitizer failed to allocate");
         addressSanitizer && warning != std::string::npos;
         warning = err.find("WARNING: AddressSanitizer failed to allocate")) {
      const size_t lineStart = err.rfind('\n', warning), lineEnd = err.find('\n', warning);
      const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
      err.erase(from, lineEnd == std::string::npos ? std::string::npos : lineEnd + 1 - from);
    }
    for (const std::string& p : {outPath, errPath, inPath}) std::remove(p.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "Out of memory.\n");
  }
}

}  // namespace
