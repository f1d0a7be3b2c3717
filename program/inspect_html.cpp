#include "program/inspect_html.h"

#include <cstdio>
#include <string_view>

#include "inspect/fan_out.h"
#include "output/output_file.h"
#include "writers/html_report.h"

namespace m1v::inspect {

struct HtmlTee {
  HtmlReport report;
  double headerBitRate = -1;
};

namespace {

std::string fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

// The records and events the page is made of (found by name: see observerSink).
static void sequence(HtmlTee& t, const SequenceRecord& r) {
  if (t.headerBitRate < 0) t.headerBitRate = r.bitRateCode == 0x3FFFF ? 0 : r.bitRateCode * 400.0;
}

static void gop(HtmlTee& t, const GopRecord& r) {
  HtmlGop g;
  g.index = r.index;
  g.offset = r.offset;
  g.types = r.types;
  g.closed = r.closedGop != 0;
  g.brokenLink = r.brokenLink != 0;
  g.irregular = r.m == 0;
  g.bytes = r.bytes;
  g.seconds = r.duration;
  addHtmlGop(t.report, g);
}

static void picture(HtmlTee& t, const PictureRecord& r) {
  if (t.report.pictureRate <= 0 && r.frameRate > 0) t.report.pictureRate = r.frameRate;
  HtmlPicture p;
  p.display = r.display;
  p.coded = r.coded;
  p.type = r.type;
  p.bytes = r.pktSize;
  p.decoded = decodedStatus(r.status) && r.quantizerCount > 0;
  p.quantizerMin = r.quantizerMin;
  p.quantizerMax = r.quantizerMax;
  p.quantizerMean = r.quantizerCount > 0 ? double(r.quantizerSum) / double(r.quantizerCount) : 0;
  for (int k = 0; k < 5; ++k) p.kinds[k] = r.macroblocks[k];
  addHtmlPicture(t.report, p);
}

static void error(HtmlTee& t, const ErrorRecord& r) {
  if (r.severity == Severity::Error) addHtmlError(t.report, r.offset, r.message);
}

// The figures of a picture from the buffer verifier, for the buffer plot.
static void buffer(HtmlTee& t, const PictureBuffer& r) {
  HtmlBufferPoint q;
  q.picture = r.picture;
  q.offset = r.offset;
  q.seconds = r.removalSeconds;
  q.before = r.occupancyBefore;
  q.after = r.occupancyAfter;
  q.overflowBits = r.overflowBits;
  q.underflowBits = r.underflowBits;
  addHtmlBuffer(t.report, q);
}

// The check ran: the page gets the buffer section (no buffer size: no buffer check applied).
static void check(HtmlTee& t, const CheckRecord& r) {
  HtmlBuffer& b = t.report.buffer;
  b.checked = true;
  b.bufferBits = r.bufferKnown ? r.bufferBits : 0;
  b.rate = r.rate;
  b.fillWhenFull = std::string_view(r.bufferCheck) == "fill_when_full";
}

// The macroblocks' vectors, for their histograms.
static void macroblock(HtmlTee& t, const MacroblockInfo& m) {
  if (m.motionForward) {
    addHtmlVector(t.report, 0, m.forwardRight);
    addHtmlVector(t.report, 1, m.forwardDown);
  }
  if (m.motionBackward) {
    addHtmlVector(t.report, 2, m.backwardRight);
    addHtmlVector(t.report, 3, m.backwardDown);
  }
}

HtmlTee* createHtmlTee(const std::string& title) {
  auto* t = new HtmlTee;
  t->report.title = title;
  return t;
}

RecordSink htmlTeeSink(HtmlTee* t) { return observerSink(*t); }

DecoderEvents htmlTeeEvents(HtmlTee* t) { return observerEvents(*t); }

bool finishHtmlTee(HtmlTee* t, const Summary& s, const std::string& path) {
  HtmlReport& r = t->report;
  r.headerBitRate = t->headerBitRate > 0 ? t->headerBitRate : 0;
  const double rate = pictureRateValue(s.pictureRateCode);
  r.tables.push_back(
      {"Sequence",
       {{"size", std::to_string(s.width) + " x " + std::to_string(s.height)},
        {"picture rate", rate > 0 ? fixed(rate, 3) + " /s" : std::string("invalid")},
        {"header bit rate", r.headerBitRate > 0 ? fixed(r.headerBitRate / 1000, 1) + " kbit/s" : "variable"},
        {"duration", fixed(s.duration, 3) + " s"},
        {"bytes read", std::to_string(s.bytesRead)}}});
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
  return writeOutputFile(
      path,
      [](std::FILE* out, void* report) {
        return writeHtmlReport(out, *static_cast<const HtmlReport*>(report));
      },
      &r, error);
}

void destroyHtmlTee(HtmlTee* t) { delete t; }

}  // namespace m1v::inspect
