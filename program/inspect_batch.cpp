#include "program/inspect_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "include/m1v/demux.h"
#include "program/inspect_input.h"

namespace m1v::inspect {

namespace {

using batch::Analysis;
using batch::Cancel;
using batch::FileStatus;
using batch::Value;

// What a file's record is made of.
struct Facts {
  const InputStream& input;
  bool multiplexed;             // a container, not a bare elementary stream
  const SequenceRecord& first;  // the first sequence header
  const Summary& summary;
  const CheckRecord& check;
  std::string causes;  // "cause:count,..."
};

struct Column {
  const char* name;
  Value (*value)(const Facts& facts);
};

Value number(int64_t value) { return Value{value}; }
Value text(std::string value) { return value.empty() ? Value{} : Value{std::move(value)}; }

double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

Value displayAspectRatio(const SequenceRecord& q) {
  const double pel = pelAspectRatio(q.aspectRatioCode);
  return pel > 0 && q.height > 0 ? Value{rounded(double(q.width) / (double(q.height) * pel), 4)} : Value{};
}

std::string frameRate(int code) {
  const auto [numerator, denominator] = pictureRate(code);
  return numerator != 0 ? std::to_string(numerator) + "/" + std::to_string(denominator) : std::string();
}

std::string findings(const CheckRecord& check) {
  std::string found;
  for (const CheckCount& count : check.counts)
    found.append(found.empty() ? "" : ",").append(count.kind).append(":").append(std::to_string(count.count));
  return found;
}

// clang-format off
constexpr Column COLUMNS[] = {
  {"video_stream", [](const Facts& f) { return f.multiplexed ? number(videoStreamId(f.input.demuxer)) : Value{}; }},
  {"mux_rate", [](const Facts& f) {
     return f.multiplexed && muxRate(f.input.demuxer) >= 0 ? number(muxRate(f.input.demuxer)) : Value{}; }},
  // the first sequence header
  {"width", [](const Facts& f) { return number(f.first.width); }},
  {"height", [](const Facts& f) { return number(f.first.height); }},
  {"pel_aspect_ratio_code", [](const Facts& f) { return number(f.first.aspectRatioCode); }},
  {"display_aspect_ratio", [](const Facts& f) { return displayAspectRatio(f.first); }},
  {"frame_rate", [](const Facts& f) { return text(frameRate(f.first.pictureRateCode)); }},
  {"frame_rate_value", [](const Facts& f) {
     const double rate = pictureRateValue(f.first.pictureRateCode);
     return rate > 0 ? Value{rounded(rate, 6)} : Value{}; }},
  {"bit_rate", [](const Facts& f) {
     return f.first.bitRateCode == 0x3FFFF ? Value{} : number(int64_t(f.first.bitRateCode) * 400); }},
  {"vbv_buffer_size", [](const Facts& f) { return number(int64_t(f.first.vbvBufferSizeCode) * 16384); }},
  {"constrained_parameters_flag", [](const Facts& f) { return Value{f.first.constrainedParameters != 0}; }},
  // the summary
  {"sequences", [](const Facts& f) { return number(f.summary.sequences); }},
  {"sequence_headers", [](const Facts& f) { return number(f.summary.sequenceHeaders); }},
  {"sequence_end_codes", [](const Facts& f) { return number(f.summary.sequenceEndCodes); }},
  {"pictures", [](const Facts& f) { return number(f.summary.pictures); }},
  {"decoded", [](const Facts& f) { return number(f.summary.decoded); }},
  {"damaged", [](const Facts& f) { return number(f.summary.damaged); }},
  {"skipped", [](const Facts& f) { return number(f.summary.skipped); }},
  {"duration", [](const Facts& f) { return Value{rounded(f.summary.duration, 6)}; }},
  {"measured_bit_rate", [](const Facts& f) { return Value{std::round(f.summary.bitRate)}; }},
  {"bit_rate_max_1s", [](const Facts& f) { return Value{std::round(f.summary.bitRateMaxOneSecond)}; }},
  {"gops", [](const Facts& f) { return number(f.summary.gops); }},
  {"closed_gops", [](const Facts& f) { return number(f.summary.closedGops); }},
  {"open_gops", [](const Facts& f) { return number(f.summary.openGops); }},
  {"broken_links", [](const Facts& f) { return number(f.summary.brokenLinks); }},
  {"gop_verdict", [](const Facts& f) {
     return Value{std::string(f.summary.gops == 0 ? "none" : f.summary.gopFixed ? "fixed" : "variable")}; }},
  {"gop_n", [](const Facts& f) { return f.summary.gops > 0 ? number(f.summary.gopN) : Value{}; }},
  {"gop_m", [](const Facts& f) {
     return f.summary.gops > 0 && f.summary.gopM != 0 ? number(f.summary.gopM) : Value{}; }},
  {"gop_pattern", [](const Facts& f) { return text(f.summary.gopPattern); }},
  {"irregular_gops", [](const Facts& f) { return number(f.summary.irregularGops); }},
  {"errors", [](const Facts& f) { return number(f.summary.errors); }},
  {"warnings", [](const Facts& f) { return number(f.summary.warnings); }},
  {"causes", [](const Facts& f) { return text(f.causes); }},
  {"end", [](const Facts& f) { return Value{std::string(endName(f.summary.end))}; }},
};

// With --check.
constexpr Column CHECK_COLUMNS[] = {
  {"conformance", [](const Facts& f) { return Value{std::string(f.check.errors == 0 ? "conforms" : "fails")}; }},
  {"conformance_errors", [](const Facts& f) { return number(int64_t(f.check.errors)); }},
  {"conformance_warnings", [](const Facts& f) { return number(int64_t(f.check.warnings)); }},
  {"conformance_findings", [](const Facts& f) { return text(findings(f.check)); }},
};
// clang-format on

struct FileReader {
  int fd = -1;
  Cancel* cancel = nullptr;
};

// Reads stop as soon as the file's analysis is cancelled: a long search through bytes that hold
// no start code is one step of the decoder, which an interrupt alone would not cut short.
ptrdiff_t readFile(void* opaque, uint8_t* buffer, size_t size) {
  FileReader& reader = *static_cast<FileReader*>(opaque);
  if (reader.cancel->requested()) {
    errno = ECANCELED;
    return -1;
  }
  for (;;) {
    const ssize_t count = read(reader.fd, buffer, size);
    if (count > 0) reader.cancel->advance(count);
    if (count >= 0 || errno != EINTR) return count;
  }
}

struct Closer {
  int fd = -1;
  InputStream* input = nullptr;
  ~Closer() {
    if (input != nullptr) closeInput(*input);
    if (fd >= 0) close(fd);
  }
};

// The records a file's catalogue record takes: the first sequence header and the check's section.
struct Captured {
  bool have = false;
  SequenceRecord first;
  CheckRecord check;
};

RecordSink capture(Captured& captured) {
  RecordSink sink;
  sink.user = &captured;
  sink.sequence = [](void* user, const SequenceRecord& record) {
    Captured& c = *static_cast<Captured*>(user);
    if (c.have) return;
    c.have = true;
    c.first = record;
  };
  sink.check = [](void* user, const CheckRecord& record) { static_cast<Captured*>(user)->check = record; };
  return sink;
}

class InspectAnalysis {
 public:
  explicit InspectAnalysis(const RunSettings& settings) : settings_(settings) {}

