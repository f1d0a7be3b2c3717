// m1vinspect's command line: the options, their checks, and the usage text.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "inspect/selection.h"
#include "writers/writer.h"

namespace m1v::inspect {

// The exit statuses, as the README and --help give them.
constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_DAMAGED = 1;        // decoded with errors; the report is complete
constexpr int EXIT_UNUSABLE = 2;       // not MPEG-1 video, or the input cannot be read
constexpr int EXIT_NONCONFORMING = 3;  // --check found an error (ranks below 1 and 2)
constexpr int EXIT_USAGE = 64;         // sysexits.h's EX_USAGE
constexpr int EXIT_SOFTWARE = 70;      // out of memory, no temporary file
constexpr int EXIT_OUTPUT = 74;        // the output cannot be written (EX_IOERR)
constexpr int EXIT_INTERRUPTED = 130;
constexpr int EXIT_CLOSED_OUTPUT = 141;  // the reader closed standard output early

struct InspectOptions {
  Format format = Format::Text;
  bool pictures = false, gops = false, macroblocks = false;
  bool headersOnly = false;
  bool md5 = false;
  bool quiet = false;
  Reconstruction reconstruction = Reconstruction::Standard;
  Selection selection;
  int streamId = -1;  // --stream: a container's video stream, 0xE0..0xEF
  std::string input = "-";
  std::string html;    // --html FILE: the HTML report as well
  bool check = false;  // --check: the conformance checks
  std::string mbMap;   // --mb-map DIR: macroblock maps of the selected pictures
  int64_t rate = 0;    // --rate BITS: the buffer's rate for a variable-rate stream
  int threads = -1;    // --threads N: decoding threads, 1..1024 (-1: not given)
  bool help = false, version = false;
};

// false with a message for a usage error.
bool parseInspectOptions(int argc, char** argv, InspectOptions& options, std::string& error);

extern const char INSPECT_USAGE[];

}  // namespace m1v::inspect
