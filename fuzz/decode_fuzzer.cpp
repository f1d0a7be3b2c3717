// libFuzzer target: one whole decode of the input bytes, as the analyzer runs it on a
// file, with the report and the diagnostics captured in memory.
//
// Besides the sanitizers' own checks, every run is held to the ways a run may end:
// status 0 only with the summary printed, status 1 only with one of the fatal messages
// (an assertion followed by "Abort!", a stream that is not MPEG, a full frame ring, no
// memory). A fixed share of the inputs (chosen by their content, so a finding replays)
// is decoded twice in a row, and the two runs must agree apart from the wall-clock
// times: whatever one run leaves behind in process-wide state would show there. That
// share is decoded twice more by the parallel decoder (three threads, a segment at every
// group of pictures), and another share once: each must end as the decoding in turn did.
//
// An input that ends with the four bytes "RPT!" stands for the bytes before them repeated
// until they fill the decoder's 80000-byte word buffer twice over: inputs of at most
// -max_len bytes would otherwise always be read in one fill, and the refills (the words
// kept across them, a block that starts near the end of the buffer) would never run.
// Such a finding is saved expanded (tests/data/regressions/) so the program replays it.
//
// Another fixed share is decoded once more through the library with an allocator that
// fails one allocation (which one is chosen by the content) and, alternately, as a
// resilient decoder, with either reconstruction and either the scalar or the best kernels:
// the run must end as out of memory (or before that allocation), and every allocation must be
// released when the decoder is destroyed. (The failed allocation is one of the first 32; a run
// that makes fewer decodes the whole input.)
//
// Environment:
//   M1V_FUZZ_SHOW_OUTPUT=1  copy the report and the diagnostics of each run to stderr
//   M1V_FUZZ_REPEAT_ALL=1   decode every input twice, not only the fixed share
//   M1V_FUZZ_WRITE_STREAM=F write the bytes the decoder reads (the expanded form) to F
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/m1v/decoder.h"
#include "input/input_buffer.h"
#include "program/report_events.h"
#include "program/run_control.h"
#include "tests/support/failing_allocator.h"

namespace {

// An in-memory FILE that is rewound for every run; open_memstream keeps its size at the
// write position, so after a rewind the content is what the run wrote.
struct Capture {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = nullptr;

  void open() { file = open_memstream(&data, &size); }
  void rewind() {
    std::fflush(file);
    std::fseek(file, 0, SEEK_SET);
    std::fflush(file);
  }
  std::string text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

Capture report;
Capture diagnostics;
std::FILE* const realStderr = stderr;
bool showOutput = false;
bool repeatAll = false;
const char* writeStreamTo = nullptr;

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// The checks below compare the run's own output, not the input: they are kept out of the
// coverage instrumentation and off the C library's compare functions, whose arguments
// libFuzzer would otherwise take up as mutation material.
#define M1V_UNTRACED __attribute__((no_sanitize("coverage")))

M1V_UNTRACED bool sameBytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

M1V_UNTRACED bool endsWith(const std::string& text, const char* tail) {
  size_t n = 0;
  while (tail[n] != '\0') ++n;
  return text.size() >= n && sameBytes(text.data() + text.size() - n, tail, n);
}

M1V_UNTRACED bool contains(const std::string& text, const char* part) {
  size_t n = 0;
  while (part[n] != '\0') ++n;
  for (size_t at = 0; at + n <= text.size(); ++at)
    if (sameBytes(text.data() + at, part, n)) return true;
  return false;
}

M1V_UNTRACED bool equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

// The report with the lines that carry decoding times removed.
M1V_UNTRACED std::string withoutTimings(const std::string& text) {
  static const char* const timed[] = {
      "Total Time Decoding:", "Avg. Decoding Time/Frame:", "Avg. Decoding Frames/Sec:", "\tTime to Decode:"};
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    bool drop = false;
    for (const char* prefix : timed) {
      size_t n = 0;
      while (prefix[n] != '\0') ++n;
      if (end - at >= n && sameBytes(text.data() + at, prefix, n)) drop = true;
    }
    if (!drop) kept.append(text, at, end - at).push_back('\n');
    at = end + 1;
  }
  return kept;
}

[[noreturn]] void fail(const char* what, const RunResult& run) {
  std::fprintf(realStderr,
               "\n*** decode_fuzzer: %s (status %d)\n--- report ---\n%s\n--- diagnostics ---\n%s\n", what,
               run.status, run.out.c_str(), run.err.c_str());
  std::fflush(realStderr);
  std::abort();
}

M1V_UNTRACED void checkEnd(const RunResult& run) {
  const bool summary =
      contains(run.out, "\nSUMMARY:\n\n") && contains(run.out, "Frame specific information:");
  if (run.status == 0) {
    if (!summary) fail("status 0 without the summary", run);
    return;
  }
  if (run.status != 1) fail("an exit status no end of a run gives", run);
  const std::string& err = run.err;
  const bool assertion = endsWith(err, "Abort!\n") && contains(err, "Failed assertion ");
  const bool notMpeg = endsWith(err, "This is not an MPEG stream.");
  const bool noMemory = endsWith(err, "Out of memory.\n");
  const bool ringFull = endsWith(run.out, "Fatal error. Ring buffer full.");
  if (!assertion && !notMpeg && !noMemory && !ringFull) fail("status 1 without a fatal message", run);
  if (summary) fail("status 1 after the summary", run);
}

constexpr size_t REPEAT_UNTIL_BYTES = 2 * size_t(m1v::WORD_BUFFER_BYTES) + 4096;

// The bytes the decoder reads: the input, or its repeated payload (see above).
M1V_UNTRACED std::string streamBytes(const uint8_t* data, size_t size) {
  static const char trailer[4] = {'R', 'P', 'T', '!'};
  const bool repeat = size > 4 && sameBytes(reinterpret_cast<const char*>(data) + size - 4, trailer, 4);
  if (!repeat) return std::string(reinterpret_cast<const char*>(data), size);
  const std::string payload(reinterpret_cast<const char*>(data), size - 4);
  std::string bytes;
  while (bytes.size() < REPEAT_UNTIL_BYTES) bytes += payload;
  return bytes;
}

// The analyzer's run on more threads, cut at every group so that the small inputs here have
// several segments.
int analyzeInParallel(std::FILE* input, std::FILE* out, std::FILE* err) {
  m1v::ReportPrinter printer = m1v::makeReportPrinter(out, err);
  m1v::DecoderSettings settings;
  settings.input = m1v::fileSource(input);
  settings.events = m1v::reportEvents(printer);
  settings.threads = 3;
  settings.planes = false;
  settings.groupBytes = 1;
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  if (decoder == nullptr) {
    std::fputs("Out of memory.\n", err);
    return 1;
  }
  m1v::run(decoder);
  const int status = m1v::reportRunEnd(decoder, out, err, true);
  m1v::destroyDecoder(decoder);
  return status;
}

RunResult decodeOnce(const std::string& stream, bool parallel = false) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t size = stream.size();
  // fmemopen cannot open an empty buffer everywhere; an empty input is /dev/null.
  std::FILE* input =
      size != 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
  if (input == nullptr) {
    std::perror("decode_fuzzer: opening the input");
    std::abort();
  }
  report.rewind();
  diagnostics.rewind();
  RunResult run;
  run.status = parallel ? analyzeInParallel(input, report.file, diagnostics.file)
                        : m1v::analyzeInput(input, report.file, diagnostics.file);
  std::fclose(input);
  run.out = report.text();
  run.err = diagnostics.text();
  if (showOutput) {
    std::fprintf(realStderr, "--- status %d\n--- report ---\n%s\n--- diagnostics ---\n%s\n", run.status,
                 run.out.c_str(), run.err.c_str());
    std::fflush(realStderr);
  }
  return run;
}

