// m1vframes' command line and its outputs: help, usage errors and their status, standard input,
// a reader that closes the pipe, containers and --stream, the inputs that hold nothing to write,
// and what happens to the path named as the output (an existing file, a symbolic link, a FIFO,
// a device node, a folder) when the run writes nothing and when it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/frames_support.h"

namespace {

using framestest::frames;
using framestest::parseY4m;
using framestest::temporaryPath;
using framestest::writeTemporary;
using framestest::Y4m;

size_t frameCount(const std::string& y4m) { return parseY4m(y4m).frames.size(); }

const std::string kSample = sourcePath("samples/sample.m1v");  // 60 pictures

TEST(FramesCli, HelpVersionAndUsageErrors) {
  const ProgramResult help = frames({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: m1vframes", 0), 0u) << help.out;
  // The exit statuses are listed, and what --reconstruction report does on damage.
  for (const char* text : {"0 written, clean", "3 stopped at a\nsize change (without --split)",
                           "141 the reader closed the output", "255 the input cannot be opened",
                           "the concealment is m1vinspect's, which differs from\n", "m1vanalyze"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  const ProgramResult version = frames({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("m1vframes ", 0), 0u) << version.out;
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{}, "no STREAM given"},
      {{"a"}, "no OUT given"},
      {{"a", "b", "c"}, "too many operands"},
      {{"-z", "a", "b"}, "unknown option -z"},
      {{"--reconstruction"}, "--reconstruction needs a value"},
      {{"--reconstruction", "exact", "a", "b"}, "unknown reconstruction 'exact' (standard or report)"},
      {{"--reconstruction=", "a", "b"}, "unknown reconstruction '' (standard or report)"},
      {{"--stream", "0xC0", "a", "b"}, "bad --stream '0xC0' (a video stream id, E0 to EF)"},
      {{"--threads", "0", "a", "b"}, "bad --threads '0' (a number from 1 to 1024)"},
      {{"--select", "5-2", "a", "b"}, "bad --select '5-2' (e.g. 0-99,B or 0-/25)"},
      {{"--select", "7/2", "a", "b"}, "bad --select '7/2' (e.g. 0-99,B or 0-/25)"},
      {{"--format", "gif", "a", "b"}, "unknown format 'gif' (y4m or png)"},
      {{"--split", "a", "-"}, "--split writes files: OUT cannot be -"},
      {{"--format", "png", "a", "-"}, "--format png writes files: OUT cannot be -"},
      {{"--split", "--format", "png", "a", "b"}, "--split writes YUV4MPEG2 files: not with --format png"},
      {{"--md5", "--framemd5", "a"}, "--md5 and --framemd5 cannot be given together"},
      {{"--json", "a", "b"}, "--json is for --compare"},
      {{"--compare", "-", "-"}, "STREAM and REF.y4m cannot both be standard input"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = frames(c.args);
    EXPECT_EQ(r.status, 1) << c.reason;
    EXPECT_EQ(r.err, std::string("m1vframes: ") + c.reason + "\nTry 'm1vframes --help'.\n");
    EXPECT_EQ(r.out, "");
  }
}

// The standard's reconstruction unless --reconstruction report asks for the analyzer's; both
// forms of the option; the same pictures from a file and from standard input.
TEST(FramesCli, ReconstructionAndStandardInput) {
  const ProgramResult plain = frames({kSample, "-"});
  const ProgramResult standard = frames({"--reconstruction", "standard", kSample, "-"});
  const ProgramResult report = frames({"--reconstruction", "report", kSample, "-"});
  const ProgramResult joined = frames({"--reconstruction=report", kSample, "-"});
  const ProgramResult piped = frames({"-", "-"}, readFile(kSample));
  for (const ProgramResult* r : {&plain, &standard, &report, &joined, &piped}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "m1vframes: 60 pictures written\n");
    EXPECT_EQ(frameCount(r->out), 60u);
  }
  EXPECT_TRUE(standard.out == plain.out);
  EXPECT_TRUE(piped.out == plain.out);
  EXPECT_TRUE(joined.out == report.out);
  EXPECT_EQ(report.out.size(), plain.out.size());
  EXPECT_FALSE(report.out == plain.out);
}

// A reader that closes the pipe early (`| head`) ends m1vframes quietly with status 141.
TEST(FramesCli, ClosedPipeEndsQuietly) {
  int pipeFds[2], errFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(pipe(errFds), 0);
  const std::string program = framesToolPath();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(errFds[1], 2);
    for (int fd : {pipeFds[0], pipeFds[1], errFds[0], errFds[1]}) close(fd);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kSample.c_str()),
                    const_cast<char*>("-"), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  close(pipeFds[1]);
  close(errFds[1]);
  char first[100];
  EXPECT_GT(read(pipeFds[0], first, sizeof first), 0);
  close(pipeFds[0]);
  std::string err;
  char chunk[256];
  for (ssize_t got; (got = read(errFds[0], chunk, sizeof chunk)) > 0;) err.append(chunk, size_t(got));
  close(errFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 141);
  EXPECT_EQ(err, "");
}

// An interrupt while m1vframes waits for more input: the pictures before it are written whole,
// "interrupted", status 130.
TEST(FramesCli, InterruptWritesThePicturesBeforeIt) {
  const std::string out = temporaryPath("interrupted.y4m");
  std::remove(out.c_str());
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string program = framesToolPath();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], err[0], err[1]}) close(fd);
    char* argv[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>("--threads"),
                    const_cast<char*>("1"),
                    const_cast<char*>("-"),
                    const_cast<char*>(out.c_str()),
                    nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  // The sample but its last bytes; the input then stays open.
  const std::string bytes = readFile(kSample);
  const std::string most = bytes.substr(0, bytes.size() - 2000);
  ASSERT_EQ(write(in[1], most.data(), most.size()), ssize_t(most.size()));
  // Once pictures are written, the decoder has read all there is and waits for more.
  for (int waited = 0; waited < 10000 && parseY4m(readFile(out)).frames.size() < 5; ++waited) usleep(1000);
  usleep(50000);
  kill(pid, SIGINT);
  int status = 0;
  // Should the interrupt go unheeded, the end of the input ends the run (and the test fails).
  for (int waited = 0; waited < 10000 && waitpid(pid, &status, WNOHANG) == 0; ++waited) usleep(1000);
  close(in[1]);
  if (waitpid(pid, &status, WNOHANG) == 0) waitpid(pid, &status, 0);
  std::string messages;
  char chunk[256];
  for (ssize_t got; (got = read(err[0], chunk, sizeof chunk)) > 0;) messages.append(chunk, size_t(got));
  close(err[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 130) << messages;
  const Y4m written = parseY4m(readFile(out));
  EXPECT_TRUE(written.whole);
  EXPECT_GE(written.frames.size(), 5u);
  EXPECT_LT(written.frames.size(), 60u);
  EXPECT_EQ(messages, "m1vframes: interrupted\nm1vframes: " + std::to_string(written.frames.size()) +
                          " pictures written\n");
  std::remove(out.c_str());
}

// m1vframes reads containers: the pictures of each muxed file are those of the stream muxed.
TEST(FramesCli, ContainersGiveThePicturesOfTheStreamMuxed) {
  const std::pair<const char*, const char*> files[] = {
      {"ffmpeg_mpeg.mpg", "video_25.m1v"},   {"ffmpeg_vcd.mpg", "video_8.m1v"},
      {"ffmpeg_vob.mpg", "video_25.m1v"},    {"ffmpeg_dvd.mpg", "video_25.m1v"},
      {"mplex_generic.mpg", "video_25.m1v"}, {"mplex_vcd.mpg", "video_8.m1v"},
  };
  const std::string dir = sourcePath("tests/data/containers/");
  for (const auto& [container, video] : files) {
    const ProgramResult reference = frames({dir + video, "-"});
    const ProgramResult demuxed = frames({dir + container, "-"});
    EXPECT_EQ(reference.status, 0);
    EXPECT_EQ(demuxed.status, 0) << container << ": " << demuxed.err;
    EXPECT_EQ(demuxed.err, reference.err) << container;
    EXPECT_TRUE(demuxed.out == reference.out) << container;
    EXPECT_GT(demuxed.out.size(), 1000u);
  }
  const ProgramResult piped = frames({"-", "-"}, readFile(dir + "mplex_vcd.mpg"));
  const ProgramResult cdxa = frames({sourcePath("fuzz/demux-seeds/vcd_cdxa.dat"), "-"});
  const ProgramResult reference = frames({dir + "video_8.m1v", "-"});
  EXPECT_TRUE(piped.out == reference.out);
  EXPECT_TRUE(cdxa.out == reference.out);
  EXPECT_EQ(cdxa.status, 0) << cdxa.err;

  // --stream chooses the video stream; one that is not there is named.
  const std::string file = dir + "ffmpeg_mpeg.mpg";
  const ProgramResult first = frames({file, "-"});
  for (const char* id : {"0xE0", "E0", "e0", "0xe0"}) {
    const ProgramResult asked = frames({"--stream", id, file, "-"});
    EXPECT_EQ(asked.status, 0) << id;
    EXPECT_TRUE(asked.out == first.out) << id;
  }
  const ProgramResult absent = frames({"--stream=0xE1", file, "-"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_EQ(absent.err, "m1vframes: " + file + ": no video stream with the id asked for\n");
  EXPECT_EQ(absent.out, "");

  // Damage in the container is passed over and listed, the pictures written: status 2.
  std::string damaged = readFile(file);
  const size_t audio = damaged.find(std::string("\x00\x00\x01\xC0", 4));
  ASSERT_NE(audio, std::string::npos);
  damaged[audio + 5] = char(damaged[audio + 5] + 1);  // the first audio packet's length bent
  const ProgramResult r = frames({"-", "-"}, damaged);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "m1vframes: damaged container at byte " + std::to_string(audio) +
                       ": packet length does not end at a start code\nm1vframes: 25 pictures written\n");
  EXPECT_TRUE(r.out == first.out);
}

// Inputs with nothing to write are named, status 1, and no output is made; an input or an output
// that cannot be had before the run is told at once.
TEST(FramesCli, InputsWithNothingToWrite) {
  std::string ts;
  for (int i = 0; i < 10; ++i) ts += '\x47' + std::string(187, '\x10');
  const std::string sequence("\x00\x00\x01\xB3\x16\x00\xF0\x15\xFF\xFF\xE0\x18", 12);
  const std::string extension("\x00\x00\x01\xB5\x14\x8A\x00\x01\x00\x00", 10);
  std::string random(3000, '\0');
  uint32_t x = 2463534242u;
  for (char& c : random) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(1 + x % 255);  // no zero byte: no start code
  }
  const struct {
    std::string bytes, message;
  } inputs[] = {
      {"", "the input is empty"},
      {random,
       "not MPEG-1 video: no MPEG-1 video sequence header in 3000 bytes, and no start code at its "
       "beginning: random or unknown data"},
      {std::string("\x00\x00\x01\xb5plain", 9),
       "not MPEG-1 video: no MPEG-1 video sequence header in 9 bytes (the first start code is 000001B5 at "
       "byte 0)"},
      {m1vtest::StreamBuilder().sequenceHeader(64, 48).sequenceEnd().str(),
       "no picture to write (0 pictures decoded)"},
      {ts, "an MPEG transport stream, which is not supported"},
      {sequence + extension,
       "an MPEG-2 video elementary stream, which is not decoded (only MPEG-1 video is)"},
      {std::string("\x1A\x45\xDF\xA3", 4) + std::string(60, 'x'),
       "a Matroska or WebM file, not an MPEG stream"},
  };
  const std::string out = temporaryPath("nothing.y4m");
  for (const auto& c : inputs) {
    const std::string in = writeTemporary("nothing.bin", c.bytes);
    const ProgramResult r = frames({in, out});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "m1vframes: " + in + ": " + c.message + "\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "an output without pictures was made";
    const ProgramResult piped = frames({"-", out}, c.bytes);
    EXPECT_EQ(piped.err, "m1vframes: standard input: " + c.message + "\n");
    std::remove(in.c_str());
  }
  // Nothing selected is nothing to write.
  const ProgramResult none = frames({"--select", "1000-", kSample, out});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "m1vframes: " + kSample + ": no picture to write (60 pictures decoded, none selected)\n");

  const std::string missing = temporaryPath("missing.m1v");
  const ProgramResult absent = frames({missing, out});
  EXPECT_EQ(absent.status, 255);
  EXPECT_EQ(absent.err, "m1vframes: cannot open " + missing + ": No such file or directory\n");
  // The output is checked before the input is opened or decoded.
  const ProgramResult folderMissing = frames({missing, temporaryPath("no_folder/out.y4m")});
  EXPECT_EQ(folderMissing.status, 74);
  EXPECT_EQ(folderMissing.err, "m1vframes: cannot create " + temporaryPath("no_folder/out.y4m") +
                                   ": No such file or directory\n");
  const ProgramResult self = frames({kSample, kSample});
  EXPECT_EQ(self.status, 1);
  EXPECT_EQ(self.err,
            "m1vframes: " + kSample + " is the input: it would be written over before it is read\n");
}

// What becomes of the path named as the output. A run that writes nothing leaves whatever is
// there as it was (a file, the target of a link, a device node); a run that writes writes
// through it as cp does (a file keeps its inode, a link stays a link, a FIFO and a device are
// opened as they are); a folder is refused before decoding.
TEST(FramesCli, OutputsAreWrittenOverOnlyWithSomethingToWrite) {
  const std::string nothing = writeTemporary("random.bin", std::string(2000, '\x5A'));
  const std::string y4mHead = "YUV4MPEG2 W";

  // An existing regular file.
  const std::string file = writeTemporary("existing.y4m", "keep me\n");
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_EQ(frames({nothing, file}).status, 1);
  EXPECT_EQ(readFile(file), "keep me\n");
  EXPECT_EQ(frames({kSample, file}).status, 0);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written over in place, not replaced";
  EXPECT_EQ(frameCount(readFile(file)), 60u);

  // A symbolic link to a file: the link stays, its target is written through.
  const std::string target = writeTemporary("target.y4m", "keep me too\n");
  const std::string link = temporaryPath("link.y4m");
  std::remove(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(frames({nothing, link}).status, 1);
  EXPECT_EQ(readFile(target), "keep me too\n");
  EXPECT_EQ(frames({kSample, link}).status, 0);
  struct stat linkInfo {};
  ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
  EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));
  EXPECT_EQ(frameCount(readFile(target)), 60u);

