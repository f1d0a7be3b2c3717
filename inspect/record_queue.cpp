/*
 * Passes records to the sink through up to two queues: deferred, until the output starts, then
 * waiting, while a picture at its front lacks its figures. Sending a record chooses the way;
 * whatever joins waiting is followed at once by an attempt to drain it from the front, so order is
 * kept. Without a figure source waiting stays empty and records go straight from hold to the sink.
 * Pictures pushed out early by the byte limit leave their numbers in owed, which is served before
 * waiting.
 */
#include "inspect/record_queue.h"

#include <type_traits>

namespace m1v::inspect {

namespace {

// Records deferred before the first sequence header.
constexpr size_t MAX_DEFERRED = 256;
// Pictures handed on without their figures that are still owed them.
constexpr size_t MAX_OWED = 4096;

#define M1V_HAND_ON(name, Record)                                           \
  [[maybe_unused]] void handOn(const RecordSink& s, const Record& record) { \
    if (s.name != nullptr) s.name(s.user, record);                          \
  }
// std::visit needs an overload for every alternative of Outgoing, hence the empty one for
// FiguresOnly below.
M1V_INSPECT_RECORDS(M1V_HAND_ON)
#undef M1V_HAND_ON
void handOn(const RecordSink&, const FiguresOnly&) {}

size_t dataBytes(const DataBlock& b) { return b.bytes.capacity(); }

// Added to waitingBytes when a record joins the queue and computed again to be subtracted when it
// leaves, so a waiting record's strings must not be changed in between: the unsigned total would
// drift or wrap.
size_t outgoingSize(const Outgoing& r) {
  size_t bytes = sizeof(Outgoing);
  if (const auto* p = std::get_if<PictureRecord>(&r))
    bytes += dataBytes(p->userData) + dataBytes(p->extensionData) + dataBytes(p->extraInformation);
  else if (const auto* s = std::get_if<SequenceRecord>(&r))
    bytes += dataBytes(s->userData) + dataBytes(s->extensionData);
  else if (const auto* g = std::get_if<GopRecord>(&r))
    bytes +=
        dataBytes(g->userData) + dataBytes(g->extensionData) + g->types.capacity() + g->codedTypes.capacity();
  else if (const auto* e = std::get_if<ErrorRecord>(&r))
    bytes += e->message.capacity();
  return bytes;
}

// The coded number of a picture's record, -1 for the other records.
int64_t pictureOf(const Outgoing& r) {
  if (const auto* p = std::get_if<PictureRecord>(&r)) return p->coded;
  if (const auto* f = std::get_if<FiguresOnly>(&r)) return f->coded;
  return -1;
}

void hold(RecordQueue& q, Outgoing&& record) {
  if (q.figures.picture == nullptr) {
    std::visit([&q](const auto& r) { handOn(q.sink, r); }, record);
    return;
  }
  // Measured before the move, which takes the strings out of record.
  q.waitingBytes += outgoingSize(record);
  q.waiting.push_back(std::move(record));
  releaseWaiting(q, false);
}

}  // namespace

bool wanted(const RecordSink& s, const Outgoing& record) {
  // A sink that wants only the figures still needs the picture's record in the queue, because its
  // turn there is what asks the source for them.
  if (std::holds_alternative<PictureRecord>(record)) return s.picture != nullptr || s.buffer != nullptr;
  if (std::holds_alternative<FiguresOnly>(record)) return s.buffer != nullptr;
  if (std::holds_alternative<SequenceRecord>(record)) return s.sequence != nullptr;
  if (std::holds_alternative<GopRecord>(record)) return s.gop != nullptr;
  if (std::holds_alternative<MacroblockRecord>(record)) return s.macroblock != nullptr;
  return s.error != nullptr;
}

template <class Record>
void send(RecordQueue& q, const Record& record) {
  // Most records go straight on: the output has begun and nothing waits for figures (or this
  // record does not have to: it is not a picture's and nothing is waiting before it).
  constexpr bool picture = std::is_same_v<Record, PictureRecord> || std::is_same_v<Record, FiguresOnly>;
  if (q.started && (q.figures.picture == nullptr || (!picture && q.waiting.empty()))) {
    handOn(q.sink, record);
    return;
  }
  Outgoing outgoing(record);
  // Unwanted records are dropped before they can count towards MAX_DEFERRED.
  if (!wanted(q.sink, outgoing)) return;
  if (q.started) {
    hold(q, std::move(outgoing));
    return;
  }
  q.deferred.push_back(std::move(outgoing));
  if (q.deferred.size() >= MAX_DEFERRED) releaseDeferred(q);
}

void sendRecord(RecordQueue& q, const SequenceRecord& record) { send(q, record); }
void sendRecord(RecordQueue& q, const GopRecord& record) { send(q, record); }
void sendRecord(RecordQueue& q, const PictureRecord& record) { send(q, record); }
void sendRecord(RecordQueue& q, const FiguresOnly& record) { send(q, record); }
void sendRecord(RecordQueue& q, const MacroblockRecord& record) { send(q, record); }
void sendRecord(RecordQueue& q, const ErrorRecord& record) { send(q, record); }

void startRecords(RecordQueue& q, const SequenceRecord& first) {
  // Calls hold directly, as send would put this record behind the deferred ones while started is
  // still false.
  if (q.sink.sequence != nullptr) hold(q, Outgoing(first));
  releaseDeferred(q);
}

void releaseDeferred(RecordQueue& q) {
  if (q.started) return;
  q.started = true;
  for (Outgoing& record : q.deferred) hold(q, std::move(record));
  q.deferred.clear();
}

// Drains from the front and stops at the first picture that must still wait. With final, an answer
// of NotYet no longer stops either loop: the record goes on without figures.
void releaseWaiting(RecordQueue& q, bool final) {
  const FigureSource& source = q.figures;
  if (source.picture == nullptr) return;
  PictureBuffer figures;
  while (!q.owed.empty()) {
    const Figures answer = source.picture(source.user, q.owed.front(), figures);
    if (answer == Figures::NotYet && !final) break;
    if (answer == Figures::Known) handOn(q.sink, figures);
    q.owed.pop_front();
  }
  while (!q.waiting.empty()) {
    Outgoing& record = q.waiting.front();
    const int64_t coded = pictureOf(record);
    if (coded >= 0) {
      // Figures come in coded order: while an earlier picture's are owed, these are not out.
      const Figures answer = q.owed.empty() ? source.picture(source.user, coded, figures) : Figures::NotYet;
      if (answer == Figures::NotYet && !final) {
        // Up to and including the limit the picture waits. Beyond it, say with pictures 7 and 8
        // queued, 7 goes on and is owed; 8 stays if the total now fits, and is not asked about
        // until 7 has been answered.
        if (q.waitingBytes <= MAX_WAITING_BYTES) break;
        q.owed.push_back(coded);
        // Past the bound the oldest owed picture is forgotten and its figures are never handed on.
        if (q.owed.size() > MAX_OWED) q.owed.pop_front();
      }
      if (answer == Figures::Known) {
        handOn(q.sink, figures);
        if (auto* p = std::get_if<PictureRecord>(&record)) p->buffer = figures;
      }
    }
    q.waitingBytes -= outgoingSize(record);
    std::visit([&q](const auto& r) { handOn(q.sink, r); }, record);
    // Last, since record refers to the front element.
    q.waiting.pop_front();
  }
}

}  // namespace m1v::inspect
