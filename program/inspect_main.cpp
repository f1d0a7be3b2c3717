// m1vinspect: the decoder (or the start-code scan) with the collector as its client and a writer
// as the collector's sink; the progress line, the interrupt, and the exit status. With --batch,
// the batch over many files, each analyzed the same way into one catalogue record.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "inspect/scan.h"
#include "output/output_file.h"
#include "program/batch_command.h"
#include "program/inspect_batch.h"
#include "program/inspect_check.h"
#include "program/inspect_html.h"
#include "program/inspect_input.h"
#include "program/inspect_maps.h"
#include "program/inspect_options.h"
#include "program/version.h"
#include "writers/writer.h"

namespace {

using namespace m1v::inspect;

// The interrupt handler's only way to the run: both are async-signal-safe to touch.
std::atomic<m1v::Decoder*> runningDecoder{nullptr};
// Nothing here sets it back to 0, so an interrupt caught at one moment still shows in the later
// tests: in keepScanning, after the decoder is stored, and when the exit status is chosen.
volatile std::sig_atomic_t interrupted = 0;

// The flag is set before the pointer is read, while inspect() stores the pointer and then reads
// the flag. An interrupt that lands around the decoder's creation is therefore seen by one side or
// the other.
void onInterrupt(int) {
  interrupted = 1;
  if (m1v::Decoder* d = runningDecoder.load()) m1v::requestInterrupt(d);
}

// Seconds on a monotonic clock, so a change of the system's time does not distort the speed or the
// time left. Only the difference between two calls has a meaning.
double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A line on standard error, on a terminal only, redrawn at most four times a second.
struct Progress {
  bool enabled = false;
  bool shown = false;
  double started = 0, last = 0;
  // At 0 or below the size counts as unknown, and the line goes without the percentage and the
  // time left.
  int64_t total = -1;

