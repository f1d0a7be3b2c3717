/*
 * Feeds the decoder's events to a ConformanceChecker and holds what comes back until the collector
 * asks for it. The checker answers through onFinding and onBuffer, which fill the observer's list
 * of findings and its queue of buffer figures. The collector draws on that queue through
 * pictureFigures, picture by picture, and calls finish at the end for the totals. All of these
 * share one CheckObserver, which must outlive the events and the figure source made from it.
 */
#include "program/inspect_check.h"

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "conformance/conformance.h"
#include "inspect/fan_out.h"

namespace m1v::inspect {

// The findings listed in the section; the counts are always complete.
constexpr size_t MAX_LISTED_FINDINGS = 1000;
// Figures given out and not yet asked for: the collector asks a few pictures after their
// headers at most, so figures far older than that have no record to go with.
constexpr size_t MAX_KEPT_FIGURES = 4096;

struct CheckObserver {
  ConformanceChecker checker;
  std::vector<Finding> findings;
  // Filled at the back in the order the checker reports and emptied from the front as pictures are
  // asked for.
  std::deque<BufferRecord> figures;
  int64_t bufferPictures = 0;
  // Starting values that mean nothing until bufferPictures is above 0; the first record overwrites
  // both.
  int64_t occupancyMax = -1, occupancyMin = 0;
  // Stays -1 when no picture had both a coded delay and a modelled one to compare.
  double delayDifferenceMax = -1;
  bool finished = false;
};

namespace {

CheckObserver& self(void* user) { return *static_cast<CheckObserver*>(user); }

void onFinding(void* user, const Finding& f) {
  CheckObserver& t = self(user);
  if (t.findings.size() < MAX_LISTED_FINDINGS) t.findings.push_back(f);
}

void onBuffer(void* user, const BufferRecord& r) {
  CheckObserver& t = self(user);
  t.figures.push_back(r);
  if (t.figures.size() > MAX_KEPT_FIGURES) t.figures.pop_front();
  if (t.bufferPictures == 0 || r.occupancyBefore > t.occupancyMax) t.occupancyMax = r.occupancyBefore;
  if (t.bufferPictures == 0 || r.occupancyAfter < t.occupancyMin) t.occupancyMin = r.occupancyAfter;
  ++t.bufferPictures;
  // A coded vbv_delay of 0xFFFF carries no delay in MPEG-1, and a negative model value means there
  // is none, so neither is compared. Coded 9000 against a model of 9012.5 counts as 12.5.
  if (r.codedVbvDelay != 0xFFFF && r.modelVbvDelay >= 0)
    t.delayDifferenceMax = std::max(t.delayDifferenceMax, std::fabs(r.modelVbvDelay - r.codedVbvDelay));
}

// Every picture numbered below this has its figures out, or will have none.
int64_t settledBelow(const CheckObserver& t) {
  const ConformanceChecker& c = t.checker;
  // The first case that holds gives the limit. With picture 5 at the front of the waiting ones,
  // picture 4 is settled and 5 is not; with nothing waiting or pending and the checker at picture
  // 7, the limit is 8.
  if (t.finished || c.buffer.mode == BufferCheck::NoRate) return std::numeric_limits<int64_t>::max();
  if (!c.buffer.waiting.empty()) return c.buffer.waiting.front().pictureIndex;
  if (c.pending.present) return c.pending.pictureIndex;
  return c.pictureIndex + 1;
}

// Pictures must be asked for in rising coded order: figures older than the one wanted are thrown
// away, and those found are removed, so a second request would miss them. NotYet tells the
// collector that figures may still come, None that they will not.
Figures pictureFigures(void* user, int64_t coded, PictureBuffer& b) {
  CheckObserver& t = self(user);
  while (!t.figures.empty() && t.figures.front().pictureIndex < coded) t.figures.pop_front();
  if (t.figures.empty() || t.figures.front().pictureIndex != coded)
    return coded < settledBelow(t) ? Figures::None : Figures::NotYet;
  const BufferRecord& r = t.figures.front();
  b.known = true;
  b.picture = r.pictureIndex;
  b.offset = r.offset;
  b.removalSeconds = r.removalSeconds;
  b.occupancyBefore = r.occupancyBefore;
  b.occupancyAfter = r.occupancyAfter;
  b.modelVbvDelay = r.modelVbvDelay;
  b.overflowBits = r.overflowBits;
  b.underflowBits = r.underflowBits;
  t.figures.pop_front();
  return Figures::Known;
}

const char* modeName(BufferCheck mode) {
  switch (mode) {
    case BufferCheck::ConstantRate: return "vbv_delay";
    case BufferCheck::FillWhenFull: return "fill_when_full";
    case BufferCheck::NoRate: return "no_rate";
    case BufferCheck::NotYet: break;
  }
  return "none";
}

Severity severity(FindingKind kind) {
  return findingSeverity(kind) == FindingSeverity::Error ? Severity::Error : Severity::Warning;
}

void finish(void* user, int64_t totalBytes, CheckRecord& r) {
  CheckObserver& t = self(user);
  const ConformanceChecker& c = t.checker;
  // Runs before anything is copied into the record, so that the counts and extremes include
  // whatever the checker reports at the end of the stream. Setting finished then turns further
  // NotYet answers into None.
  finishChecks(t.checker, totalBytes);
  t.finished = true;
  r.errors = errorCount(c);
  r.warnings = warningCount(c);
  // Taken from the checker's counters, so they stay complete when the list of findings has reached
  // its limit.
  for (int k = 0; k < FINDING_KINDS; ++k)
    if (c.counts[k] != 0)
      r.counts.push_back({findingName(FindingKind(k)), severity(FindingKind(k)), c.counts[k]});
  r.constrainedMet = c.constrainedMet;
  r.bufferCheck = modeName(c.buffer.mode);
  r.rate = c.buffer.rate;
  r.bufferKnown = t.bufferPictures > 0;
  r.bufferBits = c.buffer.bufferBits;
  r.occupancyMax = t.occupancyMax;
  r.occupancyMin = t.occupancyMin;
  r.delayDifferenceMax = t.delayDifferenceMax;
  for (const Finding& f : t.findings)
    r.findings.push_back({findingName(f.kind), severity(f.kind), f.offset, f.pictureIndex, f.text});
}

}  // namespace

// The events the checks take (found by name: see observerEvents).
static void sequenceHeader(CheckObserver& t, const SequenceHeaderInfo& h) {
  checkSequenceHeader(t.checker, h);
}
static void groupOfPictures(CheckObserver& t, const GroupInfo& g) { checkGroupOfPictures(t.checker, g); }
static void pictureHeader(CheckObserver& t, const PictureHeaderInfo& p) { checkPictureHeader(t.checker, p); }
static void slice(CheckObserver& t, const SliceInfo& s) { checkSlice(t.checker, s); }
static void macroblock(CheckObserver& t, const MacroblockInfo& m) { checkMacroblock(t.checker, m); }
static void sequenceEnd(CheckObserver& t, int64_t offset) { checkSequenceEnd(t.checker, offset); }

CheckObserver* createCheckObserver(int64_t suppliedRate) {
  auto* t = new CheckObserver;
  // The checker's callbacks hold the observer's address, so the observer must stay where it was
  // allocated until destroyCheckObserver.
  initConformanceChecker(t->checker, {.user = t, .finding = onFinding, .buffer = onBuffer}, suppliedRate);
  return t;
}

DecoderEvents checkEvents(CheckObserver* t) { return observerEvents(*t); }

FigureSource checkFigures(CheckObserver* t) {
  return {.user = t, .picture = pictureFigures, .finish = finish};
}

uint64_t checkErrors(const CheckObserver* t) { return errorCount(t->checker); }

void destroyCheckObserver(CheckObserver* t) { delete t; }

}  // namespace m1v::inspect
