/*
 * Turns the batch command line into options, runs the batch and maps its outcome to an exit
 * status. runBatchCommand drives it: parseBatchCommand fills a BatchCommand or an error text, help
 * and version are answered at once, and only then are the signal handlers set and runBatch called.
 * A signal reaches the run through stopRequested, and its number reaches batchExitStatus through
 * stopSignal.
 */
#include "program/batch_command.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "program/version.h"

namespace m1v::batch {

// The limits, defaults and exit statuses are told here as plain text, so a change in
// parseBatchCommand or batchExitStatus must be repeated here.
const char BATCH_OPTIONS_USAGE[] =
    "  --jobs N           files analyzed at once (default: one per core)\n"
    "  --output FILE      the catalogue (default: standard output)\n"
    "  --resume           append to the catalogue what it does not hold yet (needs --output)\n"
    "  --file-timeout S   give up a file after S seconds (its record says so)\n"
    "  --format F         ndjson (default, one JSON object per line) or csv\n"
    "  --files-from LIST  the paths in LIST too, one per line (- for standard input)\n"
    "  --files0-from LIST the same, each path ended by a NUL byte\n"
    "  --shard I/N        only the walk's entries whose index modulo N is I (0 <= I < N)\n"
    "  --check            the conformance checks too (buffer verifier, constraints, syntax rules)\n"
    "  --quiet            no progress line on a terminal\n"
    "Exit status: 0 every file clean, 1 some had errors, 2 some could not be analyzed,\n"
    "3 (--check) some break a rule of the standard, 64 usage error, 74 the catalogue cannot\n"
    "be written, 130 interrupted.\n";

namespace {

// The one stop request of the process, for the signal handler.
std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

// A signal handler may do very little, so this one only stores two values. The number goes first,
// so that it is already there when the request is seen.
void handleStop(int signalNumber) {
  stopSignal = signalNumber;
  stopRequested.store(true);
}

// strtol sets errno on overflow but never clears it, hence the reset before the call. An empty
// text leaves end at its beginning and "12x" leaves it at the x; both are refused. The value is
// written even when the result is false.
bool parseCount(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

// Options are applied as they are met, so on false the command may be partly filled and only error
// is meaningful. When an option is repeated, the later value replaces the earlier one, while paths
// add up.
bool parseBatchCommand(const std::vector<std::string>& arguments, BatchCommand& command, std::string& error) {
  BatchOptions& options = command.options;
  bool onlyPaths = false;
  const size_t argc = arguments.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& argument = arguments[i];
    // An empty argument counts as a path, which also keeps argument[0] from being asked of an
    // empty string. After -- everything is a path, except that a lone - is still refused.
    if (onlyPaths || argument.empty() || argument[0] != '-' || argument == "-") {
      if (argument == "-") {
        error = "- is not a path here: use --files-from - to read paths from standard input";
        return false;
      }
      options.paths.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyPaths = true;
      continue;
    }
    std::string name = argument, value;
    bool hasValue = false;
    // Only names with two dashes are split, and at the first equals sign: --output=a=b gives the
    // value a=b, while -j=4 stays whole and ends as an unknown option.
    if (const size_t equals = argument.find('=');
        equals != std::string::npos && argument.rfind("--", 0) == 0) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    // Uses the value after the equals sign or else the next argument. It moves i on, so that the
    // loop does not read the value as an option; a value may thus begin with a dash, as in
    // --files-from -.
    const auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = name + " needs a value";
        return false;
      }
      value = arguments[++i];
      return true;
    };
    if (name == "--help" || name == "-h") {
      command.help = true;
    } else if (name == "--version") {
      command.version = true;
    } else if (name == "--resume") {
      options.resume = true;
    } else if (name == "--check") {
      command.check = true;
    } else if (name == "--quiet" || name == "-q") {
      command.quiet = true;
    } else if (name == "--jobs" || name == "-j") {
      long jobs;
      if (!takeValue()) return false;
      if (!parseCount(value.c_str(), 1, 4096, jobs)) {
        error = "--jobs takes a number from 1 to 4096, not " + value;
        return false;
      }
      options.jobs = unsigned(jobs);
    } else if (name == "--output" || name == "-o") {
      if (!takeValue()) return false;
      if (value.empty() || value == "-") {
        error = "--output takes a file name (the catalogue goes to standard output without it)";
        return false;
      }
      options.output = value;
    } else if (name == "--file-timeout") {
      if (!takeValue()) return false;
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // Written as !(seconds > 0) so that NaN, which fails every comparison, is refused too; the
      // upper bound stops infinity.
      if (end == value.c_str() || *end != '\0' || !(seconds > 0) || seconds > 1e9) {
        error = "--file-timeout takes a number of seconds above 0, not " + value;
        return false;
      }
      options.fileTimeout = seconds;
    } else if (name == "--format") {
      if (!takeValue()) return false;
      if (value == "ndjson") {
        options.format = Format::Ndjson;
      } else if (value == "csv") {
        options.format = Format::Csv;
      } else {
        error = "--format is ndjson or csv, not " + value;
        return false;
      }
    } else if (name == "--files-from" || name == "--files0-from") {
      if (!takeValue()) return false;
      if (!readPathList(value, name == "--files0-from" ? '\0' : '\n', options.paths, error)) return false;
    } else if (name == "--shard") {
      long shard = -1, shards = 0;
      if (!takeValue()) return false;
      const size_t at = value.find('/');
      // "2/8" gives shard 2 of 8. "8/8" fails the last test, and "1/2/3" fails because "2/3" is
      // not a whole number to parseCount. The bound of 1 << 30 lets both values fit an int below.
      if (at == std::string::npos || !parseCount(value.substr(0, at).c_str(), 0, 1L << 30, shard) ||
          !parseCount(value.substr(at + 1).c_str(), 1, 1L << 30, shards) || shard >= shards) {
        error = "--shard takes I/N with 0 <= I < N, not " + value;
        return false;
      }
      options.shard = int(shard);
      options.shards = int(shards);
    } else {
      error = "unknown option " + argument;
      return false;
    }
  }
  // Help and version need no paths. They are looked at only after the loop, so a wrong option
  // elsewhere on the line is still an error.
  if (command.help || command.version) return true;
  if (options.paths.empty()) {
    error = "no file or folder given";
    return false;
  }
  if (options.resume && options.output.empty()) {
    error = "--resume needs --output: it appends to that catalogue";
    return false;
  }
  return true;
}

