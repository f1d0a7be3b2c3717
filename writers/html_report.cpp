/*
 * Gathers statistics of a decoded video and writes them as one self-contained HTML page with SVG
 * plots. The addHtml functions fold pictures, GOPs, buffer points, vectors and errors into an
 * HtmlReport as they come in, and series that grow too long are merged to a coarser width.
 * Afterwards writeHtmlReport appends section after section to one string and writes it to the
 * file. The plot functions share Plot and openPlot for scale and axes. STYLE and SCRIPT find
 * elements by the class names, ids and data attributes the drawing code emits, so such names must
 * change on both sides together.
 */
#include "writers/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "include/m1v/standard.h"

namespace m1v {

namespace {

// Indexed by typeIndex. The same colours stand in STYLE as --i, --p, --b and --d for the letters
// of the GOP strip, so a change here needs one there to keep bars and strip alike.
constexpr const char* typeColour[5] = {"#7f7f7f", "#d62728", "#1f77b4", "#2ca02c",
                                       "#8c564b"};  // ?, I, P, B, D
// Colour and name of each macroblock kind share one order: entry k belongs to kinds[k] of a
// picture or bar, so a reordering must touch both arrays and the code that fills kinds.
constexpr const char* kindColour[5] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd", "#7f7f7f"};
constexpr const char* kindNames[5] = {"intra", "forward", "backward", "interpolated", "skipped"};

// Types 1 to 4 keep their number and the rest fall to slot 0, so the result can index the
// five-entry arrays without a further check: 3 gives 3, 7 gives 0.
int typeIndex(int type) { return type >= 1 && type <= 4 ? type : 0; }

// Adds one bar's totals to another as if their entries had been counted in a single bar. A
// negative first marks an empty bar: an empty source changes nothing, and an empty target takes
// over the source whole, which avoids taking a minimum against its default values.
void mergeInto(HtmlBar& into, const HtmlBar& from) {
  if (from.first < 0) return;
  if (into.first < 0) {
    into = from;
    return;
  }
  into.first = std::min(into.first, from.first);
  into.count += from.count;
  // Strictly greater, so of two equal maxima the one already in the target keeps its number and
  // type. As barFor merges from the left, that is the one from the earlier bar.
  if (from.maximum > into.maximum) {
    into.maximum = from.maximum;
    into.maximumNumber = from.maximumNumber;
    into.maximumType = from.maximumType;
  }
  into.sum += from.sum;
  into.seconds += from.seconds;
  for (int t = 0; t < 5; ++t) into.typeCounts[t] += from.typeCounts[t];
  for (int k = 0; k < 5; ++k) into.kinds[k] += from.kinds[k];
  // A bar can hold pictures without quantizer data, so a minimum counts only where quantizerCount
  // is above 0. Otherwise the unset minimum of such a bar could win over real values.
  if (from.quantizerCount > 0) {
    into.quantizerMin =
        into.quantizerCount > 0 ? std::min(into.quantizerMin, from.quantizerMin) : from.quantizerMin;
    into.quantizerMax = std::max(into.quantizerMax, from.quantizerMax);
    into.quantizerSum += from.quantizerSum;
    into.quantizerCount += from.quantizerCount;
  }
}

// The bar that holds `number`, merging neighbours in pairs while the series would grow too long.
HtmlBar& barFor(HtmlSeries& s, int64_t number) {
  if (number < 0) number = 0;
  // Doubles the width until the number fits under HTML_MAX_BARS. With a limit of 4 and width 1,
  // number 4 gives 4 / 1 >= 4, so bars 0 to 3 become two bars of width 2 and the number lands at
  // index 4 / 2 = 2. A far jump in the numbers can take several rounds.
  while (number / s.width >= int64_t(HTML_MAX_BARS)) {
    // Rounded up so that the last bar of an odd count keeps a place: 5 bars need 3.
    std::vector<HtmlBar> merged((s.bars.size() + 1) / 2);
    for (size_t i = 0; i < s.bars.size(); ++i) mergeInto(merged[i / 2], s.bars[i]);
    s.bars = std::move(merged);
    s.width *= 2;
  }
  const size_t index = size_t(number / s.width);
  // Gaps in the numbers leave empty bars behind, which keeps index times width equal to the place
  // on the axis. The returned reference holds only until the next call on the same series, as a
  // resize or a merge can move the bars.
  if (s.bars.size() <= index) s.bars.resize(index + 1);
  return s.bars[index];
}

// Enters one value under its number into the bar that barFor returned. Numbers need not come in
// rising order, hence the comparison for first.
void count(HtmlBar& bar, int64_t number, double value, int type) {
  if (bar.first < 0 || number < bar.first) bar.first = number;
  ++bar.count;
  bar.sum += value;
  // A negative maximumNumber means that no largest value is recorded yet, so even a first value of
  // 0 sets the number and type.
  if (bar.maximumNumber < 0 || value > double(bar.maximum)) {
    bar.maximum = int64_t(value);
    bar.maximumNumber = number;
    bar.maximumType = type;
  }
  ++bar.typeCounts[typeIndex(type)];
}

std::string number(double v, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  // Thousands separated by thin spaces for reading, not for parsing (data-* hold plain values).
  std::string s = text;
  const size_t point = s.find('.');
  size_t end = point == std::string::npos ? s.size() : point;
  const size_t start = s[0] == '-' ? 1 : 0;
  // Works from the right end of the whole part to the left, so an insertion does not shift the
  // places still to come. For 1234567 the first separator goes in at 4 and the next at 1, then the
  // loop stops. start leaves a minus sign out of the count, so -123 gets no separator.
  for (size_t i = end; i > start + 3; i -= 3) {
    s.insert(i - 3, "\u2009");
    end = i - 3;
  }
  return s;
}

// The value without separators, for SVG coordinates and data attributes, where a thin space would
// break the number.
std::string plain(double v, int decimals = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A round step for an axis from 0 to `top`, about `ticks` of them.
double niceStep(double top, int ticks, bool integer = false) {
  // An empty range still needs a positive step, because openPlot divides by it and advances its
  // loops by it.
  if (top <= 0) return 1;
  const double raw = top / ticks;
  if (integer && raw <= 1) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // The first multiple of the power of ten that reaches raw wins, so at most `ticks` steps cover
  // the range. For a top of 700 and 5 ticks, raw is 140 and power 100: 1 falls short and 2 gives a
  // step of 200. With whole numbers a raw of 2.3 passes over 2.5 and gives 5.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (integer && m == 2.5 && power < 10) continue;  // whole numbers only
    if (raw <= m * power) return m * power;
  }
  // Reached only when rounding in the logarithm leaves raw just above ten times the power.
  return 10 * power;
}

// The drawing area of one plot in viewBox units and the data ranges mapped onto it. A caller sets
// size, margins and the x range first, openPlot then fills in the y range, and only after that
// does y() give valid places. With the defaults the inner area is 1000 - 70 - 34 = 896 wide and
// 240 - 16 - 40 = 184 high. Both ranges must be wider than 0, because the mappings divide by them.
struct Plot {
  double width = 1000, height = 240;
  double left = 70, right = 34, top = 16, bottom = 40;
  double yMin = 0, yMax = 1;
  double xMin = 0, xMax = 1;
  double plotWidth() const { return width - left - right; }
  double plotHeight() const { return height - top - bottom; }
  double x(double v) const { return left + (v - xMin) / (xMax - xMin) * plotWidth(); }
  // Turned over because SVG counts y downwards: yMin lies at top + plotHeight() and yMax at top.
  double y(double v) const { return top + plotHeight() - (v - yMin) / (yMax - yMin) * plotHeight(); }
};

// dataMin below 0 takes the axis (and its grid) below 0 too.
void openPlot(std::string& out, Plot& p, double dataMax, const std::string& id, const std::string& yLabel,
              const std::string& xLabel, double yScale = 1, bool integerX = true, double dataMin = 0) {
  // yScale turns data units into the units shown, such as 0.001 from bytes to kB. The step is
  // chosen in shown units so that the labels are round, while yMin and yMax are divided back into
  // data units, since callers pass unscaled values to y().
  const double step = niceStep((dataMax - std::min(dataMin, 0.0)) * yScale, 5);
  // The top is the maximum rounded up to a whole step, and at least one step, so the range is not
  // empty even for a maximum of 0. With yScale 1 a maximum of 31 gives a step of 10 and a top of
  // 40.
  p.yMax = std::max(step, std::ceil(dataMax * yScale / step) * step) / yScale;
  // For a maximum of 327680 bits, a minimum of -50000 and a scale of 0.001 the step is 100, so the
  // axis runs from -100000 to 400000 bits.
  p.yMin = dataMin < 0 ? std::floor(dataMin * yScale / step) * step / yScale : 0;
  // The svg element stays open: the caller adds its marks and writes the closing tag. On an axis
  // that starts at 0, the data attributes allow a bar's height to be turned back into its value,
  // as height / data-plot-height * data-y-max.
  out += "<svg id=\"" + id + "\" class=\"plot\" viewBox=\"0 0 " + plain(p.width) + " " + plain(p.height) +
         "\" data-y-max=\"" + plain(p.yMax, 6) + "\" data-plot-height=\"" + plain(p.plotHeight(), 3) +
         "\" data-plot-top=\"" + plain(p.top) + "\" role=\"img\" aria-label=\"" + htmlEscape(yLabel) +
         "\">\n";
  // Half a step of slack keeps the topmost grid line when the repeated additions end slightly
  // above yMax.
  for (double v = p.yMin * yScale; v <= p.yMax * yScale + step / 2; v += step) {
    const double yy = p.y(v / yScale);
    out += "<line class=\"grid\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) + "\" y1=\"" +
           plain(yy, 1) + "\" y2=\"" + plain(yy, 1) + "\"/><text class=\"tick\" x=\"" + plain(p.left - 6) +
           "\" y=\"" + plain(yy + 4, 1) + "\" text-anchor=\"end\">" + number(v, step < 1 ? 1 : 0) +
           "</text>\n";
  }
  const double xStep = niceStep(p.xMax - p.xMin, 10, integerX);
  // Starting at the first multiple of the step at or above xMin puts the ticks on round numbers
  // even if the range does not begin on one.
  for (double v = std::ceil(p.xMin / xStep) * xStep; v <= p.xMax; v += xStep)
    out += "<text class=\"tick\" x=\"" + plain(p.x(v), 1) + "\" y=\"" + plain(p.height - p.bottom + 16) +
           "\" text-anchor=\"middle\">" + number(v, xStep < 1 ? 1 : 0) + "</text>\n";
  out += "<text class=\"label\" x=\"14\" y=\"" + plain(p.top + p.plotHeight() / 2) +
         "\" transform=\"rotate(-90 14 " + plain(p.top + p.plotHeight() / 2) + ")\" text-anchor=\"middle\">" +
         htmlEscape(yLabel) + "</text>\n";
  out += "<text class=\"label\" x=\"" + plain(p.left + p.plotWidth() / 2) + "\" y=\"" + plain(p.height - 6) +
         "\" text-anchor=\"middle\">" + htmlEscape(xLabel) + "</text>\n";
  out += "<line class=\"axis\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.left) + "\" y1=\"" +
         plain(p.top) + "\" y2=\"" + plain(p.top + p.plotHeight()) + "\"/><line class=\"axis\" x1=\"" +
         plain(p.left) + "\" x2=\"" + plain(p.width - p.right) + "\" y1=\"" + plain(p.top + p.plotHeight()) +
         "\" y2=\"" + plain(p.top + p.plotHeight()) + "\"/>\n";
}

// Names what a bar covers, for tooltips: one number while the bars are one wide, else a range of
// width numbers and the count of entries. A bar of width 4 whose first is 8 and which holds four
// pictures reads as pictures 8 to 11 (4).
std::string runOf(const HtmlSeries& s, const HtmlBar& bar, const char* noun) {
  if (s.width == 1) return std::string(noun) + " " + plain(double(bar.first));
  return std::string(noun) + "s " + plain(double(bar.first)) + "\u2013" +
         plain(double(bar.first + s.width - 1)) + " (" + plain(double(bar.count)) + ")";
}

// Draws each slot of the picture series as high as its largest picture and in that picture's
// colour. Merged bars show a maximum and not a sum, so the axis keeps its meaning when the width
// grows.
void sizePlot(std::string& out, const HtmlReport& r) {
  const HtmlSeries& s = r.pictures;
  double top = 1;
  for (const HtmlBar& b : s.bars) top = std::max(top, double(b.maximum));
  Plot p;
  p.xMin = 0;
  // The axis ends where the last slot ends, not at the last picture, so bar i starts at i * width.
  // Without bars the range falls back to 1, since x() divides by it.
  p.xMax = std::max<double>(1, double(s.bars.size() * size_t(s.width)));
  openPlot(out, p, top, "sizes", "size (kB)", "display picture number", 0.001);
  // The slot's share of the plot less a gap of 0.3, but at least 0.5 so that the bars of a long
  // series do not vanish. 100 bars give 896 / 100 - 0.3 = 8.66.
  const double barWidth = std::max(0.5, p.plotWidth() / double(std::max<size_t>(1, s.bars.size())) - 0.3);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const HtmlBar& b = s.bars[i];
    // A slot without pictures leaves a hole in the plot. Its count is 0, so the mean below could
    // not be formed for it.
    if (b.first < 0) continue;
    const double h = double(b.maximum) / p.yMax * p.plotHeight();
    const int t = typeIndex(b.maximumType);
    std::string tip =
        s.width == 1 ? "picture " + plain(double(b.first)) + " · " + std::string(1, pictureTypeLetter(t)) +
                           " · " + number(double(b.maximum)) + " bytes"
                     : runOf(s, b, "picture") + " · largest " + number(double(b.maximum)) + " bytes (" +
                           pictureTypeLetter(t) + " " + plain(double(b.maximumNumber)) + ") · mean " +
                           number(b.sum / double(b.count)) + " bytes";
    // quantizerSum holds one mean per decoded picture, so this is the mean of the pictures' means,
    // in which a large and a small picture weigh the same.
    if (b.quantizerCount > 0)
      tip += " · quantizer " + plain(b.quantizerSum / double(b.quantizerCount), 1) + " (" +
             plain(b.quantizerMin) + "\u2013" + plain(b.quantizerMax) + ")";
    uint64_t kinds = 0;
    for (uint64_t k : b.kinds) kinds += k;
    if (kinds > 0) {
      tip += " · macroblocks";
      for (int k = 0; k < 5; ++k)
        if (b.kinds[k] > 0) tip += std::string(" ") + kindNames[k] + " " + plain(double(b.kinds[k]));
    }
    // The data attributes hold plain values beside the drawn ones. In a merged bar data-picture
    // names the largest picture, the one that data-bytes and data-type belong to.
    out += "<rect class=\"bar t" + std::string(1, pictureTypeLetter(t)) + "\" x=\"" +
           plain(p.x(double(i) * double(s.width)), 2) + "\" y=\"" + plain(p.top + p.plotHeight() - h, 3) +
           "\" width=\"" + plain(barWidth, 2) + "\" height=\"" + plain(h, 3) + "\" fill=\"" + typeColour[t] +
           "\" data-picture=\"" + plain(double(s.width == 1 ? b.first : b.maximumNumber)) +
           "\" data-type=\"" + std::string(1, pictureTypeLetter(t)) + "\" data-bytes=\"" +
           plain(double(b.maximum)) + "\" data-count=\"" + plain(double(b.count)) + "\" data-tip=\"" +
           htmlEscape(tip) + "\"/>\n";
  }
  // The mean size of each type, as a dashed line in its colour.
  for (int t = 1; t <= 3; ++t) {
    if (r.typeCount[t] == 0) continue;
    // The mean comes from the totals over all pictures added, so it does not depend on how the
    // bars were merged.
    const double yy = p.y(r.typeBytes[t] / double(r.typeCount[t]));
    out += "<line class=\"mean\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) + "\" y1=\"" +
           plain(yy, 1) + "\" y2=\"" + plain(yy, 1) + "\" stroke=\"" + typeColour[t] + "\"/>\n";
  }
  out += "</svg>\n";
}

// Draws a vertical line from the lowest to the highest quantizer of each slot and one polyline
// through the means. The polyline's points are gathered in a string of their own so that it comes
// after the bands and lies over them.
void quantizerPlot(std::string& out, const HtmlReport& r) {
  const HtmlSeries& s = r.pictures;
  Plot p;
  p.height = 200;
  p.xMax = std::max<double>(1, double(s.bars.size() * size_t(s.width)));
  // The maximum is fixed at 31 and not taken from the pictures, so the axis runs to 40 in each
  // report and two reports can be compared by eye.
  openPlot(out, p, 31, "quantizer", "quantizer_scale", "display picture number");
  std::string mean;
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const HtmlBar& b = s.bars[i];
    // Slots without quantizer data add no point, so the polyline runs straight across them.
    if (b.first < 0 || b.quantizerCount == 0) continue;
    // The middle of the slot: index 3 at width 4 lies at 14.
    const double x = p.x((double(i) + 0.5) * double(s.width));
    out += "<line class=\"band\" x1=\"" + plain(x, 2) + "\" x2=\"" + plain(x, 2) + "\" y1=\"" +
           plain(p.y(b.quantizerMin), 2) + "\" y2=\"" + plain(p.y(b.quantizerMax), 2) + "\"/>";
    mean += plain(x, 2) + "," + plain(p.y(b.quantizerSum / double(b.quantizerCount)), 2) + " ";
  }
  out += "\n<polyline class=\"qmean\" points=\"" + mean + "\"/>\n</svg>\n";
}

