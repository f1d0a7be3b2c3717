/*
 * Gathers the material of the HTML report while passing records and events on to their usual
 * receivers. The tee sits in two places: between the decoder and the collector, where it counts
 * motion vectors, and between the collector and the inner record sink, where it copies GOPs,
 * pictures and errors. Each callback forwards first and then adds to the one HtmlReport they
 * share. finishHtmlTee adds the tables and writes the page, so it belongs after the last record.
 */
#include "program/inspect_html.h"

#include <cstdio>

#include "output/output_file.h"
#include "writers/html_report.h"

namespace m1v::inspect {

struct HtmlTee {
  RecordSink inner;
  DecoderEvents events;  // the collector's
  HtmlReport report;
  // In bit/s from the first sequence header; 0 is a variable rate and -1 means no header has come
  // yet.
  double headerBitRate = -1;
};

namespace {

// Formats with a set number of decimals, so fixed(29.97003, 3) gives 29.970; snprintf cuts off
// text that would not fit the buffer.
std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

void onSequence(void* user, const SequenceRecord& r) {
  auto& t = *static_cast<HtmlTee*>(user);
  // A sink may leave callbacks unset, so each one is tested before it is called, here and in the
  // functions below.
  if (t.inner.sequence != nullptr) t.inner.sequence(t.inner.user, r);
  // The test for a negative value lets the first header win. Code 2880 becomes 1152000, and the
  // variable-rate code becomes 0, which also blocks later headers.
  if (t.headerBitRate < 0) t.headerBitRate = r.bitRateCode == 0x3FFFF ? 0 : r.bitRateCode * 400.0;
}

void onGop(void* user, const GopRecord& r) {
  auto& t = *static_cast<HtmlTee*>(user);
  if (t.inner.gop != nullptr) t.inner.gop(t.inner.user, r);
  HtmlGop g;
  g.index = r.index;
  g.offset = r.offset;
  g.types = r.types;
  g.closed = r.closedGop != 0;
  g.brokenLink = r.brokenLink != 0;
  // An M of 0 in the record marks a GOP without a regular spacing of reference pictures.
  g.irregular = r.m == 0;
  g.bytes = r.bytes;
  g.seconds = r.duration;
  addHtmlGop(t.report, g);
}

void onPicture(void* user, const PictureRecord& r) {
  auto& t = *static_cast<HtmlTee*>(user);
  if (t.inner.picture != nullptr) t.inner.picture(t.inner.user, r);
  // Takes the first positive frame rate and keeps it, so pictures without a rate do not disturb
  // it.
  if (t.report.pictureRate <= 0 && r.frameRate > 0) t.report.pictureRate = r.frameRate;
  HtmlPicture p;
  p.display = r.display;
  p.coded = r.coded;
  p.type = r.type;
  p.bytes = r.pktSize;
  // A damaged picture counts as decoded if at least one quantizer value was recorded; without any,
  // the minimum, maximum and mean would have nothing behind them.
  p.decoded =
      (r.status == PictureStatus::Decoded || r.status == PictureStatus::Damaged) && r.quantizerCount > 0;
  p.quantizerMin = r.quantizerMin;
  p.quantizerMax = r.quantizerMax;
  // The mean of the recorded values, with 0 in place of a division by zero: a sum of 2640 over 330
  // gives 8.
  p.quantizerMean = r.quantizerCount > 0 ? double(r.quantizerSum) / double(r.quantizerCount) : 0;
  for (int k = 0; k < 5; ++k) p.kinds[k] = r.macroblocks[k];
  addHtmlPicture(t.report, p);
}

// Adds nothing to the report, but the collector sees just the tee's sink, so without this the
// inner sink would lose its macroblock records.
void onMacroblockRecord(void* user, const MacroblockRecord& r) {
  auto& t = *static_cast<HtmlTee*>(user);
  if (t.inner.macroblock != nullptr) t.inner.macroblock(t.inner.user, r);
}

void onError(void* user, const ErrorRecord& r) {
  auto& t = *static_cast<HtmlTee*>(user);
  if (t.inner.error != nullptr) t.inner.error(t.inner.user, r);
  // Warnings go to the inner sink but are left out of the report's error list.
  if (r.severity == Severity::Error) addHtmlError(t.report, r.offset, r.message);
}

// The collector's events, forwarded; the macroblocks' vectors counted on the way.
void eSequence(void* u, const SequenceHeaderInfo& h) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.sequenceHeader != nullptr) t.events.sequenceHeader(t.events.user, h);
}
void eGroup(void* u, const GroupInfo& g) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.groupOfPictures != nullptr) t.events.groupOfPictures(t.events.user, g);
}
void eType(void* u, int type) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.pictureType != nullptr) t.events.pictureType(t.events.user, type);
}
void ePictureHeader(void* u, const PictureHeaderInfo& p) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.pictureHeader != nullptr) t.events.pictureHeader(t.events.user, p);
}
void eSlice(void* u, const SliceInfo& s) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.slice != nullptr) t.events.slice(t.events.user, s);
}
void eMacroblock(void* u, const MacroblockInfo& m) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.macroblock != nullptr) t.events.macroblock(t.events.user, m);
  // The second argument tells the components apart: 0 and 1 are forward right and down, 2 and 3
  // the same backward. A macroblock predicted in both directions adds all four.
  if (m.motionForward) {
    addHtmlVector(t.report, 0, m.forwardRight);
    addHtmlVector(t.report, 1, m.forwardDown);
  }
  if (m.motionBackward) {
    addHtmlVector(t.report, 2, m.backwardRight);
    addHtmlVector(t.report, 3, m.backwardDown);
  }
}
void ePictureEnd(void* u, const PictureInfo& p) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.pictureEnd != nullptr) t.events.pictureEnd(t.events.user, p);
}
void eDiagnostic(void* u, const Diagnostic& d) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.diagnostic != nullptr) t.events.diagnostic(t.events.user, d);
}
void eSequenceEnd(void* u, int64_t offset) {
  auto& t = *static_cast<HtmlTee*>(u);
  if (t.events.sequenceEnd != nullptr) t.events.sequenceEnd(t.events.user, offset);
}

}  // namespace

