// The parallel decoder: a reading thread fills the window, the calling thread cuts it into
// segments and hands each to the pool of decoding threads, then takes the results in stream
// order. Between segments it holds the one decoder that stands where a run through the whole
// stream stands (the anchor): the last segment's decoder, or, when a segment's result cannot be
// used, a decoder that goes on in turn -- the anchor itself, its input put where that run's would
// be (the same words in its buffer, the same bytes read), its totals those of the run so far.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "context/context.h"
#include "input/input_buffer.h"
#include "input/start_codes.h"
#include "parallel/parallel_decoder.h"
#include "parallel/plane_pool.h"
#include "parallel/refill_model.h"
#include "parallel/ring_model.h"
#include "parallel/segmenter.h"
#include "parallel/task.h"
#include "parallel/window.h"
#include "state/decoder_context.h"

namespace m1v {

namespace {

constexpr size_t READ_BYTES = 64 << 10;
constexpr int64_t READ_AHEAD = 4 << 20;  // beyond what the calling thread has seen, while segments are wanted
constexpr int64_t MEMORY_BUDGET = int64_t(512) << 20;  // for the segments decoded ahead
constexpr auto WAIT = std::chrono::milliseconds(20);
constexpr int64_t PICTURES_WAITING = 4;  // pictures decoded ahead kept for their events, a thread

}  // namespace

struct ParallelDecoder {
  DecoderSettings settings;  // the client's
  int threads = 1;
  DecoderContext* single = nullptr;  // one decoder, no threads

  // Shared with the reading and decoding threads, under `lock`.
  std::mutex lock;
  std::condition_variable progress;  // input read, a task done
  std::condition_variable readable;  // room in the window, more input wanted
  std::condition_variable work;      // a task queued
  InputWindow window;
  bool inputEnded = false;
  int64_t failedAt = -1;     // a read failed after this many bytes
  int failure = 0;           // its errno
  bool outOfMemory = false;  // a block of the window could not be allocated
  int64_t readLimit = READ_AHEAD;
  int64_t seenEnd = 0;  // the window's end when the calling thread last looked
  bool closing = false;
  std::deque<Task*> queue;
  std::vector<DecoderContext*> pool;
  int idle = 0;
  std::vector<std::thread> workers;
  std::thread reader;

  // The calling thread's.
  Segmenter segmenter{false, Segmenter::DEFAULT_MINIMUM_BYTES};
  std::deque<std::unique_ptr<Task>> tasks;  // in stream order, not yet used
  bool inTurn = true;                       // the anchor decodes in turn, with the client's events
  DecoderContext* anchor = nullptr;
  int64_t boundary = 0;        // not in turn: the segment boundary the anchor stands at
  RefillModel refills;         // not in turn: the run's buffer there
  int64_t sourcePosition = 0;  // the next byte the anchor's input reads (in turn)
  Statistics totals{};         // not in turn: the run's totals so far
  PictureTypeLog log{};
  int64_t pictureHeaders = 0;
  bool followStores = false;  // the client reads samples: keep the run's frame stores
  RingModel stores;           // not in turn: the run's frame stores
  bool usedAhead = false;     // a segment decoded ahead was used
  bool noWorkers = false;     // no decoding thread could be started
  int64_t inFlight = 4;       // tasks to keep decoding ahead
  ParallelCounts counts;
  std::shared_ptr<PlanePool> planePool;  // the samples of pictures decoded ahead
  DecoderEvents live;  // the anchor's events in turn: the client's (one decoder: counting groups)
  EndInfo end;
  std::atomic<int> interruptRequested{0};
};

namespace {

// Lets the window forget what lies before offset, but for what running tasks read. Under the lock.
void releaseWindow(ParallelDecoder& p, int64_t offset) {
  for (const auto& t : p.tasks)
    if (!t->done) offset = std::min(offset, t->firstByte);
  p.segmenter.forgetBefore(offset);
  p.window.release(offset);
}

// ---------------------------------------------------------------- the anchor's input in turn

ptrdiff_t readWindow(void* opaque, uint8_t* buffer, size_t size) {
  ParallelDecoder& p = *static_cast<ParallelDecoder*>(opaque);
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    const int64_t available = p.window.end() - p.sourcePosition;
    if (available > 0) {
      const size_t n = std::min(size, size_t(available));
      held.unlock();
      p.window.copy(p.sourcePosition, n, buffer);
      p.sourcePosition += int64_t(n);
      return ptrdiff_t(n);
    }
    if (p.failedAt >= 0) {
      errno = p.failure;
      return -1;
    }
    if (p.inputEnded) return 0;
    if (p.outOfMemory) {
      errno = ENOMEM;
      return -1;
    }
    // Reading as far as a run through the whole stream would, and no further.
    const int64_t wanted = p.sourcePosition + int64_t(size);
    if (p.readLimit < wanted) p.readLimit = wanted;
    // What lies before the anchor's input is needed no more, not even by a lead.
    if (p.window.room() == 0) releaseWindow(p, p.sourcePosition);
    p.readable.notify_one();
    p.progress.wait(held);
  }
}

// What the input holds up to `bytes` (see InputExtent); waits for the reading.
int64_t inputExtent(ParallelDecoder& p, int64_t bytes) {
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    if (p.window.end() >= bytes) return -1;
    if (p.failedAt >= 0 || p.outOfMemory) return -2;
    if (p.inputEnded) return p.window.end();
    if (p.readLimit < bytes) p.readLimit = bytes;
    // Only the anchor's boundary must stay: it may yet go on in turn from there.
    if (p.window.room() == 0) releaseWindow(p, (p.boundary / 4) * 4);
    p.readable.notify_one();
    p.progress.wait(held);
  }
}

