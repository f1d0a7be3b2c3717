#include "program/run_control.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "program/report_events.h"
#include "program/report_summary.h"

namespace m1v {

// Only async-signal-safe calls: the stream is left to the end of the process to release, and
// standard output holds nothing unwritten here but what the summary is printing.
void handleInterrupt(int) {
  static const char message[] = "Interrupted!\n";
  // Sends 13 of the array's 14 bytes, leaving out the terminating null.
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  // _exit skips the stdio flush, which could otherwise touch a stream the signal caught in the
  // middle of an update.
  _exit(1);
}

int analyzeInput(std::FILE* input, std::FILE* out, std::FILE* err, Cpu cpu, const Allocator& allocator,
                 int threads) {
  ReportPrinter printer = makeReportPrinter(out, err);
  DecoderSettings settings;
  settings.input = fileSource(input);
  settings.cpu = cpu;
  settings.allocator = allocator;
  settings.events = reportEvents(printer);
  settings.threads = threads;
  settings.planes = false;  // the report reads no samples
  Decoder* decoder = createDecoder(settings);
  if (decoder == nullptr) {
    std::fputs("Out of memory.\n", err);
    return 1;
  }
  run(decoder);
  const int status = reportRunEnd(decoder, out, err, true);
  destroyDecoder(decoder);
  return status;
}

int reportRunEnd(const Decoder* decoder, std::FILE* out, std::FILE* err, bool withSummary) {
  return reportRunEnd(endInfo(decoder), totals(decoder), out, err, withSummary);
}

int reportRunEnd(const EndInfo& info, const Totals& totals, std::FILE* out, std::FILE* err,
                 bool withSummary) {
  // Failure is the default; just SequenceEnd and InputEnd change it to 0, so a missing end code is
  // reported but still counts as success.
  int status = 1;
  switch (info.kind) {
    case EndKind::SequenceEnd:
      if (withSummary) printSummary(out, totals);
      status = 0;
      break;
    case EndKind::InputEnd:
      std::fputs("\nImproper or missing sequence end code.\n", err);
      if (withSummary) printSummary(out, totals);
      status = 0;
      break;
    case EndKind::NotMpeg: std::fputs("This is not an MPEG stream.", err); break;
    case EndKind::ReadError:
      std::fputs("\n", err);
      std::fprintf(err, "Unexpected read error.: %s\n", std::strerror(info.errorNumber));
      break;
    case EndKind::AssertionFailed:
      std::fputs(info.message, err);
      std::fputs("Abort!\n", err);
      break;
    case EndKind::RingFull: std::fputs("Fatal error. Ring buffer full.", out); break;
    case EndKind::OutOfMemory: std::fputs("Out of memory.\n", err); break;
    case EndKind::Interrupted: std::fputs("Interrupted!\n", err); break;
    case EndKind::Running: break;
  }
  return status;
}

int runAnalyzer(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "m1vanalyze";
  std::printf("\n%s -- MPEG Analyzer for MPEG I video streams\n", programName);
  if (argc > 2) {
    std::printf("Usage: %s [mpeg stream]\n", programName);
    return 1;
  }
  std::FILE* input = stdin;
  if (argc == 2) {
    input = std::fopen(argv[1], "rb");
    if (input == nullptr) {
      std::fprintf(stderr, "Could not open file %s\n", argv[1]);
      return 255;
    }
  }
  std::printf("\nReading %s\n\n", argc == 2 ? argv[1] : "STDIN");
  // Pushes the banner out before the handler is installed, since the handler's _exit would lose
  // buffered text.
  std::fflush(stdout);
  std::signal(SIGINT, handleInterrupt);
  // The kernels' instruction set may be chosen for measurements; the report is the same at
  // every level.
  Cpu cpu = Cpu::Best;
  // A name in M1V_CPU that parseCpu does not know falls back to Best instead of ending the run.
  if (!cpuFromEnvironment(&cpu)) cpu = Cpu::Best;
  // So may the number of decoding threads (all cores unless M1V_THREADS says otherwise).
  int threads = 0;
  if (!threadsFromEnvironment(&threads)) threads = 0;
  const int status = analyzeInput(input, stdout, stderr, cpu, Allocator{}, threads);
  // Closed only now because the decoder reads from it until analyzeInput returns.
  if (input != stdin) std::fclose(input);
  return status;
}

}  // namespace m1v
