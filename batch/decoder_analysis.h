// A file's analysis through the decoder's public interface alone: what the file's first bytes
// say it is, then a resilient decode that counts sequence headers, GOPs and pictures, keeps the
// first sequence header's facts, and counts the errors found.
#pragma once
#include "batch/analysis.h"

namespace m1v::batch {

Analyzer decoderAnalyzer();

}  // namespace m1v::batch