// ---------------------------------------------------------------- threads

void readInput(ParallelDecoder* p) {
  std::vector<uint8_t> chunk(READ_BYTES);
  std::unique_lock<std::mutex> held(p->lock);
  for (;;) {
    p->readable.wait(held, [p] {
      return p->closing || (!p->inputEnded && p->failedAt < 0 && !p->outOfMemory &&
                            p->window.end() < p->readLimit && p->window.room() > 0);
    });
    if (p->closing) return;
    const size_t size =
        size_t(std::min<int64_t>({int64_t(READ_BYTES), p->window.room(), p->readLimit - p->window.end()}));
    held.unlock();
    errno = 0;
    const ptrdiff_t got = p->settings.input.read(p->settings.input.opaque, chunk.data(), size);
    const int error = errno;
    held.lock();
    if (got < 0 || size_t(got) > size) {
      p->failedAt = p->window.end();
      p->failure = error != 0 ? error : EIO;
    } else if (got == 0) {
      p->inputEnded = true;
    } else if (!p->window.append(chunk.data(), size_t(got))) {
      p->outOfMemory = true;
    }
    p->progress.notify_all();
  }
}

void decodeSegments(ParallelDecoder* p) {
  std::unique_lock<std::mutex> held(p->lock);
  for (;;) {
    ++p->idle;
    p->work.wait(held, [p] { return p->closing || !p->queue.empty(); });
    --p->idle;
    if (p->closing) return;
    Task* task = p->queue.front();
    p->queue.pop_front();
    DecoderContext* decoder = nullptr;
    if (!p->pool.empty()) {
      decoder = p->pool.back();
      p->pool.pop_back();
    }
    held.unlock();
    runTask(*task, decoder, p->settings);
    held.lock();
    task->done = true;
    p->progress.notify_all();
  }
}

// ---------------------------------------------------------------- decoders

void putBack(ParallelDecoder& p, DecoderContext* d) {
  if (d == nullptr) return;
  {
    std::lock_guard<std::mutex> held(p.lock);
    // As many as may be in use at once: making and freeing decoders costs more than decoding a
    // small group, and the peak is the same.
    if (int64_t(p.pool.size()) < p.inFlight + 2) {
      p.pool.push_back(d);
      return;
    }
  }
  destroyContext(d);
}

// Lets a task go: it is not used (it may still be running; its thread then ends it soon).
void dropTask(ParallelDecoder& p) {
  std::unique_ptr<Task> task = std::move(p.tasks.front());
  p.tasks.pop_front();
  task->cancel.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> held(p.lock);
  auto queued = std::find(p.queue.begin(), p.queue.end(), task.get());
  if (queued != p.queue.end()) {
    p.queue.erase(queued);
    return;
  }
  p.progress.wait(held, [&] { return task->done; });
  held.unlock();
  putBack(p, task->decoder);
}

