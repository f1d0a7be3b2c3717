// Hostile inputs through the real program: every run must end in one of the program's
// listed ways (status 0 with the report, or status 1 with its fatal message), never by a
// signal or a sanitizer report, and within a generous time bound.
//
// The streams are built bit by bit (tests/support/stream_builder.h, with the code words of
// ISO/IEC 11172-2 Annex B written out by hand), and the expected results follow from the
// stream rules: what the report shows, which messages appear and in which order.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

using namespace m1vtest;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ running the analyzer

// The analyzer as a child process whose standard input this side feeds at its own pace.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    // Everything the child needs is prepared before the fork, so that between fork and
    // exec it only redirects its descriptors.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    for (int fd : {in_, out_, err_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  bool started() const { return pid_ > 0; }

  // Writes all of data (unless the child stops reading), collecting its output meanwhile.
  bool write(const std::string& data, Clock::time_point deadline) {
    size_t written = 0;
    while (written < data.size()) {
      if (Clock::now() > deadline) return false;
      if (!pump(data.data() + written, data.size() - written, &written)) return written >= data.size();
    }
    return true;
  }

  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Collects output until the condition on standard output holds or the deadline passes.
  bool waitForOutput(const std::function<bool(const std::string&)>& condition, Clock::time_point deadline) {
    while (!condition(out)) {
      if (Clock::now() > deadline || (out_ < 0 && err_ < 0)) return condition(out);
      pump(nullptr, 0, nullptr);
    }
    return true;
  }

  void interrupt() { kill(pid_, SIGINT); }

  // Reads everything until both outputs close, then reaps the child; kills it at the deadline.
  void finish(Clock::time_point deadline) {
    closeInput();
    while (out_ >= 0 || err_ >= 0) {
      if (Clock::now() > deadline) {
        timedOut = true;
        kill(pid_, SIGKILL);
        break;
      }
      pump(nullptr, 0, nullptr);
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    reaped_ = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  std::string out, err;
  int status = -1;
  bool timedOut = false;

 private:
  // One poll round: reads what is there, writes what fits; false when the input closed.
  bool pump(const char* data, size_t size, size_t* written) {
    pollfd fds[3];
    int n = 0, outAt = -1, errAt = -1, inAt = -1;
    if (out_ >= 0) {
      fds[n] = {out_, POLLIN, 0};
      outAt = n++;
    }
    if (err_ >= 0) {
      fds[n] = {err_, POLLIN, 0};
      errAt = n++;
    }
    if (size > 0 && in_ >= 0) {
      fds[n] = {in_, POLLOUT, 0};
      inAt = n++;
    }
    if (n == 0) return false;
    if (poll(fds, nfds_t(n), 50) < 0) return errno == EINTR;
    char buffer[65536];
    for (auto [at, fd, text] : {std::tuple{outAt, &out_, &out}, std::tuple{errAt, &err_, &err}}) {
      if (at < 0 || (fds[at].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = read(*fd, buffer, sizeof buffer);
      if (got > 0) {
        text->append(buffer, size_t(got));
      } else if (got == 0 || errno != EAGAIN) {
        close(*fd);
        *fd = -1;
      }
    }
    if (inAt >= 0 && (fds[inAt].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t put = ::write(in_, data, std::min<size_t>(size, 65536));
      if (put > 0) {
        *written += size_t(put);
      } else if (put < 0 && errno != EAGAIN) {
        closeInput();
        return false;
      }
    }
    return in_ >= 0 || size == 0;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

struct Outcome {
  std::string out, err;
  int status = -1;
  bool timedOut = false;
};

// Generous bound against hangs: far above what any of these inputs needs, even under
// the sanitizers.
constexpr int RUN_LIMIT_SECONDS = 120;

Outcome analyze(const std::string& input, int limitSeconds = RUN_LIMIT_SECONDS) {
  const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
  Child child({analyzerPath()});
  Outcome run;
  if (!child.started()) return run;
  child.write(input, deadline);
  child.finish(deadline);
  run.out = std::move(child.out);
  run.err = std::move(child.err);
  run.status = child.status;
  run.timedOut = child.timedOut;
  return run;
}

Outcome analyzePath(const std::string& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(RUN_LIMIT_SECONDS);
  Child child({analyzerPath(), path});
  Outcome run;
  if (!child.started()) return run;
  child.finish(deadline);
  run.out = std::move(child.out);
  run.err = std::move(child.err);
  run.status = child.status;
  run.timedOut = child.timedOut;
  return run;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const SUMMARY_HEADING = "\nSUMMARY:\n\n";
const char* const NO_SEQUENCE_END = "\nImproper or missing sequence end code.\n";
// "Failed assertion EXPRESSION at line N of `UNIT'.\nAbort!\n" for any line N (the line of
// the test in the source); an empty expression or unit stands for any.
bool isAssertionMessage(const std::string& text, const std::string& expression = "",
                        const std::string& unit = "") {
  const std::string head = "Failed assertion " + expression;
  if (text.rfind(head, 0) != 0) return false;
  const size_t at = text.rfind(" at line ");
  if (at == std::string::npos || at < head.size() || (!expression.empty() && at != head.size())) return false;
  size_t digits = at + 9;
  const size_t firstDigit = digits;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == firstDigit) return false;
  const std::string tail = text.substr(digits);
  if (unit.empty()) return tail == " of `PARSEBLO'.\nAbort!\n" || tail == " of `VIDEO'.\nAbort!\n";
  return tail == " of `" + unit + "'.\nAbort!\n";
}

// What every run must satisfy, whatever the input: a listed end, no signal, no sanitizer.
::testing::AssertionResult endedProperly(const Outcome& run) {
  auto failure = [&](const char* why) {
    return ::testing::AssertionFailure()
           << why << " (status " << run.status << ")\n--- stderr (last 2000 bytes):\n"
           << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0)
           << "\n--- stdout (last 600 bytes):\n"
           << run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0);
  };
  if (run.timedOut) return failure("did not end within the time bound");
  if (contains(run.err, "Sanitizer") || contains(run.err, "runtime error:"))
    return failure("sanitizer report");
  if (run.status >= 128) return failure("ended by a signal");
  if (run.status == 0) {
    if (!contains(run.out, SUMMARY_HEADING)) return failure("status 0 without the summary");
    return ::testing::AssertionSuccess();
  }
  if (run.status != 1) return failure("an exit status no end of a run gives");
  if (contains(run.out, SUMMARY_HEADING)) return failure("status 1 after the summary");
  const size_t lastAssertion = run.err.rfind("Failed assertion ");
  const bool assertion =
      lastAssertion != std::string::npos && isAssertionMessage(run.err.substr(lastAssertion));
  const bool fatal = assertion || endsWith(run.err, "This is not an MPEG stream.") ||
                     endsWith(run.err, "Out of memory.\n") ||
                     endsWith(run.out, "Fatal error. Ring buffer full.") || run.err == "Interrupted!\n" ||
                     run.err.rfind("\nUnexpected read error.: ", 0) == 0;
  if (!fatal) return failure("status 1 without a fatal message");
  return ::testing::AssertionSuccess();
}

// The line of the report that starts with the given text, without its line end.
std::string reportLine(const std::string& out, const std::string& start) {
  const size_t at = out.find("\n" + start);
  if (at == std::string::npos) return "<no line starting with \"" + start + "\">";
  const size_t end = out.find('\n', at + 1);
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The picture types as the headers were parsed, and as decoded (the displayed log).
std::string parsedTypes(const std::string& out) {
  const std::string heading = "Frame sequence as found while parsing:\n";
  const size_t at = out.find(heading);
  if (at == std::string::npos) return "";
  const size_t from = at + heading.size();
  return out.substr(from, out.find('\n', from) - from);
}
std::string displayedTypes(const std::string& out) {
  const std::string heading = "Frame sequence as to be displayed: \n";
  const size_t at = out.find(heading);
  if (at == std::string::npos) return "<none>";
  const size_t from = at + heading.size();
  return out.substr(from, out.find('\n', from) - from);
}

// ------------------------------------------------------------------ building streams

// A tiny complete stream with every layer: user data, group, I, P and B pictures with
// coefficients, skipped macroblocks and vectors, and the sequence end. It holds no escape
// (a cut inside one leaves a zero level field: the 28-bit form with a level below 128)
// and only small DC values, so that no cut can break an escape rule or drive a sample
// out of range.
std::string tinyStream() {
  StreamBuilder s;
  s.sequenceHeader(32, 32).startCode(0xB2).raw("user data");
  s.group(true, false, 1, 2, 3, 4);
  s.picture(kI).slice(1, 6);
  for (int i = 0; i < 4; ++i) {
    s.increment(1).bits(kMbTypeI.intra);
    for (int b = 0; b < 6; ++b) s.intraBlock(b, b == 0 ? 5 - i : 1, {{0, 2}, {1, -1}, {0, 1}, {1, 1}});
  }
  s.picture({.type = kP, .temporalReference = 3, .forwardFCode = 2}).slice(1, 6);
  s.increment(1).bits(kMbTypeP.forwardCoded).motion(3, 1, 1).motion(-2, 0, 1).codedBlockPattern(60);
  for (int b = 0; b < 4; ++b) s.interBlock({{0, 1}, {1, -1}, {0, -2}});
  s.increment(2).bits(kMbTypeP.coded).codedBlockPattern(60);  // macroblock 1 skipped
  for (int b = 0; b < 4; ++b) s.interBlock({{0, -1}});
  s.increment(1).bits(kMbTypeP.forward).motion(1, 0, 1).motion(0, 0, 1);
  s.picture({.type = kB, .temporalReference = 1, .forwardFCode = 1, .backwardFCode = 1}).slice(1, 6);
  s.increment(1).bits(kMbTypeB.interpolated).motion(1).motion(-1).motion(2).motion(0);
  s.increment(2).bits(kMbTypeB.backward).motion(-1).motion(1);  // macroblock 1 skipped
  s.increment(1).bits(kMbTypeB.forward).motion(1).motion(1);
  s.sequenceEnd();
  return s.str();
}

// ------------------------------------------------------------------ the table of cases

struct HostileCase {
  const char* name;
  std::function<std::string()> build;
  int status;
  // Standard error exactly, or (with an assertion unit) the expression of the failed
  // assertion whose message, then "Abort!", must be all of it.
  std::string error;
  // Report lines that must appear (each checked as the line starting with its text up to
  // the first tab or colon-and-blank, compared in full).
  std::vector<std::string> lines = {};
  std::string parsed = "-";     // the parse-order letters ("-": not checked)
  std::string displayed = "-";  // the displayed log ("-": not checked)
  const char* assertionUnit = nullptr;
};

// The part of an expected report line that finds it: up to its first ": " or tab (a
// leading tab excepted), or the whole line.
std::string prefixOf(const std::string& line) {
  for (const char* separator : {": ", "\t"}) {
    const size_t at = line.find(separator, 1);
    if (at != std::string::npos) return line.substr(0, at);
  }
  return line;
}

// "{bytes}" in an expected line stands for the size of the input.
std::string withInputSize(std::string line, size_t bytes) {
  const size_t at = line.find("{bytes}");
  if (at != std::string::npos) line.replace(at, 7, std::to_string(bytes));
  return line;
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// The reserved picture_coding_type values 0, 5, 6 and 7: the picture is skipped, its letter
// is "-unknown-", and nothing of it is counted.
void addReservedPictureTypes(std::vector<HostileCase>& cases, const std::string& skipping) {
  static const char* const names[] = {"PictureType0", "PictureType5", "PictureType6", "PictureType7"};
  const int types[] = {0, 5, 6, 7};
  for (int i = 0; i < 4; ++i) {
    const int type = types[i];
    cases.push_back({names[i],
                     [type] {
                       StreamBuilder s;
                       s.sequenceHeader(32, 32).oneSliceIntraPicture(4);
                       s.picture({.type = type, .temporalReference = 1}).slice(1).increment(1).bits("1");
                       s.sequenceEnd();
                       return s.str();
                     },
                     0,
                     skipping,
                     {"Total Bytes read: {bytes}. Total number of frames: 1"},
                     "I-unknown-",
                     ""});
  }
}

const std::vector<HostileCase>& hostileCases() {
  static const std::string skipping = "Skipping picture...Done.\n";
  static const std::vector<HostileCase> table = [] {
    std::vector<HostileCase> cases = {
        // ---- picture sizes
        {"ZeroWidthAndHeight",
         [] {
           // The picture after the rejected header is skipped up to the group header.
           StreamBuilder s;
           s.sequenceHeader(0, 0)
               .oneSliceIntraPicture(1)
               .group(true, false, 1, 2, 3, 4)
               .sequenceHeader(32, 32);
           s.oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n" + skipping,
         {"Width: 32\tHeight: 32", "Total Bytes read: {bytes}. Total number of frames: 1",
          "Number of Macroblocks [width * height = sum]: 2 x 2 = 4 per frame"},
         "II",
         ""},
        {"ZeroWidth",
         [] {
           StreamBuilder s;
           s.sequenceHeader(0, 16).oneSliceIntraPicture(1).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n" + skipping,
         {"Width: 0\tHeight: 0", "Avg. Frame Size: 0 bytes + 0 bits",
          "Total Compression Rate:  0.00 % of uncompressed 24 bit images",
          "                        =  0.00 bits per pixel",
          "Number of Macroblocks [width * height = sum]: 0 x 0 = 0 per frame",
          "Avg. Decoding Time/Frame: 0 secs.", "Avg. Decoding Frames/Sec: 0 "},
         "I",
         ""},
        {"ZeroHeightOnlyHeader",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 0).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Width: 0\tHeight: 0", "Total Bytes read: {bytes}. Total number of frames: 0"},
         "",
         ""},
        {"LargestPicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(4095, 4095).oneSliceIntraPicture(1);
           // The last slice row there is: every macroblock before it is skipped and copied.
           s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 7}).slice(0xAF);
           s.increment(1).bits(kMbTypeP.forward).motion(16, 63, 6).motion(-16, 63, 6);
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Width: 4095\tHeight: 4095",
          "Number of Macroblocks [width * height = sum]: 256 x 256 = 65536 per frame",
          "Total Bytes read: {bytes}. Total number of frames: 2",
          "\tHorizontal forward vectors, maximum : 512\taverage: 512",
          "\tVertical forward vectors, maximum   : 512\taverage: 512"},
         "IP",
         "P"},
        {"LargestPictureManySkippedPictures",
         [] {
           // Each P picture costs a dozen bytes and copies 44544 skipped macroblocks.
           StreamBuilder s;
           s.sequenceHeader(4095, 4095).oneSliceIntraPicture(1);
           for (int i = 0; i < 40; ++i) {
             s.picture({.type = kP, .temporalReference = i + 1}).slice(0xAF);
             s.increment(1).bits(kMbTypeP.forward).motion(0).motion(0);
           }
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 41"},
         std::string(41, 'I').replace(1, 40, 40, 'P'),
         std::string(40, 'P')},
        {"SmallestPicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(1, 1).oneSliceIntraPicture(1).oneSliceCopyPicture(1).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Width: 1\tHeight: 1", "Number of Macroblocks [width * height = sum]: 1 x 1 = 1 per frame"},
         "IP",
         "P"},

        // ---- picture headers
        {"ForwardFCodeZero",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4);
           s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 0}).slice(1);
           s.increment(1).bits(kMbTypeP.forward);
           s.motion(1).motion(1).sequenceEnd();
           return s.str();
         },
         0,
         skipping,
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "IP",
         ""},
        {"BackwardFCodeZero",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).oneSliceCopyPicture(4);
           s.picture({.type = kB, .temporalReference = 2, .forwardFCode = 1, .backwardFCode = 0}).slice(1);
           s.increment(1).bits(kMbTypeB.forward).motion(1).motion(1).sequenceEnd();
           return s.str();
         },
         0,
         skipping,
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "IPB",
         "P"},
        {"DPictureIsDecodedNotCounted",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).oneSliceIntraPicture(1).picture({.type = kD, .temporalReference = 1});
           s.slice(1).increment(1).bits("1");
           for (int b = 0; b < 6; ++b) s.dcDifference(b >= 4, 3 - b);
           s.bits("1").sequenceEnd();  // end_of_macroblock
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I-unknown--unknown-",
         ""},
        {"PictureBeforeAnySequenceHeaderTakesEffect",
         [] {
           StreamBuilder s;
           s.sequenceHeader(0, 0).oneSliceIntraPicture(1).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n" + skipping,
         {"Total Bytes read: {bytes}. Total number of frames: 0"},
         "I",
         ""},
        {"PPictureWithoutReference",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceCopyPicture(4).oneSliceIntraPicture(4).oneSliceCopyPicture(4);
           s.sequenceEnd();
           return s.str();
         },
         0,
         skipping,
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "PIP",
         "P"},

        // ---- start codes
        {"ReservedStartCodesArePassedOver",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32);
           for (uint32_t code : {0xB0u, 0xB1u, 0xB4u, 0xB6u, 0xB9u, 0xBAu, 0xC5u, 0xE0u, 0xFFu})
             s.startCode(code).raw("\x12\x34\x56");
           s.oneSliceIntraPicture(4).startCode(0xB0).raw("x").oneSliceCopyPicture(4).startCode(0xFF);
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "IP",
         "P"},
        {"UserDataAndExtensionsInAnyOrder",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).startCode(0xB2).raw("user").startCode(0xB5).raw("ext");
           s.startCode(0xB2).raw("more user").group(true, false, 1, 2, 3, 4).startCode(0xB5).raw("e");
           s.startCode(0xB5).raw("e2");
           s.oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"SliceBeforeAnyPicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).slice(1).intraMacroblock().oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"StraySliceAfterThePictureEnded",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).startCode(0xB4).slice(2).intraMacroblock();
           s.oneSliceCopyPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "IP",
         "P"},
        {"PictureHeaderThenSequenceEnd",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).picture({.type = kI, .temporalReference = 1});
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "II",
         ""},
        {"GroupThenSequenceEnd",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).group(true, false, 1, 2, 3, 4).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"FirstStartCodeIsAPicture",
         [] {
           StreamBuilder s;
           s.raw("junk").oneSliceIntraPicture(1).sequenceHeader(16, 16).sequenceEnd();
           return s.str();
         },
         1, "This is not an MPEG stream."},
        {"JunkBeforeTheSequenceHeader",
         [] {
           StreamBuilder s;
           s.raw(std::string("\x00\x01\x00\x00\x02junk\x00\x00", 11)).sequenceHeader(16, 16);
           s.oneSliceIntraPicture(1);
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},

        // ---- sequence headers of another size
        {"SecondSequenceHeaderOfAnotherSize",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).oneSliceCopyPicture(4);
           s.sequenceHeader(64, 48).oneSliceCopyPicture(12).oneSliceIntraPicture(12).oneSliceCopyPicture(12);
           s.sequenceEnd();
           return s.str();
         },
         0,
         skipping,
         {"Width: 64\tHeight: 48", "Total Bytes read: {bytes}. Total number of frames: 4",
          "Number of Macroblocks [width * height = sum]: 4 x 3 = 12 per frame"},
         "IPPIP",
         "PP"},
        {"SizeChangeDropsThePictureInProgress",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).picture({.type = kP, .temporalReference = 1});
           s.sequenceHeader(80, 16).slice(1).increment(1).bits(kMbTypeP.forward).motion(0).motion(0);
           s.oneSliceIntraPicture(5).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Width: 80\tHeight: 16", "Total Bytes read: {bytes}. Total number of frames: 2"},
         "IPI",
         ""},
        {"SameSizeKeepsThePictureInProgress",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4);
           s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 1});
           s.sequenceHeader(30, 31).slice(1).increment(1).bits(kMbTypeP.forward).motion(0).motion(0);
           s.oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Width: 30\tHeight: 31", "Total Bytes read: {bytes}. Total number of frames: 3"},
         "IPI",
         "PI"},

        // ---- slices and addresses
        {"SliceBeyondThePicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).picture(kI).slice(5).intraMacroblock();
           s.slice(1);
           for (int i = 0; i < 4; ++i) s.intraMacroblock();
           s.sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"LastSliceBeyondThePicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).picture(kI).slice(0xAF).intraMacroblock().sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 0", "Avg. Frame Size: 0 bytes + 0 bits"},
         "I",
         ""},
        {"AddressIncrementPastTheLastMacroblock",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).picture({.type = kP, .temporalReference = 1});
           s.slice(1).increment(2 * 33 + 5);
           s.bits(kMbTypeP.forward).motion(0).motion(0).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "IP",
         ""},
        {"MacroblockStuffingAndEscapes",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16 * 40, 16).picture(kI).slice(1);
           s.bits(kMacroblockStuffing).bits(kMacroblockStuffing).intraMacroblock();
           s.bits(kMacroblockEscape).bits(kMacroblockStuffing).intraMacroblock(5);  // address 38
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},

        // ---- motion vectors far outside the picture
        {"VectorsFarOutsideThePicture",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4);
           // f = 64, codes +-16 with residual 63: the vectors alternate between -1024 and 0
           // half samples, 512 samples outside a picture of 32.
           s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 7}).slice(1);
           for (int i = 0; i < 4; ++i)
             s.increment(1).bits(kMbTypeP.forward).motion(16, 63, 6).motion(-16, 63, 6);
           s.picture({.type = kB, .temporalReference = 2, .forwardFCode = 7, .backwardFCode = 7}).slice(1);
           s.increment(1).bits(kMbTypeB.interpolated).motion(16, 63, 6).motion(16, 63, 6);
           s.motion(-16, 63, 6).motion(-16, 63, 6);
           // 2 skipped, far vectors
           s.increment(3).bits(kMbTypeB.backward).motion(16, 63, 6).motion(16, 63, 6);
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 3",
          "\tHorizontal forward vectors, maximum : 512\taverage: 512",
          "\tVertical forward vectors, maximum   : 512\taverage: 512",
          "\tHorizontal backward vectors, maximum: 512\taverage: 512",
          "\tVertical backward vectors, maximum  : 512\taverage: 512", "\t50.00% interpolated Macro Blocks"},
         "IPB",
         "PB"},
        {"WholeSampleVectorsFarOutside",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4);
           // full_pel_forward_vector: doubled
           s.picture({.type = kP, .temporalReference = 1, .fullPelForward = true, .forwardFCode = 7})
               .slice(1);
           for (int i = 0; i < 4; ++i) {
             s.increment(1).bits(kMbTypeP.forwardCoded).motion(16, 63, 6).motion(16, 63, 6);
             s.codedBlockPattern(60).interBlock({{0, 1}}).interBlock({{0, -1}});
             s.interBlock({{1, 1}}).interBlock({{0, 2}});
           }
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"\tHorizontal forward vectors, maximum : 1024\taverage: 1024",
          "\tVertical forward vectors, maximum   : 1024\taverage: 1024"},
         "IP",
         "P"},

        // ---- escapes
        {"EscapeExtremesKeepingTheRules",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).oneSliceIntraPicture(1).picture({.type = kP, .temporalReference = 1});
           s.slice(1, 1);
           s.increment(1).bits(kMbTypeP.coded).codedBlockPattern(60);
           s.interBlock({{0, 255}, {10, -255}});
           s.interBlock({{0, 128}, {0, -128}, {60, 127}});
           s.escape(5, -1).escape(0, -127).endOfBlock();  // run 5, level -1 too as an escape
           s.interBlock({{63, 200}});
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "IP",
         "P"},
        {"EscapeLevelBelow128IntraAc",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra);
           s.dcDifference(false, 0).rawEscape(0, 0, 100).endOfBlock().sequenceEnd();
           return s.str();
         },
         1,
         "level >= 128",
         {},
         "I",
         "-",
         "PARSEBLO"},
        {"EscapeLevelZeroAfterZero",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra);
           s.dcDifference(false, 0).rawEscape(3, 0, 0).endOfBlock().sequenceEnd();
           return s.str();
         },
         1,
         "level >= 128",
         {},
         "I",
         "-",
         "PARSEBLO"},
        {"EscapeNegativeLevelZeroNonIntraFirst",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).oneSliceIntraPicture(1).picture({.type = kP, .temporalReference = 1});
           s.slice(1).increment(1).bits(kMbTypeP.coded);
           s.codedBlockPattern(60).rawEscape(0, 128, 0).endOfBlock().sequenceEnd();
           return s.str();
         },
         1,
         "level <= -128 && level >= -255",
         {},
         "IP",
         "-",
         "PARSEBLO"},
        {"EscapeNegativeLevelTooSmallNonIntraNext",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).oneSliceIntraPicture(1).picture({.type = kP, .temporalReference = 1});
           s.slice(1).increment(1).bits(kMbTypeP.coded);
           s.codedBlockPattern(60).bits("1").value(0, 1).rawEscape(1, 128, 200).endOfBlock().sequenceEnd();
           return s.str();
         },
         1,
         "level <= -128 && level >= -255",
         {},
         "IP",
         "-",
         "PARSEBLO"},
        {"EscapeLevelBelow128NonIntraNext",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).oneSliceIntraPicture(1).picture({.type = kP, .temporalReference = 1});
           s.slice(1).increment(1).bits(kMbTypeP.coded);
           s.codedBlockPattern(60).interBlock({{0, 1}}).bits("1").value(1, 1).rawEscape(2, 0, 127);
           s.endOfBlock().sequenceEnd();
           return s.str();
         },
         1,
         "level >= 128",
         {},
         "IP",
         "-",
         "PARSEBLO"},

        // ---- block data outside the code tables
        {"InvalidDcSize",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra).bits("1111 111");
           s.oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "II",
         ""},
        {"CoefficientPatternWithoutCode",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra);
           s.dcDifference(false, 0).bits("0000 0000 0000 0101").oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "II",
         ""},
        {"RunPastTheLastCoefficient",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra);
           s.dcDifference(false, 0).escape(40, 1).escape(40, 1).endOfBlock();
           s.oneSliceIntraPicture(4).sequenceEnd();
           return s.str();
         },
         0,
         "Error!!!!\n",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "II",
         ""},

        // ---- intra values at the edge of what a sample store admits
        {"IntraValue640IsStored",
         [] {
           // The luminance DC predictor climbs 1024 + 8 x (255 + 255 + 2) = 5120: block 2 holds
           // 640 everywhere, the largest value admitted.
           StreamBuilder s;
           s.sequenceHeader(16, 16).picture(kI).slice(1).intraMacroblock(1, {255, 255, 2, -255, 0, 0});
           s.sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"IntraValue641Stops",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).picture(kI).slice(1).intraMacroblock(1, {255, 255, 3, -255, 0, 0});
           s.sequenceEnd();
           return s.str();
         },
         1,
         "((sp[0]) >= -MAX_NEG_CROP) && ((sp[0]) <= 256+MAX_NEG_CROP)",
         {},
         "I",
         "-",
         "VIDEO"},

        // ---- ends of the input
        {"EmptyInput",
         [] { return std::string(); },
         0,
         NO_SEQUENCE_END,
         {"Total Bytes read: 0. Total number of frames: 0", "Width: 0\tHeight: 0"},
         "",
         ""},
        {"FiftyMegabytesOfZeros",
         [] { return zeros(50u << 20); },
         0,
         NO_SEQUENCE_END,
         {"Total Bytes read: 52428800. Total number of frames: 0"},
         "",
         ""},
        {"CutInsideABlock",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).oneSliceIntraPicture(4).picture({.type = kI, .temporalReference = 1});
           s.slice(1).increment(1).bits(kMbTypeI.intra);
           s.dcDifference(false, 3).coefficient(0, 2);
           return s.str();
         },
         0,
         "Error!!!!\n" + std::string(NO_SEQUENCE_END),
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "II",
         ""},

        // ---- long runs of stuffing
        {"MillionMacroblockStuffings",
         [] {
           StreamBuilder s;
           s.sequenceHeader(16, 16).picture(kI).slice(1);
           for (int i = 0; i < 1000000; ++i) s.bits(kMacroblockStuffing);
           s.intraMacroblock().sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 1"},
         "I",
         ""},
        {"MegabytesOfZeroBytesBetweenStartCodes",
         [] {
           StreamBuilder s;
           s.sequenceHeader(32, 32).raw(zeros(3u << 20)).oneSliceIntraPicture(4).raw(zeros(5u << 20));
           s.oneSliceCopyPicture(4).raw(zeros(100000)).sequenceEnd();
           return s.str();
         },
         0,
         "",
         {"Total Bytes read: {bytes}. Total number of frames: 2"},
         "IP",
         "P"},
    };
    addReservedPictureTypes(cases, skipping);
    return cases;
  }();
  return table;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsAsTheRulesSay) {
  const HostileCase& c = GetParam();
  const std::string input = c.build();
  const Outcome run = analyze(input);
  ASSERT_TRUE(endedProperly(run));
  EXPECT_EQ(run.status, c.status);
  if (c.assertionUnit != nullptr) {
    EXPECT_TRUE(isAssertionMessage(run.err, c.error, c.assertionUnit)) << "stderr: " << run.err;
  } else {
    EXPECT_EQ(run.err, c.error);
  }
  for (const std::string& expected : c.lines) {
    const std::string line = withInputSize(expected, input.size());
    EXPECT_EQ(reportLine(run.out, prefixOf(line)), line);
  }
  if (c.parsed != "-") {
    EXPECT_EQ(parsedTypes(run.out), c.parsed);
  }
  if (c.displayed != "-") {
    EXPECT_EQ(displayedTypes(run.out), c.displayed);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

// ------------------------------------------------------------------ cuts and corruptions

TEST(HostileTruncation, TinyStreamIsWholeAndValid) {
  const std::string stream = tinyStream();
  const Outcome run = analyze(stream);
  ASSERT_TRUE(endedProperly(run));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(parsedTypes(run.out), "IPB");
  EXPECT_EQ(displayedTypes(run.out), "PB");
  EXPECT_EQ(reportLine(run.out, "Total Bytes"),
            "Total Bytes read: " + std::to_string(stream.size()) + ". Total number of frames: 3");
}

// Every cut of the tiny stream, at each byte offset: the input ends before the sequence
// end code, so the run ends through the end of the input, with the summary. One cut ends
// otherwise: the first three bytes alone, 00 00 01, which the zero bytes that complete
// the last word make a picture start code, the first start code of the stream.
TEST(HostileTruncation, EveryCutOfATinyStreamEndsAtTheEndOfTheInput) {
  const std::string stream = tinyStream();
  for (size_t length = 0; length < stream.size(); ++length) {
    const Outcome run = analyze(stream.substr(0, length));
    ASSERT_TRUE(endedProperly(run)) << "cut at " << length;
    if (length == 3) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "This is not an MPEG stream.");
      continue;
    }
    EXPECT_EQ(run.status, 0) << "cut at " << length;
    EXPECT_TRUE(endsWith(run.err, NO_SEQUENCE_END)) << "cut at " << length << ": " << run.err;
    EXPECT_EQ(
        reportLine(run.out, "Total Bytes").rfind("Total Bytes read: " + std::to_string(length) + ". ", 0), 0u)
        << "cut at " << length;
  }
}

