// Hostile inputs through the real program: every run must end in one of the program's
// listed ways (status 0 with the report, or status 1 with its fatal message), never by a
// signal or a sanitizer report, and within a generous time bound.
//
// The streams are built bit by bit here, with the code words of ISO/IEC 11172-2 Annex B
// written out by hand, and the expected results follow from the stream rules: what the
// report shows, which messages appear and in which order.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_support.h"

namespace {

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
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;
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
    if (out_ >= 0) { fds[n] = {out_, POLLIN, 0}; outAt = n++; }
    if (err_ >= 0) { fds[n] = {err_, POLLIN, 0}; errAt = n++; }
    if (size > 0 && in_ >= 0) { fds[n] = {in_, POLLOUT, 0}; inAt = n++; }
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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const SUMMARY_HEADING = "\nSUMMARY:\n\n";
const char* const NO_SEQUENCE_END = "\nImproper or missing sequence end code.\n";
// "Failed assertion EXPRESSION at line N of `UNIT'.\nAbort!\n" for any line N (the line of
// the test in the source); an empty expression or unit stands for any.
bool isAssertionMessage(const std::string& text, const std::string& expression = "", const std::string& unit = "") {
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
    return ::testing::AssertionFailure() << why << " (status " << run.status << ")\n--- stderr (last 2000 bytes):\n"
                                         << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0)
                                         << "\n--- stdout (last 600 bytes):\n"
                                         << run.out.substr(run.out.size() > 600 ? run.out.size() - 600 : 0);
  };
  if (run.timedOut) return failure("did not end within the time bound");
  if (contains(run.err, "Sanitizer") || contains(run.err, "runtime error:")) return failure("sanitizer report");
  if (run.status >= 128) return failure("ended by a signal");
  if (run.status == 0) {
    if (!contains(run.out, SUMMARY_HEADING)) return failure("status 0 without the summary");
    return ::testing::AssertionSuccess();
  }
  if (run.status != 1) return failure("an exit status no end of a run gives");
  if (contains(run.out, SUMMARY_HEADING)) return failure("status 1 after the summary");
  const size_t lastAssertion = run.err.rfind("Failed assertion ");
  const bool assertion = lastAssertion != std::string::npos && isAssertionMessage(run.err.substr(lastAssertion));
  const bool fatal = assertion || endsWith(run.err, "This is not an MPEG stream.") ||
                     endsWith(run.err, "Out of memory.\n") || endsWith(run.out, "Fatal error. Ring buffer full.") ||
                     run.err == "Interrupted!\n" || run.err.rfind("\nUnexpected read error.: ", 0) == 0;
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

// Code words (ISO/IEC 11172-2 Annex B), most significant bit first.
const char* const ADDRESS_INCREMENT[34] = {
    "",           "1",          "011",        "010",         "0011",        "0010",        "0001 1",
    "0001 0",     "0000 111",   "0000 110",   "0000 1011",   "0000 1010",   "0000 1001",   "0000 1000",
    "0000 0111",  "0000 0110",  "0000 0101 11", "0000 0101 10", "0000 0101 01", "0000 0101 00",
    "0000 0100 11", "0000 0100 10", "0000 0100 011", "0000 0100 010", "0000 0100 001", "0000 0100 000",
    "0000 0011 111", "0000 0011 110", "0000 0011 101", "0000 0011 100", "0000 0011 011", "0000 0011 010",
    "0000 0011 001", "0000 0011 000"};
const char* const MACROBLOCK_STUFFING = "0000 0001 111";
const char* const MACROBLOCK_ESCAPE = "0000 0001 000";
const char* const MOTION_CODE[17] = {"1",          "01",          "001",         "0001",        "0000 11",
                                     "0000 101",   "0000 100",    "0000 011",    "0000 0101 1", "0000 0101 0",
                                     "0000 0100 1", "0000 0100 01", "0000 0100 00", "0000 0011 11", "0000 0011 10",
                                     "0000 0011 01", "0000 0011 00"};
const char* const DC_SIZE_LUMINANCE[9] = {"100", "00", "01", "101", "110", "1110", "1111 0", "1111 10", "1111 110"};
const char* const DC_SIZE_CHROMINANCE[9] = {"00", "01", "10", "110", "1110", "1111 0", "1111 10", "1111 110",
                                            "1111 1110"};