void liveSequenceHeader(void* user, const SequenceHeaderInfo& header) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.sequenceHeader(p.settings.events.user, header);
}
void liveGroup(void* user, const GroupInfo& group) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  if (p.single != nullptr) ++p.counts.leadingGroups;
  if (p.settings.events.groupOfPictures != nullptr)
    p.settings.events.groupOfPictures(p.settings.events.user, group);
}
void livePictureType(void* user, int type) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.pictureType(p.settings.events.user, type);
}
void livePictureHeader(void* user, const PictureHeaderInfo& header) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.pictureHeader(p.settings.events.user, header);
}
void liveSlice(void* user, const SliceInfo& slice) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.slice(p.settings.events.user, slice);
}
void liveMacroblock(void* user, const MacroblockInfo& macroblock) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.macroblock(p.settings.events.user, macroblock);
}
void livePictureEnd(void* user, const PictureInfo& picture) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.pictureEnd(p.settings.events.user, picture);
}
void liveDiagnostic(void* user, const Diagnostic& diagnostic) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.diagnostic(p.settings.events.user, diagnostic);
}
void liveSequenceEnd(void* user, int64_t offset) {
  auto& p = *static_cast<ParallelDecoder*>(user);
  p.settings.events.sequenceEnd(p.settings.events.user, offset);
}

DecoderEvents liveEvents(ParallelDecoder& p) {
  const DecoderEvents& c = p.settings.events;
  DecoderEvents e;
  e.user = &p;
  e.sequenceHeader = c.sequenceHeader != nullptr ? liveSequenceHeader : nullptr;
  e.groupOfPictures = liveGroup;
  e.pictureType = c.pictureType != nullptr ? livePictureType : nullptr;
  e.pictureHeader = c.pictureHeader != nullptr ? livePictureHeader : nullptr;
  e.slice = c.slice != nullptr ? liveSlice : nullptr;
  e.macroblock = c.macroblock != nullptr ? liveMacroblock : nullptr;
  e.pictureEnd = c.pictureEnd != nullptr ? livePictureEnd : nullptr;
  e.diagnostic = c.diagnostic != nullptr ? liveDiagnostic : nullptr;
  e.sequenceEnd = c.sequenceEnd != nullptr ? liveSequenceEnd : nullptr;
  return e;
}

ByteSource windowSource(ParallelDecoder& p) { return ByteSource{readWindow, &p}; }

// ---------------------------------------------------------------- segments

int64_t inFlightLimit(const ParallelDecoder& p, const SegmentSpec& plan) {
  // More than the threads: segments finish out of order, and those done wait for the one before
  // them; with too few in flight a slow segment holds up the threads.
  const int64_t base = p.settings.planes ? p.threads + 2 : 2 * p.threads + 2;
  // A decoder's frame stores and kept references, the pictures kept for the events.
  const int64_t perTask = plan.frameBytes * (7 + (p.settings.planes ? plan.pictures : 0)) + (1 << 20);
  const int64_t limit = std::min(base, MEMORY_BUDGET / perTask);
  if (!p.settings.planes) return std::max<int64_t>(2, limit);
  // The pictures decoded ahead wait for their turn with their samples: about PICTURES_WAITING a
  // thread, however large the pictures, and never fewer than two segments.
  const int64_t waiting = PICTURES_WAITING * p.threads / std::max<int64_t>(1, plan.pictures);
  return std::max<int64_t>(2, std::min(limit, waiting));
}

void startWorker(ParallelDecoder& p) {
  std::lock_guard<std::mutex> held(p.lock);
  if (p.idle >= int(p.queue.size()) || int(p.workers.size()) >= p.threads) return;
  try {
    p.workers.emplace_back(decodeSegments, &p);
  } catch (const std::exception&) {
    if (p.workers.empty()) p.noWorkers = true;
  }
}

