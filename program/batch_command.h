// The batch command line (m1vinspect --batch): its options, the signals that stop a run, and the
// exit status of a whole catalogue.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "batch/analysis.h"
#include "batch/batch.h"

namespace m1v::batch {

// The exit statuses, as the README gives them.
constexpr int BATCH_CLEAN = 0;            // every file analyzed, no error found
constexpr int BATCH_DAMAGED = 1;          // some files had errors, every file was analyzed
constexpr int BATCH_UNUSABLE = 2;         // some files could not be analyzed
constexpr int BATCH_NONCONFORMING = 3;    // --check: some break a rule of the standard (below 1 and 2)
constexpr int BATCH_USAGE = 64;           // sysexits.h's EX_USAGE
constexpr int BATCH_OUTPUT = 74;          // the catalogue cannot be opened, resumed or written
constexpr int BATCH_CLOSED_OUTPUT = 141;  // the reader closed standard output early

struct BatchCommand {
  BatchOptions options;
  bool check = false;  // the conformance checks too
  int threads = 1;     // decoding threads per file
  bool quiet = false;
  bool help = false, version = false;
};

// Parses the batch's arguments (neither the program's name nor --batch). false with a message for
// a usage error.
bool parseBatchCommand(const std::vector<std::string>& arguments, BatchCommand& command, std::string& error);

// The exit status a run ends with: 128 + the signal for an interrupt, else the worst file's.
int batchExitStatus(const BatchResult& result, int signalNumber);

// Runs the whole command with the analysis makeAnalyzer gives for the options; returns the exit
// status. program is the name in messages and usage.
int runBatchCommand(const std::vector<std::string>& arguments,
                    const std::function<Analyzer(const BatchCommand&)>& makeAnalyzer, const char* program);

extern const char BATCH_OPTIONS_USAGE[];

}  // namespace m1v::batch
