// The decoder as a library: every CPU level gives the same pictures and reports, decoders
// are independent of each other (interleaved on one thread, or on threads at once), and a
// failed allocation ends a run as out of memory with nothing leaked.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/m1v/decoder.h"
#include "program/report_events.h"
#include "program/run_control.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/md5.h"
#include "tests/support/test_support.h"

namespace {

// Runs whole streams through the decoder and reduces each run to a Transcript, so most tests
// compare two runs with each other instead of with stored pictures. A Client goes through start(),
// then run() or repeated step() calls, then finish(), which gathers the report text, the
// diagnostics and the status. Picture digests are added along the way by the decoder's callbacks.
// The decoder keeps pointers into its Client, so a Client must stay at one address from start() to
// finish(). The allocation tests do without Client and pass a FailingAllocator that can refuse one
// chosen allocation.
std::vector<std::string> corpusStreams() {
  std::vector<std::string> paths;
  const std::string dir = sourcePath("tests/data");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The size test keeps the subtraction from wrapping and leaves out a file named just ".m1v".
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".m1v") == 0) paths.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir() promises no order; sorting makes the streams run in the same order everywhere.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string memoryText(std::FILE* file) {
  // The file was last written to, and C requires a flush or a reposition before it is read; the
  // rewind then goes back to the first byte.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

// What one decode of a stream shows: the report (times masked), the diagnostics, the exit
// status and an MD5 of every picture the decoder finished, cropped to the picture size.
struct Transcript {
  std::string out, err;
  // Stays -1 until finish() stores the status of a run.
  int status = -1;
  std::vector<std::string> pictures;
  // Compares every field, with the pictures in order, so a field added here joins the concurrency
  // tests' comparisons.
  bool operator==(const Transcript&) const = default;
};

// One client decoding one stream: the analyzer's report events plus the picture digests.
struct Client {
  // The reader points into this string, so it must not change while the decoder exists.
  std::string bytes;
  m1v::MemoryReader reader{};
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  m1v::ReportPrinter printer{};
  // The printer's own handlers. They expect report.user, while the decoder passes the Client, so
  // each callback below swaps one for the other before it calls on.
  m1v::DecoderEvents report{};
  m1v::Decoder* decoder = nullptr;
  Transcript transcript;
};

void onPictureEnd(void* user, const m1v::PictureInfo& picture) {
  auto& c = *static_cast<Client*>(user);
  c.report.pictureEnd(c.report.user, picture);
  const m1v::PlaneView& p = picture.planes;
  std::string image;
  // Rows are copied one by one because the stride may be larger than the width; bytes beyond the
  // picture must not reach the digest.
  for (int y = 0; y < p.height; ++y)
    image.append(reinterpret_cast<const char*>(p.luminance) + y * p.lumaStride, p.width);
  // Chroma has half the size, rounded up: a height of 5 gives 3 rows, a height of 4 gives 2.
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < (p.height + 1) / 2; ++y)
      image.append(reinterpret_cast<const char*>(plane) + y * p.chromaStride, (p.width + 1) / 2);
  c.transcript.pictures.push_back(md5Hex(image));
}

void forwardPictureType(void* user, int type) {
  auto& c = *static_cast<Client*>(user);
  c.report.pictureType(c.report.user, type);
}

