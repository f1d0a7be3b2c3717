// What the end-to-end tests expect of the analyzer, established without it:
//  * the picture sizes a byte-level start-code scan implies;
//  * the picture-type log rules and the constant-pattern search;
//  * ExpectedReport, which formats the analyzer's complete report from facts
//    established independently of the analyzer.
// The streams themselves come from tests/support/stream_builder.h.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace m1vtest {

// ---------------------------------------------------------------------------
// Picture sizes from the byte-level start-code scan (scanStartCodes, stream_builder.h).

inline bool isSliceCode(uint8_t c) { return c >= 0x01 && c <= 0xAF; }

struct PictureSpan {
  size_t offset;  // picture_start_code
  int type;       // picture_coding_type
  bool ended;     // a start code other than a slice start code follows its slices
  uint64_t bits;  // from its picture_start_code to that start code, in bits
};

// Every picture of a stream: its type (read from the header bytes) and its size, from
// the first bit of its picture_start_code to the first start code after its slices that
// is not a slice start code. A picture none of whose slices is followed by such a start
// code (the input ends first) or without any slice is not "ended".
inline std::vector<PictureSpan> pictureSpans(const std::string& data) {
  const std::vector<StartCode> codes = scanStartCodes(data);
  std::vector<PictureSpan> pictures;
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].code != 0x00) continue;
    PictureSpan p{codes[k].offset, 0, false, 0};
    if (p.offset + 5 < data.size()) p.type = (uint8_t(data[p.offset + 5]) >> 3) & 7;
    bool sawSlice = false;
    for (size_t j = k + 1; j < codes.size(); ++j) {
      const uint8_t c = codes[j].code;
      if (isSliceCode(c)) {
        sawSlice = true;
        continue;
      }
      if (!sawSlice && (c == 0x00 || c == 0xB7 || c == 0xB8)) break;
      if (sawSlice) {
        p.ended = true;
        p.bits = uint64_t(codes[j].offset - p.offset) * 8;
        break;
      }
    }
    pictures.push_back(p);
  }
  return pictures;
}

// ---------------------------------------------------------------------------
// Picture-type log and pattern search.

// Letters of the finished pictures, in finishing order, without the first I or P
// picture of the stream; at most 1999 letters.
struct PictureLog {
  std::string letters;
  bool haveReference = false;
  void finish(char type) {
    if ((type == 'I' || type == 'P') && !haveReference) {
      haveReference = true;
      return;
    }
    if (letters.size() < 1999 && (type == 'I' || type == 'P' || type == 'B')) letters += type;
  }
};

// "pattern detected: X\n\n" when the log, from its first I on, starts with four equal
// periods (an I and the letters up to the next I); else the "No constant" verdict.
inline std::string patternVerdict(const std::string& log) {
  const size_t first = log.find('I');
  if (first != std::string::npos) {
    const size_t next = log.find('I', first + 1);
    if (next != std::string::npos) {
      const std::string period = log.substr(first, next - first);
      const size_t n = period.size();
      bool same = true;
      for (size_t k = 0; k < 3 && same; ++k) {
        const size_t at = next + k * n;
        same = at + n <= log.size() && log.compare(at, n, period) == 0;
      }
      if (same) return "pattern detected: " + period + "\n\n";
    }
  }
  return "No constant frame type pattern found.\n";
}

// ---------------------------------------------------------------------------
// The expected report.

struct TypeTotals {
  uint64_t pictures = 0;
  uint64_t bits = 0;
  uint64_t codedMacroblocks = 0;  // only used for the interpolated share
  uint64_t interpolatedMacroblocks = 0;
};

struct VectorComponent {
  int64_t maximum = 0;  // half-sample units
  int64_t sum = 0;      // of the non-zero |values|
  int64_t count = 0;    // non-zero values
  void record(int64_t v) {
    const int64_t a = v < 0 ? -v : v;
    if (a > maximum) maximum = a;
    if (a != 0) {
      sum += a;
      ++count;
    }
  }
};

inline int displaySpeed(int pictureRateCode) {
  static const int speeds[16] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 0, 0, 0, 0, 0, 0, 0};
  return speeds[pictureRateCode & 15];
}

inline std::string bannerLine() {
  return "\n" + analyzerPath() + " -- MPEG Analyzer for MPEG I video streams\n";
}

struct ExpectedReport {
  std::string inputName = "STDIN";
  std::string parseOrder;  // what the picture headers (and D picture ends) print
  std::string log;
  uint64_t bytesRead = 0;
  int width = 0, height = 0;
  int mbWidth = -1, mbHeight = -1;  // -1: from width and height
  int quantizerMax = 0;
  int pictureRateCode = 0;
  std::array<VectorComponent, 4> vectors{};  // h fwd, v fwd, h bwd, v bwd
  std::array<TypeTotals, 4> types{};         // by picture_coding_type 1..3