// Cuts of a real stream every few hundred bytes. Its blocks may hold 28-bit escapes, so a
// cut inside one may end in the escape assertion; every other cut ends at the end of the
// input.
TEST(HostileTruncation, CutsOfARealStreamEndProperly) {
  const std::string stream = readFile(sourcePath("tests/data/m2e_life_64x48_g4_bf2_q31_60fps.m1v"));
  ASSERT_GT(stream.size(), 8000u);
  for (size_t length = 1; length < 8192; length += 151) {
    const Outcome run = analyze(stream.substr(0, length));
    ASSERT_TRUE(endedProperly(run)) << "cut at " << length;
    if (run.status == 0) {
      EXPECT_TRUE(endsWith(run.err, NO_SEQUENCE_END)) << "cut at " << length;
    }
  }
}

// splitmix64: a fixed sequence, the same on every machine.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return size_t(next() % n); }
};

struct CorruptionSource {
  const char* file;
  size_t keep;  // bytes of the stream used
};

void PrintTo(const CorruptionSource& c, std::ostream* os) { *os << c.file; }

class HostileCorruption : public ::testing::TestWithParam<CorruptionSource> {};

TEST_P(HostileCorruption, SingleBytesAndBurstsEndProperly) {
  const std::string original = readFile(sourcePath(std::string("tests/data/") + GetParam().file));
  ASSERT_FALSE(original.empty());
  const std::string stream = original.substr(0, GetParam().keep);
  Random random{0x6D31766Eull ^ stream.size()};
  for (int i = 0; i < 60; ++i) {
    std::string damaged = stream;
    const size_t at = random.below(damaged.size());
    damaged[at] = char(random.next());
    const Outcome run = analyze(damaged);
    ASSERT_TRUE(endedProperly(run)) << "byte " << at << " set";
  }
  for (int i = 0; i < 40; ++i) {
    std::string damaged = stream;
    const size_t at = random.below(damaged.size());
    const size_t length = std::min(damaged.size() - at, 1 + random.below(64));
    const int kind = int(random.below(3));
    for (size_t k = at; k < at + length; ++k)
      damaged[k] = kind == 0 ? char(random.next()) : kind == 1 ? '\0' : char(0xFF);
    const Outcome run = analyze(damaged);
    ASSERT_TRUE(endedProperly(run)) << "burst of " << length << " at " << at << " (kind " << kind << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostileCorruption,
    ::testing::Values(CorruptionSource{"m2e_life_64x48_g4_bf2_q31_60fps.m1v", 12000},
                      CorruptionSource{"ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v", 24000},
                      CorruptionSource{"m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v", 7466}),
    [](const ::testing::TestParamInfo<CorruptionSource>& param) {
      return "Stream" + std::to_string(param.index);
    });

TEST(HostileCorruption, TinyStreamWithEveryByteChanged) {
  const std::string stream = tinyStream();
  Random random{42};
  for (size_t at = 0; at < stream.size(); ++at) {
    std::string damaged = stream;
    damaged[at] = char(damaged[at] ^ char(1 + random.below(255)));
    const Outcome run = analyze(damaged);
    ASSERT_TRUE(endedProperly(run)) << "byte " << at << " changed";
  }
}

// ------------------------------------------------------------------ regressions

// What a regression input's fault calls for, stored beside it as NAME.end: "status N",
// "stderr TEXT" (with \n for line breaks), "frames N" (the report's count), "#" comments.
struct ExpectedEnd {
  int status = -1;
  std::string err;
  bool errGiven = false;
  std::string frames;
};

ExpectedEnd readExpectedEnd(const std::string& path) {
  ExpectedEnd end;
  const std::string text = readFile(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    if (line.rfind("status ", 0) == 0) end.status = std::atoi(line.c_str() + 7);
    if (line.rfind("frames ", 0) == 0) end.frames = line.substr(7);
    if (line.rfind("stderr", 0) == 0) {
      end.errGiven = true;
      for (size_t i = line.size() > 7 ? 7 : line.size(); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
          end.err += '\n';
          ++i;
        } else {
          end.err += line[i];
        }
      }
    }
  }
  return end;
}

