// A file's analysis through the library's public interfaces alone: the demultiplexer says what
// the file holds (an elementary stream, a system or program stream, a Video CD file, or what it
// refuses), then a resilient decode of its video counts sequence headers, GOPs and pictures,
// keeps the first sequence header's facts, and counts the errors found, the container's too.
#pragma once
#include "batch/analysis.h"

namespace m1v::batch {

Analyzer decoderAnalyzer();

}  // namespace m1v::batch