// macroblock_type
const char* const I_INTRA = "1";
const char* const I_INTRA_QUANT = "01";
const char* const P_FORWARD_CODED = "1";
const char* const P_CODED = "01";
const char* const P_FORWARD = "001";
const char* const B_INTERPOLATED = "10";
const char* const B_BACKWARD = "010";
const char* const B_FORWARD = "0010";
const char* const CBP_BLOCKS_0_TO_3 = "111";  // coded_block_pattern 60
const char* const END_OF_BLOCK = "10";

struct Coefficient {
  int run, level;
};

struct StreamBuilder {
  BitWriter w;

  StreamBuilder& bits(const char* pattern) {
    w.putBits(pattern);
    return *this;
  }
  StreamBuilder& put(uint32_t value, int count) {
    w.put(value, count);
    return *this;
  }
  StreamBuilder& startCode(uint32_t code) {
    w.startCode(code);
    return *this;
  }
  StreamBuilder& bytes(const std::string& data) {
    w.align();
    for (unsigned char c : data) w.put(c, 8);
    return *this;
  }

  StreamBuilder& sequenceHeader(int width, int height, int pictureRate = 3) {
    startCode(0xB3);
    put(uint32_t(width), 12).put(uint32_t(height), 12);
    put(1, 4).put(uint32_t(pictureRate), 4);  // pel_aspect_ratio, picture_rate
    put(0x3FFFF, 18).put(1, 1).put(20, 10).put(0, 1);  // bit_rate, marker, vbv_buffer_size, constrained
    put(0, 1).put(0, 1);  // no quantizer matrices
    return *this;
  }
  StreamBuilder& group() {
    startCode(0xB8);
    put(0, 1).put(1, 5).put(2, 6).put(1, 1).put(3, 6).put(4, 6);  // time code 01:02:03, picture 4
    return put(1, 1).put(0, 1);  // closed_gop, broken_link
  }
  // forwardFCode / backwardFCode are written for P and B pictures only.
  StreamBuilder& pictureHeader(int type, int temporalReference = 0, int forwardFCode = 1, int backwardFCode = 1,
                               int fullPelForward = 0) {
    startCode(0x00);
    put(uint32_t(temporalReference), 10).put(uint32_t(type), 3).put(0xFFFF, 16);
    if (type == 2 || type == 3) put(uint32_t(fullPelForward), 1).put(uint32_t(forwardFCode), 3);
    if (type == 3) put(0, 1).put(uint32_t(backwardFCode), 3);
    return put(0, 1);  // extra_bit_picture
  }
  StreamBuilder& slice(int verticalPosition, int quantizerScale = 8) {
    startCode(uint32_t(verticalPosition));
    return put(uint32_t(quantizerScale), 5).put(0, 1);
  }
  StreamBuilder& sequenceEnd() { return startCode(0xB7); }

