/*
 * Turns one file into one row of batch values. Each call of the InspectAnalysis object opens a
 * path through the demultiplexer, steps the decoder until it ends or the collector stops it, then
 * fills the row from the collector's summary and the first sequence header. With the checks on,
 * the decoder's events go to a check tee that was given the collector's. Cancellation is looked at
 * in each read and again after opening and after decoding. A file that yields no figures still
 * gets a row of full width, with empty values.
 */
#include "program/inspect_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "conformance/conformance.h"
#include "include/m1v/demux.h"
#include "inspect/collector.h"
#include "program/inspect_check.h"
#include "program/inspect_input.h"

namespace m1v::inspect {

namespace {

using batch::Analysis;
using batch::Cancel;
using batch::FileStatus;
using batch::Value;

// Position alone ties a name to its value: the push_back calls in InspectAnalysis follow this
// order one for one, so a column added or moved here needs the same change there.
const std::vector<std::string> COLUMNS = {
    "video_stream", "mux_rate",
    // the first sequence header
    "width", "height", "pel_aspect_ratio_code", "display_aspect_ratio", "frame_rate", "frame_rate_value",
    "bit_rate", "vbv_buffer_size", "constrained_parameters_flag",
    // the summary
    "sequences", "sequence_headers", "sequence_end_codes", "pictures", "decoded", "damaged", "skipped",
    "duration", "measured_bit_rate", "bit_rate_max_1s", "gops", "closed_gops", "open_gops", "broken_links",
    "gop_verdict", "gop_n", "gop_m", "gop_pattern", "irregular_gops", "errors", "warnings", "causes", "end"};
const std::vector<std::string> CHECK_COLUMNS = {"conformance", "conformance_errors", "conformance_warnings",
                                                "conformance_findings"};

// Borrowed by readFile through its opaque pointer: the descriptor must stay open and the Cancel
// alive for as long as anything reads from the source.
struct FileReader {
  int fd = -1;
  Cancel* cancel = nullptr;
};

// Reads stop as soon as the file's analysis is cancelled: a long search through bytes that hold
// no start code is one step of the decoder, which an interrupt alone would not cut short.
ptrdiff_t readFile(void* opaque, uint8_t* buffer, size_t size) {
  FileReader& reader = *static_cast<FileReader*>(opaque);
  // A cancelled read looks like any failed read to the code above it, which is why operator() asks
  // cancel.requested() before it interprets a result.
  if (reader.cancel->requested()) {
    errno = ECANCELED;
    return -1;
  }
  // A read broken off by a signal is tried again; end of file (0) and other failures go straight
  // back with errno as read set it.
  for (;;) {
    const ssize_t count = read(reader.fd, buffer, size);
    if (count > 0) reader.cancel->advance(count);
    if (count >= 0 || errno != EINTR) return count;
  }
}

// Scales, rounds half away from zero and scales back: rounded(1.33333, 4) goes through 13333.3 and
// 13333 to 1.3333.
double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

// Releases what operator() has acquired so far, whichever return it takes. The tee goes before the
// collector whose events it was given, and the input before the descriptor it reads from.
// Descriptor 0 is valid, so -1 marks none.
struct Closer {
  int fd = -1;
  InputStream* input = nullptr;
  Collector* collector = nullptr;
  CheckTee* check = nullptr;
  ~Closer() {
    if (check != nullptr) destroyCheckTee(check);
    if (collector != nullptr) destroyCollector(collector);
    if (input != nullptr) closeInput(*input);
    if (fd >= 0) close(fd);
  }
};

class InspectAnalysis {
 public:
  InspectAnalysis(bool check, Cpu cpu) : check_(check), cpu_(cpu) {}

  size_t columnCount() const { return COLUMNS.size() + (check_ ? CHECK_COLUMNS.size() : 0); }

  // Gives one empty Value per column, so the row lines up with those of good files; reason is a
  // fixed word, message the text for people.
  Analysis unusable(const char* reason, std::string message) const {
    Analysis analysis;
    analysis.status = FileStatus::Unusable;
    analysis.reason = reason;
    analysis.message = std::move(message);
    analysis.values.assign(columnCount(), Value{});
    return analysis;
  }

