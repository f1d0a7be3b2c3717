// m1vinspect's facts of one file as a batch record: the container, the first sequence header,
// the summary m1vinspect writes (counts, duration, rates, the GOP verdict, the errors), the
// status in the words of m1vinspect's exit statuses, and with --check the conformance verdict.
#pragma once
#include "batch/analysis.h"
#include "program/inspect_run.h"

namespace m1v::inspect {

// Each file inspected as m1vinspect inspects one; options.check: the conformance checks too (their
// columns are added).
batch::Analyzer inspectAnalyzer(const RunSettings& settings);

}  // namespace m1v::inspect