// The small forms of the fuzzer's findings (tests/data/regressions/*.bin): each ends as its
// .end file says, never by a signal or a sanitizer report.
TEST(HostileRegressions, EveryRegressionInputEndsAsRecorded) {
  const std::string folder = sourcePath("tests/data/regressions");
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (endsWith(entry->d_name, ".bin")) files.push_back(folder + "/" + entry->d_name);
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string endPath = file.substr(0, file.size() - 4) + ".end";
    ASSERT_EQ(access(endPath.c_str(), R_OK), 0) << "no " << endPath << " beside the input";
    const ExpectedEnd expected = readExpectedEnd(endPath);
    ASSERT_GE(expected.status, 0) << "no status in " << endPath;
    ASSERT_TRUE(expected.errGiven) << "no stderr in " << endPath;
    const Outcome run = analyzePath(file);
    EXPECT_TRUE(endedProperly(run));
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.err, expected.err);
    if (!expected.frames.empty()) {
      EXPECT_TRUE(contains(run.out, "Total number of frames: " + expected.frames + "\n")) << run.out;
    }
  }
}

// A directory opens for reading but every read of it fails: the read error end.
TEST(HostileReadError, ADirectoryAsTheInputEndsWithTheReadError) {
  const Outcome run = analyzePath(sourcePath("tests"));
  ASSERT_TRUE(endedProperly(run));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nUnexpected read error.: " + std::string(std::strerror(EISDIR)) + "\n");
  EXPECT_FALSE(contains(run.out, SUMMARY_HEADING));
}