  size_t columnCount() const {
    return std::size(COLUMNS) + (settings_.options.check ? std::size(CHECK_COLUMNS) : 0);
  }

  Analysis unusable(const char* reason, std::string message) const {
    Analysis analysis;
    analysis.status = FileStatus::Unusable;
    analysis.reason = reason;
    analysis.message = std::move(message);
    analysis.values.assign(columnCount(), Value{});
    return analysis;
  }

  // A container the demultiplexer will not hand video from.
  Analysis refused(const InputStream& input) const {
    const char* why = failure(input.demuxer);
    switch (containerKind(input.demuxer)) {
      case ContainerKind::Mpeg2Video: return unusable("mpeg2-video", why);
      case ContainerKind::Transport: return unusable("transport-stream", why);
      case ContainerKind::OtherFormat: return unusable("other-format", why);
      case ContainerKind::Empty:
      case ContainerKind::Unknown:
      case ContainerKind::Elementary: return unusable("not-mpeg1-video", why);
      default: return unusable("no-video-stream", why);
    }
  }

  // A run that found no MPEG-1 video to give a record of.
  Analysis notAnalyzed(const InputStream& input, const RunResult& r) const {
    switch (r.outcome) {
      case RunEnd::NoDecoder: return unusable("out-of-memory", "no memory for a decoder");
      case RunEnd::OutOfMemory: return unusable("out-of-memory", "the decoder ran out of memory");
      case RunEnd::Mpeg2Video:
        return unusable("mpeg2-video",
                        "MPEG-2 video (a sequence_extension follows the sequence header at byte " +
                            std::to_string(r.mpeg2Offset) + ")");
      case RunEnd::NoSequence:
        if (r.end == EndKind::ReadError) return unusable("unreadable", std::strerror(r.errorNumber));
        if (input.bytesRead == 0) return unusable("empty", "an empty file");
        return unusable("not-mpeg1-video", describeUnusable(input));
      case RunEnd::OutputFailed:
      case RunEnd::Complete: break;
    }
    return unusable("unreadable", "reading failed after byte " + std::to_string(r.bytesRead) + ": " +
                                      std::strerror(r.errorNumber));
  }