  // A FIFO: opened as it is, the pictures read from it; one that gets nothing is left alone.
  const std::string fifo = temporaryPath("pictures.fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(frames({nothing, fifo}).status, 1);  // never opened: no reader needed
  std::string fromFifo;
  std::thread reader([&] { fromFifo = readFile(fifo); });
  const ProgramResult throughFifo = frames({kSample, fifo});
  reader.join();
  EXPECT_EQ(throughFifo.status, 0) << throughFifo.err;
  EXPECT_EQ(frameCount(fromFifo), 60u);
  struct stat fifoInfo {};
  ASSERT_EQ(lstat(fifo.c_str(), &fifoInfo), 0);
  EXPECT_TRUE(S_ISFIFO(fifoInfo.st_mode));

  // A folder.
  const std::string folder = temporaryPath("a_folder");
  mkdir(folder.c_str(), 0700);
  const ProgramResult intoFolder = frames({kSample, folder});
  EXPECT_EQ(intoFolder.status, 74);
  EXPECT_EQ(intoFolder.err, "m1vframes: cannot create " + folder + ": Is a directory\n");

  // A device that takes no byte: the run fails with the reason, status 74.
  if (access("/dev/full", W_OK) == 0) {
    const ProgramResult full = frames({kSample, "/dev/full"});
    EXPECT_EQ(full.status, 74);
    EXPECT_EQ(full.err, "m1vframes: cannot write /dev/full: No space left on device\n");
  }

  // A private device node (the null device's numbers), as root only.
  if (geteuid() == 0) {
    const std::string device = temporaryPath("null_device");
    std::remove(device.c_str());
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    for (const std::string& input : {nothing, kSample}) {
      frames({input, device});
      struct stat deviceInfo {};
      ASSERT_EQ(lstat(device.c_str(), &deviceInfo), 0) << "the device node was removed";
      EXPECT_TRUE(S_ISCHR(deviceInfo.st_mode)) << "the device node was replaced";
    }
    std::remove(device.c_str());
  }
  for (const std::string& path : {nothing, file, target, link, fifo}) std::remove(path.c_str());
  rmdir(folder.c_str());
}

}  // namespace