  StreamBuilder& increment(int n) {
    while (n > 33) {
      bits(MACROBLOCK_ESCAPE);
      n -= 33;
    }
    return bits(ADDRESS_INCREMENT[n]);
  }
  // A motion code with its sign bit and, when f is not 1 and the code is not 0, its residual.
  StreamBuilder& motion(int code, int residual = 0, int rSize = 0) {
    bits(MOTION_CODE[code < 0 ? -code : code]);
    if (code != 0) {
      put(code < 0 ? 1 : 0, 1);
      if (rSize > 0) put(uint32_t(residual), rSize);
    }
    return *this;
  }
  StreamBuilder& dcDifference(int block, int difference) {
    const int magnitude = difference < 0 ? -difference : difference;
    int size = 0;
    while ((1 << size) <= magnitude) ++size;
    bits(block < 4 ? DC_SIZE_LUMINANCE[size] : DC_SIZE_CHROMINANCE[size]);
    if (size > 0) put(uint32_t(difference > 0 ? difference : difference + (1 << size) - 1), size);
    return *this;
  }
  // dct_coeff_next: the short codes used here, else the 20- or 28-bit escape.
  StreamBuilder& coefficient(int run, int level) {
    const int magnitude = level < 0 ? -level : level;
    const uint32_t sign = level < 0 ? 1 : 0;
    if (run == 0 && magnitude == 1) return bits("11").put(sign, 1);
    if (run == 1 && magnitude == 1) return bits("011").put(sign, 1);
    if (run == 0 && magnitude == 2) return bits("0100").put(sign, 1);
    return escape(run, level);
  }
  StreamBuilder& escape(int run, int level) {
    bits("0000 01").put(uint32_t(run), 6);
    if (level >= -127 && level <= 127) return put(uint32_t(level) & 0xFF, 8);
    if (level >= 128) return put(0, 8).put(uint32_t(level), 8);
    return put(0x80, 8).put(uint32_t(level + 256), 8);
  }
  // An escape with level fields as given, whether they keep the escape rules or not.
  StreamBuilder& rawEscape(int run, int firstField, int secondField) {
    bits("0000 01").put(uint32_t(run), 6).put(uint32_t(firstField), 8);
    return put(uint32_t(secondField), 8);
  }
  StreamBuilder& intraBlock(int block, int dcDiff = 0, const std::vector<Coefficient>& ac = {}) {
    dcDifference(block, dcDiff);
    for (const Coefficient& c : ac) coefficient(c.run, c.level);
    return bits(END_OF_BLOCK);
  }
  // A non-intra block: its first code from dct_coeff_first (where run 0, level 1 is "1s").
  StreamBuilder& interBlock(const std::vector<Coefficient>& codes) {
    const Coefficient& first = codes.front();
    if (first.run == 0 && (first.level == 1 || first.level == -1))
      bits("1").put(first.level < 0 ? 1 : 0, 1);
    else
      coefficient(first.run, first.level);
    for (size_t i = 1; i < codes.size(); ++i) coefficient(codes[i].run, codes[i].level);
    return bits(END_OF_BLOCK);
  }
  // An intra macroblock (of an I picture) of six DC-only blocks.
  StreamBuilder& intraMacroblock(int incrementBy = 1, const int (&dcDiffs)[6] = {0, 0, 0, 0, 0, 0}) {
    increment(incrementBy).bits(I_INTRA);
    for (int b = 0; b < 6; ++b) intraBlock(b, dcDiffs[b]);
    return *this;
  }
  // An I picture of n DC-only macroblocks in one slice.
  StreamBuilder& intraPicture(int macroblocks, int temporalReference = 0) {
    pictureHeader(1, temporalReference).slice(1);
    for (int i = 0; i < macroblocks; ++i) intraMacroblock(1, {i == 0 ? 3 : 0, -2, 1, 0, 2, -1});
    return *this;
  }
  // A P picture whose n macroblocks are forward predicted with vector (0, 0), no residual.
  StreamBuilder& copyPicture(int macroblocks, int temporalReference = 1) {
    pictureHeader(2, temporalReference, 1).slice(1);
    for (int i = 0; i < macroblocks; ++i) increment(1).bits(P_FORWARD).motion(0).motion(0);
    return *this;
  }

  std::string data() const { return w.bytes(); }
};