// Slots of this series are seconds and sum is in bytes, so the rate is sum * 8 / width. 250000
// bytes in a slot of 2 s give 1000000 bit/s, which the scale of 0.001 shows as 1000.
void ratePlot(std::string& out, const HtmlReport& r) {
  const HtmlSeries& s = r.seconds;
  // The header's rate takes part in the maximum so that its dashed line stays inside the plot.
  double top = r.headerBitRate;
  for (const HtmlBar& b : s.bars) top = std::max(top, b.sum * 8 / double(s.width));
  Plot p;
  p.height = 220;
  p.xMax = std::max<double>(1, double(s.bars.size() * size_t(s.width)));
  openPlot(out, p, std::max(top, 1.0), "rate-seconds", "bit rate (kbit/s)", "time (s)", 0.001, false);
  const double barWidth = std::max(0.5, p.plotWidth() / double(std::max<size_t>(1, s.bars.size())) - 0.5);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    // No slot is skipped here: a second without pictures is a rate of 0 and gets a bar without
    // height.
    const HtmlBar& b = s.bars[i];
    const double rate = b.sum * 8 / double(s.width);
    const double h = rate / p.yMax * p.plotHeight();
    out += "<rect class=\"rate\" x=\"" + plain(p.x(double(i) * double(s.width)), 2) + "\" y=\"" +
           plain(p.top + p.plotHeight() - h, 2) + "\" width=\"" + plain(barWidth, 2) + "\" height=\"" +
           plain(h, 2) + "\" data-tip=\"" +
           htmlEscape(plain(double(i) * double(s.width)) + "\u2013" + plain(double(i + 1) * double(s.width)) +
                      " s · " + number(rate / 1000, 1) + " kbit/s") +
           "\"/>\n";
  }
  if (r.headerBitRate > 0) {
    const double yy = p.y(r.headerBitRate);
    out += "<line class=\"header-rate\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) +
           "\" y1=\"" + plain(yy, 1) + "\" y2=\"" + plain(yy, 1) +
           "\" data-tip=\"the header's bit rate: " + number(r.headerBitRate / 1000, 1) + " kbit/s\"/>\n";
  }
  out += "</svg>\n";
}

