// m1vinspect's facts of one file as a batch record: the container, the first sequence header,
// the summary m1vinspect writes (counts, duration, rates, the GOP verdict, the errors), the
// status in the words of m1vinspect's exit statuses, and with --check the conformance verdict.
#pragma once
#include "batch/analysis.h"
#include "include/m1v/decoder.h"

namespace m1v::inspect {

// check: run the conformance checks too (their columns are added).
batch::Analyzer inspectAnalyzer(bool check, Cpu cpu);

}  // namespace m1v::inspect