  void update(int64_t bytes, int64_t pictures) {
    if (!enabled) return;
    const double t = now();
    if (t - last < 0.25) return;
    last = t;
    const double elapsed = t - started;
    const double speed = elapsed > 0 ? double(bytes) / elapsed : 0;
    char line[160];
    int n = std::snprintf(line, sizeof line, "\rm1vinspect: %.1f MB", double(bytes) / 1e6);
    if (total > 0) {
      n += std::snprintf(line + n, sizeof line - size_t(n), " (%.0f%%)",
                         100.0 * double(bytes) / double(total));
    }
    n += std::snprintf(line + n, sizeof line - size_t(n), ", %lld pictures, %.1f MB/s",
                       static_cast<long long>(pictures), speed / 1e6);
    // With 50 MB of 800 MB read in 5 seconds the speed is 10 MB/s, 750 MB remain, and left is 75,
    // shown as "1:15 left"; the percentage is 6%.
    if (total > 0 && speed > 0) {
      const long left = long(double(total - bytes) / speed);
      n += std::snprintf(line + n, sizeof line - size_t(n), ", %ld:%02ld left", left / 60, left % 60);
    }
    // Erases to the end of the line, as the text drawn before may have been longer than this one.
    std::snprintf(line + n, sizeof line - size_t(n), "\033[K");
    std::fputs(line, stderr);
    shown = true;
  }
  // Does nothing unless a line is on the screen, so it can be called before each message and again
  // at the end of the run.
  void clear() {
    if (shown) std::fputs("\r\033[K", stderr);
    shown = false;
  }
};

// What keepScanning reaches through its single user pointer. It has no destructor: inspect()
// destroys the collector and the writer and closes the input itself, also on its early returns.
struct Run {
  InputStream input;
  Collector* collector = nullptr;
  Writer* writer = nullptr;
  Progress progress;
};

// The header scan's counterpart of the tests in the decoding loop: it is called with the bytes
// read so far, and false ends the scan on an interrupt, a stopped collector or a failed writer.
bool keepScanning(void* user, int64_t bytes) {
  Run& run = *static_cast<Run*>(user);
  run.progress.update(bytes, collectorPictures(run.collector));
  return interrupted == 0 && !collectorStopped(run.collector) && !writerFailed(run.writer);
}

void message(Progress& progress, const std::string& text) {
  progress.clear();
  std::fprintf(stderr, "m1vinspect: %s\n", text.c_str());
}

// Runs in a fixed order: settings and output paths are checked, the input opened, the writer and
// the chain of sinks and events built, the input decoded or scanned, and then one exit status
// chosen. Failures before the chain stands return at once; after that the code runs through to the
// destroy calls at the end.
int inspect(const InspectOptions& options) {
  m1v::Cpu cpu = m1v::Cpu::Best;
  if (!m1v::cpuFromEnvironment(&cpu)) {
    std::fputs("m1vinspect: M1V_CPU must be one of best, scalar, sse2, avx2\n", stderr);
    return EXIT_USAGE;
  }
  int threads = options.threads;
  // A negative count means --threads was not given, and only then is M1V_THREADS read. With
  // --threads 4 a malformed M1V_THREADS goes unnoticed, whereas M1V_CPU is checked in each run,
  // even for --headers-only.
  if (threads < 0) {
    threads = 0;
    if (!m1v::threadsFromEnvironment(&threads)) {
      std::fputs("m1vinspect: M1V_THREADS must be a number from 1 to 1024\n", stderr);
      return EXIT_USAGE;
    }
  }
  Run run;
  std::string error;
  // The page and the maps' folder are checked before anything is decoded.
  if ((!options.html.empty() && !m1v::checkOutput(options.html, error)) ||
      (!options.mbMap.empty() && !m1v::checkOutputFolder(options.mbMap, error))) {
    message(run.progress, error);
    return EXIT_OUTPUT;
  }
  // Each failure closes the input before returning. CannotOpen prints its error text as it is,
  // while Refused puts the input's name in front, with "-" spelled out as standard input.
  switch (openInput(options.input, options.streamId, run.input, error)) {
    case OpenResult::Open: break;
    case OpenResult::CannotOpen:
      message(run.progress, error);
      closeInput(run.input);
      return EXIT_UNUSABLE;
    case OpenResult::Refused:
      message(run.progress,
              (options.input == "-" ? std::string("standard input") : options.input) + ": " + error);
      closeInput(run.input);
      return EXIT_UNUSABLE;
    case OpenResult::OutOfMemory:
      message(run.progress, "out of memory");
      closeInput(run.input);
      return EXIT_SOFTWARE;
  }
  run.progress.enabled = !options.quiet && isatty(STDERR_FILENO) != 0;
  // Both start at the same moment, after the input is open, so the first line appears a quarter of
  // a second into the run at the earliest.
  run.progress.started = run.progress.last = now();
  run.progress.total = run.input.size;

  WriterSettings ws;
  ws.format = options.format;
  // Plain --format csv has to print some table, so it turns the picture records on. With --gops or
  // --macroblocks the table is that one instead, and the option parser has already refused csv
  // with two of them.
  ws.pictures = options.pictures || (options.format == Format::Csv && !options.gops && !options.macroblocks);
  ws.macroblocks = options.macroblocks;
  ws.table = options.gops ? Table::Gops : options.macroblocks ? Table::Macroblocks : Table::Pictures;
  ws.headersOnly = options.headersOnly;
  ws.buffer = options.check;
  ws.input = options.input;
  ws.container = run.input.container;
  ws.videoStream = m1v::videoStreamId(run.input.demuxer);
  ws.version = m1v::PROGRAM_VERSION;
  ws.out = stdout;
  run.writer = createWriter(ws);
  if (run.writer == nullptr) {
    message(run.progress, std::string("cannot make a temporary file: ") + std::strerror(errno));
    closeInput(run.input);
    return EXIT_SOFTWARE;
  }
  CollectorSettings cs;
  cs.headersOnly = options.headersOnly;
  cs.md5 = options.md5;
  cs.macroblocks = options.macroblocks;
  cs.selection = options.selection;
  // The sink is wrapped from the far end: the writer first, then the check, then the HTML report.
  // With both options on, a record goes from the collector to the HTML report, on to the check,
  // and from there to the writer.
  RecordSink sink = writerSink(run.writer);
  // The check's join sits next to the writer: the records wait there for their pictures' buffer
  // figures, and reach the HTML report as they come.
  CheckTee* check = nullptr;
  if (options.check) {
    check = createCheckTee(options.rate);
    sink = checkTeeSink(check, sink, options.selection);
  }
  HtmlTee* html = nullptr;
  if (!options.html.empty()) {
    html = createHtmlTee(options.input == "-" ? std::string("standard input") : options.input, sink);
    sink = htmlTeeSink(html);
    // The HTML report stands before the check in the record chain, so it cannot find the buffer
    // figures in the records that pass it. This listener brings them to it separately.
    if (check != nullptr) setCheckTeeBufferListener(check, html, htmlTeeBufferRecord);
  }
  run.collector = createCollector(cs, sink);
  // Each wrapper below takes the events built so far as its inner ones. The last one applied is
  // the one the decoder calls first: the check, then the maps, the HTML report and the collector,
  // as far as the options ask for them.
  m1v::DecoderEvents events = collectorEvents(run.collector, options.macroblocks);
  if (html != nullptr) events = htmlTeeEvents(html, events);
  MapTee* maps = nullptr;
  if (!options.mbMap.empty()) {
    maps = createMapTee(options.mbMap, options.selection);
    events = mapTeeEvents(maps, events);
  }
  if (check != nullptr) events = checkTeeEvents(check, events);

  // Installed once the whole chain stands: from here on an interrupt leads to a report of what was
  // read.
  std::signal(SIGINT, onInterrupt);
  // A closed pipe shows as a failed write, and the run ends quietly.
  std::signal(SIGPIPE, SIG_IGN);

  m1v::EndKind end = m1v::EndKind::InputEnd;
  int64_t bytesRead = 0;
  int errorNumber = 0;
  bool outOfMemory = false;
  if (options.headersOnly) {
    // Both ways of running leave their result in the same variables, end, bytesRead and
    // errorNumber, so the choice of the status below need not know which one ran.
    const ScanResult result = scanHeaders(run.input.source, events, keepScanning, &run);
    end = result.end;
    bytesRead = result.bytesRead;
    errorNumber = result.errorNumber;
  } else {
    m1v::DecoderSettings settings;
    settings.input = run.input.source;
    settings.cpu = cpu;
    settings.reconstruction = options.reconstruction;
    settings.resilient = true;
    settings.readPastSequenceEnd = true;
    settings.events = events;
    settings.threads = threads;
    // Only the digests and the maps look at the pictures' samples.
    settings.planes = options.md5 || !options.mbMap.empty();
    m1v::Decoder* decoder = m1v::createDecoder(settings);
    if (decoder == nullptr) {
      outOfMemory = true;
    } else {
      runningDecoder.store(decoder);
      // Catches an interrupt that came after the handler was installed but before the store above,
      // when the handler found no decoder to stop.
      if (interrupted != 0) m1v::requestInterrupt(decoder);
      std::string mapFailure;
      // One step at a time, so that a failure behind the events ends the run early. A break leaves
      // end at Running; the cause is then found again below by asking the collector, the writer or
      // the maps.
      while ((end = m1v::step(decoder)) == m1v::EndKind::Running) {
        if (collectorStopped(run.collector) || writerFailed(run.writer)) break;
        if (maps != nullptr && mapTeeFailed(maps, mapFailure)) break;
        if (run.progress.enabled)
          run.progress.update(m1v::bytePosition(decoder), collectorPictures(run.collector));
      }
      // Withdrawn before destroyDecoder, so a later interrupt finds null and only sets the flag.
      runningDecoder.store(nullptr);
      // The totals, the error number and the parallel counts belong to the decoder and must be
      // fetched before it is destroyed.
      bytesRead = m1v::totals(decoder).bytesRead;
      errorNumber = m1v::endInfo(decoder).errorNumber;
      outOfMemory = end == m1v::EndKind::OutOfMemory;
      collectorDecoding(run.collector, m1v::parallelCounts(decoder));
      m1v::destroyDecoder(decoder);
    }
  }
  run.progress.clear();

  // The order of the branches is the ranking: failed output first, then memory, then an input that
  // is not MPEG-1 video, and only then a finished report with its own lesser outcomes.
  int status = EXIT_CLEAN;
  if (writerFailed(run.writer)) {
    // EPIPE means the reader of standard output went away, as with a pipe into head; it gets its
    // own status and no message.
    status = writerError(run.writer) == EPIPE ? EXIT_CLOSED_OUTPUT : EXIT_OUTPUT;
    if (status == EXIT_OUTPUT)
      message(run.progress,
              std::string("cannot write the output: ") + std::strerror(writerError(run.writer)));
  } else if (outOfMemory) {
    message(run.progress, "out of memory");
    status = EXIT_SOFTWARE;
  } else if (collectorStopped(run.collector)) {
    // What came before an MPEG-2 sequence header is reported, and the report ends there.
    if (collectorStarted(run.collector)) {
      // The order matters: the collector sends its last records, the check lets go of those it
      // still holds, and only then does the writer close with the summary.
      finishCollector(run.collector, end, bytesRead, errorNumber);
      if (check != nullptr) releaseCheckTee(check);
      finishWriter(run.writer, collectorSummary(run.collector));
    }
    message(run.progress,
            options.input + ": MPEG-2 video (a sequence_extension follows the sequence header at byte " +
                std::to_string(mpeg2Offset(run.collector)) + "); m1vinspect reads MPEG-1 video only");
    status = EXIT_UNUSABLE;
  } else if (end == m1v::EndKind::ReadError && !collectorSawSequence(run.collector)) {
    message(run.progress, options.input + ": cannot be read: " + std::strerror(errorNumber));
    status = EXIT_UNUSABLE;
  } else if (!collectorSawSequence(run.collector)) {
    // Output that began before any sequence header (too much came before one) is completed.
    if (collectorStarted(run.collector)) {
      finishCollector(run.collector, end, bytesRead, errorNumber);
      if (check != nullptr) releaseCheckTee(check);
      finishWriter(run.writer, collectorSummary(run.collector));
    }
    message(run.progress, options.input + ": not MPEG-1 video: " + describeUnusable(run.input));
    status = EXIT_UNUSABLE;
  } else {
    // The damage the demultiplexer passed over, in the file's offsets.
    const size_t kept = m1v::errorsKept(run.input.demuxer);
    for (size_t i = 0; i < kept; ++i) {
      const m1v::DemuxError damage = m1v::errorAt(run.input.demuxer, i);
      // Handed over before finishCollector, because the summary that decides between a clean and a
      // damaged status is taken after it.
      collectorContainerError(run.collector, damage.fileOffset, damage.what);
    }
    finishCollector(run.collector, end, bytesRead, errorNumber);
    const Summary& summary = collectorSummary(run.collector);
    WriterExtra section;
    if (check != nullptr) {
      // The check is finished first, since both the HTML report and the writer's extra section
      // take their figures from it.
      finishCheckTee(check, bytesRead);
      section = checkSection(check, options.format);
    }
    if (html != nullptr) {
      if (check != nullptr)
        setHtmlTeeBuffer(html, checkBufferBits(check), checkBufferRate(check), checkFillsWhenFull(check));
      if (!finishHtmlTee(html, summary, options.html)) {
        message(run.progress, "cannot write " + options.html + ": " + std::strerror(errno));
        status = EXIT_OUTPUT;
      }
    }
    if (!finishWriter(run.writer, summary, check != nullptr ? &section : nullptr)) {
      status = writerError(run.writer) == EPIPE ? EXIT_CLOSED_OUTPUT : EXIT_OUTPUT;
      if (status == EXIT_OUTPUT)
        message(run.progress,
                std::string("cannot write the output: ") + std::strerror(writerError(run.writer)));
    } else if (end == m1v::EndKind::Interrupted || interrupted != 0) {
      message(run.progress,
              "interrupted: the report covers the input up to byte " + std::to_string(bytesRead));
      status = EXIT_INTERRUPTED;
    } else if (end == m1v::EndKind::ReadError) {
      message(run.progress, options.input + ": reading failed after byte " + std::to_string(bytesRead) +
                                ": " + std::strerror(errorNumber));
      status = EXIT_UNUSABLE;
    } else if (summary.errors > 0) {
      if (!options.quiet)
        message(run.progress, options.input + ": " + std::to_string(summary.errors) +
                                  (summary.errors == 1 ? " error" : " errors") +
                                  " found; the report is complete");
      status = EXIT_DAMAGED;
    } else if (check != nullptr && checkErrors(check) > 0) {
      // Reached only when the report was written, the run was not cut short and no errors were
      // counted, so a finding of the check never hides a worse outcome.
      status = EXIT_NONCONFORMING;
    }
  }
  std::string mapFailure;
  if (maps != nullptr && mapTeeFailed(maps, mapFailure)) {
    message(run.progress, mapFailure);
    // A failed map replaces only the statuses of a finished report. A run that ended with 1
    // becomes 74, while an interrupted one keeps 130.
    if (status == EXIT_CLEAN || status == EXIT_DAMAGED || status == EXIT_NONCONFORMING) status = EXIT_OUTPUT;
  }
  // The collector goes first, as it was given the sink that leads through the tees to the writer.
  destroyCollector(run.collector);
  destroyHtmlTee(html);
  destroyCheckTee(check);
  destroyMapTee(maps);
  destroyWriter(run.writer);
  closeInput(run.input);
  return status;
}

}  // namespace

