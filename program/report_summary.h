// The analyzer's report printed once at the end of a run from the decoder's totals: the
// picture-type log, the pattern verdict and the SUMMARY.
#pragma once
#include <cstdio>

#include "include/m1v/decoder.h"

namespace m1v {

void printSummary(std::FILE* out, const Totals& totals);

// A vector length in half samples as whole pixels; half a pixel rounds up.
long long vectorPixels(long long halfSamples);

// The report's lines about the log: the displayed sequence, then the pattern verdict.
int printPictureTypeLog(std::FILE* out, const char* log);
int searchTypePattern(std::FILE* out, const char* log);

}  // namespace m1v