// The byte the decoding (in turn, or at a boundary) has reached; segments before it are of no use.
int64_t decodingPosition(const ParallelDecoder& p) {
  if (!p.inTurn) return p.boundary;
  return (readBitCount(p.anchor->input) + 7) / 8;
}

void makeTasks(ParallelDecoder& p) {
  std::deque<SegmentSpec>& cut = p.segmenter.segments();
  const int64_t from = decodingPosition(p);
  while (!cut.empty() && !p.noWorkers) {
    SegmentSpec& plan = cut.front();
    if (plan.start < from) {
      cut.pop_front();
      continue;
    }
    p.inFlight = inFlightLimit(p, plan);
    if (int64_t(p.tasks.size()) >= p.inFlight) return;
    auto task = std::make_unique<Task>();
    task->plan = std::move(plan);
    cut.pop_front();
    task->client = p.settings.events;
    task->planes = p.settings.planes;
    task->log.setPlanePool(p.planePool);
    task->followStores = p.followStores;
    try {
      prepareTask(*task, p.window);
    } catch (const std::bad_alloc&) {
      continue;
    }
    Task* raw = task.get();
    p.tasks.push_back(std::move(task));
    {
      std::lock_guard<std::mutex> held(p.lock);
      p.queue.push_back(raw);
    }
    p.work.notify_one();
    startWorker(p);
  }
  if (p.noWorkers) {
    while (!p.tasks.empty()) dropTask(p);
    cut.clear();
  }
}

// Scans what has been read, cuts segments, queues tasks, and lets go of input no longer needed.
void takeInput(ParallelDecoder& p) {
  int64_t end;
  bool ended, failed;
  {
    std::lock_guard<std::mutex> held(p.lock);
    end = p.window.end();
    ended = p.inputEnded;
    failed = p.failedAt >= 0 || p.outOfMemory;
  }
  p.seenEnd = end;
  if (!p.segmenter.done()) {
    // A stream that ends in a failed read has no last segment: the run ends at the failure.
    p.segmenter.scan(p.window, end, ended && !failed, decodingPosition(p));
  }
  makeTasks(p);
  // The anchor may yet be moved to its boundary from a word boundary at or before it.
  int64_t needed = (p.inTurn ? readBitCount(p.anchor->input) / 8 : p.boundary) & ~int64_t(3);
  std::lock_guard<std::mutex> held(p.lock);
  // Tasks read their input from the window while they run.
  for (const auto& t : p.tasks)
    if (!t->done) needed = std::min(needed, t->firstByte);
  const int64_t keep = std::min(needed, p.segmenter.keepFrom());
  p.window.release(keep);
  if (p.window.room() == 0 && keep < needed) releaseWindow(p, needed);
  // Reading goes on ahead while more segments could be decoded ahead, and stops at the end code
  // that ends the run (a decoder in turn asks for what it needs itself).
  const bool ahead = !p.segmenter.done() && !p.noWorkers &&
                     int64_t(p.tasks.size() + p.segmenter.segments().size()) < p.inFlight;
  p.readLimit = ahead ? end + READ_AHEAD : end;
  p.readable.notify_one();
}

// Whether the task is done, after waiting a little for it.
bool waitUntilDone(ParallelDecoder& p, const Task& t) {
  std::unique_lock<std::mutex> held(p.lock);
  // Input that came in meanwhile may make more tasks: that is done first.
  p.progress.wait_for(held, WAIT, [&] { return t.done || p.window.end() != p.seenEnd; });
  return t.done;
}

// Waits a little for more input than takeInput last saw.
void waitForInput(ParallelDecoder& p) {
  std::unique_lock<std::mutex> held(p.lock);
  p.progress.wait_for(held, WAIT, [&] {
    return p.window.end() != p.seenEnd || p.inputEnded || p.failedAt >= 0 || p.outOfMemory;
  });
}

bool inputMayGrow(ParallelDecoder& p) {
  std::lock_guard<std::mutex> held(p.lock);
  return !p.inputEnded && p.failedAt < 0 && !p.outOfMemory && p.window.room() > 0;
}

// ---------------------------------------------------------------- results

