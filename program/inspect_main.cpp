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
#include "output/output_file.h"
#include "program/batch_command.h"
#include "program/inspect_batch.h"
#include "program/inspect_input.h"
#include "program/inspect_options.h"
#include "program/inspect_run.h"
#include "program/version.h"
#include "writers/writer.h"

namespace {

using namespace m1v::inspect;

// The interrupt handler's only way to the run: both are async-signal-safe to touch.
std::atomic<m1v::Decoder*> runningDecoder{nullptr};
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) {
  interrupted = 1;
  if (m1v::Decoder* d = runningDecoder.load()) m1v::requestInterrupt(d);
}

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
    if (total > 0 && speed > 0) {
      const long left = long(double(total - bytes) / speed);
      n += std::snprintf(line + n, sizeof line - size_t(n), ", %ld:%02ld left", left / 60, left % 60);
    }
    std::snprintf(line + n, sizeof line - size_t(n), "\033[K");
    std::fputs(line, stderr);
    shown = true;
  }
  void clear() {
    if (shown) std::fputs("\r\033[K", stderr);
    shown = false;
  }
};

struct Run {
  InputStream input;
  Writer* writer = nullptr;
  Progress progress;
};

void message(Progress& progress, const std::string& text) {
  progress.clear();
  std::fprintf(stderr, "m1vinspect: %s\n", text.c_str());
}

// The run's hooks: the writer's failure stops it, the interrupt reaches its decoder (or its scan).
RunHooks hooks(Run& run) {
  RunHooks h;
  h.user = &run;
  h.outputFailed = [](void* user) { return writerFailed(static_cast<Run*>(user)->writer); };
  h.interrupted = [](void*) { return interrupted != 0; };
  h.progress = [](void* user, int64_t bytes, int64_t pictures) {
    static_cast<Run*>(user)->progress.update(bytes, pictures);
  };
  h.attach = [](void*, m1v::Decoder* decoder) {
    runningDecoder.store(decoder);
    if (decoder != nullptr && interrupted != 0) m1v::requestInterrupt(decoder);
  };
  return h;
}

// M1V_CPU, and M1V_THREADS unless --threads was given; false after the usage message.
bool decodingSettings(const InspectOptions& options, RunSettings& settings) {
  settings.options = options;
  if (!m1v::cpuFromEnvironment(&settings.cpu)) {
    std::fputs("m1vinspect: M1V_CPU must be one of best, scalar, sse2, avx2\n", stderr);
    return false;
  }
  settings.threads = options.threads;
  if (settings.threads < 0) {
    settings.threads = 0;
    if (!m1v::threadsFromEnvironment(&settings.threads)) {
      std::fputs("m1vinspect: M1V_THREADS must be a number from 1 to 1024\n", stderr);
      return false;
    }
  }
  return true;
}

// Opens the input; the exit status when it cannot be inspected, else -1.
int openFile(const InspectOptions& options, Run& run) {
  std::string error;
  switch (openInput(options.input, options.streamId, run.input, error)) {
    case OpenResult::Open: return -1;
    case OpenResult::CannotOpen: message(run.progress, error); return EXIT_UNUSABLE;
    case OpenResult::Refused:
      message(run.progress,
              (options.input == "-" ? std::string("standard input") : options.input) + ": " + error);
      return EXIT_UNUSABLE;
    case OpenResult::OutOfMemory: message(run.progress, "out of memory"); return EXIT_SOFTWARE;
  }
  return -1;
}

WriterSettings writerSettings(const InspectOptions& options, const InputStream& input) {
  WriterSettings ws;
  ws.format = options.format;
  ws.pictures = options.pictures || (options.format == Format::Csv && !options.gops && !options.macroblocks);
  ws.macroblocks = options.macroblocks;
  ws.table = options.gops ? Table::Gops : options.macroblocks ? Table::Macroblocks : Table::Pictures;
  ws.headersOnly = options.headersOnly;
  ws.buffer = options.check;
  ws.input = options.input;
  ws.container = input.container;
  ws.videoStream = m1v::videoStreamId(input.demuxer);
  ws.version = m1v::PROGRAM_VERSION;
  ws.out = stdout;
  return ws;
}

int writeFailure(Run& run) {
  const int error = writerError(run.writer);
  if (error == EPIPE) return EXIT_CLOSED_OUTPUT;
  message(run.progress, std::string("cannot write the output: ") + std::strerror(error));
  return EXIT_OUTPUT;
}

