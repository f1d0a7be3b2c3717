// The library's front door: creating a decoder from its settings, stepping it with every end
// caught and turned into a value, the totals, and the release of everything it owns.
#include "include/m1v/decoder.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "api/decoder_reuse.h"
#include "input/input_buffer.h"
#include "memory/allocation.h"
#include "recon/idct.h"
#include "recon/idct_standard.h"
#include "recon/prediction_kernels.h"
#include "recon/prediction_standard.h"
#include "state/decoder_context.h"
#include "syntax/dispatcher.h"

namespace m1v {

namespace {

// The input layer reaches this through d.input.onEnd. Throwing unwinds the decoding calls back to
// step(), which turns the DecodeEnd into a value; a read error keeps its own kind and other ends
// become InputEnd.
[[noreturn]] void onInputEnd(InputState&, InputEnd end) {
  throw DecodeEnd{end == InputEnd::ReadError ? EndKind::ReadError : EndKind::InputEnd};
}

// errorNumber is taken from the input only for a read error; for other kinds it keeps what
// initialize() left there.
void finish(Decoder& d, EndKind kind) {
  d.end.kind = kind;
  if (kind == EndKind::ReadError) d.end.errorNumber = d.input.readErrno;
}

// Everything but the stream's storage, as a new decoder has it.
void initialize(Decoder& d, const DecoderSettings& settings) {
  // New and reused decoders both pass through here, so state from an earlier run has to be
  // overwritten or it would show up in the next one. d.stream must already exist, because
  // resetInput() is handed its word buffer.
  d.events = settings.events;
  d.resilient = settings.resilient;
  d.readPastSequenceEnd = settings.readPastSequenceEnd;
  d.reconstruction = settings.reconstruction;
  d.cpu = resolveCpu(settings.cpu);
  const bool standard = settings.reconstruction == Reconstruction::Standard;
  // d.cpu is resolved first because both choices depend on it. One flag selects both, so
  // prediction and inverse DCT come from the same family.
  d.kernels = standard ? standardPredictionKernelsFor(d.cpu) : predictionKernelsFor(d.cpu);
  d.inverseDct = standard ? standardInverseDctKernel(d.cpu) : inverseDctKernel(d.cpu);
  d.firstCall = true;
  d.pictureHeaders = 0;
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
  resetInput(d.input, settings.input, d.stream->bufferBase, d.stream->bufferCapacityWords);
  d.input.onEnd = onInputEnd;
  d.input.findHiddenStartCodes = settings.resilient;
  d.input.owner = &d;
  resetStatistics(d.stats, d.input);
}

}  // namespace

Decoder* createDecoder(const DecoderSettings& settings) {
  Decoder* d = nullptr;
  try {
    // Placement new in memory from the caller's allocator: the object must be released by
    // destroyDecoder(), not by delete. The allocator is stored before createStream() can throw,
    // since the clean-up reads it. If the first allocation throws, d is still nullptr and
    // destroyDecoder() returns at once.
    d = new (allocateZeroed(settings.allocator, sizeof(Decoder))) Decoder{};
    d->allocator = settings.allocator;
    d->stream = createStream(d->allocator, WORD_BUFFER_BYTES);
    initialize(*d, settings);
  } catch (const std::bad_alloc&) {
    destroyDecoder(d);
    return nullptr;
  }
  return d;
}

void reuseDecoder(Decoder& d, const DecoderSettings& settings) {
  resetStreamKeepingStorage(d.allocator, d.stream);
  initialize(d, settings);
}

EndKind step(Decoder* decoder) {
  Decoder& d = *decoder;
  // An ended decoder stays ended: later calls return the same kind without decoding, until
  // reuseDecoder() sets it running again.
  if (d.end.kind != EndKind::Running) return d.end.kind;
  if (d.interruptRequested.load(std::memory_order_relaxed) != 0) {
    finish(d, EndKind::Interrupted);
    return d.end.kind;
  }
  try {
    decodeStep(d);
  } catch (const DecodeEnd& end) {
    // The picture in progress is shown whatever stopped the run.
    try {
      // This can throw as well. Running out of memory replaces the original end, while a second
      // DecodeEnd is dropped, so that the end which stopped the run first is the one reported.
      finishPictureAtRunEnd(d);
    } catch (const std::bad_alloc&) {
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

EndKind run(Decoder* decoder) {
  EndKind kind;
  while ((kind = step(decoder)) == EndKind::Running) {
  }
  return kind;
}

const EndInfo& endInfo(const Decoder* decoder) { return decoder->end; }

int64_t bytePosition(const Decoder* decoder) { return byteOffset(*decoder); }

// Only raises a flag, which step() polls before it decodes, so another thread may call this during
// a run. initialize() clears the flag, so a request made before a reuse is forgotten.
void requestInterrupt(Decoder* decoder) { decoder->interruptRequested.store(1, std::memory_order_relaxed); }

Totals totals(const Decoder* decoder) {
  const Decoder& d = *decoder;
  Totals t;
  t.bytesRead = d.input.bytesRead;
  for (int type = I_PICTURE; type <= B_PICTURE; ++type) {
    const PictureTypeStats& record = d.stats.pictureStats[type];
    // The statistics are indexed by picture type code and the totals from zero: I_PICTURE, code 1,
    // goes to types[0].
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
  if (const StreamState* s = d.stream) {
    t.horizontalSize = s->horizontalSize;
    t.verticalSize = s->verticalSize;
    t.mbWidth = s->mbWidth;
    t.mbHeight = s->mbHeight;
    t.pictureRateCode = s->pictureRateCode;
  }
  t.pictureTypeLog = d.log.letters;
  return t;
}

void destroyDecoder(Decoder* decoder) {
  if (decoder == nullptr) return;
  // Copied out because the allocator lives inside the object whose destructor runs before its
  // memory is released.
  const Allocator allocator = decoder->allocator;
  destroyStream(allocator, decoder->stream);
  decoder->~Decoder();
  releaseMemory(allocator, decoder);
}

const char* endKindName(EndKind kind) {
  switch (kind) {
    case EndKind::Running: return "running";
    case EndKind::SequenceEnd: return "sequence end";
    case EndKind::InputEnd: return "input end";
    case EndKind::NotMpeg: return "not MPEG";
    case EndKind::ReadError: return "read error";
    case EndKind::AssertionFailed: return "failed assertion";
    case EndKind::RingFull: return "ring full";
    case EndKind::OutOfMemory: return "out of memory";
    case EndKind::Interrupted: return "interrupted";
  }
  return "?";
}

const char* version() { return M1V_VERSION; }

}  // namespace m1v