  // The report on standard output, with the decoding-time lines as maskTimings leaves them.
  std::string render() const {
    const int mbw = mbWidth >= 0 ? mbWidth : (width + 15) / 16;
    const int mbh = mbHeight >= 0 ? mbHeight : (height + 15) / 16;
    const int64_t pixels = int64_t(mbh) * 16 * mbw * 16;
    uint64_t totalBits = 0, frames = 0;
    for (int t = 1; t <= 3; ++t) {
      totalBits += types[size_t(t)].bits;
      frames += types[size_t(t)].pictures;
    }
    std::string s = bannerLine();
    s += "\nReading " + inputName + "\n\n";
    if (!parseOrder.empty()) s += "Frame sequence as found while parsing:\n" + parseOrder;
    s += "\n\nFrame sequence as to be displayed: \n" + log + "\n\n";
    s += "\nSearching for constant frame type sequence..." + patternVerdict(log);
    s += "\nSUMMARY:\n\n";
    s += format("Total Bytes read: %llu. Total number of frames: %llu\n\n", ull(bytesRead), ull(frames));
    s += format("Width: %d\tHeight: %d\n", width, height);
    double rate = 0.0;
    if (frames > 0) {
      s += format("Avg. Frame Size: %llu bytes + %llu bits\n\n", ull(totalBits / (8 * frames)),
                  ull((totalBits / frames) % 8));
      rate = (double(totalBits) / (double(frames) * 8.0)) * 100.0 / (double(pixels) * 3.0);
    } else {
      s += "Avg. Frame Size: 0 bytes + 0 bits\n\n";
    }
    s += format("Factor of quantization [scales quantization matrix]: %d\n", quantizerMax);
    s += format("Total Compression Rate: %5.2f %% of uncompressed 24 bit images\n", rate);
    s += format("                        = %5.2f bits per pixel\n\n", rate * 0.24);
    s += format("Number of Macroblocks [width * height = sum]: %d x %d = %d per frame\n\n", mbw, mbh,
                mbw * mbh);
    s += "Total Time Decoding: <time>\n\n";
    s += "Avg. Decoding Time/Frame: <time>\n";
    s += "Avg. Decoding Frames/Sec: <time>\n";
    s += "\nMPEG-Viewer requirements:\n\n";
    s += format("Required display speed: %d frames / second\n", displaySpeed(pictureRateCode));
    s += "Length of vectors in pixels:\n\n";
    // clang-format off
    static const char* const labels[4] = {
        "\tHorizontal forward vectors, maximum : %3d\taverage: %3d\n",
        "\tVertical forward vectors, maximum   : %3d\taverage: %3d\n\n",
        "\tHorizontal backward vectors, maximum: %3d\taverage: %3d\n",
        "\tVertical backward vectors, maximum  : %3d\taverage: %3d\n"};
    // clang-format on
    for (size_t c = 0; c < 4; ++c) {
      const int64_t average = vectors[c].count > 0 ? vectors[c].sum / vectors[c].count : 0;
      s += format(labels[c], int(pixelsOf(vectors[c].maximum)), int(pixelsOf(average)));
    }
    s += "\n\nFrame specific information:\n\n";
    for (int t = 1; t <= 3; ++t) {
      const TypeTotals& tt = types[size_t(t)];
      if (tt.pictures == 0) continue;
      const uint64_t bytes = tt.bits / (8 * tt.pictures);
      s += format("%-3llu %c FRAMES, average is:\n", ull(tt.pictures), "IPB"[t - 1]);
      s += format("\tSize: %llu bytes + %llu bits\n", ull(bytes), ull((tt.bits / tt.pictures) % 8));
      s += format("\tCompression Rate: %5.2f%%\n", double(bytes) * 100.0 / (double(pixels) * 3.0));
      if (tt.interpolatedMacroblocks != 0)
        s += format("\t%5.2f%% interpolated Macro Blocks\n",
                    double(tt.interpolatedMacroblocks) * 100.0 / double(tt.codedMacroblocks));
      s += "\tTime to Decode: <time>\n\n";
    }
    return s;
  }

  // Vector lengths print in whole pixels, half a pixel rounding up.
  static int64_t pixelsOf(int64_t halfSamples) { return (halfSamples + 1) / 2; }

 private:
  static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
  template <typename... Args>
  static std::string format(const char* f, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, f, args...);
    return buffer;
  }
};

// An assertion message: `before`, a line number (one or more digits), then `after`.
struct LineNumberedMessage {
  std::string before, after;
  bool matches(const std::string& text) const {
    if (text.compare(0, before.size(), before) != 0) return false;
    size_t at = before.size();
    const size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > digits && text.substr(at) == after;
  }
};

// Compares two reports line by line, naming every line that differs.
inline void expectSameReport(const std::string& actualOut, const std::string& expected) {
  std::istringstream a(maskTimings(actualOut)), e(maskTimings(expected));
  std::string la, le;
  int line = 0, differences = 0;
  while (true) {
    const bool ha = bool(std::getline(a, la));
    const bool he = bool(std::getline(e, le));
    if (!ha && !he) break;
    ++line;
    if (!ha) la = "<missing>";
    if (!he) le = "<missing>";
    if (la != le && ++differences <= 12)
      ADD_FAILURE() << "report line " << line << "\n  expected: \"" << le << "\"\n  actual:   \"" << la
                    << "\"";
  }
  if (differences > 12) ADD_FAILURE() << differences << " report lines differ in all";
}

}  // namespace m1vtest
