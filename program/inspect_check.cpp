/*
 * Feeds the decoder's events to the conformance checker and joins the checker's buffer figures to
 * the picture records on their way out. Each event goes to the collector's handler first and then,
 * where the checks use it, to the checker, which answers through onFinding and onBuffer. Records
 * pass a queue in which pictures meet their figures by coded number; both paths share one
 * CheckTee. Events and sink are installed before the run, finishing or releasing the tee empties
 * the queue, and the section is written after that.
 */
#include "program/inspect_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "conformance/conformance.h"
#include "writers/escape.h"
#include "writers/output.h"

namespace m1v::inspect {

// The findings listed in the output; the counts are always complete.
constexpr size_t MAX_LISTED_FINDINGS = 1000;
constexpr size_t MAX_WAITING_FIGURES = 4096;

using HeldRecord = std::variant<SequenceRecord, GopRecord, PictureRecord, MacroblockRecord, ErrorRecord>;

// The records waiting for their pictures' buffer figures, and the figures waiting for their
// pictures' records (both in coded order).
struct Join {
  bool installed = false;  // checkTeeSink was called: records come through
  RecordSink inner;
  Selection selection;
  // Between calls this is empty or starts with a picture record still waiting for figures; other
  // kinds of record stand here only behind such a picture.
  std::deque<HeldRecord> held;
  // The sum of heldSize over the queue, adjusted at each push and pop.
  size_t heldBytes = 0;
  std::deque<std::pair<int64_t, int>> types;  // coded number and type of pictures still to be given figures
  std::deque<BufferRecord> figures;           // for selected pictures whose record has not come
  int64_t passed = -1;                        // the last picture record handed on
};

struct CheckTee {
  ConformanceChecker checker;
  DecoderEvents events;  // the collector's
  std::vector<Finding> findings;
  int64_t bufferPictures = 0;
  // These mean something only once bufferPictures is above 0; the first buffer record sets both,
  // whatever they hold before.
  int64_t occupancyMax = -1, occupancyMin = 0;
  // Stays at -1 while no picture had two delays to compare; the text form then leaves the line out
  // and the JSON has null.
  double delayDifferenceMax = -1;
  int64_t bufferBits = 0;
  bool finished = false;
  Join join;
  void* listenerUser = nullptr;
  void (*listener)(void*, const BufferRecord&) = nullptr;
};

namespace {

// ------------------------------------------------------------------------------ the join

// Every picture numbered below this has its figures out, or will have none.
int64_t settledBelow(const CheckTee& t) {
  const ConformanceChecker& c = t.checker;
  // Without a rate no figures are made, and after the end no more come, so no picture has a reason
  // to wait.
  if (t.finished || c.buffer.mode == BufferCheck::NoRate) return std::numeric_limits<int64_t>::max();
  // The oldest picture the verifier still holds sets the limit. With picture 12 at the front the
  // result is 12: picture 11 may go on without figures, 12 may not.
  if (!c.buffer.waiting.empty()) return c.buffer.waiting.front().pictureIndex;
  if (c.pending.present) return c.pending.pictureIndex;
  return c.pictureIndex + 1;
}

// Capacity, not size, because that is what the block occupies while it is held.
size_t dataBytes(const DataBlock& b) { return b.bytes.capacity(); }

// The result must be the same when a record enters the queue and when it leaves, or heldBytes
// would drift. It is, because the only change made to a held record is to a picture's buffer
// figures, which do not affect the sum.
size_t heldSize(const HeldRecord& r) {
  size_t bytes = sizeof(HeldRecord);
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

// There is one overload for each record type, so that std::visit in releaseHeld picks the right
// handler. A null handler means that the receiver takes no records of that kind.
void handOn(const RecordSink& s, const SequenceRecord& r) {
  if (s.sequence != nullptr) s.sequence(s.user, r);
}
void handOn(const RecordSink& s, const GopRecord& r) {
  if (s.gop != nullptr) s.gop(s.user, r);
}
void handOn(const RecordSink& s, const PictureRecord& r) {
  if (s.picture != nullptr) s.picture(s.user, r);
}
void handOn(const RecordSink& s, const MacroblockRecord& r) {
  if (s.macroblock != nullptr) s.macroblock(s.user, r);
}
void handOn(const RecordSink& s, const ErrorRecord& r) {
  if (s.error != nullptr) s.error(s.user, r);
}

// The picture's figures if they are out; false when they may still come.
bool attachFigures(CheckTee& t, PictureRecord& p, int64_t settled, bool force) {
  // Pictures come here in coded order, so figures numbered below this one can match no later
  // record and are dropped. With figures for 3 and 5 queued and picture 5 at hand, 3 is discarded
  // and 5 is attached.
  Join& j = t.join;
  while (!j.figures.empty() && j.figures.front().pictureIndex < p.coded) j.figures.pop_front();
  if (!j.figures.empty() && j.figures.front().pictureIndex == p.coded) {
    const BufferRecord& r = j.figures.front();
    p.buffer.known = true;
    p.buffer.removalSeconds = r.removalSeconds;
    p.buffer.occupancyBefore = r.occupancyBefore;
    p.buffer.occupancyAfter = r.occupancyAfter;
    p.buffer.modelVbvDelay = r.modelVbvDelay;
    p.buffer.overflowBits = r.overflowBits;
    p.buffer.underflowBits = r.underflowBits;
    j.figures.pop_front();
    return true;
  }
  // True here lets the record go on without figures, because they can no longer come or because
  // the queue is over its limit.
  return force || p.coded < settled;
}

// Hands on the records at the front whose pictures are settled.
void releaseHeld(CheckTee& t) {
  Join& j = t.join;
  const int64_t settled = settledBelow(t);
  while (!j.held.empty()) {
    HeldRecord& r = j.held.front();
    if (auto* p = std::get_if<PictureRecord>(&r)) {
      // The size is tested again for each picture, so forcing stops once the queue is back within
      // MAX_HELD_BYTES. A picture that must wait also stops everything behind it, which keeps the
      // order.
      if (!attachFigures(t, *p, settled, j.heldBytes > MAX_HELD_BYTES)) break;
      // Lets onBuffer ignore figures that turn up after their picture was sent on without them.
      j.passed = p->coded;
    }
    j.heldBytes -= heldSize(r);
    std::visit([&j](const auto& record) { handOn(j.inner, record); }, r);
    j.held.pop_front();
  }
}

// With an empty queue the record goes straight on without a copy; otherwise it must line up behind
// the waiting picture. Its arrival cannot settle that picture, so a release is tried only when the
// size limit is passed.
template <class Record>
void arrive(CheckTee& t, const Record& r) {
  Join& j = t.join;
  if (j.held.empty()) {
    handOn(j.inner, r);
    return;
  }
  j.held.emplace_back(r);
  // Measured on the queued copy, whose capacities can differ from those of the source.
  j.heldBytes += heldSize(j.held.back());
  if (j.heldBytes > MAX_HELD_BYTES) releaseHeld(t);
}

CheckTee& joinTee(void* user) { return *static_cast<CheckTee*>(user); }

void jSequence(void* u, const SequenceRecord& r) { arrive(joinTee(u), r); }
void jGop(void* u, const GopRecord& r) { arrive(joinTee(u), r); }
void jMacroblock(void* u, const MacroblockRecord& r) { arrive(joinTee(u), r); }
void jError(void* u, const ErrorRecord& r) { arrive(joinTee(u), r); }
// A picture is queued even when nothing waits, because the figures are written into the copy.
// releaseHeld sends it on at once if its figures are here or it is settled.
void jPicture(void* u, const PictureRecord& r) {
  CheckTee& t = joinTee(u);
  Join& j = t.join;
  j.held.emplace_back(r);
  j.heldBytes += heldSize(j.held.back());
  releaseHeld(t);
}

void onFinding(void* user, const Finding& f) {
  auto& t = *static_cast<CheckTee*>(user);
  if (t.findings.size() < MAX_LISTED_FINDINGS) t.findings.push_back(f);
}

void onBuffer(void* user, const BufferRecord& r) {
  auto& t = *static_cast<CheckTee*>(user);
  if (t.listener != nullptr) t.listener(t.listenerUser, r);
  // Kept for the picture's record if it is selected and still to come.
  Join& j = t.join;
  while (!j.types.empty() && j.types.front().first < r.pictureIndex) j.types.pop_front();
  // The entry supplies the picture type that the selection test needs. If checkTeeSink was not
  // called, types stays empty and no figures are kept.
  if (!j.types.empty() && j.types.front().first == r.pictureIndex) {
    if (r.pictureIndex > j.passed && j.selection.matches(r.pictureIndex, j.types.front().second))
      j.figures.push_back(r);
    // A picture's record reaches the join a few pictures after its header at most (the
    // collector's reordering); figures far older than that have no record to wait for.
    if (j.figures.size() > MAX_WAITING_FIGURES) j.figures.pop_front();
    j.types.pop_front();
  }
  // The maximum is taken before a removal and the minimum after it, since removing a picture's
  // bits is what lowers the occupancy.
  if (t.bufferPictures == 0 || r.occupancyBefore > t.occupancyMax) t.occupancyMax = r.occupancyBefore;
  if (t.bufferPictures == 0 || r.occupancyAfter < t.occupancyMin) t.occupancyMin = r.occupancyAfter;
  ++t.bufferPictures;
  // A coded delay of 0xFFFF gives no time to compare with, and a negative model value is not a
  // delay. A model value of 2500.5 against a coded 2400 gives 100.5; the sign is dropped.
  if (r.codedVbvDelay != 0xFFFF && r.modelVbvDelay >= 0)
    t.delayDifferenceMax = std::max(t.delayDifferenceMax, std::fabs(r.modelVbvDelay - r.codedVbvDelay));
}

CheckTee& tee(void* u) { return *static_cast<CheckTee*>(u); }

void eSequence(void* u, const SequenceHeaderInfo& h) {
  if (tee(u).events.sequenceHeader != nullptr) tee(u).events.sequenceHeader(tee(u).events.user, h);
  checkSequenceHeader(tee(u).checker, h);
}
void eGroup(void* u, const GroupInfo& g) {
  if (tee(u).events.groupOfPictures != nullptr) tee(u).events.groupOfPictures(tee(u).events.user, g);
  checkGroupOfPictures(tee(u).checker, g);
}
// Only forwarded: the checker is not fed from this event, nor from picture ends and diagnostics
// below.
void eType(void* u, int type) {
  if (tee(u).events.pictureType != nullptr) tee(u).events.pictureType(tee(u).events.user, type);
}
void ePictureHeader(void* u, const PictureHeaderInfo& p) {
  CheckTee& t = tee(u);
  if (t.events.pictureHeader != nullptr) t.events.pictureHeader(t.events.user, p);
  // Noted before checkPictureHeader runs, so that figures given out from within that call find
  // their entry. Without an installed join or a rate the entry would have no use.
  if (t.join.installed && t.checker.buffer.mode != BufferCheck::NoRate)
    t.join.types.emplace_back(p.codedIndex, p.pictureCodingType);
  checkPictureHeader(t.checker, p);
  // The picture before has ended: its figures may be out, or known never to come.
  const int64_t settled = settledBelow(t);
  while (!t.join.types.empty() && t.join.types.front().first < settled) t.join.types.pop_front();
  // A header alone can settle a picture, with no new record arriving, so the queue is tried here
  // as well as in jPicture.
  releaseHeld(t);
}
void eSlice(void* u, const SliceInfo& s) {
  if (tee(u).events.slice != nullptr) tee(u).events.slice(tee(u).events.user, s);
  checkSlice(tee(u).checker, s);
}
void eMacroblock(void* u, const MacroblockInfo& m) {
  if (tee(u).events.macroblock != nullptr) tee(u).events.macroblock(tee(u).events.user, m);
  checkMacroblock(tee(u).checker, m);
}
void ePictureEnd(void* u, const PictureInfo& p) {
  if (tee(u).events.pictureEnd != nullptr) tee(u).events.pictureEnd(tee(u).events.user, p);
}
void eDiagnostic(void* u, const Diagnostic& d) {
  if (tee(u).events.diagnostic != nullptr) tee(u).events.diagnostic(tee(u).events.user, d);
}
void eSequenceEnd(void* u, int64_t offset) {
  if (tee(u).events.sequenceEnd != nullptr) tee(u).events.sequenceEnd(tee(u).events.user, offset);
  checkSequenceEnd(tee(u).checker, offset);
}

// The JSON takes these names as they are; the text form has its own words for NoRate and NotYet.
const char* modeName(BufferCheck mode) {
  switch (mode) {
    case BufferCheck::ConstantRate: return "vbv_delay";
    case BufferCheck::FillWhenFull: return "fill_when_full";
    case BufferCheck::NoRate: return "no_rate";
    case BufferCheck::NotYet: break;
  }
  return "none";
}

// Text written into a string through the writers' own escapes.
struct Text {
  char* data = nullptr;
  size_t size = 0;
  Output out;
  // The stream sets data and size only when it is flushed or closed, so they are read nowhere but
  // in take.
  Text() { out.file = open_memstream(&data, &size); }
  // To be called exactly once, as it closes the stream and frees its memory. Output is flushed
  // first to bring its pending text into the stream, and fclose then makes data and size final.
  std::string take() {
    out.flush();
    std::fclose(out.file);
    std::string s(data, size);
    std::free(data);
    return s;
  }
};

}  // namespace

// The caller owns the tee and ends it with destroyCheckTee. The sink carries the tee's address,
// which is how onFinding and onBuffer get back to it.
CheckTee* createCheckTee(int64_t suppliedRate) {
  auto* t = new CheckTee;
  ConformanceSink sink;
  sink.user = t;
  sink.finding = onFinding;
  sink.buffer = onBuffer;
  initConformanceChecker(t->checker, sink, suppliedRate);
  return t;
}

// Every handler is set, whatever inner has; each tests for null before forwarding. The tee's
// address travels in user, so the tee has to outlive the run.
DecoderEvents checkTeeEvents(CheckTee* t, const DecoderEvents& inner) {
  t->events = inner;
  DecoderEvents e;
  e.user = t;
  e.sequenceHeader = eSequence;
  e.groupOfPictures = eGroup;
  e.pictureType = eType;
  e.pictureHeader = ePictureHeader;
  e.slice = eSlice;
  e.macroblock = eMacroblock;
  e.pictureEnd = ePictureEnd;
  e.diagnostic = eDiagnostic;
  e.sequenceEnd = eSequenceEnd;
  return e;
}

// To be called before the run: a picture whose header came earlier has no entry in types, and its
// figures are not kept.
RecordSink checkTeeSink(CheckTee* t, const RecordSink& inner, const Selection& selection) {
  t->join.installed = true;
  t->join.inner = inner;
  t->join.selection = selection;
  RecordSink s;
  s.user = t;
  s.sequence = jSequence;
  s.gop = jGop;
  s.picture = jPicture;
  s.macroblock = jMacroblock;
  s.error = jError;
  return s;
}

// There is room for one listener; a second call replaces the first.
void setCheckTeeBufferListener(CheckTee* t, void* user, void (*listener)(void*, const BufferRecord&)) {
  t->listenerUser = user;
  t->listener = listener;
}

// Buffer records that finishChecks still gives out must be stored before the release sends their
// pictures on. bufferBits is copied only here, so the section belongs after this call.
void finishCheckTee(CheckTee* t, int64_t totalBytes) {
  finishChecks(t->checker, totalBytes);
  t->bufferBits = int64_t(t->checker.buffer.bufferBits);
  releaseCheckTee(t);
}

// Setting finished lifts the limit of settledBelow, so releaseHeld empties the queue and attaches
// the figures there are. A picture that arrives later passes straight through.
void releaseCheckTee(CheckTee* t) {
  t->finished = true;
  releaseHeld(*t);
  t->join.figures.clear();
  t->join.types.clear();
}

double checkBufferBits(const CheckTee* t) { return t->bufferPictures > 0 ? t->checker.buffer.bufferBits : 0; }
double checkBufferRate(const CheckTee* t) { return t->checker.buffer.rate; }
bool checkFillsWhenFull(const CheckTee* t) { return t->checker.buffer.mode == BufferCheck::FillWhenFull; }

uint64_t checkErrors(const CheckTee* t) { return errorCount(t->checker); }
uint64_t checkWarnings(const CheckTee* t) { return warningCount(t->checker); }
// A kind out of range gives 0 instead of reading outside counts.
uint64_t checkFindings(const CheckTee* t, int kind) {
  return kind >= 0 && kind < FINDING_KINDS ? t->checker.counts[kind] : 0;
}

// Fills the one text member that belongs to the format; anything but Text and Csv gets the JSON.
// Totals come from the checker's counts and the list from t->findings, so 1500 findings give
// totals of 1500 and a list of 1000.
WriterExtra checkSection(const CheckTee* t, Format format) {
  const ConformanceChecker& c = t->checker;
  const uint64_t errors = errorCount(c), warnings = warningCount(c);
  WriterExtra extra;
  extra.key = "check";
  Text text;
  Output& out = text.out;
  const BufferCheck mode = c.buffer.mode;
  if (format == Format::Text) {
    out.put("\nConformance\n  verdict                          ");
    if (errors == 0) {
      out.put("conforms");
    } else {
      out.putInt(int64_t(errors));
      out.put(errors == 1 ? " error" : " errors");
    }
    out.put(", ");
    out.putInt(int64_t(warnings));
    out.put(warnings == 1 ? " warning\n" : " warnings\n");
    for (int k = 0; k < FINDING_KINDS; ++k) {
      if (c.counts[k] == 0) continue;
      out.put("  ");
      // The fixed labels fill the same 33 columns by hand: "occupancy before removal max" has 28
      // characters and 5 spaces.
      out.putPaddedLeft(findingName(FindingKind(k)), 33);
      out.putInt(int64_t(c.counts[k]));
      out.put(findingSeverity(FindingKind(k)) == FindingSeverity::Error ? " (error)\n" : " (warning)\n");
    }
    out.put("  buffer check                     ");
    out.put(mode == BufferCheck::NoRate   ? "none: the bit rate is variable and no --rate was given"
            : mode == BufferCheck::NotYet ? "none"
                                          : modeName(mode));
    out.put("\n");
    if (t->bufferPictures > 0) {
      out.put("  buffer size                      ");
      out.putInt(t->bufferBits);
      out.put(" bits\n  occupancy before removal max     ");
      out.putInt(t->occupancyMax);
      out.put(" bits\n  occupancy after removal min      ");
      out.putInt(t->occupancyMin);
      out.put(" bits\n");
      if (t->delayDifferenceMax >= 0) {
        out.put("  vbv_delay model - coded, max     ");
        out.putReal(t->delayDifferenceMax, 3);
        out.put(" ticks of 90 kHz\n");
      }
    }
    for (const Finding& f : t->findings) {
      out.put(findingSeverity(f.kind) == FindingSeverity::Error ? "  error   at byte "
                                                                : "  warning at byte ");
      out.putInt(f.offset);
      // A negative number marks a finding tied to no picture; it is left out here, an empty field
      // in the CSV and null in the JSON.
      if (f.pictureIndex >= 0) {
        out.put(", picture ");
        out.putInt(f.pictureIndex);
      }
      out.put(": ");
      out.put(escapeData(f.text));
      out.put("\n");
    }
    extra.text = text.take();
    return extra;
  }
  if (format == Format::Csv) {
    out.put("check_kind,severity,offset,picture,message\r\n");
    for (const Finding& f : t->findings) {
      putCsvField(out, findingName(f.kind));
      out.put(findingSeverity(f.kind) == FindingSeverity::Error ? ",error," : ",warning,");
      out.putInt(f.offset);
      out.put(",");
      if (f.pictureIndex >= 0) out.putInt(f.pictureIndex);
      out.put(",");
      putCsvField(out, f.text);
      out.put("\r\n");
    }
    extra.csv = text.take();
    return extra;
  }
  out.put("{\"conforms\":");
  out.put(errors == 0 ? "true" : "false");
  out.put(",\"errors\":");
  out.putInt(int64_t(errors));
  out.put(",\"warnings\":");
  out.putInt(int64_t(warnings));
  out.put(",\"counts\":{");
  // A flag and not k == 0, because kinds without findings are skipped: if only kind 3 has a count,
  // no comma may come before it.
  bool first = true;
  for (int k = 0; k < FINDING_KINDS; ++k) {
    if (c.counts[k] == 0) continue;
    if (!first) out.put(",");
    first = false;
    putJsonString(out, findingName(FindingKind(k)));
    out.put(":");
    out.putInt(int64_t(c.counts[k]));
  }
  out.put("},\"constrained_parameters_met\":");
  out.put(c.constrainedMet ? "true" : "false");
  out.put(",\"buffer_check\":");
  putJsonString(out, modeName(mode));
  out.put(",\"buffer_size\":");
  // Null tells a figure that was never made from a real 0.
  if (t->bufferPictures > 0)
    out.putInt(t->bufferBits);
  else
    out.put("null");
  out.put(",\"occupancy_max\":");
  if (t->bufferPictures > 0)
    out.putInt(t->occupancyMax);
  else
    out.put("null");
  out.put(",\"occupancy_min\":");
  if (t->bufferPictures > 0)
    out.putInt(t->occupancyMin);
  else
    out.put("null");
  out.put(",\"vbv_delay_difference_max\":");
  if (t->delayDifferenceMax >= 0)
    out.putReal(t->delayDifferenceMax, 3);
  else
    out.put("null");
  out.put(",\"findings\":[");
  for (size_t i = 0; i < t->findings.size(); ++i) {
    const Finding& f = t->findings[i];
    out.put(i == 0 ? "{\"kind\":" : ",{\"kind\":");
    putJsonString(out, findingName(f.kind));
    out.put(",\"severity\":");
    out.put(findingSeverity(f.kind) == FindingSeverity::Error ? "\"error\"" : "\"warning\"");
    out.put(",\"offset\":");
    out.putInt(f.offset);
    out.put(",\"picture\":");
    if (f.pictureIndex >= 0)
      out.putInt(f.pictureIndex);
    else
      out.put("null");
    out.put(",\"message\":");
    putJsonString(out, f.text);
    out.put("}");
  }
  out.put("]}");
  extra.json = text.take();
  return extra;
}

void destroyCheckTee(CheckTee* t) { delete t; }

}  // namespace m1v::inspect