// The caller owns the result and ends it with destroyHtmlTee. The sink is copied, but what its
// user pointer refers to must live as long as records arrive.
HtmlTee* createHtmlTee(const std::string& title, const RecordSink& inner) {
  auto* t = new HtmlTee;
  t->inner = inner;
  t->report.title = title;
  return t;
}

RecordSink htmlTeeSink(HtmlTee* t) {
  RecordSink s;
  s.user = t;
  s.sequence = onSequence;
  s.gop = onGop;
  s.picture = onPicture;
  s.macroblock = onMacroblockRecord;
  s.error = onError;
  return s;
}

// Stores the receiver's events in the tee, so a second call would redirect the forwarding of the
// first. The tee must outlive the decoder's use of the events returned.
DecoderEvents htmlTeeEvents(HtmlTee* t, const DecoderEvents& inner) {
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

// Takes the tee as a void pointer, as a callback would; the cast is unchecked, so it must really
// be an HtmlTee.
void htmlTeeBufferRecord(void* tee, const BufferRecord& r) {
  HtmlBufferPoint q;
  q.picture = r.pictureIndex;
  q.offset = r.offset;
  q.seconds = r.removalSeconds;
  q.before = r.occupancyBefore;
  q.after = r.occupancyAfter;
  q.overflowBits = r.overflowBits;
  q.underflowBits = r.underflowBits;
  addHtmlBuffer(static_cast<HtmlTee*>(tee)->report, q);
}

// Marks the buffer as checked and gives the limits for the plot; the points themselves come
// through htmlTeeBufferRecord.
void setHtmlTeeBuffer(HtmlTee* t, double bufferBits, double rate, bool fillWhenFull) {
  HtmlBuffer& b = t->report.buffer;
  b.checked = true;
  b.bufferBits = bufferBits;
  b.rate = rate;
  b.fillWhenFull = fillWhenFull;
}

// Meant to be called once per tee, as the tables are appended to the report and a second call
// would list them twice.
bool finishHtmlTee(HtmlTee* t, const Summary& s, const std::string& path) {
  HtmlReport& r = t->report;
  // Folds -1 into 0, so the table needs one test: above 0 is shown in kbit/s, 1152000 as 1152.0,
  // and anything else as variable.
  r.headerBitRate = t->headerBitRate > 0 ? t->headerBitRate : 0;
  const double rate = pictureRateValue(s.pictureRateCode);
  r.tables.push_back(
      {"Sequence",
       {{"size", std::to_string(s.width) + " x " + std::to_string(s.height)},
        {"picture rate", rate > 0 ? fixed(rate, 3) + " /s" : std::string("invalid")},
        {"header bit rate", r.headerBitRate > 0 ? fixed(r.headerBitRate / 1000, 1) + " kbit/s" : "variable"},
        {"duration", fixed(s.duration, 3) + " s"},
        {"bytes read", std::to_string(s.bytesRead)}}});
  // The quantizer row shows the mean, then the range, as in 8.25 (4–12), or a dash when no value
  // was recorded.
  r.tables.push_back(
      {"Summary",
       {{"pictures", std::to_string(s.pictures) + " (" + std::to_string(s.decoded) + " decoded, " +
                         std::to_string(s.damaged) + " damaged, " + std::to_string(s.skipped) + " skipped)"},
        {"bit rate", fixed(s.bitRate / 1000, 1) + " kbit/s (largest second " +
                         fixed(s.bitRateMaxOneSecond / 1000, 1) + ")"},
        {"GOPs", std::to_string(s.gops) +
                     (s.gopFixed ? " fixed, N=" + std::to_string(s.gopN) + " M=" + std::to_string(s.gopM)
                                 : std::string(" variable"))},
        {"quantizer_scale", s.quantizerCount > 0
                                ? fixed(double(s.quantizerSum) / double(s.quantizerCount), 2) + " (" +
                                      std::to_string(s.quantizerMin) + "\u2013" +
                                      std::to_string(s.quantizerMax) + ")"
                                : std::string("-")},
        {"errors", std::to_string(s.errors)},
        {"warnings", std::to_string(s.warnings)}}});
  std::string error;  // the caller tells errno
  // The lambda captures nothing, so that it can serve as a plain function pointer; the report
  // reaches it through the void pointer.
  return writeOutputFile(
      path,
      [](std::FILE* out, void* report) {
        return writeHtmlReport(out, *static_cast<const HtmlReport*>(report));
      },
      &r, error);
}

void destroyHtmlTee(HtmlTee* t) { delete t; }

}  // namespace m1v::inspect
