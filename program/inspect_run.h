// One file's inspection, as single-file m1vinspect and each file of --batch run it: over an
// input already open, the observers its options ask for (the checks, the collector, the HTML
// report's counts, the macroblock maps), the decoding (or the start-code scan) to its end, and
// what the run found: the records go to the caller's sink, the summary and the way it ended come
// back. Messages, exit statuses and catalogue records are the callers'.
#pragma once
#include <cstdint>
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "program/inspect_input.h"
#include "program/inspect_options.h"

namespace m1v::inspect {

// What the run decodes with, beside the options: resolved from the environment by the caller.
struct RunSettings {
  InspectOptions options;
  Cpu cpu = Cpu::Best;
  int threads = 1;                  // decoding threads, as DecoderSettings::threads
  bool readContainerToEnd = false;  // the container's damage counted over the whole file
};

// What the caller takes part in while the run goes on; any may be nullptr.
struct RunHooks {
  void* user = nullptr;
  bool (*outputFailed)(void* user) = nullptr;  // true: the run stops (a write failed)
  bool (*interrupted)(void* user) = nullptr;   // true: the scan stops as interrupted
  void (*progress)(void* user, int64_t bytes, int64_t pictures) = nullptr;
  // The decoder while it runs, then nullptr: an interrupt from elsewhere goes to it.
  void (*attach)(void* user, Decoder* decoder) = nullptr;
};

enum class RunEnd : uint8_t {
  Complete,      // MPEG-1 video, to the end of the run (end says how it ended)
  OutputFailed,  // the caller's output failed: the run stopped
  NoDecoder,     // no memory for a decoder
  OutOfMemory,   // the decoder ran out of memory
  Mpeg2Video,    // a sequence_extension follows the sequence header at mpeg2Offset
  NoSequence,    // no sequence header took effect: not MPEG-1 video, or unreadable
};

struct RunResult {
  RunEnd outcome = RunEnd::Complete;
  EndKind end = EndKind::InputEnd;
  int64_t bytesRead = 0;
  int errorNumber = 0;
  int64_t mpeg2Offset = -1;
  bool finished = false;     // every record went to the sink: the caller completes its output
  uint64_t checkErrors = 0;  // --check's errors
  Summary summary;
  int htmlError = 0;       // errno of the HTML report that could not be written, 0: none
  std::string mapFailure;  // a macroblock map that could not be written
};

RunResult inspectInput(InputStream& input, const RunSettings& settings, const RecordSink& sink,
                       const RunHooks& hooks);

}  // namespace m1v::inspect