// A run over MPEG-1 video: the output completed, and the worst of what it found.
int completed(const InspectOptions& options, Run& run, const RunResult& r) {
  int status = EXIT_CLEAN;
  if (r.htmlError != 0) {
    message(run.progress, "cannot write " + options.html + ": " + std::strerror(r.htmlError));
    status = EXIT_OUTPUT;
  }
  const Summary& summary = r.summary;
  if (!finishWriter(run.writer, summary)) return writeFailure(run);
  if (r.end == m1v::EndKind::Interrupted || interrupted != 0) {
    message(run.progress,
            "interrupted: the report covers the input up to byte " + std::to_string(r.bytesRead));
    return EXIT_INTERRUPTED;
  }
  if (r.end == m1v::EndKind::ReadError) {
    message(run.progress, options.input + ": reading failed after byte " + std::to_string(r.bytesRead) +
                              ": " + std::strerror(r.errorNumber));
    return EXIT_UNUSABLE;
  }
  if (summary.errors > 0) {
    if (!options.quiet)
      message(run.progress, options.input + ": " + std::to_string(summary.errors) +
                                (summary.errors == 1 ? " error" : " errors") +
                                " found; the report is complete");
    return EXIT_DAMAGED;
  }
  return r.checkErrors > 0 ? EXIT_NONCONFORMING : status;
}

// The messages and the exit status of the way the run ended.
int endStatus(const InspectOptions& options, Run& run, const RunResult& r) {
  int status = EXIT_UNUSABLE;
  switch (r.outcome) {
    case RunEnd::OutputFailed: status = writeFailure(run); break;
    case RunEnd::NoDecoder:
    case RunEnd::OutOfMemory:
      message(run.progress, "out of memory");
      status = EXIT_SOFTWARE;
      break;
    case RunEnd::Mpeg2Video:
      // What came before the MPEG-2 sequence header is reported, and the report ends there.
      if (r.finished) finishWriter(run.writer, r.summary);
      message(run.progress, options.input +
                                ": MPEG-2 video (a sequence_extension follows the sequence header at byte " +
                                std::to_string(r.mpeg2Offset) + "); m1vinspect reads MPEG-1 video only");
      break;
    case RunEnd::NoSequence:
      if (r.end == m1v::EndKind::ReadError) {
        message(run.progress, options.input + ": cannot be read: " + std::strerror(r.errorNumber));
        break;
      }
      // Output that began before any sequence header (too much came before one) is completed.
      if (r.finished) finishWriter(run.writer, r.summary);
      message(run.progress, options.input + ": not MPEG-1 video: " + describeUnusable(run.input));
      break;
    case RunEnd::Complete: status = completed(options, run, r); break;
  }
  if (!r.mapFailure.empty()) {
    message(run.progress, r.mapFailure);
    if (status == EXIT_CLEAN || status == EXIT_DAMAGED || status == EXIT_NONCONFORMING) status = EXIT_OUTPUT;
  }
  return status;
}

int inspect(const InspectOptions& options) {
  RunSettings settings;
  if (!decodingSettings(options, settings)) return EXIT_USAGE;
  Run run;
  // The page and the maps' folder are checked before anything is decoded.
  std::string error;
  if ((!options.html.empty() && !m1v::checkOutput(options.html, error)) ||
      (!options.mbMap.empty() && !m1v::checkOutputFolder(options.mbMap, error))) {
    message(run.progress, error);
    return EXIT_OUTPUT;
  }
  if (const int refused = openFile(options, run); refused >= 0) {
    closeInput(run.input);
    return refused;
  }
  run.progress.enabled = !options.quiet && isatty(STDERR_FILENO) != 0;
  run.progress.started = run.progress.last = now();
  run.progress.total = run.input.size;
  run.writer = createWriter(writerSettings(options, run.input));
  if (run.writer == nullptr) {
    message(run.progress, std::string("cannot make a temporary file: ") + std::strerror(errno));
    closeInput(run.input);
    return EXIT_SOFTWARE;
  }
  std::signal(SIGINT, onInterrupt);
  // A closed pipe shows as a failed write, and the run ends quietly.
  std::signal(SIGPIPE, SIG_IGN);
  const RunResult result = inspectInput(run.input, settings, writerSink(run.writer), hooks(run));
  run.progress.clear();
  const int status = endStatus(options, run, result);
  destroyWriter(run.writer);
  closeInput(run.input);
  return status;
}

}  // namespace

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
    arguments.erase(arguments.begin() + (i - 1));
    return m1v::batch::runBatchCommand(
        arguments,
        [cpu](const m1v::batch::BatchCommand& command) {
          RunSettings settings;
          settings.options.check = command.check;
          settings.cpu = cpu;
          // One thread a file unless --threads says otherwise: --jobs files at once fill the cores.
          settings.threads = command.threads;
          return inspectAnalyzer(settings);
        },
        "m1vinspect");
  }
  InspectOptions options;
  std::string error;
  if (!parseInspectOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "m1vinspect: %s\nTry 'm1vinspect --help'.\n", error.c_str());
    return EXIT_USAGE;
  }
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