// Looks for --batch before the normal parsing, because the batch has options of its own that
// parseInspectOptions is never shown. Without it the options are parsed and inspect() does the
// work.
int main(int argc, char** argv) {
  // --batch anywhere before "--": a whole archive into one catalogue.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--batch") != 0) continue;
    m1v::Cpu cpu = m1v::Cpu::Best;
    if (!m1v::cpuFromEnvironment(&cpu)) {
      std::fputs("m1vinspect: M1V_CPU must be one of best, scalar, sse2, avx2\n", stderr);
      return EXIT_USAGE;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The vector starts at argv[1], so its index is one less than i. For "m1vinspect -q --batch
    // dir" i is 2, and erasing element 1 leaves "-q" and "dir".
    arguments.erase(arguments.begin() + (i - 1));
    return m1v::batch::runBatchCommand(
        arguments,
        [cpu](const m1v::batch::BatchCommand& command) { return inspectAnalyzer(command.check, cpu); },
        "m1vinspect");
  }
  InspectOptions options;
  std::string error;
  if (!parseInspectOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "m1vinspect: %s\nTry 'm1vinspect --help'.\n", error.c_str());
    return EXIT_USAGE;
  }
  // Help is tested before the version, so it wins when both are given.
  if (options.help) {
    std::fputs(INSPECT_USAGE, stdout);
    return EXIT_CLEAN;
  }
  if (options.version) {
    std::printf("m1vinspect %s (schema %d)\n", m1v::PROGRAM_VERSION, SCHEMA_VERSION);
    return EXIT_CLEAN;
  }
  return inspect(options);
}