// Plots the rate with one slot per GOP. addHtmlGop stores bits, so the factor of 8 from ratePlot
// must not appear here. Merged slots divide all their bits by all their seconds: 300000 bits in
// 0.5 s and 100000 in 0.1 s give 400000 / 0.6, about 667 kbit/s, and not 800, the mean of 600 and
// 1000.
void gopRatePlot(std::string& out, const HtmlReport& r) {
  const HtmlSeries& s = r.gops;
  double top = r.headerBitRate;
  for (const HtmlBar& b : s.bars)
    if (b.seconds > 0) top = std::max(top, b.sum / b.seconds);
  Plot p;
  p.height = 220;
  p.xMax = std::max<double>(1, double(s.bars.size() * size_t(s.width)));
  openPlot(out, p, std::max(top, 1.0), "rate-gops", "bit rate (kbit/s)", "GOP", 0.001);
  const double barWidth = std::max(0.5, p.plotWidth() / double(std::max<size_t>(1, s.bars.size())) - 0.5);
  for (size_t i = 0; i < s.bars.size(); ++i) {
    const HtmlBar& b = s.bars[i];
    if (b.first < 0) continue;
    // GOPs without a duration get a rate of 0 instead of a division by zero.
    const double rate = b.seconds > 0 ? b.sum / b.seconds : 0;
    const double h = rate / p.yMax * p.plotHeight();
    // data-gop is the first GOP of the slot. SCRIPT looks it up as the id that gopStrip writes,
    // and the strip holds a limited number of GOPs, so the tooltip offers the click only for
    // numbers below that limit.
    out += "<rect class=\"gop-rate\" x=\"" + plain(p.x(double(i) * double(s.width)), 2) + "\" y=\"" +
           plain(p.top + p.plotHeight() - h, 2) + "\" width=\"" + plain(barWidth, 2) + "\" height=\"" +
           plain(h, 2) + "\" data-gop=\"" + plain(double(b.first)) + "\" data-tip=\"" +
           htmlEscape(runOf(s, b, "GOP") + " · " + number(rate / 1000, 1) + " kbit/s" +
                      (b.first < int64_t(HTML_MAX_STRIP_GOPS) ? " · click to find it in the strip" : "")) +
           "\"/>\n";
  }
  if (r.headerBitRate > 0) {
    const double yy = p.y(r.headerBitRate);
    out += "<line class=\"header-rate\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) +
           "\" y1=\"" + plain(yy, 1) + "\" y2=\"" + plain(yy, 1) + "\"/>\n";
  }
  out += "</svg>\n";
}

