// libFuzzer target: the demultiplexer over the input bytes, read to the end, held to what it
// promises besides the sanitizers' own checks:
//   - the video bytes it delivers map back (fileOffsetOf) to bytes of the input with the same
//     values, and lie inside the packet records packetAt gives for them (checked for every 29th
//     byte and both ends of each read);
//   - its damage records lie inside the input, in file order;
//   - the delivered stream's count covers what was delivered;
//   - the same video and the same damage come out whatever the sizes of the reads, whether the
//     input arrives in small pieces, and when reads fail now and then (each failed read is
//     repeated); a failed allocation (which one is chosen by the content) is survived and every
//     allocation is released.
// Which variations run is chosen by the input's content, so that a finding replays.
//
// An input that ends with "RPT!" stands for the bytes before it repeated past 400,000 bytes:
// inputs of at most -max_len bytes would otherwise always fit the first fill of the buffers, and
// the refills would never run.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/m1v/demux.h"
#include "tests/support/failing_allocator.h"

namespace {

// The harness's own loops are kept out of the coverage instrumentation, whose comparisons would
// otherwise slow every run and feed libFuzzer values that are not the input's.
#define M1V_UNTRACED __attribute__((no_sanitize("coverage")))

constexpr size_t REPEAT_UNTIL_BYTES = 400000;

struct Source {
  const std::string* bytes;
  size_t position = 0;
  size_t piece = 0;        // at most this many bytes a read (0: as many as asked)
  uint32_t failEvery = 0;  // every failEvery-th read fails with EINTR (0: none)
  uint32_t calls = 0;
};

M1V_UNTRACED ptrdiff_t readSource(void* opaque, uint8_t* buffer, size_t size) {
  auto& s = *static_cast<Source*>(opaque);
  if (s.failEvery != 0 && ++s.calls % s.failEvery == 0) {
    errno = EINTR;
    return -1;
  }
  size_t n = s.bytes->size() - s.position;
  if (n > size) n = size;
  if (s.piece != 0 && n > s.piece) n = s.piece;
  std::memcpy(buffer, s.bytes->data() + s.position, n);
  s.position += n;
  return ptrdiff_t(n);
}

[[noreturn]] void fail(const char* what, long long detail) {
  std::fprintf(stderr, "\n*** demux_fuzzer: %s (%lld)\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

struct Outcome {
  bool created = false;
  std::string video;
  std::vector<std::pair<int64_t, std::string>> errors;
  uint64_t errorCount = 0;
  std::string failure;
};

struct Run {
  size_t readSize = 80000;
  size_t piece = 0;
  uint32_t failEvery = 0;
  long failAllocation = -1;
  int streamId = -1;
  bool stopEarly = false;  // readToEnd() after the first read
};

M1V_UNTRACED Outcome demux(const std::string& bytes, const Run& run) {
  Source source{&bytes, 0, run.piece, run.failEvery, 0};
  FailingAllocator allocations;
  allocations.failAt = run.failAllocation;
  m1v::DemuxSettings settings;
  settings.input = {readSource, &source};
  settings.streamId = run.streamId;
  settings.allocator = failingAllocator(allocations);
  Outcome out;
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  if (demuxer == nullptr) {
    if (run.failAllocation < 0) fail("createDemuxer failed without a failed allocation", 0);
    if (allocations.held != 0) fail("allocations left after a failed creation", allocations.held);
    return out;
  }
  out.created = true;
  std::vector<uint8_t> buffer(run.readSize);
  int failures = 0;
  for (;;) {
    const ptrdiff_t got = m1v::readVideo(demuxer, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) {
        // Repeated, a failed read goes on; a source that fails every read gets nowhere.
        if (++failures > 1000000) fail("endless failed reads", failures);
        continue;
      }
      if (m1v::failure(demuxer) == nullptr) fail("readVideo failed without a failure", errno);
      break;
    }
    const int64_t first = int64_t(out.video.size());
    out.video.append(reinterpret_cast<const char*>(buffer.data()), size_t(got));
    // The first and last bytes of each read and every 29th between (all of them would make long
    // inputs slow under the sanitizers).
    const int64_t end = int64_t(out.video.size());
    for (int64_t v = first; v < end; v = v + 29 < end || v == end - 1 ? v + 29 : end - 1) {
      const int64_t at = m1v::fileOffsetOf(demuxer, v);
      // Without memory for the records a byte may have none; with it every byte has one.
      if (at < 0 && run.failAllocation < 0) fail("a delivered byte without a file offset", v);
      if (at >= int64_t(bytes.size())) fail("a file offset past the input", at);
      if (at >= 0 && bytes[size_t(at)] != out.video[size_t(v)])
        fail("a delivered byte that is not the input's", v);
      const m1v::VideoPacket* packet = m1v::packetAt(demuxer, v);
      if (packet != nullptr &&
          (v < packet->videoOffset || v >= packet->videoOffset + int64_t(packet->size) ||
           packet->payloadOffset <= packet->fileOffset || packet->pts < -1 || packet->dts < -1))
        fail("a packet record that does not hold its byte", v);
    }
    if (run.stopEarly) {
      while (m1v::readToEnd(demuxer) < 0) {
        if (++failures > 1000000) fail("endless failed reads", failures);
      }
    }
  }
  if (const char* why = m1v::failure(demuxer)) out.failure = why;
  out.errorCount = m1v::errorCount(demuxer);
  int64_t last = -1;
  for (size_t i = 0; i < m1v::errorsKept(demuxer); ++i) {
    const m1v::DemuxError e = m1v::errorAt(demuxer, i);
    if (e.fileOffset < 0 || e.fileOffset > int64_t(bytes.size()))
      fail("damage outside the input", e.fileOffset);
    if (e.fileOffset < last) fail("damage out of file order", e.fileOffset);
    if (e.what == nullptr || e.what[0] == '\0') fail("damage without a name", e.fileOffset);
    last = e.fileOffset;
    out.errors.emplace_back(e.fileOffset, e.what);
  }
  if (m1v::errorsKept(demuxer) > out.errorCount) fail("more damage kept than counted", 0);
  const int id = m1v::videoStreamId(demuxer);
  for (size_t i = 0; i < m1v::streamCount(demuxer); ++i) {
    const m1v::StreamSummary s = m1v::streamAt(demuxer, i);
    if (s.id == id && s.bytes < out.video.size())
      fail("the stream counts less than was delivered", int64_t(s.bytes));
  }
  m1v::destroyDemuxer(demuxer);
  if (allocations.held != 0) fail("allocations left after destroyDemuxer", allocations.held);
  return out;
}

M1V_UNTRACED uint32_t contentHash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

M1V_UNTRACED std::string streamBytes(const uint8_t* data, size_t size) {
  const bool repeat = size > 4 && data[size - 4] == 'R' && data[size - 3] == 'P' && data[size - 2] == 'T' &&
                      data[size - 1] == '!';
  if (!repeat) return std::string(reinterpret_cast<const char*>(data), size);
  const std::string payload(reinterpret_cast<const char*>(data), size - 4);
  std::string bytes;
  while (bytes.size() < REPEAT_UNTIL_BYTES) bytes += payload;
  return bytes;
}

M1V_UNTRACED void sameOutcome(const Outcome& a, const Outcome& b, const char* what) {
  if (a.video != b.video) fail(what, int64_t(a.video.size()) - int64_t(b.video.size()));
  if (a.errors != b.errors || a.errorCount != b.errorCount) fail(what, int64_t(a.errorCount));
  if (a.failure != b.failure) fail(what, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = streamBytes(data, size);
  const uint32_t hash = contentHash(data, size);
  const Outcome whole = demux(bytes, Run{});
  // The variations: each repeats the whole run's outcome.
  Run pieces;
  pieces.readSize = 1 + (hash >> 4) % 5000;
  pieces.piece = 1 + (hash >> 12) % 3000;
  sameOutcome(whole, demux(bytes, pieces), "another outcome in pieces");
  if (hash % 4 == 0) {
    Run failing;
    failing.failEvery = 2 + (hash >> 8) % 5;
    failing.piece = 1 + (hash >> 14) % 700;
    sameOutcome(whole, demux(bytes, failing), "another outcome with failed reads");
  }
  if (hash % 8 == 1) {
    Run other;
    other.streamId = 0xE0 + int((hash >> 6) % 2);
    demux(bytes, other);
    other.stopEarly = true;
    demux(bytes, other);
  }
  if (hash % 8 == 2) {
    Run allocation;
    allocation.failAllocation = long((hash >> 10) % 8);
    demux(bytes, allocation);
  }
  return 0;
}