// Whether the task started from what the anchor holds: the sequence state, the reference
// pictures it predicted from (sample for sample), and no picture in progress.
bool fits(const Task& t, const DecoderContext& anchor) {
  if (!t.clean || t.decoder == nullptr) return false;
  const StreamState& s = *anchor.stream;
  if (s.pictureInProgress || !(sequenceStateOf(s) == t.start)) return false;
  if ((s.futureFrame != nullptr) != t.futureAtStart) return false;
  const size_t bytes = frameBytes(s);
  if (t.dependsFuture && s.futureFrame != nullptr &&
      (t.future.size() != bytes || std::memcmp(s.futureFrame->luminance, t.future.data(), bytes) != 0))
    return false;
  if (t.dependsPast) {
    if ((s.pastFrame != nullptr) != t.pastAtStart) return false;
    if (s.pastFrame != nullptr &&
        (t.past.size() != bytes || std::memcmp(s.pastFrame->luminance, t.past.data(), bytes) != 0))
      return false;
  }
  return true;
}

void finish(ParallelDecoder& p, EndKind kind) {
  p.end = EndInfo{};
  p.end.kind = kind;
}

// The anchor, standing at a boundary after segments decoded ahead, goes on in turn: its input as
// the run's would be there, its totals the run's.
bool continueInTurn(ParallelDecoder& p) {
  DecoderContext& d = *p.anchor;
  ++p.counts.fallbacks;
  int64_t size = -1;
  {
    std::lock_guard<std::mutex> held(p.lock);
    if (p.inputEnded) size = p.window.end();
  }
  p.sourcePosition = (p.boundary / 4) * 4;
  if (resumeInput(d.input, windowSource(p), p.boundary * 8, p.refills.windowEnd, p.refills.ended,
                  bytesReadBy(p.refills, size)) != 1) {
    finish(p, EndKind::ReadError);
    p.end.errorNumber = d.input.readErrno;
    return false;
  }
  if (p.followStores) p.stores.giveTo(d);
  d.stats = p.totals;
  d.log = p.log;
  d.pictureHeaders = p.pictureHeaders;
  d.pictureIndex = p.pictureHeaders - 1;
  d.events = p.live;
  d.blockStarts = nullptr;
  p.inTurn = true;
  return true;
}

// The groups that start before upTo were decoded in turn, or ahead.
void countGroups(ParallelDecoder& p, int64_t upTo, bool ahead) {
  std::deque<int64_t>& starts = p.segmenter.groupStarts();
  int64_t& into = ahead         ? p.counts.groupsAhead
                  : p.usedAhead ? p.counts.fallbackGroups
                                : p.counts.leadingGroups;
  while (!starts.empty() && starts.front() < upTo) {
    ++into;
    starts.pop_front();
  }
}

// The anchor in turn stops being so: the run's state at this boundary is now kept here.
void leaveTurn(ParallelDecoder& p) {
  const DecoderContext& d = *p.anchor;
  p.totals = d.stats;
  p.log = d.log;
  p.pictureHeaders = d.pictureHeaders;
  const BitReader& r = d.input.reader;
  p.refills.windowEnd = (readBitCount(d.input) - r.bitOffset) / 32 + r.wordsLeft;
  p.refills.ended = d.input.ended;
  p.boundary = readBitCount(d.input) / 8;
  if (p.followStores) p.stores.takeFrom(d);
  countGroups(p, p.boundary, false);
  p.inTurn = false;
}

// The last word a task's decoder read through as the run would.
int64_t lastWordOf(const Task& t) {
  if (!t.plan.final) return t.plan.stop / 4;
  if (t.plan.sequenceEnd >= 0) return t.plan.sequenceEnd / 4;
  return (t.plan.stop + 3) / 4;
}