// The picture, its byte offset and its decoding time, for a tooltip.
std::string removalText(const HtmlBufferPoint& q) {
  return "picture " + plain(double(q.picture)) + " (byte " + plain(double(q.offset)) + ", decoded at " +
         plain(q.seconds, 3) + " s)";
}

// Words for one marker of bufferPlot, which calls this only for a run that has a violation of the
// given kind, as the worst point is not set otherwise. At width 1 the run is a single removal and
// the point says it all. In wider runs the text gives the count, the range of pictures and the
// largest case.
std::string violationTip(const HtmlBufferRun& run, bool overflow, int64_t width) {
  const HtmlBufferPoint& q = overflow ? run.worstOverflow : run.worstUnderflow;
  const int64_t n = overflow ? run.overflows : run.underflows;
  const std::string what =
      overflow ? number(double(q.overflowBits)) + " bits above the buffer's size just before its removal"
               : number(double(q.underflowBits)) + " bits of it not arrived at its decoding time";
  if (width == 1)
    return std::string(overflow ? "overflow" : "underflow") + " at " + removalText(q) + ": " + what;
  return number(double(n)) + (overflow ? " overflows" : " underflows") + " in pictures " +
         plain(double(run.first.picture)) + "\u2013" + plain(double(run.last.picture)) + "; the largest at " +
         removalText(q) + ": " + what;
}

// A triangle on (x, y): pointing up for an overflow, down for an underflow.
std::string marker(double x, double y, bool overflow) {
  // d is the direction of the tip, with y growing downwards. An overflow at (100, 50) has its tip
  // at 100,43 and its base from 94,54 to 106,54.
  const double d = overflow ? -1 : 1;
  return plain(x, 2) + "," + plain(y + d * 7, 2) + " " + plain(x - 6, 2) + "," + plain(y - d * 4, 2) + " " +
         plain(x + 6, 2) + "," + plain(y - d * 4, 2);
}

// Draws the buffer's occupancy over time from the runs that addHtmlBuffer gathered. While each run
// is one removal the exact course can be drawn. After a merge the points inside a run are gone and
// only its range is left to show.
void bufferPlot(std::string& out, const HtmlReport& r) {
  const HtmlBuffer& b = r.buffer;
  // The axis has to hold the buffer's size, overflows above it and underflows below 0. bottom
  // starts at 0 and can only fall, so the axis goes below 0 just when a run does.
  double top = b.bufferBits, bottom = 0, end = 0;
  for (const HtmlBufferRun& run : b.runs) {
    top = std::max(top, double(run.maxBefore));
    bottom = std::min(bottom, double(run.minAfter));
    end = std::max(end, run.last.seconds);
  }
  Plot p;
  p.height = 300;
  p.right = 48;
  // Leaves 2 % of room after the last removal. The floor of 0.001 s keeps the range from being
  // empty when there is no time above 0.
  p.xMax = std::max(end * 1.02, 0.001);
  openPlot(out, p, top, "buffer", "occupancy (kbit)", "decoding time (s)", 0.001, false, bottom);
  // Below the plot's 0 the bits a removal took that had not arrived.
  if (p.yMin < 0) {
    const double yy = p.y(0);
    out += "<line class=\"zero\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) + "\" y1=\"" +
           plain(yy, 1) + "\" y2=\"" + plain(yy, 1) + "\"/>\n";
  }
  // The size's line, named in the margin where the saw-tooth and its markers cannot cover it.
  const double yb = p.y(b.bufferBits);
  out += "<line class=\"buffer-size\" x1=\"" + plain(p.left) + "\" x2=\"" + plain(p.width - p.right) +
         "\" y1=\"" + plain(yb, 1) + "\" y2=\"" + plain(yb, 1) +
         "\"/><text class=\"buffer-size-label\" x=\"" + plain(p.width - p.right + 6) + "\" y=\"" +
         plain(yb + 4, 1) + "\">size</text>\n";
  if (b.width == 1) {
    // The saw-tooth: bits arrive at the rate (until all of the stream is in, or, filling only
    // when there is room, until the buffer is full), and each removal drops by its picture.
    std::string path = "M" + plain(p.x(0), 2) + "," + plain(p.y(0), 2);
    // The curve starts with an empty buffer at time 0. From there each removal adds a rise to its
    // before and a vertical drop to its after.
    double lastSeconds = 0, lastAfter = 0;
    for (const HtmlBufferRun& run : b.runs) {
      const HtmlBufferPoint& q = run.first;
      if (b.rate > 0) {
        // The time at which the arriving bits reach q.before. If it comes earlier than the
        // removal, the curve is flat from there on. At 1000000 bit/s, from 100000 bits at 1.0 s to
        // 300000 before a removal at 1.5 s, the knee lies at 1.2 s.
        const double knee = lastSeconds + (double(q.before) - lastAfter) / b.rate;
        // The margin of 1e-9 s keeps rounding from adding a second point at the time of the
        // removal itself.
        if (knee > lastSeconds && knee < q.seconds - 1e-9)
          path += " L" + plain(p.x(knee), 2) + "," + plain(p.y(double(q.before)), 2);
      }
      path += " L" + plain(p.x(q.seconds), 2) + "," + plain(p.y(double(q.before)), 2) + " L" +
              plain(p.x(q.seconds), 2) + "," + plain(p.y(double(q.after)), 2);
      lastSeconds = q.seconds;
      lastAfter = double(q.after);
    }
    out += "<path class=\"occupancy\" d=\"" + path + "\"/>\n";
    // Lays a wider line over each drop as a target for the pointer. STYLE keeps it transparent
    // until it is hovered, because the curve alone would be too thin to hit.
    for (const HtmlBufferRun& run : b.runs) {
      const HtmlBufferPoint& q = run.first;
      out += "<line class=\"removal\" x1=\"" + plain(p.x(q.seconds), 2) + "\" x2=\"" +
             plain(p.x(q.seconds), 2) + "\" y1=\"" + plain(p.y(double(q.before)), 2) + "\" y2=\"" +
             plain(p.y(double(q.after)), 2) + "\" data-tip=\"" +
             htmlEscape(removalText(q) + " · " + number(double(q.before)) + " bits before its removal, " +
                        number(double(q.after)) + " after") +
             "\"/>";
    }
    out += "\n";
  } else {
    // Each run of removals as the band between its highest and lowest occupancy.
    for (const HtmlBufferRun& run : b.runs) {
      // At least 1 unit wide, and at least 1 high below, so that a short or level run does not
      // disappear.
      const double x0 = p.x(run.first.seconds), x1 = std::max(p.x(run.last.seconds), x0 + 1);
      out += "<rect class=\"buffer-band\" x=\"" + plain(x0, 2) + "\" y=\"" +
             plain(p.y(double(run.maxBefore)), 2) + "\" width=\"" + plain(x1 - x0, 2) + "\" height=\"" +
             plain(std::max(p.y(double(run.minAfter)) - p.y(double(run.maxBefore)), 1.0), 2) +
             "\" data-tip=\"" +
             htmlEscape("pictures " + plain(double(run.first.picture)) + "\u2013" +
                        plain(double(run.last.picture)) + " (" + plain(double(run.count)) + "), decoded at " +
                        plain(run.first.seconds, 3) + "\u2013" + plain(run.last.seconds, 3) +
                        " s · at most " + number(double(run.maxBefore)) +
                        " bits before a removal, at least " + number(double(run.minAfter)) + " after") +
             "\"/>";
    }
    out += "\n";
  }
  // The markers come last so that they lie over the curve or the bands. One run can have both
  // kinds, each at its own worst point: an overflow at the level before the removal, an underflow
  // at the level after it.
  for (const HtmlBufferRun& run : b.runs) {
    for (const bool overflow : {true, false}) {
      if ((overflow ? run.overflows : run.underflows) == 0) continue;
      const HtmlBufferPoint& q = overflow ? run.worstOverflow : run.worstUnderflow;
      const double yy = p.y(double(overflow ? q.before : q.after));
      out += std::string("<polygon class=\"violation ") + (overflow ? "overflow" : "underflow") +
             "\" points=\"" + marker(p.x(q.seconds), yy, overflow) + "\" data-picture=\"" +
             plain(double(q.picture)) + "\" data-offset=\"" + plain(double(q.offset)) + "\" data-bits=\"" +
             plain(double(overflow ? q.overflowBits : q.underflowBits)) + "\" data-count=\"" +
             plain(double(overflow ? run.overflows : run.underflows)) + "\" data-tip=\"" +
             htmlEscape(violationTip(run, overflow, b.width)) + "\"/>\n";
    }
  }
  out += "</svg>\n";
}

