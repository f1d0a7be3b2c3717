// m1vinspect --check: the conformance checks (the buffer verifier, the constrained parameters,
// the syntax rules) fed with the decoder's events beside the collector, and their section of
// the output in each form.
#pragma once
#include <cstdint>
#include <string>

#include "include/m1v/decoder.h"
#include "writers/writer.h"

namespace m1v::inspect {

struct CheckTee;

// suppliedRate: bit/s for the buffer of a variable-rate stream (--rate), 0: none.
CheckTee* createCheckTee(int64_t suppliedRate);
DecoderEvents checkTeeEvents(CheckTee* tee, const DecoderEvents& inner);
void finishCheckTee(CheckTee* tee, int64_t totalBytes);
uint64_t checkErrors(const CheckTee* tee);
uint64_t checkWarnings(const CheckTee* tee);
// The findings of one kind (a FindingKind value), all of them counted.
uint64_t checkFindings(const CheckTee* tee, int kind);
// The section the writer puts after the summary.
WriterExtra checkSection(const CheckTee* tee, Format format);
void destroyCheckTee(CheckTee* tee);

}  // namespace m1v::inspect