  // The order of the tests picks the reason when several would fit, so cancellation is asked about
  // ahead of the results it may have spoiled.
  Analysis operator()(const std::string& path, Cancel& cancel) const {
    // Declared before the closer, which releases what it points into.
    auto input = std::make_unique<InputStream>();
    Closer closer;
    closer.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (closer.fd < 0) return unusable("unreadable", std::strerror(errno));
    posix_fadvise(closer.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileReader reader{closer.fd, &cancel};
    const OpenResult opened = openSource(path, ByteSource{readFile, &reader}, -1, -1, *input);
    // Set before the result is examined, so that closeInput also runs on the early returns below.
    closer.input = input.get();
    if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");
    if (opened == OpenResult::OutOfMemory) return unusable("out-of-memory", "no memory for a demultiplexer");
    const ContainerKind container = containerKind(input->demuxer);
    if (opened == OpenResult::Refused) {
      const char* why = failure(input->demuxer);
      switch (container) {
        case ContainerKind::Mpeg2Video: return unusable("mpeg2-video", why);
        case ContainerKind::Transport: return unusable("transport-stream", why);
        case ContainerKind::OtherFormat: return unusable("other-format", why);
        case ContainerKind::Empty:
        case ContainerKind::Unknown:
        case ContainerKind::Elementary: return unusable("not-mpeg1-video", why);
        default: return unusable("no-video-stream", why);
      }
    }

    // Keeps the first sequence record and ignores later ones: a stream that changes size midway is
    // reported with the size it began with.
    struct Facts {
      bool have = false;
      SequenceRecord first;
    } facts;
    RecordSink sink;
    sink.user = &facts;
    sink.sequence = [](void* user, const SequenceRecord& record) {
      Facts& f = *static_cast<Facts*>(user);
      if (f.have) return;
      f.have = true;
      f.first = record;
    };
    closer.collector = createCollector(CollectorSettings{}, sink);
    if (closer.collector == nullptr) return unusable("out-of-memory", "no memory for the analysis");
    DecoderEvents events = collectorEvents(closer.collector, false);
    // m1vinspect --check's own checks, beside the collector.
    if (check_) {
      // The tee's events replace the collector's in `events`, so the decoder calls the tee;
      // without the reassignment the checks would receive nothing.
      closer.check = createCheckTee(0);
      events = checkTeeEvents(closer.check, events);
    }

    DecoderSettings settings;
    settings.input = input->source;
    settings.cpu = cpu_;
    settings.reconstruction = Reconstruction::Standard;  // as m1vinspect decodes
    settings.resilient = true;
    settings.readPastSequenceEnd = true;
    settings.events = events;
    Decoder* decoder = createDecoder(settings);
    if (decoder == nullptr) return unusable("out-of-memory", "no memory for a decoder");
    // Attached while the decoder is being stepped, and detached before destroyDecoder so that the
    // Cancel is not left with a pointer to a freed decoder.
    cancel.attach(decoder);
    EndKind end;
    // When the collector breaks the loop, end is still Running; that case returns below before end
    // is read as a result.
    while ((end = step(decoder)) == EndKind::Running)
      if (collectorStopped(closer.collector)) break;
    cancel.attach(nullptr);
    const int64_t bytesRead = totals(decoder).bytesRead;
    int errorNumber = endInfo(decoder).errorNumber;
    destroyDecoder(decoder);
    // Has to precede the tests of end: a read refused with ECANCELED would otherwise be reported
    // as an unreadable file.
    if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");

    if (collectorStopped(closer.collector))
      return unusable("mpeg2-video",
                      "MPEG-2 video (a sequence_extension follows the sequence header at byte " +
                          std::to_string(mpeg2Offset(closer.collector)) + ")");
    // Without a sequence header there is just the errno text to give. A read error after one goes
    // on to the later return, which also names the byte reached.
    if (end == EndKind::ReadError && !collectorSawSequence(closer.collector))
      return unusable("unreadable", std::strerror(errorNumber));
    if (end == EndKind::OutOfMemory) return unusable("out-of-memory", "the decoder ran out of memory");
    if (!collectorSawSequence(closer.collector)) {
      if (input->bytesRead == 0) return unusable("empty", "an empty file");
      return unusable("not-mpeg1-video", describeUnusable(*input));
    }
    // The container's damage and streams cover the whole file.
    if (end != EndKind::ReadError && readToEnd(input->demuxer) != 0) {
      end = EndKind::ReadError;
      errorNumber = errno;
    }
    // Handed over ahead of finishCollector, because the summary is taken after it and its error
    // count decides the file's status.
    const size_t kept = errorsKept(input->demuxer);
    for (size_t i = 0; i < kept; ++i) {
      const DemuxError damage = errorAt(input->demuxer, i);
      collectorContainerError(closer.collector, damage.fileOffset, damage.what);
    }
    finishCollector(closer.collector, end, bytesRead, errorNumber);
    if (closer.check != nullptr) finishCheckTee(closer.check, bytesRead);
    const Summary& s = collectorSummary(closer.collector);
    if (end == EndKind::ReadError)
      return unusable("unreadable", "reading failed after byte " + std::to_string(bytesRead) + ": " +
                                        std::strerror(errorNumber));

    Analysis analysis;
    analysis.kind = input->container;
    const bool multiplexed = container != ContainerKind::Elementary && container != ContainerKind::Unknown;
    const SequenceRecord& q = facts.first;
    const double pel = pelAspectRatio(q.aspectRatioCode);
    const auto [numerator, denominator] = pictureRate(q.pictureRateCode);
    const bool rateKnown = numerator != 0;
    // All 18 bits set is MPEG-1's code for a variable rate, which leaves the column empty. Other
    // codes count units of 400 bit/s: 2880 gives 1152000.
    const bool variable = q.bitRateCode == 0x3FFFF;
    std::string causes;
    for (const auto& [cause, count] : s.errorsByCause) {
      if (!causes.empty()) causes += ',';
      causes.append(cause).append(":").append(std::to_string(count));
    }
    const auto number = [](int64_t value) { return Value{value}; };
    const auto real = [](double value) { return Value{value}; };
    std::vector<Value>& v = analysis.values;
    v.reserve(columnCount());
    v.push_back(multiplexed ? number(videoStreamId(input->demuxer)) : Value{});
    v.push_back(multiplexed && muxRate(input->demuxer) >= 0 ? number(muxRate(input->demuxer)) : Value{});
    v.push_back(number(q.width));
    v.push_back(number(q.height));
    v.push_back(number(q.aspectRatioCode));
    // The pel ratio is height to width, so it multiplies the height: 352 x 288 at 0.9157 is 352 /
    // 263.7216, written 1.3347. The test also keeps a height of 0 out of the division.
    v.push_back(pel > 0 && q.height > 0 ? real(rounded(double(q.width) / (double(q.height) * pel), 4))
                                        : Value{});
    // The exact fraction as text, then its decimal: 30000/1001 and 29.97003. Numerator 0 means an
    // invalid rate code and empties both.
    v.push_back(rateKnown ? Value{std::to_string(numerator) + "/" + std::to_string(denominator)} : Value{});
    v.push_back(rateKnown ? real(rounded(double(numerator) / double(denominator), 6)) : Value{});
    v.push_back(variable ? Value{} : number(int64_t(q.bitRateCode) * 400));
    v.push_back(number(int64_t(q.vbvBufferSizeCode) * 16384));
    v.push_back(Value{q.constrainedParameters != 0});
    v.push_back(number(s.sequences));
    v.push_back(number(s.sequenceHeaders));
    v.push_back(number(s.sequenceEndCodes));
    v.push_back(number(s.pictures));
    v.push_back(number(s.decoded));
    v.push_back(number(s.damaged));
    v.push_back(number(s.skipped));
    v.push_back(real(rounded(s.duration, 6)));
    v.push_back(real(std::round(s.bitRate)));
    v.push_back(real(std::round(s.bitRateMaxOneSecond)));
    v.push_back(number(s.gops));
    v.push_back(number(s.closedGops));
    v.push_back(number(s.openGops));
    v.push_back(number(s.brokenLinks));
    v.push_back(Value{std::string(s.gops == 0 ? "none" : s.gopFixed ? "fixed" : "variable")});
    v.push_back(s.gops > 0 ? number(s.gopN) : Value{});
    v.push_back(s.gops > 0 && s.gopM != 0 ? number(s.gopM) : Value{});
    v.push_back(s.gopPattern.empty() ? Value{} : Value{s.gopPattern});
    v.push_back(number(s.irregularGops));
    v.push_back(number(s.errors));
    v.push_back(number(s.warnings));
    v.push_back(causes.empty() ? Value{} : Value{causes});
    v.push_back(Value{std::string(endName(s.end))});
    // Stays 0 when the checks are off, so the status test below works in both cases.
    uint64_t checkErrorCount = 0;
    if (closer.check != nullptr) {
      checkErrorCount = checkErrors(closer.check);
      std::string found;
      for (int kind = 0; kind < FINDING_KINDS; ++kind) {
        const uint64_t count = checkFindings(closer.check, kind);
        if (count == 0) continue;
        if (!found.empty()) found += ',';
        found.append(findingName(FindingKind(kind))).append(":").append(std::to_string(count));
      }
      v.push_back(Value{std::string(checkErrorCount == 0 ? "conforms" : "fails")});
      v.push_back(number(int64_t(checkErrorCount)));
      v.push_back(number(int64_t(checkWarnings(closer.check))));
      v.push_back(found.empty() ? Value{} : Value{found});
    }
    // m1vinspect's exit statuses: decoded with errors outranks a broken rule of the standard.
    if (s.errors > 0) {
      analysis.status = FileStatus::Damaged;
      analysis.message =
          std::to_string(s.errors) + (s.errors == 1 ? " error" : " errors") + " found (" + causes + ")";
    } else if (checkErrorCount > 0) {
      analysis.status = FileStatus::Nonconforming;
      analysis.message = std::to_string(checkErrorCount) + " conformance " +
                         (checkErrorCount == 1 ? "error" : "errors") + " (--check)";
    } else {
      analysis.status = FileStatus::Clean;
    }
    return analysis;
  }

 private:
  bool check_;
  Cpu cpu_;
};

}  // namespace

// The names and the object come from the same check flag, which keeps the header and the rows
// equally wide.
batch::Analyzer inspectAnalyzer(bool check, Cpu cpu) {
  batch::Analyzer analyzer;
  analyzer.columns = COLUMNS;
  if (check) analyzer.columns.insert(analyzer.columns.end(), CHECK_COLUMNS.begin(), CHECK_COLUMNS.end());
  analyzer.analyze = InspectAnalysis(check, cpu);
  return analyzer;
}

}  // namespace m1v::inspect
