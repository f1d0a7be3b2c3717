// The decoder handle: one context decoding in the calling thread, or the parallel decoder for
// more threads. Every operation of decoder.h on a Decoder passes to the one it holds.
#include "include/m1v/decoder.h"

#include <new>

#include "context/context.h"
#include "memory/allocation.h"
#include "parallel/parallel_decoder.h"

namespace m1v {

// In a handle that createDecoder returns, one of the two pointers is set and the other is null;
// the operations below choose their side by that test.
struct Decoder {
  Allocator allocator;
  DecoderContext* context;    // one thread
  ParallelDecoder* parallel;  // more
};

Decoder* createDecoder(const DecoderSettings& settings) {
  Decoder* d = nullptr;
  // allocateRecord reports failure by throwing; it becomes the nullptr that callers get for the
  // other failures too.
  try {
    d = allocateRecord<Decoder>(settings.allocator);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  d->allocator = settings.allocator;
  // Zero or a negative count asks for every available core, so on a single core it leads to the
  // one-context decoder.
  const int threads = settings.threads > 0 ? settings.threads : availableCores();
  if (threads == 1)
    d->context = createContext(settings);
  else
    d->parallel = createParallelDecoder(settings, threads);
  // Neither decoder could be made: the record must go back to the allocator here, since the caller
  // gets no handle to destroy.
  if (d->context == nullptr && d->parallel == nullptr) {
    releaseMemory(d->allocator, d);
    return nullptr;
  }
  return d;
}

EndKind step(Decoder* decoder) {
  return decoder->context != nullptr ? stepContext(decoder->context) : parallelStep(decoder->parallel);
}

// Blocks until a step returns something other than Running.
EndKind run(Decoder* decoder) {
  EndKind kind;
  while ((kind = step(decoder)) == EndKind::Running) {
  }
  return kind;
}

const EndInfo& endInfo(const Decoder* decoder) {
  return decoder->context != nullptr ? decoder->context->end : parallelEnd(decoder->parallel);
}

Totals totals(const Decoder* decoder) {
  return decoder->context != nullptr ? contextTotals(decoder->context) : parallelTotals(decoder->parallel);
}

int64_t bytePosition(const Decoder* decoder) {
  return decoder->context != nullptr ? byteOffset(*decoder->context)
                                     : parallelBytePosition(decoder->parallel);
}

// The relaxed store is enough because the flag publishes no other data.
void requestInterrupt(Decoder* decoder) {
  if (decoder->context != nullptr)
    decoder->context->interruptRequested.store(1, std::memory_order_relaxed);
  else
    parallelInterrupt(decoder->parallel);
}

// With one context, its group headers count as leading groups and the other counts keep their
// initial values.
ParallelCounts parallelCounts(const Decoder* decoder) {
  if (decoder->parallel != nullptr) return parallelGroupCounts(decoder->parallel);
  ParallelCounts counts;
  counts.leadingGroups = decoder->context->groupHeaders;
  return counts;
}

// The record is released last, because both pointers and the allocator are read from it.
void destroyDecoder(Decoder* decoder) {
  if (decoder == nullptr) return;
  destroyContext(decoder->context);
  destroyParallelDecoder(decoder->parallel);
  releaseMemory(decoder->allocator, decoder);
}

}  // namespace m1v