// Writes one row of coloured letters for each GOP kept in r.strip. The id of a row is the target
// of the clicks in gopRatePlot, so its form must match the one SCRIPT builds.
void gopStrip(std::string& out, const HtmlReport& r) {
  out += "<div class=\"strip\" id=\"strip\">\n";
  for (const HtmlGop& g : r.strip) {
    out += "<div class=\"gop" + std::string(g.irregular ? " irregular" : "") + "\" id=\"gop-" +
           plain(double(g.index)) + "\" data-gop=\"" + plain(double(g.index)) + "\" data-types=\"" +
           htmlEscape(g.types) + "\" data-closed=\"" + (g.closed ? "1" : "0") + "\" data-broken=\"" +
           (g.brokenLink ? "1" : "0") + "\"><span class=\"gop-label\">" + "GOP " + plain(double(g.index)) +
           (g.closed ? " closed" : " open") + (g.brokenLink ? " broken link" : "") + "</span>";
    for (char c : g.types) {
      // Going from letter to type and back limits the class names to letters that
      // pictureTypeLetter gives, whatever character types contains.
      const int t = pictureTypeOfLetter(c);
      out += "<i class=\"c" + std::string(1, pictureTypeLetter(t)) + "\">" +
             std::string(1, pictureTypeLetter(t)) + "</i>";
    }
    out += "</div>\n";
  }
  // gopCount goes on past the strip's limit, so a difference between the two means that GOPs were
  // left out.
  if (r.gopCount > int64_t(r.strip.size()))
    out += "<p class=\"note\">The strip shows the first " + plain(double(r.strip.size())) + " of " +
           plain(double(r.gopCount)) + " GOPs.</p>\n";
  out += "</div>\n";
}

// Draws a stacked bar for each picture type that occurred, split by macroblock kind. typeKinds
// adds up the macroblocks of all pictures of a type, so the shares are per macroblock and not a
// mean of per-picture shares.
void kindShares(std::string& out, const HtmlReport& r) {
  out += "<table class=\"kinds\"><tr><th>type</th><th>pictures</th><th>macroblock kinds</th></tr>\n";
  for (int t = 1; t <= 4; ++t) {
    uint64_t total = 0;
    for (int k = 0; k < 5; ++k) total += r.typeKinds[t][k];
    if (r.typeCount[t] == 0) continue;
    out += "<tr><td><span class=\"swatch\" style=\"background:" + std::string(typeColour[t]) + "\"></span>" +
           std::string(1, pictureTypeLetter(t)) + "</td><td>" + number(double(r.typeCount[t])) +
           "</td><td><div class=\"stack\">";
    // With no macroblocks counted total is 0, and the loop does not run at all. That avoids the
    // division and leaves the row with an empty bar.
    for (int k = 0; k < 5 && total > 0; ++k) {
      if (r.typeKinds[t][k] == 0) continue;
      const double share = 100.0 * double(r.typeKinds[t][k]) / double(total);
      out += "<span style=\"width:" + plain(share, 2) + "%;background:" + kindColour[k] + "\" data-tip=\"" +
             std::string(1, pictureTypeLetter(t)) + " pictures: " + kindNames[k] + " " + plain(share, 1) +
             "% (" + number(double(r.typeKinds[t][k])) + ")\">" +
             (share >= 8 ? plain(share, 0) + "%" : std::string()) + "</span>";
    }
    out += "</div></td></tr>\n";
  }
  out += "</table>\n<p class=\"legend\">";
  for (int k = 0; k < 5; ++k)
    out += "<span class=\"swatch\" style=\"background:" + std::string(kindColour[k]) + "\"></span>" +
           kindNames[k] + " ";
  out += "</p>\n";
}

// Draws one histogram per vector component. The order of names must match the component numbers
// given to addHtmlVector: 0 and 1 are forward, 2 and 3 backward, horizontal before vertical in
// both pairs.
void vectorHistograms(std::string& out, const HtmlReport& r) {
  static constexpr const char* names[4] = {"horizontal forward", "vertical forward", "horizontal backward",
                                           "vertical backward"};
  out += "<div class=\"histograms\">\n";
  for (int c = 0; c < 4; ++c) {
    // The maximum is taken per component, so each plot has a vertical scale of its own and heights
    // cannot be compared from one plot to another.
    uint64_t top = 1;
    for (uint64_t v : r.vectorHistogram[c]) top = std::max(top, v);
    Plot p;
    p.width = 480;
    p.height = 180;
    p.left = 60;
    p.xMax = HTML_VECTOR_BINS;
    openPlot(out, p, double(top), "vectors-" + plain(c), "vectors",
             std::string(names[c]) + " length (pixels)");
    // The axis has one unit per bin, so bin b starts at x(b). Drawing it 1 narrower leaves a gap
    // between the bars.
    const double w = p.plotWidth() / HTML_VECTOR_BINS - 1;
    for (int b = 0; b < HTML_VECTOR_BINS; ++b) {
      const double h = double(r.vectorHistogram[c][b]) / p.yMax * p.plotHeight();
      out += "<rect class=\"hist\" x=\"" + plain(p.x(b), 2) + "\" y=\"" +
             plain(p.top + p.plotHeight() - h, 2) + "\" width=\"" + plain(w, 2) + "\" height=\"" +
             plain(h, 2) + "\" data-tip=\"" + std::string(names[c]) + ", " +
             (b == HTML_VECTOR_BINS - 1 ? "32 or more" : plain(b)) +
             " pixels: " + number(double(r.vectorHistogram[c][b])) + "\"/>";
    }
    out += "\n</svg>\n";
  }
  out += "</div>\n";
}