void forwardDiagnostic(void* user, const m1v::Diagnostic& diagnostic) {
  auto& c = *static_cast<Client*>(user);
  c.report.diagnostic(c.report.user, diagnostic);
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, with
// c.decoder still null, which is what decodeAlone() checks.
void start(Client& c, const std::string& path, m1v::Cpu cpu = m1v::Cpu::Best,
           m1v::Reconstruction reconstruction = m1v::Reconstruction::Report) {
  c.bytes = readFile(path);
  c.reader = m1v::MemoryReader{reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0};
  c.out = std::tmpfile();
  c.err = std::tmpfile();
  ASSERT_NE(c.out, nullptr);
  ASSERT_NE(c.err, nullptr);
  c.printer = m1v::makeReportPrinter(c.out, c.err);
  c.report = m1v::reportEvents(c.printer);
  m1v::DecoderSettings settings;
  settings.input = m1v::memorySource(&c.reader);
  settings.cpu = cpu;
  settings.reconstruction = reconstruction;
  settings.events.user = &c;
  settings.events.pictureType = forwardPictureType;
  settings.events.pictureEnd = onPictureEnd;
  settings.events.diagnostic = forwardDiagnostic;
  c.decoder = m1v::createDecoder(settings);
  ASSERT_NE(c.decoder, nullptr);
}

void finish(Client& c) {
  // Must come before the decoder is destroyed, which it takes as an argument, and before the two
  // files are read back, since it is given them to write to.
  c.transcript.status = m1v::reportRunEnd(c.decoder, c.out, c.err, true);
  m1v::destroyDecoder(c.decoder);
  c.decoder = nullptr;
  // Times differ from run to run, so they are masked before two reports can be compared. The text
  // has to be taken before fclose(), which deletes a tmpfile().
  c.transcript.out = maskTimings(memoryText(c.out));
  c.transcript.err = memoryText(c.err);
  std::fclose(c.out);
  std::fclose(c.err);
}

Transcript decodeAlone(const std::string& path, m1v::Cpu cpu = m1v::Cpu::Best,
                       m1v::Reconstruction reconstruction = m1v::Reconstruction::Report) {
  Client c;
  start(c, path, cpu, reconstruction);
  // The empty transcript has status -1 and no pictures, and start() has already recorded the
  // failure.
  if (c.decoder == nullptr) return {};
  m1v::run(c.decoder);
  finish(c);
  return c.transcript;
}

// The analyzer's own entry point gives the same report as the library client above.
TEST(DecoderApi, ReportClientMatchesTheAnalyzer) {
  const std::string path = sourcePath("samples/sample.m1v");
  const Transcript t = decodeAlone(path);
  const ProgramResult program = analyzeFile(path);
  // The program's output is compared from this heading on; whatever it prints earlier has no
  // counterpart in the client's report.
  const size_t decoded = program.out.find("Frame sequence as found while parsing:");
  ASSERT_NE(decoded, std::string::npos);
  EXPECT_EQ(t.out, maskTimings(program.out.substr(decoded)));
  EXPECT_EQ(t.err, program.err);
  EXPECT_EQ(t.status, program.status);
  EXPECT_EQ(t.pictures.size(), 60u);  // as ffprobe counts them
}

// Every instruction set the machine has decodes the corpus to the same pictures and reports, in
// both reconstructions. The two reconstructions give other pictures but the same report.
TEST(DecoderApi, EveryCpuLevelDecodesTheSame) {
  std::vector<m1v::Cpu> levels;
  std::string names;
  for (m1v::Cpu cpu : {m1v::Cpu::Scalar, m1v::Cpu::Sse2, m1v::Cpu::Avx2}) {
    if (!m1v::cpuAvailable(cpu)) continue;
    levels.push_back(cpu);
    names += std::string(" ") + m1v::cpuName(cpu);
  }
  std::printf("CPU levels run:%s (best: %s)\n", names.c_str(), m1v::cpuName(m1v::resolveCpu(m1v::Cpu::Best)));
#if defined(__x86_64__) && !defined(M1V_FORCE_SCALAR)
  // Judged by the compiler's own view of the processor, not the library's.
  __builtin_cpu_init();
  // A level wrongly called unavailable would only be skipped above and the test would still pass,
  // hence this separate check.
  EXPECT_TRUE(m1v::cpuAvailable(m1v::Cpu::Sse2)) << "an x86-64 processor always has SSE2";
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_TRUE(m1v::cpuAvailable(m1v::Cpu::Avx2)) << "the processor has AVX2, which was not run";
  }
#endif
  const std::vector<std::string> streams = corpusStreams();
  // Without this, a missing or nearly empty directory would let the loop below pass having
  // compared little or nothing.
  ASSERT_GE(streams.size(), 20u);
  for (const std::string& path : streams) {
    SCOPED_TRACE(path);
    // Holds the scalar transcript of the Report pass for the Standard pass to compare with, so
    // Report must stay first in the list below.
    Transcript report;
    for (m1v::Reconstruction reconstruction : {m1v::Reconstruction::Report, m1v::Reconstruction::Standard}) {
      const bool standard = reconstruction == m1v::Reconstruction::Standard;
      SCOPED_TRACE(standard ? "standard" : "report");
      const Transcript scalar = decodeAlone(path, m1v::Cpu::Scalar, reconstruction);
      EXPECT_FALSE(scalar.pictures.empty());
      for (m1v::Cpu cpu : levels) {
        if (cpu == m1v::Cpu::Scalar) continue;
        SCOPED_TRACE(m1v::cpuName(cpu));
        const Transcript other = decodeAlone(path, cpu, reconstruction);
        EXPECT_EQ(other.out, scalar.out);
        EXPECT_EQ(other.err, scalar.err);
        EXPECT_EQ(other.status, scalar.status);
        EXPECT_EQ(other.pictures, scalar.pictures);
      }
      if (!standard) {
        report = scalar;
        continue;
      }
      EXPECT_EQ(scalar.out, report.out);
      EXPECT_EQ(scalar.err, report.err);
      EXPECT_EQ(scalar.status, report.status);
      EXPECT_EQ(scalar.pictures.size(), report.pictures.size());
      // Requires at least one differing picture in every stream; otherwise a reconstruction
      // setting without effect would go unnoticed.
      EXPECT_NE(scalar.pictures, report.pictures);
    }
  }
}