  // The record of a file of MPEG-1 video: the columns, and the status in the words of
  // m1vinspect's exit statuses (decoded with errors outranks a broken rule of the standard).
  Analysis analyzed(const InputStream& input, const Captured& captured, const Summary& s) const {
    Analysis analysis;
    analysis.kind = input.container;
    const ContainerKind container = containerKind(input.demuxer);
    Facts facts{input,          container != ContainerKind::Elementary && container != ContainerKind::Unknown,
                captured.first, s,
                captured.check, {}};
    for (const auto& [cause, count] : s.errorsByCause)
      facts.causes.append(facts.causes.empty() ? "" : ",")
          .append(cause)
          .append(":")
          .append(std::to_string(count));
    for (const Column& column : COLUMNS) analysis.values.push_back(column.value(facts));
    if (settings_.options.check)
      for (const Column& column : CHECK_COLUMNS) analysis.values.push_back(column.value(facts));
    const uint64_t checkErrors = settings_.options.check ? captured.check.errors : 0;
    if (s.errors > 0) {
      analysis.status = FileStatus::Damaged;
      analysis.message =
          std::to_string(s.errors) + (s.errors == 1 ? " error" : " errors") + " found (" + facts.causes + ")";
    } else if (checkErrors > 0) {
      analysis.status = FileStatus::Nonconforming;
      analysis.message = std::to_string(checkErrors) + " conformance " +
                         (checkErrors == 1 ? "error" : "errors") + " (--check)";
    } else {
      analysis.status = FileStatus::Clean;
    }
    return analysis;
  }

  Analysis operator()(const std::string& path, Cancel& cancel) const {
    // Declared before the closer, which releases what it points into.
    auto input = std::make_unique<InputStream>();
    Closer closer;
    closer.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (closer.fd < 0) return unusable("unreadable", std::strerror(errno));
    posix_fadvise(closer.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileReader reader{closer.fd, &cancel};
    const OpenResult opened = openSource(path, ByteSource{readFile, &reader}, -1, -1, *input);
    closer.input = input.get();
    if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");
    if (opened == OpenResult::OutOfMemory) return unusable("out-of-memory", "no memory for a demultiplexer");
    if (opened == OpenResult::Refused) return refused(*input);
    Captured captured;
    RunHooks hooks;
    hooks.user = &cancel;
    hooks.attach = [](void* user, Decoder* decoder) { static_cast<Cancel*>(user)->attach(decoder); };
    const RunResult r = inspectInput(*input, settings_, capture(captured), hooks);
    if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");
    if (r.outcome != RunEnd::Complete || r.end == EndKind::ReadError) return notAnalyzed(*input, r);
    return analyzed(*input, captured, r.summary);
  }

 private:
  RunSettings settings_;
};

}  // namespace

batch::Analyzer inspectAnalyzer(const RunSettings& settings) {
  batch::Analyzer analyzer;
  for (const Column& column : COLUMNS) analyzer.columns.push_back(column.name);
  if (settings.options.check)
    for (const Column& column : CHECK_COLUMNS) analyzer.columns.push_back(column.name);
  RunSettings batch = settings;
  batch.readContainerToEnd = true;
  analyzer.analyze = InspectAnalysis(batch);
  return analyzer;
}

}  // namespace m1v::inspect