M1V_UNTRACED uint32_t contentHash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

void decodeWithFailingAllocation(const std::string& stream, uint32_t hash) {
  FailingAllocator allocator;
  allocator.failAt = long(hash >> 8) % 32;
  m1v::MemoryReader reader{reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), 0};
  m1v::DecoderSettings settings;
  settings.input = m1v::memorySource(&reader);
  settings.resilient = (hash >> 16) % 2 == 1;
  settings.reconstruction =
      (hash >> 17) % 2 == 1 ? m1v::Reconstruction::Standard : m1v::Reconstruction::Report;
  settings.cpu = (hash >> 18) % 2 == 1 ? m1v::Cpu::Scalar : m1v::Cpu::Best;
  settings.allocator = failingAllocator(allocator);
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  const RunResult none{0, "", ""};
  if (decoder != nullptr) {
    const m1v::EndKind end = m1v::run(decoder);
    if (allocator.made > allocator.failAt && end != m1v::EndKind::OutOfMemory)
      fail("a failed allocation did not end the run as out of memory", none);
    if (allocator.made <= allocator.failAt && end == m1v::EndKind::OutOfMemory)
      fail("out of memory without a failed allocation", none);
    m1v::destroyDecoder(decoder);
  }
  if (allocator.held != 0) fail("allocations left after the decoder was destroyed", none);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  showOutput = std::getenv("M1V_FUZZ_SHOW_OUTPUT") != nullptr;
  repeatAll = std::getenv("M1V_FUZZ_REPEAT_ALL") != nullptr;
  writeStreamTo = std::getenv("M1V_FUZZ_WRITE_STREAM");
  report.open();
  diagnostics.open();
  if (report.file == nullptr || diagnostics.file == nullptr) {
    std::perror("decode_fuzzer: open_memstream");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = streamBytes(data, size);
  if (writeStreamTo != nullptr) {
    // Writes the bytes the decoder reads, for a regression input.
    if (std::FILE* out = std::fopen(writeStreamTo, "wb")) {
      std::fwrite(stream.data(), 1, stream.size(), out);
      std::fclose(out);
    }
  }
  const RunResult first = decodeOnce(stream);
  checkEnd(first);
  const uint32_t hash = contentHash(data, size);
  if (hash % 16 == 1) decodeWithFailingAllocation(stream, hash);
  const auto expectSame = [&](const RunResult& other, const char* what) {
    checkEnd(other);
    if (other.status != first.status || !equal(other.err, first.err) ||
        !equal(withoutTimings(other.out), withoutTimings(first.out))) {
      std::fprintf(realStderr,
                   "\n*** decode_fuzzer: the first run of this input ended so (status %d):\n"
                   "--- report ---\n%s\n--- diagnostics ---\n%s\n",
                   first.status, first.out.c_str(), first.err.c_str());
      fail(what, other);
    }
  };
  if (repeatAll || hash % 16 == 0) {
    expectSame(decodeOnce(stream), "a second run of the same input ended otherwise");
    expectSame(decodeOnce(stream, true), "the parallel decoder ended otherwise than the decoder in turn");
    expectSame(decodeOnce(stream, true), "a second parallel run of the same input ended otherwise");
  } else if (hash % 8 == 3) {
    expectSame(decodeOnce(stream, true), "the parallel decoder ended otherwise than the decoder in turn");
  }
  return 0;
}