// The first case that holds decides, so the order is the ranking: a run with three damaged files
// and one unusable file returns BATCH_UNUSABLE. An interruption outranks everything and gives 128
// plus the signal, 130 for SIGINT (2) and 143 for SIGTERM (15); without a known signal SIGINT is
// assumed.
int batchExitStatus(const BatchResult& result, int signalNumber) {
  if (result.interrupted) return 128 + (signalNumber > 0 ? signalNumber : SIGINT);
  if (result.outputError == EPIPE) return BATCH_CLOSED_OUTPUT;
  if (result.outputError != 0 || !result.error.empty()) return BATCH_OUTPUT;
  if (result.unusable > 0) return BATCH_UNUSABLE;
  if (result.damaged > 0) return BATCH_DAMAGED;
  if (result.nonconforming > 0) return BATCH_NONCONFORMING;
  return BATCH_CLEAN;
}

int runBatchCommand(const std::vector<std::string>& arguments,
                    const std::function<Analyzer(const BatchCommand&)>& makeAnalyzer, const char* program) {
  BatchCommand command;
  std::string error;
  if (!parseBatchCommand(arguments, command, error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --batch --help'.\n", program, error.c_str(), program);
    return BATCH_USAGE;
  }
  if (command.help) {
    std::printf(
        "Usage: %s --batch [OPTIONS] PATH...\n"
        "Analyzes every file under the paths given (folders recursively) and writes one\n"
        "record per file to a catalogue, as each file finishes.\n",
        program);
    std::fputs(BATCH_OPTIONS_USAGE, stdout);
    return BATCH_CLEAN;
  }
  if (command.version) {
    std::printf("%s %s\n", program, m1v::PROGRAM_VERSION);
    return BATCH_CLEAN;
  }
  command.options.progress = !command.quiet && isatty(STDERR_FILENO) == 1;

  // The flags stay zero, without SA_RESTART, so a blocking system call that the signal interrupts
  // can return with EINTR instead of being resumed.
  struct sigaction action {};
  action.sa_handler = handleStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of killing the
  // process, and the result can report it.
  std::signal(SIGPIPE, SIG_IGN);

  const BatchResult result = runBatch(command.options, makeAnalyzer(command), stopRequested, stderr);
  if (!result.error.empty()) std::fprintf(stderr, "%s: %s\n", program, result.error.c_str());
  // A reader that closed the pipe is no cause for a message; only the exit status tells of it.
  if (result.outputError != 0 && result.outputError != EPIPE)
    std::fprintf(stderr, "%s: the catalogue cannot be written: %s\n", program,
                 std::strerror(result.outputError));
  if (result.interrupted)
    std::fprintf(stderr, "%s: interrupted; %lld records written (--resume goes on from there)\n", program,
                 static_cast<long long>(result.written));
  return batchExitStatus(result, stopSignal);
}

}  // namespace m1v::batch
