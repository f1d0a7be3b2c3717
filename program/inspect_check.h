// m1vinspect --check: the conformance checks (the buffer verifier, the constrained parameters,
// the syntax rules) fed with the decoder's events beside the collector, and their section of
// the output in each form.
#pragma once
#include <cstdint>
#include <string>

#include "conformance/buffer_model.h"
#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "writers/writer.h"

namespace m1v::inspect {

struct CheckTee;

// About this many bytes of records wait for their pictures' buffer figures at most.
constexpr size_t MAX_HELD_BYTES = size_t(64) << 20;

// suppliedRate: bit/s for the buffer of a variable-rate stream (--rate), 0: none.
CheckTee* createCheckTee(int64_t suppliedRate);
DecoderEvents checkTeeEvents(CheckTee* tee, const DecoderEvents& inner);
// The records on their way to `inner`, each picture record with the verifier's figures for it.
// A picture's figures depend on the data after it (the bits that arrive before its decoding
// time), so its record, and every record after it, waits here until the verifier has given
// them or can give none; the records keep their order. What waits is bounded (about
// MAX_HELD_BYTES; beyond it the oldest picture goes on without figures).
RecordSink checkTeeSink(CheckTee* tee, const RecordSink& inner, const Selection& selection);
// Each buffer record also goes to `listener` (the HTML report's plot), in decoding order.
void setCheckTeeBufferListener(CheckTee* tee, void* user, void (*listener)(void*, const BufferRecord&));
// After the run: the last pictures' figures, and every record still waiting handed on.
void finishCheckTee(CheckTee* tee, int64_t totalBytes);
// The run ended early (no MPEG-1 video): the waiting records handed on as they are.
void releaseCheckTee(CheckTee* tee);
double checkBufferBits(const CheckTee* tee);   // the buffer's size, 0: no buffer check
double checkBufferRate(const CheckTee* tee);   // bit/s the buffer fills at
bool checkFillsWhenFull(const CheckTee* tee);  // vbv_delay 0xFFFF: it waits while full
uint64_t checkErrors(const CheckTee* tee);
uint64_t checkWarnings(const CheckTee* tee);
// The findings of one kind (a FindingKind value), all of them counted.
uint64_t checkFindings(const CheckTee* tee, int kind);
// The section the writer puts after the summary.
WriterExtra checkSection(const CheckTee* tee, Format format);
void destroyCheckTee(CheckTee* tee);

}  // namespace m1v::inspect
