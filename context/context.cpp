/*
 * Creates, runs and releases one decoder, turning the exceptions that end decoding into an EndKind
 * stored in the context. Callers step until the result is no longer Running; from then on, further
 * steps return the same result without decoding. New and reused contexts share one initialisation,
 * which needs the stream storage to exist already.
 */
#include "context/context.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "input/input_buffer.h"
#include "memory/allocation.h"
#include "recon/kernels.h"
#include "state/decoder_context.h"
#include "syntax/dispatcher.h"

namespace m1v {

namespace {

// Called when the input has no more to give. The exception unwinds the decoding in progress up to
// stepContext, which records its kind.
[[noreturn]] void onInputEnd(InputState&, InputEnd end) {
  throw DecodeEnd{end == InputEnd::ReadError ? EndKind::ReadError : EndKind::InputEnd};
}

void finish(DecoderContext& d, EndKind kind) {
  d.end.kind = kind;
  // The input's errno is copied for a read error alone; other ends leave errorNumber as initialize
  // set it.
  if (kind == EndKind::ReadError) d.end.errorNumber = d.input.readErrno;
}

// Everything but the stream's storage, as a new decoder has it.
void initialize(DecoderContext& d, const DecoderSettings& settings) {
  d.events = settings.events;
  d.resilient = settings.resilient;
  d.readPastSequenceEnd = settings.readPastSequenceEnd;
  d.reconstruction = settings.reconstruction;
  d.cpu = resolveCpu(settings.cpu);
  d.kernels = &kernelsFor(settings.reconstruction, d.cpu);
  d.firstCall = true;
  d.pictureHeaders = 0;
  d.groupHeaders = 0;
  d.pictureIndex = -1;
  d.pictureOffset = 0;
  d.pictureDamaged = false;
  d.errorCause = DiagnosticCause::None;
  d.end = EndInfo{};
  d.endMessage[0] = '\0';
  d.findingText[0] = '\0';
  d.interruptRequested.store(0, std::memory_order_relaxed);
  d.blockStarts = nullptr;
  d.log = PictureTypeLog{};
  d.stats = Statistics{};
  // The input works in the stream's word buffer, so d.stream must be set before initialize is
  // called.
  resetInput(d.input, settings.input, d.stream->bufferBase, d.stream->bufferCapacityWords);
  d.input.onEnd = onInputEnd;
  d.input.findHiddenStartCodes = settings.resilient;
  d.input.owner = &d;
  resetStatistics(d.stats, d.input);
}

}  // namespace

DecoderContext* createContext(const DecoderSettings& settings) {
  DecoderContext* d = nullptr;
  try {
    d = new (allocateZeroed(settings.allocator, sizeof(DecoderContext))) DecoderContext{};
    // Stored before anything else is allocated, because destroyContext releases through it if
    // createStream throws. If the context's own allocation fails, d is still null and
    // destroyContext returns at once.
    d->allocator = settings.allocator;
    d->stream = createStream(d->allocator, WORD_BUFFER_BYTES);
    initialize(*d, settings);
  } catch (const std::bad_alloc&) {
    destroyContext(d);
    return nullptr;
  }
  return d;
}

void reuseContext(DecoderContext& d, const DecoderSettings& settings) {
  resetStreamKeepingStorage(d.allocator, d.stream);
  initialize(d, settings);
}

EndKind stepContext(DecoderContext* decoder) {
  DecoderContext& d = *decoder;
  // An end is final until reuseContext sets the kind back to Running.
  if (d.end.kind != EndKind::Running) return d.end.kind;
  // Looked at between steps, so a request takes effect before the next step, not within one.
  // Relaxed order is enough, as the flag guards no other data.
  if (d.interruptRequested.load(std::memory_order_relaxed) != 0) {
    finish(d, EndKind::Interrupted);
    return d.end.kind;
  }
  try {
    decodeStep(d);
  } catch (const DecodeEnd& end) {
    // The picture in progress is shown whatever stopped the run.
    try {
      finishPictureAtRunEnd(d);
    } catch (const std::bad_alloc&) {
      // Running out of memory here replaces the end that stopped the run. A second DecodeEnd is
      // dropped instead, so the first one's kind is recorded.
      finish(d, EndKind::OutOfMemory);
      return d.end.kind;
    } catch (const DecodeEnd&) {
    }
    finish(d, end.kind);
  } catch (const std::bad_alloc&) {
    finish(d, EndKind::OutOfMemory);
  }
  return d.end.kind;
}

Totals contextTotals(const DecoderContext* decoder) {
  const DecoderContext& d = *decoder;
  Totals t;
  t.bytesRead = d.input.bytesRead;
  for (int type = I_PICTURE; type <= B_PICTURE; ++type) {
    const PictureTypeStats& record = d.stats.pictureStats[type];
    TypeTotals& out = t.types[type - 1];
    out.pictures = record.pictures;
    out.bits = record.bits;
    for (int kind = 0; kind < 4; ++kind) out.macroblocks[kind] = record.mbCounts[kind];
    out.decodeSeconds = record.decodeTime;
  }
  const VectorStats& v = d.stats.vectorStats;
  for (int c = 0; c < 4; ++c) {
    t.vectors.maximum[c] = v.maximum[c];
    t.vectors.sum[c] = v.sum[c];
    t.vectors.count[c] = v.count[c];
  }
  t.quantizerScaleMax = v.quantizerScaleMax;
  // Without a stream the size and rate fields keep the defaults of Totals.
  if (const StreamState* s = d.stream) {
    t.horizontalSize = s->sequence.horizontalSize;
    t.verticalSize = s->sequence.verticalSize;
    t.mbWidth = s->mbWidth;
    t.mbHeight = s->mbHeight;
    t.pictureRateCode = s->sequence.pictureRateCode;
  }
  t.pictureTypeLog = d.log.letters;
  return t;
}

void destroyContext(DecoderContext* decoder) {
  if (decoder == nullptr) return;
  // Copied out first, since the context's memory is released through it after the destructor has
  // run.
  const Allocator allocator = decoder->allocator;
  destroyStream(allocator, decoder->stream);
  decoder->~DecoderContext();
  releaseMemory(allocator, decoder);
}

}  // namespace m1v
