#include "program/frames_decode.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "inspect/collector.h"
#include "writers/y4m_writer.h"

namespace m1v::frames {

namespace {

// Errors told one by one; the rest are counted, and m1vinspect lists them all.
constexpr int64_t ERRORS_SHOWN = 20;

std::atomic<Decoder*> running{nullptr};

// A reference picture waits for the pictures shown before it: a copy of its cropped planes.
struct Held {
  bool present = false;
  std::vector<uint8_t> samples;
  PlaneView planes;
  int64_t coded = 0;
  int type = 0;
  int aspectRatioCode = 0, pictureRateCode = 0;
};

struct Frames {
  const FramesOptions* options = nullptr;
  FrameSink* sink = nullptr;
  inspect::Collector* collector = nullptr;
  const inspect::InputStream* input = nullptr;
  DecoderEvents inner;  // the collector's
  int aspectRatioCode = 0, pictureRateCode = 0;
  Held held;
  DecodeResult result;
  int64_t errorsShown = 0;
  // Set by the interrupt: what the decoder makes of the input cut short by it (the picture in
  // progress, a failed read) is no damage of the stream, and is neither written nor told.
  volatile std::sig_atomic_t* interrupted = nullptr;
};

Frames& of(void* user) { return *static_cast<Frames*>(user); }

void hand(Frames& f, const PlaneView& planes, int64_t coded, int type, int aspect, int rate) {
  if (f.result.stopped) return;
  FramePicture picture;
  picture.planes = &planes;
  picture.display = f.result.pictures++;
  picture.coded = coded;
  picture.type = type;
  picture.aspectRatioCode = aspect;
  picture.pictureRateCode = rate;
  if (!f.options->selection.matches(coded, type)) return;
  if (!writePicture(f.sink, picture, f.result.stopMessage, f.result.stopStatus)) f.result.stopped = true;
}

void flushHeld(Frames& f) {
  if (!f.held.present) return;
  f.held.present = false;
  hand(f, f.held.planes, f.held.coded, f.held.type, f.held.aspectRatioCode, f.held.pictureRateCode);
}

void hold(Frames& f, const PictureInfo& p) {
  const PlaneView& from = p.planes;
  Held& h = f.held;
  h.samples.resize(pictureBytes(from.width, from.height));
  uint8_t* to = h.samples.data();
  forEachRow(from, [&](const uint8_t* row, size_t size) {
    std::memcpy(to, row, size);
    to += size;
    return true;
  });
  const int chromaWidth = (from.width + 1) / 2;
  h.planes = PlaneView{};
  h.planes.width = h.planes.codedWidth = h.planes.lumaStride = from.width;
  h.planes.height = h.planes.codedHeight = from.height;
  h.planes.chromaStride = chromaWidth;
  h.planes.luminance = h.samples.data();
  h.planes.cb = h.planes.luminance + size_t(from.width) * size_t(from.height);
  h.planes.cr = h.planes.cb + size_t(chromaWidth) * size_t((from.height + 1) / 2);
  h.coded = p.codedIndex;
  h.type = p.pictureCodingType;
  h.aspectRatioCode = f.aspectRatioCode;
  h.pictureRateCode = f.pictureRateCode;
  h.present = true;
}

void eSequence(void* u, const SequenceHeaderInfo& h) {
  Frames& f = of(u);
  if (f.inner.sequenceHeader != nullptr) f.inner.sequenceHeader(f.inner.user, h);
  if (h.rejected) return;
  if (!f.result.sawSequence) {
    f.result.sawSequence = true;
    // Zero bytes before a start code are stuffing; anything else before the first sequence
    // header was passed over (a stream cut in the middle, or junk in front).
    const size_t kept = f.input->prefixSize;
    bool stuffing = h.offset <= int64_t(kept);
    for (int64_t i = 0; stuffing && i < h.offset; ++i) stuffing = f.input->prefix[i] == 0;
    if (!stuffing) f.result.passedOver = h.offset;
  }
  // Pictures of another size start afresh: the reference picture waiting is shown first.
  if (h.sizeChanged) flushHeld(f);
  f.aspectRatioCode = h.aspectRatioCode;
  f.pictureRateCode = h.pictureRateCode;
}
void eGroup(void* u, const GroupInfo& g) {
  if (of(u).inner.groupOfPictures != nullptr) of(u).inner.groupOfPictures(of(u).inner.user, g);
}
void eType(void* u, int type) {
  if (of(u).inner.pictureType != nullptr) of(u).inner.pictureType(of(u).inner.user, type);
}
void ePictureHeader(void* u, const PictureHeaderInfo& p) {
  if (of(u).inner.pictureHeader != nullptr) of(u).inner.pictureHeader(of(u).inner.user, p);
  // The leading B pictures of an open GOP at the start: other decoders skip them too.
  if (p.skip == SkipReason::NoReference) ++of(u).result.withoutReference;
}
void eSlice(void* u, const SliceInfo& s) {
  if (of(u).inner.slice != nullptr) of(u).inner.slice(of(u).inner.user, s);
}
void ePictureEnd(void* u, const PictureInfo& p) {
  Frames& f = of(u);
  if (f.inner.pictureEnd != nullptr) f.inner.pictureEnd(f.inner.user, p);
  if (f.result.stopped || p.planes.luminance == nullptr || *f.interrupted != 0) return;
  if (p.concealed > 0) ++f.result.concealed;
  // Display order: an I or P picture comes after the B pictures that follow it in the stream.
  if (p.pictureCodingType == I_PICTURE || p.pictureCodingType == P_PICTURE) {
    flushHeld(f);
    if (!f.result.stopped) hold(f, p);
  } else {
    hand(f, p.planes, p.codedIndex, p.pictureCodingType, f.aspectRatioCode, f.pictureRateCode);
  }
}
void eDiagnostic(void* u, const Diagnostic& d) {
  if (of(u).inner.diagnostic != nullptr) of(u).inner.diagnostic(of(u).inner.user, d);
}
void eSequenceEnd(void* u, int64_t offset) {
  Frames& f = of(u);
  if (f.inner.sequenceEnd != nullptr) f.inner.sequenceEnd(f.inner.user, offset);
  flushHeld(f);
}

// An error of the video, as m1vinspect reports it, on standard error.
void onError(void* u, const inspect::ErrorRecord& e) {
  Frames& f = of(u);
  if (e.severity != inspect::Severity::Error || *f.interrupted != 0) return;
  ++f.result.errors;
  if (std::strcmp(e.cause, "no_sequence_header") == 0) {
    // Told once, with the bytes passed over.
    ++f.result.skippedBeforeSequence;
    return;
  }
  if (f.errorsShown >= ERRORS_SHOWN) {
    ++f.result.errorsNotShown;
    return;
  }
  ++f.errorsShown;
  std::string where = "byte " + std::to_string(e.offset);
  if (e.picture >= 0) where += ", coded picture " + std::to_string(e.picture);
  if (e.mbAddress >= 0) where += ", macroblock " + std::to_string(e.mbAddress);
  std::fprintf(stderr, "m1vframes: %s: %s\n", where.c_str(), e.message.c_str());
}

DecoderEvents framesEvents(Frames& f) {
  DecoderEvents e;
  e.user = &f;
  e.sequenceHeader = eSequence;
  e.groupOfPictures = eGroup;
  e.pictureType = eType;
  e.pictureHeader = ePictureHeader;
  e.slice = eSlice;
  e.pictureEnd = ePictureEnd;
  e.diagnostic = eDiagnostic;
  e.sequenceEnd = eSequenceEnd;
  return e;
}

}  // namespace

DecodeResult decodeFrames(const FramesOptions& options, inspect::InputStream& input, FrameSink* sink, Cpu cpu,
                          int threads, volatile std::sig_atomic_t& interrupted) {
  Frames f;
  f.options = &options;
  f.sink = sink;
  f.input = &input;
  f.interrupted = &interrupted;
  inspect::RecordSink records;
  records.user = &f;
  records.error = onError;
  f.collector = inspect::createCollector(inspect::CollectorSettings{}, records);
  f.inner = inspect::collectorEvents(f.collector, false);

  DecoderSettings settings;
  settings.input = input.source;
  settings.cpu = cpu;
  settings.reconstruction = options.reconstruction;
  settings.resilient = true;
  settings.readPastSequenceEnd = true;
  settings.events = framesEvents(f);
  settings.threads = threads;
  // Reading ahead would let the demultiplexer meet damage that one decoder never reads to.
  const ContainerKind kind = containerKind(input.demuxer);
  if (kind == ContainerKind::SystemStream || kind == ContainerKind::ProgramStream ||
      kind == ContainerKind::Cdxa)
    settings.threads = 1;
  Decoder* decoder = createDecoder(settings);
  DecodeResult& r = f.result;
  if (decoder == nullptr) {
    r.outOfMemory = true;
    inspect::destroyCollector(f.collector);
    return r;
  }
  running.store(decoder);
  if (interrupted != 0) requestInterrupt(decoder);
  EndKind end;
  while ((end = step(decoder)) == EndKind::Running) {
    if (r.stopped || inspect::collectorStopped(f.collector)) break;
  }
  running.store(nullptr);
  r.end = end;
  r.interrupted = end == EndKind::Interrupted || interrupted != 0;
  r.outOfMemory = end == EndKind::OutOfMemory;
  r.errorNumber = endInfo(decoder).errorNumber;
  r.bytesRead = totals(decoder).bytesRead;
  r.mpeg2 = inspect::collectorStopped(f.collector);
  if (r.mpeg2) r.mpeg2Offset = inspect::mpeg2Offset(f.collector);
  // The last reference picture is shown last (also after an interrupt: it is complete).
  if (!r.stopped && !r.mpeg2 && !r.outOfMemory) flushHeld(f);
  if (!r.mpeg2) inspect::finishCollector(f.collector, end, r.bytesRead, r.errorNumber);
  destroyDecoder(decoder);
  inspect::destroyCollector(f.collector);
  return r;
}

void interruptDecoding() {
  if (Decoder* d = running.load()) requestInterrupt(d);
}

}  // namespace m1v::frames
