// The parallel decoder behind a decoder handle of more than one thread: groups of pictures decoded
// by contexts of their own on a pool of threads, their results told in stream order, exactly what
// one context would tell (see PARALLEL DECODING in decoder.h).
#pragma once
#include "include/m1v/types.h"

namespace m1v {

struct ParallelDecoder;

// threads: decoding threads (with 1, or a source without a read, one context decodes in turn).
// settings.planes and settings.groupBytes as documented there; settings.threads is not read.
// nullptr: out of memory. Threads or a window it cannot get make it decode in turn instead.
ParallelDecoder* createParallelDecoder(const DecoderSettings& settings, int threads);
EndKind parallelStep(ParallelDecoder* decoder);
const EndInfo& parallelEnd(const ParallelDecoder* decoder);
Totals parallelTotals(const ParallelDecoder* decoder);
int64_t parallelBytePosition(const ParallelDecoder* decoder);  // bytes whose events have been told
void parallelInterrupt(ParallelDecoder* decoder);              // async-signal-safe
ParallelCounts parallelGroupCounts(const ParallelDecoder* decoder);
void destroyParallelDecoder(ParallelDecoder* decoder);

}  // namespace m1v