// A tiny complete stream with every layer: user data, group, I, P and B pictures with
// coefficients, skipped macroblocks and vectors, and the sequence end. It holds no escape
// (a cut inside one leaves a zero level field: the 28-bit form with a level below 128)
// and only small DC values, so that no cut can break an escape rule or drive a sample
// out of range.
std::string tinyStream() {
  StreamBuilder s;
  s.sequenceHeader(32, 32).startCode(0xB2).bytes("user data");
  s.group();
  s.pictureHeader(1, 0).slice(1, 6);
  for (int i = 0; i < 4; ++i) {
    s.increment(1).bits(I_INTRA);
    for (int b = 0; b < 6; ++b) s.intraBlock(b, b == 0 ? 5 - i : 1, {{0, 2}, {1, -1}, {0, 1}, {1, 1}});
  }
  s.pictureHeader(2, 3, 2).slice(1, 6);
  s.increment(1).bits(P_FORWARD_CODED).motion(3, 1, 1).motion(-2, 0, 1).bits(CBP_BLOCKS_0_TO_3);
  for (int b = 0; b < 4; ++b) s.interBlock({{0, 1}, {1, -1}, {0, -2}});
  s.increment(2).bits(P_CODED).bits(CBP_BLOCKS_0_TO_3);  // macroblock 1 skipped
  for (int b = 0; b < 4; ++b) s.interBlock({{0, -1}});
  s.increment(1).bits(P_FORWARD).motion(1, 0, 1).motion(0, 0, 1);
  s.pictureHeader(3, 1, 1, 1).slice(1, 6);
  s.increment(1).bits(B_INTERPOLATED).motion(1).motion(-1).motion(2).motion(0);
  s.increment(2).bits(B_BACKWARD).motion(-1).motion(1);  // macroblock 1 skipped
  s.increment(1).bits(B_FORWARD).motion(1).motion(1);
  s.sequenceEnd();
  return s.data();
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
                       s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(type, 1).slice(1).increment(1).bits("1");
                       s.sequenceEnd();
                       return s.data();
                     },
                     0, skipping, {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I-unknown-", ""});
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
         s.sequenceHeader(0, 0).intraPicture(1).group().sequenceHeader(32, 32).intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n" + skipping,
       {"Width: 32\tHeight: 32", "Total Bytes read: {bytes}. Total number of frames: 1",
        "Number of Macroblocks [width * height = sum]: 2 x 2 = 4 per frame"},
       "II", ""},
      {"ZeroWidth",
       [] {
         StreamBuilder s;
         s.sequenceHeader(0, 16).intraPicture(1).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n" + skipping,
       {"Width: 0\tHeight: 0", "Avg. Frame Size: 0 bytes + 0 bits",
        "Total Compression Rate:  0.00 % of uncompressed 24 bit images", "                        =  0.00 bits per pixel",
        "Number of Macroblocks [width * height = sum]: 0 x 0 = 0 per frame", "Avg. Decoding Time/Frame: 0 secs.",
        "Avg. Decoding Frames/Sec: 0 "},
       "I", ""},
      {"ZeroHeightOnlyHeader",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 0).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Width: 0\tHeight: 0", "Total Bytes read: {bytes}. Total number of frames: 0"}, "", ""},
      {"LargestPicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(4095, 4095).intraPicture(1);
         // The last slice row there is: every macroblock before it is skipped and copied.
         s.pictureHeader(2, 1, 7).slice(0xAF).increment(1).bits(P_FORWARD).motion(16, 63, 6).motion(-16, 63, 6);
         s.sequenceEnd();
         return s.data();
       },
       0, "",
       {"Width: 4095\tHeight: 4095", "Number of Macroblocks [width * height = sum]: 256 x 256 = 65536 per frame",
        "Total Bytes read: {bytes}. Total number of frames: 2",
        "\tHorizontal forward vectors, maximum : 512\taverage: 512",
        "\tVertical forward vectors, maximum   : 512\taverage: 512"},
       "IP", "P"},
      {"LargestPictureManySkippedPictures",
       [] {
         // Each P picture costs a dozen bytes and copies 44544 skipped macroblocks.
         StreamBuilder s;
         s.sequenceHeader(4095, 4095).intraPicture(1);
         for (int i = 0; i < 40; ++i) s.pictureHeader(2, i + 1).slice(0xAF).increment(1).bits(P_FORWARD).motion(0).motion(0);
         s.sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 41"}, std::string(41, 'I').replace(1, 40, 40, 'P'),
       std::string(40, 'P')},
      {"SmallestPicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(1, 1).intraPicture(1).copyPicture(1).sequenceEnd();
         return s.data();
       },
       0, "", {"Width: 1\tHeight: 1", "Number of Macroblocks [width * height = sum]: 1 x 1 = 1 per frame"}, "IP",
       "P"},

      // ---- picture headers
      {"ForwardFCodeZero",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(2, 1, 0).slice(1).increment(1).bits(P_FORWARD);
         s.motion(1).motion(1).sequenceEnd();
         return s.data();
       },
       0, skipping, {"Total Bytes read: {bytes}. Total number of frames: 1"}, "IP", ""},
      {"BackwardFCodeZero",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).copyPicture(4);
         s.pictureHeader(3, 2, 1, 0).slice(1).increment(1).bits(B_FORWARD).motion(1).motion(1).sequenceEnd();
         return s.data();
       },
       0, skipping, {"Total Bytes read: {bytes}. Total number of frames: 2"}, "IPB", "P"},
      {"DPictureIsDecodedNotCounted",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).intraPicture(1).pictureHeader(4, 1).slice(1).increment(1).bits("1");
         for (int b = 0; b < 6; ++b) s.dcDifference(b, 3 - b);
         s.bits("1").sequenceEnd();  // end_of_macroblock
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I-unknown--unknown-", ""},
      {"PictureBeforeAnySequenceHeaderTakesEffect",
       [] {
         StreamBuilder s;
         s.sequenceHeader(0, 0).intraPicture(1).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n" + skipping, {"Total Bytes read: {bytes}. Total number of frames: 0"}, "I", ""},
      {"PPictureWithoutReference",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).copyPicture(4).intraPicture(4).copyPicture(4).sequenceEnd();
         return s.data();
       },
       0, skipping, {"Total Bytes read: {bytes}. Total number of frames: 2"}, "PIP", "P"},

      // ---- start codes
      {"ReservedStartCodesArePassedOver",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         for (uint32_t code : {0xB0u, 0xB1u, 0xB4u, 0xB6u, 0xB9u, 0xBAu, 0xC5u, 0xE0u, 0xFFu})
           s.startCode(code).bytes("\x12\x34\x56");
         s.intraPicture(4).startCode(0xB0).bytes("x").copyPicture(4).startCode(0xFF).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 2"}, "IP", "P"},
      {"UserDataAndExtensionsInAnyOrder",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).startCode(0xB2).bytes("user").startCode(0xB5).bytes("ext");
         s.startCode(0xB2).bytes("more user").group().startCode(0xB5).bytes("e").startCode(0xB5).bytes("e2");
         s.intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"SliceBeforeAnyPicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).slice(1).intraMacroblock().intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"StraySliceAfterThePictureEnded",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).startCode(0xB4).slice(2).intraMacroblock();
         s.copyPicture(4).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 2"}, "IP", "P"},
      {"PictureHeaderThenSequenceEnd",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(1, 1).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "II", ""},
      {"GroupThenSequenceEnd",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).group().sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"FirstStartCodeIsAPicture",
       [] {
         StreamBuilder s;
         s.bytes("junk").intraPicture(1).sequenceHeader(16, 16).sequenceEnd();
         return s.data();
       },
       1, "This is not an MPEG stream."},
      {"JunkBeforeTheSequenceHeader",
       [] {
         StreamBuilder s;
         s.bytes(std::string("\x00\x01\x00\x00\x02junk\x00\x00", 11)).sequenceHeader(16, 16).intraPicture(1);
         s.sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},

      // ---- sequence headers of another size
      {"SecondSequenceHeaderOfAnotherSize",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).copyPicture(4);
         s.sequenceHeader(64, 48).copyPicture(12).intraPicture(12).copyPicture(12).sequenceEnd();
         return s.data();
       },
       0, skipping,
       {"Width: 64\tHeight: 48", "Total Bytes read: {bytes}. Total number of frames: 4",
        "Number of Macroblocks [width * height = sum]: 4 x 3 = 12 per frame"},
       "IPPIP", "PP"},
      {"SizeChangeDropsThePictureInProgress",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(2, 1);
         s.sequenceHeader(80, 16).slice(1).increment(1).bits(P_FORWARD).motion(0).motion(0);
         s.intraPicture(5).sequenceEnd();
         return s.data();
       },
       0, "", {"Width: 80\tHeight: 16", "Total Bytes read: {bytes}. Total number of frames: 2"}, "IPI", ""},
      {"SameSizeKeepsThePictureInProgress",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(2, 1, 1);
         s.sequenceHeader(30, 31).slice(1).increment(1).bits(P_FORWARD).motion(0).motion(0);
         s.intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "", {"Width: 30\tHeight: 31", "Total Bytes read: {bytes}. Total number of frames: 3"}, "IPI", "PI"},

      // ---- slices and addresses
      {"SliceBeyondThePicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).pictureHeader(1).slice(5).intraMacroblock();
         s.slice(1);
         for (int i = 0; i < 4; ++i) s.intraMacroblock();
         s.sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"LastSliceBeyondThePicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).pictureHeader(1).slice(0xAF).intraMacroblock().sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 0", "Avg. Frame Size: 0 bytes + 0 bits"}, "I", ""},
      {"AddressIncrementPastTheLastMacroblock",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(2, 1).slice(1).increment(2 * 33 + 5);
         s.bits(P_FORWARD).motion(0).motion(0).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "IP", ""},
      {"MacroblockStuffingAndEscapes",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16 * 40, 16).pictureHeader(1).slice(1);
         s.bits(MACROBLOCK_STUFFING).bits(MACROBLOCK_STUFFING).intraMacroblock();
         s.bits(MACROBLOCK_ESCAPE).bits(MACROBLOCK_STUFFING).intraMacroblock(5);  // address 38
         s.sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},

      // ---- motion vectors far outside the picture
      {"VectorsFarOutsideThePicture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4);
         // f = 64, codes +-16 with residual 63: the vectors alternate between -1024 and 0
         // half samples, 512 samples outside a picture of 32.
         s.pictureHeader(2, 1, 7).slice(1);
         for (int i = 0; i < 4; ++i) s.increment(1).bits(P_FORWARD).motion(16, 63, 6).motion(-16, 63, 6);
         s.pictureHeader(3, 2, 7, 7).slice(1);
         s.increment(1).bits(B_INTERPOLATED).motion(16, 63, 6).motion(16, 63, 6).motion(-16, 63, 6).motion(-16, 63, 6);
         s.increment(3).bits(B_BACKWARD).motion(16, 63, 6).motion(16, 63, 6);  // 2 skipped, far vectors
         s.sequenceEnd();
         return s.data();
       },
       0, "",
       {"Total Bytes read: {bytes}. Total number of frames: 3", "\tHorizontal forward vectors, maximum : 512\taverage: 512",
        "\tVertical forward vectors, maximum   : 512\taverage: 512",
        "\tHorizontal backward vectors, maximum: 512\taverage: 512",
        "\tVertical backward vectors, maximum  : 512\taverage: 512", "\t50.00% interpolated Macro Blocks"},
       "IPB", "PB"},
      {"WholeSampleVectorsFarOutside",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4);
         s.pictureHeader(2, 1, 7, 1, 1).slice(1);  // full_pel_forward_vector: doubled
         for (int i = 0; i < 4; ++i) s.increment(1).bits(P_FORWARD_CODED).motion(16, 63, 6).motion(16, 63, 6)
                                         .bits(CBP_BLOCKS_0_TO_3).interBlock({{0, 1}}).interBlock({{0, -1}})
                                         .interBlock({{1, 1}}).interBlock({{0, 2}});
         s.sequenceEnd();
         return s.data();
       },
       0, "",
       {"\tHorizontal forward vectors, maximum : 1024\taverage: 1024",
        "\tVertical forward vectors, maximum   : 1024\taverage: 1024"},
       "IP", "P"},

      // ---- escapes
      {"EscapeExtremesKeepingTheRules",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).intraPicture(1).pictureHeader(2, 1).slice(1, 1);
         s.increment(1).bits(P_CODED).bits(CBP_BLOCKS_0_TO_3);
         s.interBlock({{0, 255}, {10, -255}});
         s.interBlock({{0, 128}, {0, -128}, {60, 127}});
         s.interBlock({{5, -1}, {0, -127}});
         s.interBlock({{63, 200}});
         s.sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 2"}, "IP", "P"},
      {"EscapeLevelBelow128IntraAc",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).pictureHeader(1).slice(1).increment(1).bits(I_INTRA).dcDifference(0, 0);
         s.rawEscape(0, 0, 100).bits(END_OF_BLOCK).sequenceEnd();
         return s.data();
       },
       1, "level >= 128", {}, "I", "-", "PARSEBLO"},
      {"EscapeLevelZeroAfterZero",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).pictureHeader(1).slice(1).increment(1).bits(I_INTRA).dcDifference(0, 0);
         s.rawEscape(3, 0, 0).bits(END_OF_BLOCK).sequenceEnd();
         return s.data();
       },
       1, "level >= 128", {}, "I", "-", "PARSEBLO"},
      {"EscapeNegativeLevelZeroNonIntraFirst",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).intraPicture(1).pictureHeader(2, 1).slice(1).increment(1).bits(P_CODED);
         s.bits(CBP_BLOCKS_0_TO_3).rawEscape(0, 128, 0).bits(END_OF_BLOCK).sequenceEnd();
         return s.data();
       },
       1, "level <= -128 && level >= -255", {}, "IP", "-", "PARSEBLO"},
      {"EscapeNegativeLevelTooSmallNonIntraNext",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).intraPicture(1).pictureHeader(2, 1).slice(1).increment(1).bits(P_CODED);
         s.bits(CBP_BLOCKS_0_TO_3).bits("1").put(0, 1).rawEscape(1, 128, 200).bits(END_OF_BLOCK).sequenceEnd();
         return s.data();
       },
       1, "level <= -128 && level >= -255", {}, "IP", "-", "PARSEBLO"},
      {"EscapeLevelBelow128NonIntraNext",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).intraPicture(1).pictureHeader(2, 1).slice(1).increment(1).bits(P_CODED);
         s.bits(CBP_BLOCKS_0_TO_3).interBlock({{0, 1}}).bits("1").put(1, 1).rawEscape(2, 0, 127);
         s.bits(END_OF_BLOCK).sequenceEnd();
         return s.data();
       },
       1, "level >= 128", {}, "IP", "-", "PARSEBLO"},

      // ---- block data outside the code tables
      {"InvalidDcSize",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).pictureHeader(1).slice(1).increment(1).bits(I_INTRA).bits("1111 111");
         s.intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "II", ""},
      {"CoefficientPatternWithoutCode",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).pictureHeader(1).slice(1).increment(1).bits(I_INTRA).dcDifference(0, 0);
         s.bits("0000 0000 0000 0101").intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "II", ""},
      {"RunPastTheLastCoefficient",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).pictureHeader(1).slice(1).increment(1).bits(I_INTRA).dcDifference(0, 0);
         s.escape(40, 1).escape(40, 1).bits(END_OF_BLOCK).intraPicture(4).sequenceEnd();
         return s.data();
       },
       0, "Error!!!!\n", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "II", ""},

      // ---- intra values at the edge of what a sample store admits
      {"IntraValue640IsStored",
       [] {
         // The luminance DC predictor climbs 1024 + 8 x (255 + 255 + 2) = 5120: block 2 holds
         // 640 everywhere, the largest value admitted.
         StreamBuilder s;
         s.sequenceHeader(16, 16).pictureHeader(1).slice(1).intraMacroblock(1, {255, 255, 2, -255, 0, 0});
         s.sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"IntraValue641Stops",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).pictureHeader(1).slice(1).intraMacroblock(1, {255, 255, 3, -255, 0, 0});
         s.sequenceEnd();
         return s.data();
       },
       1,
       "((sp[0]) >= -MAX_NEG_CROP) && ((sp[0]) <= 256+MAX_NEG_CROP)", {}, "I", "-", "VIDEO"},

      // ---- ends of the input
      {"EmptyInput", [] { return std::string(); }, 0, NO_SEQUENCE_END,
       {"Total Bytes read: 0. Total number of frames: 0", "Width: 0\tHeight: 0"}, "", ""},
      {"FiftyMegabytesOfZeros", [] { return zeros(50u << 20); }, 0, NO_SEQUENCE_END,
       {"Total Bytes read: 52428800. Total number of frames: 0"}, "", ""},
      {"CutInsideABlock",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).intraPicture(4).pictureHeader(1, 1).slice(1).increment(1).bits(I_INTRA);
         s.dcDifference(0, 3).coefficient(0, 2);
         return s.data();
       },
       0, "Error!!!!\n" + std::string(NO_SEQUENCE_END), {"Total Bytes read: {bytes}. Total number of frames: 1"}, "II", ""},

      // ---- long runs of stuffing
      {"MillionMacroblockStuffings",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).pictureHeader(1).slice(1);
         for (int i = 0; i < 1000000; ++i) s.bits(MACROBLOCK_STUFFING);
         s.intraMacroblock().sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 1"}, "I", ""},
      {"MegabytesOfZeroBytesBetweenStartCodes",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).bytes(zeros(3u << 20)).intraPicture(4).bytes(zeros(5u << 20));
         s.copyPicture(4).bytes(zeros(100000)).sequenceEnd();
         return s.data();
       },
       0, "", {"Total Bytes read: {bytes}. Total number of frames: 2"}, "IP", "P"},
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
    EXPECT_EQ(reportLine(run.out, "Total Bytes").rfind("Total Bytes read: " + std::to_string(length) + ". ", 0), 0u)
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

INSTANTIATE_TEST_SUITE_P(Streams, HostileCorruption,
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
  s.sequenceHeader(16, 16).pictureHeader(1).slice(1);
  for (int i = 0; i < 100000; ++i) s.bits(MACROBLOCK_STUFFING);
  return s.data();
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
    child.waitForOutput([](const std::string&) { return false; }, Clock::now() + std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(child.waitForOutput([&](const std::string& out) { return contains(out, c.waitFor); }, deadline))
      << child.out;
  // Let the decoder run on into the read that waits for more input.
  child.waitForOutput([](const std::string&) { return false; }, Clock::now() + std::chrono::milliseconds(300));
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
                                      return s.data();
                                    },
                                    "STDIN\n\n", ""},
                      InterruptCase{"InTheMiddleOfAPicture", pictureLongerThanOneFill,
                                    "Frame sequence as found while parsing:\nI", "I"}),
    [](const ::testing::TestParamInfo<InterruptCase>& param) { return param.param.name; });

}  // namespace