// Writes the heading, the explanation and the plot of the buffer check. Without a buffer size or
// without removals it gives the possible reasons and returns before the plot.
void bufferSection(std::string& page, const HtmlReport& r) {
  const HtmlBuffer& b = r.buffer;
  page += "<h2 id=\"buffer-heading\">Input buffer</h2>\n";
  if (b.bufferBits <= 0 || b.runs.empty()) {
    page +=
        "<p class=\"legend\">No buffer check applies: the first sequence header gives a variable bit rate "
        "(0x3FFFF) and no <code>--rate</code> was given, or no valid picture rate, or a buffer size of "
        "0.</p>\n";
    return;
  }
  page += "<p class=\"legend\">The decoder's input buffer as the video buffering verifier fills it at " +
          number(b.rate / 1000, 1) + " kbit/s" +
          (b.fillWhenFull ? " while it has room (vbv_delay 0xFFFF: the input waits while it is full)"
                          : " (removal times from the pictures' vbv_delay)") +
          ": rising as the bits arrive, dropping by each picture's data at its decoding time. Dashed: its "
          "size, " +
          number(b.bufferBits) + " bits (vbv_buffer_size \u00d7 16\u2009384).<br>";
  if (b.overflows + b.underflows == 0) page += "No overflow, no underflow.";
  if (b.overflows > 0)
    page += "<span class=\"mark\">\u25b2</span>\u00a0" + number(double(b.overflows)) +
            (b.overflows == 1 ? " overflow" : " overflows") +
            ": more bits in the buffer than it holds just before a removal. ";
  if (b.underflows > 0)
    page += "<span class=\"mark\">\u25bc</span>\u00a0" + number(double(b.underflows)) +
            (b.underflows == 1 ? " underflow" : " underflows") +
            ": a picture's bits not all arrived at its decoding time (the line goes below 0 by the bits "
            "missing). ";
  if (b.width > 1)
    page += "<br>Each band stands for " + plain(double(b.width)) +
            " pictures in decoding order and spans their highest and lowest occupancy; a marker stands for "
            "the violations of its kind in the band and sits at the largest.";
  page += "</p>\n";
  bufferPlot(page, r);
}

const char* base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs image bytes into text for a data URL, three bytes into four digits: 77, 97, 110 become
// TWFu. A last group of one or two bytes is filled up with zero bits and its missing digits are
// written as =, so 77 alone becomes TQ==.
std::string base64(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t matters where char is signed: a byte of 0x89 would otherwise extend its
    // sign and spill over the bits of its neighbours.
    const uint32_t a = uint8_t(bytes[i]), b = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0,
                   c = i + 2 < bytes.size() ? uint8_t(bytes[i + 2]) : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    // v has 24 bits at most, so its top six need no mask.
    out += base64Digits[v >> 18];
    out += base64Digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? base64Digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? base64Digits[v & 63] : '=';
  }
  return out;
}