// ------------------------------------------------------------------ the interrupt

// A sequence header and the start of an I picture whose only slice holds more macroblock
// stuffing than one fill of the input buffer (80000 bytes): once the letter of the picture
// is out, the decoder is inside that picture and waits for the rest of its data.
std::string pictureLongerThanOneFill() {
  StreamBuilder s;
  s.sequenceHeader(16, 16).picture(kI).slice(1);
  for (int i = 0; i < 100000; ++i) s.bits(kMacroblockStuffing);
  return s.str();
}

struct InterruptCase {
  const char* name;
  std::function<std::string()> firstPart;  // written, then the pipe stays open
  std::string waitFor;                     // standard output text that shows where the decoder is
  std::string parsed;                      // parse-order letters at the interrupt
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class HostileInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(HostileInterrupt, EndsWithTheMessageAndStatus1) {
  const InterruptCase& c = GetParam();
  const auto deadline = Clock::now() + std::chrono::seconds(RUN_LIMIT_SECONDS);
  Child child({analyzerPath()});
  ASSERT_TRUE(child.started());
  // The handler is in place once the "Reading" line is out (it is registered right
  // after); the input is fed only then, and slowly: the pipe stays open.
  ASSERT_TRUE(child.waitForOutput([](const std::string& out) { return contains(out, "\nReading STDIN\n\n"); },
                                  deadline));
  const std::string part = c.firstPart();
  for (size_t at = 0; at < part.size(); at += 4096) {
    ASSERT_TRUE(child.write(part.substr(at, 4096), deadline));
    child.waitForOutput([](const std::string&) { return false; },
                        Clock::now() + std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(child.waitForOutput([&](const std::string& out) { return contains(out, c.waitFor); }, deadline))
      << child.out;
  // Let the decoder run on into the read that waits for more input.
  child.waitForOutput([](const std::string&) { return false; },
                      Clock::now() + std::chrono::milliseconds(300));
  child.interrupt();
  child.finish(deadline);
  EXPECT_FALSE(child.timedOut);
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(child.err, "Interrupted!\n");
  EXPECT_FALSE(contains(child.out, SUMMARY_HEADING));
  EXPECT_EQ(parsedTypes(child.out), c.parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HostileInterrupt,
    ::testing::Values(InterruptCase{"BeforeAnyInput", [] { return std::string(); }, "STDIN\n\n", ""},
                      InterruptCase{"BeforeTheFirstPicture",
                                    [] {
                                      StreamBuilder s;
                                      s.sequenceHeader(16, 16);
                                      return s.str();
                                    },
                                    "STDIN\n\n", ""},
                      InterruptCase{"InTheMiddleOfAPicture", pictureLongerThanOneFill,
                                    "Frame sequence as found while parsing:\nI", "I"}),
    [](const ::testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

}  // namespace
