// m1vinspect --check: the conformance checks (the buffer verifier, the constrained parameters,
// the syntax rules) as an observer of the decoder's events, told each one before the collector.
// The collector asks it for each picture's buffer figures as it finishes the picture's record,
// and for its section at the end of the run.
#pragma once
#include <cstdint>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"

namespace m1v::inspect {

struct CheckObserver;

// suppliedRate: bit/s for the buffer of a variable-rate stream (--rate), 0: none.
CheckObserver* createCheckObserver(int64_t suppliedRate);
DecoderEvents checkEvents(CheckObserver* check);
FigureSource checkFigures(CheckObserver* check);
uint64_t checkErrors(const CheckObserver* check);
void destroyCheckObserver(CheckObserver* check);

}  // namespace m1v::inspect