// The page's whole stylesheet. Letters in the strip are matched by c plus the type letter, and the
// backslash in front of the question mark is CSS escaping that the raw string passes on unchanged.
// pointer-events: none lets the pointer reach the bars under the mean lines and keeps the tip from
// catching its own events. The print rules open the scrolling strip to its full height and hide
// the tip.
constexpr const char* STYLE = R"(
:root { --ink: #1b1b1b; --muted: #5f6368; --line: #d0d4d9; --i: #d62728; --p: #1f77b4; --b: #2ca02c; --d: #8c564b; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; color: var(--ink);
       margin: 0 auto; padding: 16px 24px 48px; max-width: 1280px; background: #fff; }
h1 { font-size: 1.5em; margin: 0.2em 0 0.1em; word-break: break-all; }
h2 { font-size: 1.15em; margin: 1.6em 0 0.4em; border-bottom: 1px solid var(--line); padding-bottom: 0.2em; }
.sub { color: var(--muted); margin: 0 0 1em; }
.tables { display: grid; grid-template-columns: repeat(auto-fit, minmax(340px, 1fr)); gap: 8px 28px; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: 3px 8px 3px 0; border-bottom: 1px solid #eef0f2; vertical-align: top; }
th { color: var(--muted); font-weight: 600; }
td.v { text-align: right; white-space: nowrap; }
svg.plot { width: 100%; height: auto; display: block; }
svg text { font: 12px system-ui, sans-serif; fill: var(--muted); }
svg text.label { fill: var(--ink); font-size: 13px; }
.grid { stroke: #eceff1; } .axis { stroke: #9aa0a6; }
rect.bar:hover, rect.gop-rate:hover, rect.rate:hover, rect.hist:hover { opacity: 0.7; }
.mean, .header-rate { pointer-events: none; } .mean { stroke-dasharray: 6 4; stroke-width: 1.5; }
.band { stroke: #b0c4de; stroke-width: 2; }
.qmean { fill: none; stroke: #37474f; stroke-width: 1.5; }
rect.rate { fill: #78909c; } rect.gop-rate { fill: #607d8b; cursor: pointer; } rect.hist { fill: #5c6bc0; }
.header-rate { stroke: #e65100; stroke-width: 2; stroke-dasharray: 8 4; }
.occupancy { fill: none; stroke: #37474f; stroke-width: 1.2; stroke-linejoin: round; }
line.removal { stroke: transparent; stroke-width: 5; } line.removal:hover { stroke: rgba(55, 71, 79, 0.35); }
rect.buffer-band { fill: #90a4ae; } rect.buffer-band:hover { fill: #607d8b; }
.buffer-size { stroke: #e65100; stroke-width: 2; stroke-dasharray: 8 4; pointer-events: none; }
svg text.buffer-size-label { fill: #e65100; }
.zero { stroke: #9aa0a6; stroke-width: 1; pointer-events: none; }
polygon.violation { fill: #d50000; stroke: #fff; stroke-width: 1; } polygon.violation:hover { fill: #8b0000; }
.mark { color: #d50000; }
.legend { color: var(--muted); margin: 0.3em 0; }
.swatch { display: inline-block; width: 0.9em; height: 0.9em; border-radius: 2px; vertical-align: -0.1em; margin: 0 0.3em 0 0.8em; }
.strip { max-height: 420px; overflow: auto; border: 1px solid var(--line); padding: 4px; font: 12px ui-monospace, "DejaVu Sans Mono", monospace; }
.gop { white-space: nowrap; padding: 1px 2px; }
.gop.irregular { background: #fff3cd; }
.gop.flash { outline: 2px solid #e65100; }
.gop-label { display: inline-block; min-width: 16em; color: var(--muted); }
.gop i { font-style: normal; display: inline-block; width: 1.25em; text-align: center; color: #fff; margin-right: 1px; border-radius: 2px; }
.gop i.cI { background: var(--i); } .gop i.cP { background: var(--p); } .gop i.cB { background: var(--b); } .gop i.cD, .gop i.c\? { background: var(--d); }
.stack { display: flex; height: 1.4em; width: 100%; min-width: 200px; border-radius: 3px; overflow: hidden; }
.stack span { color: #fff; font-size: 12px; text-align: center; line-height: 1.4em; overflow: hidden; }
.histograms { display: grid; grid-template-columns: repeat(auto-fit, minmax(300px, 1fr)); gap: 8px 20px; }
.maps figure { display: inline-block; margin: 0 16px 16px 0; } .maps img { max-width: 100%; image-rendering: pixelated; }
.note { color: var(--muted); font-size: 0.92em; }
#tip { position: fixed; pointer-events: none; background: #263238; color: #fff; padding: 5px 8px; border-radius: 4px;
       font-size: 13px; max-width: 420px; display: none; z-index: 10; }
@media print { body { max-width: none; padding: 0; } .strip { max-height: none; overflow: visible; } #tip { display: none !important; }
               h2 { break-after: avoid; } svg.plot { break-inside: avoid; } }
)";

// Shows the data-tip text of the element under the pointer and scrolls to a GOP's row after a
// click on its bar. The listeners sit on the document and use closest, so shapes need no handlers
// of their own. Near the right or lower edge of the window the tip moves to the other side of the
// pointer. textContent shows the text as it is, so a tip with angle brackets does not turn into
// markup.
constexpr const char* SCRIPT = R"(
(function () {
  var tip = document.getElementById('tip');
  document.addEventListener('mouseover', function (e) {
    var t = e.target.closest ? e.target.closest('[data-tip]') : null;
    if (!t) { tip.style.display = 'none'; return; }
    tip.textContent = t.getAttribute('data-tip');
    tip.style.display = 'block';
  });
  document.addEventListener('mousemove', function (e) {
    var x = e.clientX + 14, y = e.clientY + 14;
    if (x + tip.offsetWidth > window.innerWidth) x = e.clientX - tip.offsetWidth - 10;
    if (y + tip.offsetHeight > window.innerHeight) y = e.clientY - tip.offsetHeight - 10;
    tip.style.left = x + 'px'; tip.style.top = y + 'px';
  });
  document.addEventListener('click', function (e) {
    var g = e.target.closest ? e.target.closest('rect[data-gop]') : null;
    if (!g) return;
    var row = document.getElementById('gop-' + g.getAttribute('data-gop'));
    if (!row) return;
    row.scrollIntoView({block: 'center'});
    row.classList.add('flash');
    setTimeout(function () { row.classList.remove('flash'); }, 1500);
  });
})();
)";

}  // namespace

// Enters one picture into the totals of its type, the series by display number and the series by
// second. Pictures may come in decoding order, as barFor places them by number.
void addHtmlPicture(HtmlReport& r, const HtmlPicture& p) {
  const int t = typeIndex(p.type);
  ++r.typeCount[t];
  r.typeBytes[t] += double(p.bytes);
  for (int k = 0; k < 5; ++k) r.typeKinds[t][k] += p.kinds[k];
  HtmlBar& bar = barFor(r.pictures, p.display);
  count(bar, p.display, double(p.bytes), p.type);
  // A picture that was not decoded still counts with its size, but its quantizer values must stay
  // out of the bar's range and mean.
  if (p.decoded) {
    bar.quantizerMin = bar.quantizerCount > 0 ? std::min(bar.quantizerMin, p.quantizerMin) : p.quantizerMin;
    bar.quantizerMax = std::max(bar.quantizerMax, p.quantizerMax);
    bar.quantizerSum += p.quantizerMean;
    ++bar.quantizerCount;
    for (int k = 0; k < 5; ++k) bar.kinds[k] += p.kinds[k];
  }
  // Without a picture rate there is no time axis and the series of seconds stays empty. Otherwise
  // the picture belongs to the second in which it starts: at 25 pictures per second, number 24
  // falls into second 0 and number 25 into second 1.
  if (r.pictureRate > 0) {
    const int64_t second = int64_t(std::floor(double(p.display) / r.pictureRate));
    HtmlBar& s = barFor(r.seconds, second);
    // count gets 0 and the bytes go straight into sum, because ratePlot needs the total of a
    // second, while a maximum would be the size of one picture.
    count(s, second, 0, p.type);
    s.sum += double(p.bytes);
  }
}

// Counts the GOP and its flags, enters it into the series for gopRatePlot and keeps a copy for the
// strip while there is room. The counters go on after the strip is full.
void addHtmlGop(HtmlReport& r, const HtmlGop& g) {
  ++r.gopCount;
  if (g.irregular) ++r.irregularGops;
  if (!g.closed) ++r.openGops;
  if (g.brokenLink) ++r.brokenLinks;
  HtmlBar& bar = barFor(r.gops, g.index);
  // The value is in bits, as gopRatePlot expects. Type 0 is passed because a GOP has no single
  // picture type.
  count(bar, g.index, double(g.bytes) * 8, 0);
  bar.seconds += g.seconds;
  if (r.strip.size() < HTML_MAX_STRIP_GOPS) r.strip.push_back(g);
}

// Adds one removal to the runs. Its place comes from the number of removals so far and not from
// q.picture, so the caller must add the points in decoding order.
void addHtmlBuffer(HtmlReport& r, const HtmlBufferPoint& q) {
  HtmlBuffer& b = r.buffer;
  // Merges neighbours in pairs as barFor does. Width therefore stays a power of two if it starts
  // at 1, and while it is 1 the first and last point of a run are the same, which bufferPlot
  // relies on for its exact curve.
  while (b.removals / b.width >= int64_t(HTML_MAX_BARS)) {
    std::vector<HtmlBufferRun> merged((b.runs.size() + 1) / 2);
    for (size_t i = 0; i < b.runs.size(); ++i) {
      HtmlBufferRun& into = merged[i / 2];
      const HtmlBufferRun& from = b.runs[i];
      // The left run of a pair is copied whole and the right one is folded into it, so first stays
      // the earliest removal and last becomes the latest.
      if (into.count == 0) {
        into = from;
        continue;
      }
      into.count += from.count;
      into.last = from.last;
      into.maxBefore = std::max(into.maxBefore, from.maxBefore);
      into.minAfter = std::min(into.minAfter, from.minAfter);
      // The worst points must be compared before the counts are added below: a count of 0 says
      // that the target has no worst point to compare with yet.
      if (from.overflows > 0 &&
          (into.overflows == 0 || from.worstOverflow.overflowBits > into.worstOverflow.overflowBits))
        into.worstOverflow = from.worstOverflow;
      if (from.underflows > 0 &&
          (into.underflows == 0 || from.worstUnderflow.underflowBits > into.worstUnderflow.underflowBits))
        into.worstUnderflow = from.worstUnderflow;
      into.overflows += from.overflows;
      into.underflows += from.underflows;
    }
    b.runs = std::move(merged);
    b.width *= 2;
  }
  const size_t index = size_t(b.removals / b.width);
  ++b.removals;
  if (b.runs.size() <= index) b.runs.resize(index + 1);
  HtmlBufferRun& run = b.runs[index];
  // The extremes start from the first point, since default values could lie outside what the
  // buffer reached.
  if (run.count == 0) {
    run.first = q;
    run.maxBefore = q.before;
    run.minAfter = q.after;
  }
  ++run.count;
  run.last = q;
  run.maxBefore = std::max(run.maxBefore, q.before);
  run.minAfter = std::min(run.minAfter, q.after);
  // Counted per run for the markers and over all runs for the text in bufferSection. The test for
  // 0 has to come before the increment, or the first violation would be compared with an unset
  // point.
  if (q.overflowBits > 0) {
    if (run.overflows == 0 || q.overflowBits > run.worstOverflow.overflowBits) run.worstOverflow = q;
    ++run.overflows;
    ++b.overflows;
  }
  if (q.underflowBits > 0) {
    if (run.underflows == 0 || q.underflowBits > run.worstUnderflow.underflowBits) run.worstUnderflow = q;
    ++run.underflows;
    ++b.underflows;
  }
}

// Sorts one component of a vector by its length in whole pixels, rounded up from half samples: 0
// goes to bin 0, 1 and 2 to bin 1, 3 and -3 to bin 2. Bin 0 thus holds only components of exactly
// 0. Component numbers outside 0 to 3 are ignored.
void addHtmlVector(HtmlReport& r, int component, int halfSamples) {
  if (component < 0 || component > 3) return;
  const int pixels = (std::abs(halfSamples) + 1) / 2;
  // Longer vectors gather in the last bin, which keeps the index inside the histogram.
  ++r.vectorHistogram[component][std::min(pixels, HTML_VECTOR_BINS - 1)];
}

// Counts each error but stores only the first HTML_MAX_ERRORS, so a badly damaged stream cannot
// swell the page. writeHtmlReport compares the two numbers to tell the reader that the list is
// cut.
void addHtmlError(HtmlReport& r, int64_t offset, const std::string& text) {
  ++r.errorCount;
  if (r.errors.size() < HTML_MAX_ERRORS) r.errors.emplace_back(offset, text);
}

// Makes a byte string fit for HTML text and for quoted attributes, and valid as UTF-8. Both quote
// marks are replaced, so either can enclose the result. It must be applied once only, as a second
// pass would escape the ampersands of the first.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    // continue inside the switch goes on with the loop, so the code below sees only bytes that
    // have no replacement of their own.
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x80) {
      // Control characters other than tab and line breaks cannot stand in HTML text.
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += "\uFFFD";
      else
        out += char(c);
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is kept; anything else becomes U+FFFD.
    const int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Stray continuation bytes and 0xC0 or 0xC1 got length 0. Bytes above 0xF4 got 3 and are
    // turned away here. The test against the size comes before the loop so that a sequence cut off
    // at the end is not read past it.
    bool valid = length > 0 && c < 0xF5 && i + size_t(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) valid = (uint8_t(text[i + size_t(k)]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const unsigned char d = uint8_t(text[i + 1]);
      // After 0xE0 a second byte below 0xA0 would spell a value that fits into two bytes, and
      // after 0xED one from 0xA0 up would be a surrogate. Neither is valid UTF-8.
      valid = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (valid && length == 4) {
      const unsigned char d = uint8_t(text[i + 1]);
      // After 0xF0 a second byte below 0x90 is again a form longer than needed, and after 0xF4 one
      // from 0x90 up lies beyond U+10FFFF.
      valid = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (valid) {
      out.append(text, i, size_t(length));
      i += size_t(length);
    } else {
      // Just one byte is given up and reading resumes at the next. In 0xE2 0x41 the first byte
      // becomes U+FFFD and the letter A is kept.
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

// Builds the page in memory and writes it in one go. False means that the write or the flush
// failed, in which case part of the page may already be in the file. The file stays open for the
// caller.
bool writeHtmlReport(std::FILE* out, const HtmlReport& r) {
  std::string page;
  page.reserve(1 << 20);
  // The policy admits images from data URLs and inline styles and scripts, nothing else. A section
  // that loads something from elsewhere would stay blank unless this line changes too.
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
      "'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      "<title>" +
      htmlEscape(r.title) + " \u2013 m1vinspect</title>\n<style>" + STYLE + "</style></head><body>\n";
  page +=
      "<h1>" + htmlEscape(r.title) + "</h1>\n<p class=\"sub\">MPEG-1 video, as m1vinspect decoded it</p>\n";
  page += "<div class=\"tables\">\n";
  for (const HtmlTable& t : r.tables) {
    page += "<table><tr><th colspan=\"2\">" + htmlEscape(t.title) + "</th></tr>\n";
    for (const auto& [key, value] : t.rows)
      page += "<tr><td>" + htmlEscape(key) + "</td><td class=\"v\">" + htmlEscape(value) + "</td></tr>\n";
    page += "</table>\n";
  }
  page += "</div>\n";
  page += "<h2>Picture sizes</h2>\n<p class=\"legend\">";
  for (int t = 1; t <= 4; ++t)
    if (r.typeCount[t] > 0)
      page += "<span class=\"swatch\" style=\"background:" + std::string(typeColour[t]) + "\"></span>" +
              std::string(1, pictureTypeLetter(t)) + " pictures (dashed: their mean, " +
              number(r.typeBytes[t] / double(r.typeCount[t])) + " bytes) ";
  if (r.pictures.width > 1)
    page += "<br>Each bar stands for " + plain(double(r.pictures.width)) +
            " pictures in display order and shows the largest of them, in its type's colour.";
  page += "</p>\n";
  sizePlot(page, r);
  page +=
      "<h2>Bit rate</h2>\n<p class=\"legend\">Per second of presentation time" +
      std::string(r.seconds.width > 1 ? " (each bar the mean over " + plain(double(r.seconds.width)) + " s)"
                                      : "") +
      (r.headerBitRate > 0 ? "; dashed: the sequence header's bit rate" : "") + ".</p>\n";
  ratePlot(page, r);
  page += "<p class=\"legend\">Per GOP" +
          std::string(r.gops.width > 1 ? " (each bar " + plain(double(r.gops.width)) + " GOPs)" : "") +
          "; click a bar to find the GOP in the strip below.</p>\n";
  gopRatePlot(page, r);
  // checked decides whether the section appears at all. A check that had nothing to work with
  // still gets its heading and an explanation from bufferSection.
  if (r.buffer.checked) bufferSection(page, r);
  page +=
      "<h2>Quantizer</h2>\n<p class=\"legend\">quantizer_scale per picture: the line is the mean over its "
      "macroblocks, the band its range.</p>\n";
  quantizerPlot(page, r);
  page += "<h2>GOPs</h2>\n<p class=\"legend\">" + number(double(r.gopCount)) + " GOPs, " +
          number(double(r.openGops)) + " open, " + number(double(r.brokenLinks)) + " with a broken link, " +
          number(double(r.irregularGops)) + " irregular (highlighted). Picture types in display order.</p>\n";
  gopStrip(page, r);
  page += "<h2>Macroblock kinds</h2>\n";
  kindShares(page, r);
  page += "<h2>Motion vectors</h2>\n";
  vectorHistograms(page, r);
  if (!r.maps.empty()) {
    page += "<h2>Macroblock maps</h2>\n<div class=\"maps\">\n";
    // The bytes of m.png go into the URL unchanged apart from base64, so they must be a complete
    // PNG file.
    for (const HtmlMap& m : r.maps)
      page += "<figure><img alt=\"" + htmlEscape(m.caption) + "\" src=\"data:image/png;base64," +
              base64(m.png) + "\"><figcaption>" + htmlEscape(m.caption) + "</figcaption></figure>\n";
    page += "</div>\n";
  }
  page += "<h2>Errors</h2>\n";
  if (r.errorCount == 0) {
    page += "<p>None.</p>\n";
  } else {
    page += "<table class=\"errors\"><tr><th>byte offset</th><th>what was wrong</th></tr>\n";
    for (const auto& [offset, text] : r.errors)
      page += "<tr><td>" + plain(double(offset)) + "</td><td>" + htmlEscape(text) + "</td></tr>\n";
    page += "</table>\n";
    if (r.errorCount > int64_t(r.errors.size()))
      page += "<p class=\"note\">The first " + plain(double(r.errors.size())) + " of " +
              plain(double(r.errorCount)) + " errors.</p>\n";
  }
  // The tip element has to stand before the script, which looks it up as soon as it runs.
  page += "<div id=\"tip\"></div>\n<script>" + std::string(SCRIPT) + "</script>\n</body></html>\n";
  // The flush brings out errors, such as a full disk, that buffered output would otherwise report
  // only after this function had returned true.
  return std::fwrite(page.data(), 1, page.size(), out) == page.size() && std::fflush(out) == 0;
}

}  // namespace m1v