// Hands the front task's results to the client; false when its reads would have failed in turn.
bool useTask(ParallelDecoder& p) {
  Task& t = *p.tasks.front();
  RefillModel refills = p.refills;
  if (!followRefills(refills, t.marks, t.plan.start / 4, lastWordOf(t),
                     [&](int64_t bytes) { return inputExtent(p, bytes); }))
    return false;
  p.refills = refills;
  DecoderContext& d = *t.decoder;
  t.log.replay(p.settings.events, t.firstIndex, p.pictureHeaders, p.log);
  if (p.followStores) {
    for (RingStep step : t.ring) {
      if (step.kind == RingStep::End) step.samples = t.log.samples(step.bytes, &step.bytes);
      p.stores.follow(step);
    }
  }
  addTotals(p.totals, d.stats);
  p.pictureHeaders += d.pictureHeaders - t.firstIndex;
  countGroups(p, t.plan.final ? INT64_MAX : t.plan.stop, true);
  p.usedAhead = true;
  DecoderContext* previous = p.anchor;
  p.anchor = &d;
  t.decoder = nullptr;
  p.boundary = t.plan.stop;
  const EndKind end = t.end;
  const bool final = t.plan.final;
  p.tasks.pop_front();
  putBack(p, previous);
  if (final) {
    // The run ends with this segment: its decoder holds the run's totals.
    int64_t size = -1;
    if (end == EndKind::SequenceEnd) size = inputExtent(p, p.refills.windowEnd * 4);
    {
      std::lock_guard<std::mutex> held(p.lock);
      if (p.inputEnded) size = p.window.end();
    }
    d.stats = p.totals;
    d.log = p.log;
    d.pictureHeaders = p.pictureHeaders;
    d.input.bytesRead = end == EndKind::InputEnd ? size : bytesReadBy(p.refills, size < 0 ? -1 : size);
    finish(p, end);
  }
  return true;
}

// The anchor in turn stands at a group, sequence or picture header that the segmenter has not
// yet handled, or where it gathers a segment.
bool mayBeBoundary(const ParallelDecoder& p, const DecoderContext& d) {
  const int64_t bit = readBitCount(d.input);
  if (bit == 0 || bit % 8 != 0 || d.stream->pictureInProgress || p.noWorkers || p.segmenter.done())
    return false;
  const BitReader& r = d.input.reader;
  if (r.wordsLeft < 2) return false;
  const uint32_t code = peekBits(r, 32);
  if (code != SEQUENCE_HEADER_CODE && code != GROUP_START_CODE && code != PICTURE_START_CODE) return false;
  return p.segmenter.gathering() == bit / 8 || p.segmenter.scannedTo() <= bit / 8;
}

void stepInTurn(ParallelDecoder& p) {
  DecoderContext& d = *p.anchor;
  const int64_t bit = readBitCount(d.input);
  while (!p.tasks.empty() && p.tasks.front()->plan.start * 8 < bit) dropTask(p);
  if (!p.tasks.empty() && p.tasks.front()->plan.start * 8 == bit && !d.stream->pictureInProgress) {
    Task& t = *p.tasks.front();
    if (!waitUntilDone(p, t)) return;
    if (fits(t, d)) {
      leaveTurn(p);
      if (useTask(p)) return;
      if (!continueInTurn(p)) return;
    }
    dropTask(p);
    return;
  }
  // A segment may begin right here: wait until it is cut, rather than decode it in turn.
  if (mayBeBoundary(p, d) && inputMayGrow(p)) {
    waitForInput(p);
    return;
  }
  const EndKind end = stepContext(&d);
  if (end == EndKind::Running) return;
  p.end = d.end;
  // The groups begun before the run ended, as far as the input was read.
  takeInput(p);
  countGroups(p, (readBitCount(d.input) + 7) / 8, false);
}

void stepAhead(ParallelDecoder& p) {
  while (!p.tasks.empty() && p.tasks.front()->plan.start < p.boundary) dropTask(p);
  if (p.tasks.empty() || p.tasks.front()->plan.start != p.boundary) {
    if (p.segmenter.gathering() == p.boundary && inputMayGrow(p) && !p.noWorkers) {
      waitForInput(p);
      return;
    }
    continueInTurn(p);
    return;
  }
  Task& t = *p.tasks.front();
  if (!waitUntilDone(p, t)) return;
  if (fits(t, *p.anchor) && useTask(p)) return;
  dropTask(p);
  continueInTurn(p);
}

void shutDown(ParallelDecoder& p) {
  for (auto& t : p.tasks) t->cancel.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> held(p.lock);
    p.closing = true;
    p.queue.clear();
  }
  p.work.notify_all();
  p.readable.notify_all();
  p.progress.notify_all();
  for (std::thread& w : p.workers) w.join();
  if (p.reader.joinable()) p.reader.join();
  p.workers.clear();
}

}  // namespace

