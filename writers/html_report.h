// The HTML report: one self-contained page (inline SVG, style and script; nothing fetched) with
// the picture sizes over time coloured by type, the bit rate per second and per GOP, the input
// buffer's occupancy (when checked), the quantizer per picture, the GOP strip, the macroblock
// kinds per picture type, the vector lengths, the header and summary tables, the errors, and any
// macroblock maps asked for.
//
// Memory stays bounded however long the stream: beyond HTML_MAX_BARS pictures (or seconds, or
// GOPs) neighbouring bars are merged in pairs, so that each bar stands for a run of 2^k of them
// (the page says how many); the GOP strip shows the first HTML_MAX_STRIP_GOPS groups and counts
// the rest; the error list keeps the first HTML_MAX_ERRORS. The buffer plot (with --check)
// merges its removals the same way, and a merged run still marks each kind of violation in it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace m1v {

constexpr size_t HTML_MAX_BARS = 1200;  // about one pixel each at laptop width
constexpr size_t HTML_MAX_STRIP_GOPS = 1500;
constexpr size_t HTML_MAX_ERRORS = 500;
constexpr size_t HTML_MAX_MAPS = 8;
constexpr int HTML_VECTOR_BINS = 33;  // 0..31 pixels, and 32 or more

// One picture, as the report shows it.
struct HtmlPicture {
  int64_t display = 0;  // display_picture_number
  int64_t coded = 0;    // coded_picture_number
  int type = 0;         // picture_coding_type: 1 I, 2 P, 3 B, 4 D
  int64_t bytes = 0;
  bool decoded = true;  // quantizer and kinds are known
  int quantizerMin = 0, quantizerMax = 0;
  double quantizerMean = 0;
  uint64_t kinds[5] = {};  // intra, forward, backward, interpolated, skipped
};

struct HtmlGop {
  int64_t index = 0;
  int64_t offset = 0;
  std::string types;  // display order
  bool closed = false, brokenLink = false, irregular = false;
  int64_t bytes = 0;
  double seconds = 0;  // how long its pictures show
};

// A run of pictures (or seconds, or GOPs) drawn as one bar.
struct HtmlBar {
  int64_t first = -1;  // the first number in it, -1: empty
  int64_t count = 0;
  int64_t maximum = 0, maximumNumber = -1;
  int maximumType = 0;
  double sum = 0;
  double seconds = 0;  // GOP bars: how long their pictures show
  int64_t typeCounts[5] = {};
  int quantizerMin = 0, quantizerMax = 0;
  double quantizerSum = 0;
  int64_t quantizerCount = 0;
  uint64_t kinds[5] = {};
};

struct HtmlSeries {
  int64_t width = 1;  // numbers per bar (a power of two)
  std::vector<HtmlBar> bars;
};

struct HtmlTable {
  std::string title;
  std::vector<std::pair<std::string, std::string>> rows;
};

struct HtmlMap {
  std::string caption;
  std::string png;  // the file's bytes
};

// One picture's removal from the decoder's input buffer, in decoding order (m1vinspect --check).
struct HtmlBufferPoint {
  int64_t picture = 0;            // coded_picture_number
  int64_t offset = 0;             // byte offset of its data
  double seconds = 0;             // its decoding time
  int64_t before = 0, after = 0;  // bits in the buffer just before and just after the removal
  int64_t overflowBits = 0, underflowBits = 0;
};

// A run of removals drawn as one: the first and last of them, their range, their violations.
struct HtmlBufferRun {
  int64_t count = 0;
  HtmlBufferPoint first, last;
  int64_t maxBefore = 0, minAfter = 0;
  int64_t overflows = 0, underflows = 0;
  HtmlBufferPoint worstOverflow, worstUnderflow;  // the largest of each
};

struct HtmlBuffer {
  bool checked = false;   // the check ran (the section is shown)
  double bufferBits = 0;  // 0: no buffer check applied
  double rate = 0;        // bit/s
  bool fillWhenFull = false;
  int64_t width = 1;  // removals per run (a power of two)
  std::vector<HtmlBufferRun> runs;
  int64_t removals = 0, overflows = 0, underflows = 0;
};

struct HtmlReport {
  std::string title;  // e.g. the file name
  double pictureRate = 0;
  double headerBitRate = 0;  // bit/s; 0: variable or unknown
  HtmlSeries pictures;       // by display number
  HtmlSeries seconds;        // bytes per second of presentation time
  HtmlSeries gops;           // bit rate per GOP
  int64_t typeCount[5] = {};
  double typeBytes[5] = {};
  uint64_t typeKinds[5][5] = {};                       // [picture type][kind]
  uint64_t vectorHistogram[4][HTML_VECTOR_BINS] = {};  // [h fwd, v fwd, h bwd, v bwd][pixels]
  std::vector<HtmlGop> strip;
  int64_t gopCount = 0, irregularGops = 0, openGops = 0, brokenLinks = 0;
  std::vector<std::pair<int64_t, std::string>> errors;  // offset, text
  int64_t errorCount = 0;
  std::vector<HtmlTable> tables;
  std::vector<HtmlMap> maps;
  HtmlBuffer buffer;
};

void addHtmlPicture(HtmlReport& report, const HtmlPicture& picture);
void addHtmlGop(HtmlReport& report, const HtmlGop& gop);
// A vector component in half samples: component 0 horizontal forward, 1 vertical forward,
// 2 horizontal backward, 3 vertical backward.
void addHtmlVector(HtmlReport& report, int component, int halfSamples);
void addHtmlError(HtmlReport& report, int64_t offset, const std::string& text);
// The removals come in decoding order; beyond HTML_MAX_BARS of them neighbouring runs merge in
// pairs, each keeping its range and every violation's count and the largest of each kind.
void addHtmlBuffer(HtmlReport& report, const HtmlBufferPoint& point);

// Writes the page; false when the stream could not be written.
bool writeHtmlReport(std::FILE* out, const HtmlReport& report);

}  // namespace m1v
