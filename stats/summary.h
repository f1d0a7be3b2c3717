// The report printed once at the end of a run: the picture-type log and the SUMMARY.
#pragma once
#include <cstdio>

#include "include/m1v/types.h"

namespace m1v {

void printSummary(std::FILE* out, const Totals& totals);

// A vector length in half samples as whole pixels; half a pixel rounds up.
long long vectorPixels(long long halfSamples);

}  // namespace m1v