ParallelDecoder* createParallelDecoder(const DecoderSettings& settings, int threads) {
  auto* p = new (std::nothrow) ParallelDecoder;
  if (p == nullptr) return nullptr;
  p->settings = settings;
  p->threads = threads;
  p->live = liveEvents(*p);
  const auto single = [&] {
    DecoderSettings counted = settings;
    counted.events = p->live;
    p->single = createContext(counted);
    if (p->single == nullptr) {
      delete p;
      return static_cast<ParallelDecoder*>(nullptr);
    }
    p->threads = 1;
    return p;
  };
  if (p->threads <= 1 || settings.input.read == nullptr) return single();
  // Segments whose pictures are kept with their samples stay small: they bound how many
  // segments can be in flight.
  const bool keepsPictures = settings.planes && settings.events.pictureEnd != nullptr;
  p->segmenter = settings.groupBytes > 0
                     ? Segmenter(settings.readPastSequenceEnd, settings.groupBytes)
                     : Segmenter(settings.readPastSequenceEnd, Segmenter::DEFAULT_MINIMUM_BYTES,
                                 keepsPictures ? 0 : Segmenter::DEFAULT_GROW_TO_BYTES);
  p->followStores = keepsPictures;
  if (keepsPictures)
    p->planePool = std::make_shared<PlanePool>(size_t(PICTURES_WAITING * p->threads), size_t(128) << 20);
  DecoderSettings mine = settings;
  mine.input = windowSource(*p);
  mine.events = p->live;
  p->anchor = createContext(mine);
  if (p->anchor == nullptr) {
    delete p;
    return nullptr;
  }
  try {
    p->reader = std::thread(readInput, p);
  } catch (const std::exception&) {
    destroyContext(p->anchor);
    p->anchor = nullptr;
    return single();
  }
  p->counts.threads = p->threads;
  return p;
}

EndKind parallelStep(ParallelDecoder* decoder) {
  ParallelDecoder& p = *decoder;
  if (p.single != nullptr) return stepContext(p.single);
  if (p.end.kind != EndKind::Running) return p.end.kind;
  if (p.interruptRequested.load(std::memory_order_relaxed) != 0) {
    finish(p, EndKind::Interrupted);
    return p.end.kind;
  }
  try {
    takeInput(p);
    if (p.inTurn)
      stepInTurn(p);
    else
      stepAhead(p);
  } catch (const std::bad_alloc&) {
    finish(p, EndKind::OutOfMemory);
  }
  if (p.end.kind != EndKind::Running) shutDown(p);
  return p.end.kind;
}

const EndInfo& parallelEnd(const ParallelDecoder* decoder) {
  return decoder->single != nullptr ? decoder->single->end : decoder->end;
}

Totals parallelTotals(const ParallelDecoder* decoder) {
  return contextTotals(decoder->single != nullptr ? decoder->single : decoder->anchor);
}

int64_t parallelBytePosition(const ParallelDecoder* decoder) {
  if (decoder->single != nullptr) return byteOffset(*decoder->single);
  return decoder->inTurn ? byteOffset(*decoder->anchor) : decoder->boundary;
}

void parallelInterrupt(ParallelDecoder* decoder) {
  if (decoder->single != nullptr) {
    decoder->single->interruptRequested.store(1, std::memory_order_relaxed);
    return;
  }
  decoder->interruptRequested.store(1, std::memory_order_relaxed);
}

ParallelCounts parallelGroupCounts(const ParallelDecoder* decoder) { return decoder->counts; }

void destroyParallelDecoder(ParallelDecoder* decoder) {
  if (decoder == nullptr) return;
  ParallelDecoder& p = *decoder;
  if (p.single != nullptr) {
    destroyContext(p.single);
  } else {
    shutDown(p);
    for (auto& t : p.tasks) destroyContext(t->decoder);
    p.tasks.clear();
    for (DecoderContext* d : p.pool) destroyContext(d);
    destroyContext(p.anchor);
  }
  delete decoder;
}

}  // namespace m1v