TEST(DecoderApi, CpuNamesAndLevels) {
  m1v::Cpu cpu = m1v::Cpu::Scalar;
  for (const char* name : {"best", "scalar", "sse2", "avx2"}) {
    ASSERT_TRUE(m1v::parseCpu(name, &cpu)) << name;
    EXPECT_STREQ(m1v::cpuName(cpu), name);
  }
  EXPECT_FALSE(m1v::parseCpu("avx512", &cpu));
  EXPECT_FALSE(m1v::parseCpu("", &cpu));
  EXPECT_TRUE(m1v::cpuAvailable(m1v::Cpu::Best));
  EXPECT_TRUE(m1v::cpuAvailable(m1v::Cpu::Scalar));
  // Best is a request, not a level: resolving it has to give a concrete one.
  EXPECT_NE(m1v::resolveCpu(m1v::Cpu::Best), m1v::Cpu::Best);
}

std::vector<std::string> concurrencyStreams() {
  return {sourcePath("samples/sample.m1v"), sourcePath("tests/data/ff_testsrc2_720x576_g8_bf2_q8.m1v"),
          sourcePath("tests/data/m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v"),
          sourcePath("tests/data/ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v"),
          sourcePath("tests/data/ff_life_64x48_g12_bf2_q4_5994fps.m1v")};
}

// Several decoders stepped in turn on one thread: each sees only its own stream.
TEST(DecoderConcurrency, InterleavedStepsMatchSeparateRuns) {
  const std::vector<std::string> paths = concurrencyStreams();
  std::vector<Transcript> alone;
  for (const std::string& path : paths) alone.push_back(decodeAlone(path));
  // Sized once and never grown: start() hands the decoder the addresses of the Client and its
  // reader, which a reallocation would leave dangling.
  std::vector<Client> clients(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) start(clients[i], paths[i]);
  // Each round steps every client once, and the loop ends after a round in which none is still
  // running. A decoder that ends early is stepped again until the longest stream is done, so
  // step() must go on returning an end value.
  for (bool running = true; running;) {
    running = false;
    for (Client& c : clients)
      if (m1v::step(c.decoder) == m1v::EndKind::Running) running = true;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    finish(clients[i]);
    EXPECT_EQ(clients[i].transcript, alone[i]);
    EXPECT_FALSE(alone[i].pictures.empty());
  }
}

