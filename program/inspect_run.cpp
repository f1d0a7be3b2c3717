#include "program/inspect_run.h"

#include <cerrno>

#include "inspect/fan_out.h"
#include "inspect/scan.h"
#include "program/inspect_check.h"
#include "program/inspect_html.h"
#include "program/inspect_maps.h"

namespace m1v::inspect {

namespace {

// The observers the options ask for. The events go to the checks, then to the collector (which
// asks the checks for each picture's buffer figures), then to the HTML report's vector counts
// and the maps; the records to the caller's sink, then to the HTML report.
struct Observers {
  EventFanOut events;
  RecordFanOut records;
  CheckObserver* check = nullptr;
  Collector* collector = nullptr;
  HtmlTee* html = nullptr;
  MapTee* maps = nullptr;
  const RunHooks* hooks = nullptr;

  Observers(const InspectOptions& options, const RecordSink& sink, const RunHooks& runHooks)
      : hooks(&runHooks) {
    CollectorSettings cs;
    cs.headersOnly = options.headersOnly;
    cs.md5 = options.md5;
    cs.macroblocks = options.macroblocks;
    cs.selection = options.selection;
    records.sinks.push_back(sink);
    if (options.check) {
      check = createCheckObserver(options.rate);
      cs.figures = checkFigures(check);
      events.observers.push_back(checkEvents(check));
    }
    if (!options.html.empty()) {
      html = createHtmlTee(options.input == "-" ? std::string("standard input") : options.input);
      records.sinks.push_back(htmlTeeSink(html));
    }
    collector = createCollector(cs, fanOutRecords(records));
    events.observers.push_back(collectorEvents(collector, options.macroblocks));
    if (html != nullptr) events.observers.push_back(htmlTeeEvents(html));
    if (!options.mbMap.empty()) {
      maps = createMapTee(options.mbMap, options.selection);
      events.observers.push_back(mapTeeEvents(maps));
    }
  }
  ~Observers() {
    destroyCollector(collector);
    destroyHtmlTee(html);
    destroyCheckObserver(check);
    destroyMapTee(maps);
  }
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

  bool outputFailed() const { return hooks->outputFailed != nullptr && hooks->outputFailed(hooks->user); }
  bool mapsFailed() const {
    std::string ignored;
    return maps != nullptr && mapTeeFailed(maps, ignored);
  }
  void progress(int64_t bytes) const {
    if (hooks->progress != nullptr) hooks->progress(hooks->user, bytes, collectorPictures(collector));
  }
  void attach(Decoder* decoder) const {
    if (hooks->attach != nullptr) hooks->attach(hooks->user, decoder);
  }
};

bool keepScanning(void* user, int64_t bytes) {
  const Observers& o = *static_cast<const Observers*>(user);
  o.progress(bytes);
  const bool interrupted = o.hooks->interrupted != nullptr && o.hooks->interrupted(o.hooks->user);
  return !interrupted && !collectorStopped(o.collector) && !o.outputFailed();
}

void scan(InputStream& input, Observers& o, RunResult& r) {
  const ScanResult result = scanHeaders(input.source, fanOutEvents(o.events), keepScanning, &o);
  r.end = result.end;
  r.bytesRead = result.bytesRead;
  r.errorNumber = result.errorNumber;
}

void decode(InputStream& input, const RunSettings& s, Observers& o, RunResult& r) {
  DecoderSettings settings;
  settings.input = input.source;
  settings.cpu = s.cpu;
  settings.reconstruction = s.options.reconstruction;
  settings.resilient = true;
  settings.readPastSequenceEnd = true;
  settings.events = fanOutEvents(o.events);
  settings.threads = s.threads;
  // Only the digests and the maps look at the pictures' samples.
  settings.planes = s.options.md5 || !s.options.mbMap.empty();
  Decoder* decoder = createDecoder(settings);
  if (decoder == nullptr) {
    r.outcome = RunEnd::NoDecoder;
    return;
  }
  o.attach(decoder);
  while ((r.end = step(decoder)) == EndKind::Running) {
    if (collectorStopped(o.collector) || o.outputFailed() || o.mapsFailed()) break;
    o.progress(bytePosition(decoder));
  }
  o.attach(nullptr);
  r.bytesRead = totals(decoder).bytesRead;
  r.errorNumber = endInfo(decoder).errorNumber;
  if (r.end == EndKind::OutOfMemory) r.outcome = RunEnd::OutOfMemory;
  collectorDecoding(o.collector, parallelCounts(decoder));
  destroyDecoder(decoder);
}

// A run that found MPEG-1 video: the container's damage, the last records, the HTML report.
void complete(InputStream& input, const RunSettings& s, Observers& o, RunResult& r) {
  // The container's damage and streams cover the whole file.
  if (s.readContainerToEnd && r.end != EndKind::ReadError && readToEnd(input.demuxer) != 0) {
    r.end = EndKind::ReadError;
    r.errorNumber = errno;
  }
  // The damage the demultiplexer passed over, in the file's offsets.
  const size_t kept = errorsKept(input.demuxer);
  for (size_t i = 0; i < kept; ++i) {
    const DemuxError damage = errorAt(input.demuxer, i);
    collectorContainerError(o.collector, damage.fileOffset, damage.what);
  }
  finishCollector(o.collector, r.end, r.bytesRead, r.errorNumber);
  r.finished = true;
  if (o.html != nullptr && !finishHtmlTee(o.html, collectorSummary(o.collector), s.options.html))
    r.htmlError = errno;
}

// How the run ended, in the order the messages rank them.
void classify(InputStream& input, const RunSettings& s, Observers& o, RunResult& r) {
  Collector* c = o.collector;
  if (o.outputFailed()) {
    r.outcome = RunEnd::OutputFailed;
  } else if (r.outcome == RunEnd::NoDecoder || r.outcome == RunEnd::OutOfMemory) {
  } else if (collectorStopped(c)) {
    r.outcome = RunEnd::Mpeg2Video;
    r.mpeg2Offset = mpeg2Offset(c);
  } else if (!collectorSawSequence(c)) {
    r.outcome = RunEnd::NoSequence;
  } else {
    complete(input, s, o, r);
  }
  // What came before an MPEG-2 sequence header, or before it was clear that no sequence header
  // would come (too much came before one), is reported and completed.
  const bool unreadable = r.outcome == RunEnd::NoSequence && r.end == EndKind::ReadError;
  if ((r.outcome == RunEnd::Mpeg2Video || (r.outcome == RunEnd::NoSequence && !unreadable)) &&
      collectorStarted(c)) {
    finishCollector(c, r.end, r.bytesRead, r.errorNumber);
    r.finished = true;
  }
}

}  // namespace

RunResult inspectInput(InputStream& input, const RunSettings& s, const RecordSink& sink,
                       const RunHooks& hooks) {
  Observers o(s.options, sink, hooks);
  RunResult r;
  if (s.options.headersOnly)
    scan(input, o, r);
  else
    decode(input, s, o, r);
  classify(input, s, o, r);
  r.summary = collectorSummary(o.collector);
  r.checkErrors = o.check != nullptr ? checkErrors(o.check) : 0;
  if (o.maps != nullptr) mapTeeFailed(o.maps, r.mapFailure);
  return r;
}

}  // namespace m1v::inspect
