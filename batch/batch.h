// A whole archive in one run: the walk, a pool of workers (one file each), a watchdog for files
// that take too long, and the catalogue written one record at a time as each file finishes.
//
// Nothing lost, nothing twice: every record is one line (one CSV row) handed to the kernel in one
// write() on a descriptor opened with O_APPEND, so a run killed at any moment leaves whole records
// and at most one cut-short line at the end. Resuming drops that line, skips the files whose path,
// size and modification time already have a record, and appends the rest. A file whose analysis
// an interrupt cut short gets no record (resuming analyzes it); one stopped by the file timeout
// gets a record saying so.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/analysis.h"
#include "batch/record.h"

namespace m1v::batch {

struct BatchOptions {
  std::vector<std::string> paths;  // files and folders
  unsigned jobs = 0;               // workers; 0: one per core this process may run on
  std::string output;              // the catalogue; empty: standard output
  bool resume = false;             // append to the catalogue, skipping what it holds
  double fileTimeout = 0;          // seconds per file; 0: none
  Format format = Format::Ndjson;
  bool progress = false;      // a progress line on err (the caller checks for a terminal)
  int shard = 0, shards = 1;  // analyze only the entries whose walk index % shards == shard
};

struct BatchResult {
  int64_t entries = 0;  // in the walk (of this shard)
  int64_t resumed = 0;  // already in the catalogue
  int64_t written = 0;  // records written by this run
  int64_t clean = 0, damaged = 0, unusable = 0,
          nonconforming = 0;  // over the whole catalogue of these entries
  int64_t timedOut = 0;
  bool interrupted = false;
  int outputError = 0;  // errno of a failed write of the catalogue, 0: none
  std::string error;    // a catalogue that cannot be opened or resumed
};

// Runs the batch. stop may be set from a signal handler: the workers' decoders are interrupted,
// no further file is started, and the run returns with interrupted set.
BatchResult runBatch(const BatchOptions& options, const Analyzer& analyzer, std::atomic<bool>& stop,
                     std::FILE* err);

// The workers a batch uses by default: the processors this process may run on.
unsigned defaultJobs();

// Reads a list of paths, one per line (separator '\n') or NUL-terminated ('\0'); "-" is
// standard input. false with a message when it cannot be read.
bool readPathList(const std::string& file, char separator, std::vector<std::string>& paths,
                  std::string& error);

}  // namespace m1v::batch