// The same streams on threads at once, twice over, each at another CPU level.
TEST(DecoderConcurrency, ThreadsMatchSeparateRuns) {
  const std::vector<std::string> paths = concurrencyStreams();
  std::vector<Transcript> alone;
  for (const std::string& path : paths) alone.push_back(decodeAlone(path));
  const size_t runs = 2 * paths.size();
  // Given its full size beforehand, so each thread writes to its own element and no lock is
  // needed.
  std::vector<Transcript> got(runs);
  std::vector<std::thread> threads;
  // Indexed by i / paths.size(): with five streams, runs 0 to 4 are Scalar and 5 to 9 are Best, so
  // run 7 decodes paths[2] at Best.
  const m1v::Cpu levels[] = {m1v::Cpu::Scalar, m1v::Cpu::Best};
  for (size_t i = 0; i < runs; ++i)
    threads.emplace_back([&, i] { got[i] = decodeAlone(paths[i % paths.size()], levels[i / paths.size()]); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < runs; ++i) {
    SCOPED_TRACE(paths[i % paths.size()]);
    // The separate runs used Best, so the Scalar threads must also match across CPU levels.
    EXPECT_EQ(got[i], alone[i % paths.size()]);
  }
}

// Every allocation of a run with a size change, failed in turn: the analyzer prints "Out of
// memory." and ends with status 1, and nothing is left allocated.
TEST(DecoderAllocation, EachFailedAllocationEndsAsOutOfMemory) {
  const std::string path = sourcePath("tests/data/m2e_testsrc2_720x576_g6_bf2_seqhdr.m1v");
  // This first run is expected to succeed; it yields the number of allocations that the loop below
  // fails one at a time.
  FailingAllocator counting;
  {
    std::FILE* input = std::fopen(path.c_str(), "rb");
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(input, nullptr);
    // One file serves as both output and diagnostics, as neither is looked at here.
    EXPECT_EQ(m1v::analyzeInput(input, sink, sink, m1v::Cpu::Best, failingAllocator(counting)), 0);
    std::fclose(input);
    std::fclose(sink);
  }
  EXPECT_EQ(counting.held, 0);
  ASSERT_GE(counting.made, 5);
  // Counts from 0, so the last value tried is counting.made - 1. The input and CPU level are those
  // of the counting run, so the same allocations are expected up to the one refused.
  for (long n = 0; n < counting.made; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(counting.made));
    FailingAllocator a;
    a.failAt = n;
    std::FILE* input = std::fopen(path.c_str(), "rb");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(m1v::analyzeInput(input, out, err, m1v::Cpu::Best, failingAllocator(a)), 1);
    const std::string errText = memoryText(err);
    EXPECT_GE(errText.size(), 15u);
    // The message is 15 bytes with its newline. For a shorter text the condition picks 0, so the
    // comparison fails instead of substr() throwing.
    EXPECT_EQ(errText.substr(errText.size() >= 15 ? errText.size() - 15 : 0), "Out of memory.\n");
    EXPECT_EQ(memoryText(out).find("SUMMARY"), std::string::npos);
    EXPECT_EQ(a.held, 0);
    for (std::FILE* f : {input, out, err}) std::fclose(f);
  }
}

// The same through the decoder alone: the end is a value, and create may fail cleanly.
TEST(DecoderAllocation, FailureIsAnEndValue) {
  const std::string bytes = readFile(sourcePath("samples/sample.m1v"));
  for (long n = 0; n < 4; ++n) {
    FailingAllocator a;
    a.failAt = n;
    m1v::MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    m1v::DecoderSettings settings;
    settings.input = m1v::memorySource(&reader);
    settings.allocator = failingAllocator(a);
    m1v::Decoder* decoder = m1v::createDecoder(settings);
    // An early failure may leave no decoder at all, and then there is nothing to run or destroy;
    // the check on held bytes applies either way.
    if (decoder != nullptr) {
      EXPECT_EQ(m1v::run(decoder), m1v::EndKind::OutOfMemory);
      EXPECT_STREQ(m1v::endKindName(m1v::endInfo(decoder).kind), "out of memory");
      m1v::destroyDecoder(decoder);
    }
    EXPECT_EQ(a.held, 0);
  }
}

TEST(Md5, KnownDigests) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // A million bytes is exactly 15625 blocks of 64, so the padding takes a block of its own; the
  // three short texts each fit in one block with theirs.
  EXPECT_EQ(md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
