// Test-only helpers for the end-to-end tests of m1vanalyze:
//  * StreamBuilder writes MPEG-1 video syntax bit by bit (headers, slices, simple
//    macroblocks with DC-only intra blocks, motion codes), with the code tables of
//    ISO/IEC 11172-2 Annex B written out here from the standard;
//  * a byte-level start-code scan and the picture sizes it implies;
//  * the picture-type log rules and the constant-pattern search;
//  * ExpectedReport, which formats the analyzer's complete report from facts
//    established independently of the analyzer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace m1vtest {

// ---------------------------------------------------------------------------
// Code tables (ISO/IEC 11172-2 Annex B), as bit strings.

// Table B.1, macroblock_address_increment 1..33.
inline const char* addressIncrementCode(int increment) {
  static const char* const codes[34] = {
      "",            "1",           "011",         "010",         "0011",
      "0010",        "00011",       "00010",       "0000111",     "0000110",
      "00001011",    "00001010",    "00001001",    "00001000",    "00000111",
      "00000110",    "0000010111",  "0000010110",  "0000010101",  "0000010100",
      "0000010011",  "0000010010",  "00000100011", "00000100010", "00000100001",
      "00000100000", "00000011111", "00000011110", "00000011101", "00000011100",
      "00000011011", "00000011010", "00000011001", "00000011000"};
  return codes[increment];
}
inline constexpr const char* kMacroblockEscape = "00000001000";
inline constexpr const char* kMacroblockStuffing = "00000001111";

// Table B.4, motion codes: the code for |m| followed by a sign bit (1 = negative).
inline std::string motionCodeBits(int code) {
  static const char* const magnitude[17] = {
      "1",         "01",        "001",        "0001",       "000011",     "0000101",
      "0000100",   "0000011",   "000001011",  "000001010",  "000001001",  "0000010001",
      "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};
  const int m = code < 0 ? -code : code;
  std::string bits = magnitude[m];
  if (m != 0) bits += code < 0 ? "1" : "0";
  return bits;
}

// dct_dc_size_luminance / dct_dc_size_chrominance codes for sizes 0..8.
inline const char* dcSizeCode(bool chrominance, int size) {
  static const char* const luminance[9] = {"100",   "00",     "01",      "101",     "110",
                                           "1110",  "11110",  "111110",  "1111110"};
  static const char* const chroma[9] = {"00",    "01",     "10",      "110",     "1110",
                                        "11110", "111110", "1111110", "11111110"};
  return chrominance ? chroma[size] : luminance[size];
}

// ---------------------------------------------------------------------------
// Bit-level stream writer.

enum PictureType { kForbiddenType = 0, kI = 1, kP = 2, kB = 3, kD = 4 };

struct MotionCode {
  int code = 0;      // motion code -16..16
  int residual = 0;  // motion_r, r_size bits, written when f > 1 and code != 0
};

class StreamBuilder {
 public:
  BitWriter w;
  std::vector<uint64_t> blockStarts;  // bit positions of the intra blocks written

  uint64_t bitPosition() const { return uint64_t(w.data.size()) * 8 - uint64_t(8 - w.bitsInLast); }

  StreamBuilder& raw(const std::string& bytes) {
    w.align();
    for (char c : bytes) w.put(uint8_t(c), 8);
    return *this;
  }
  StreamBuilder& bits(const char* pattern) {
    w.putBits(pattern);
    return *this;
  }
  StreamBuilder& value(uint32_t v, int n) {
    w.put(v, n);
    return *this;
  }
  StreamBuilder& startCode(uint8_t code) {
    w.startCode(code);
    return *this;
  }
  // A start code followed by data bytes (user data, extension data, reserved units).
  StreamBuilder& dataUnit(uint8_t code, const std::string& payload) {
    w.startCode(code);
    for (char c : payload) w.put(uint8_t(c), 8);
    return *this;
  }

  // sequence_header; matrices are 64 values in transmission (zig-zag) order.
  StreamBuilder& sequenceHeader(int width, int height, int rateCode = 3, int aspect = 1,
                                const std::vector<int>& intraMatrix = {},
                                const std::vector<int>& nonIntraMatrix = {}) {
    w.startCode(0xB3);
    w.put(uint32_t(width), 12);
    w.put(uint32_t(height), 12);
    w.put(uint32_t(aspect), 4);
    w.put(uint32_t(rateCode), 4);
    w.put(0x3FFFF, 18);  // bit_rate: variable
    w.put(1, 1);         // marker_bit
    w.put(20, 10);       // vbv_buffer_size
    w.put(0, 1);         // constrained_parameters_flag
    for (const std::vector<int>* m : {&intraMatrix, &nonIntraMatrix}) {
      w.put(m->empty() ? 0 : 1, 1);
      for (int v : *m) w.put(uint32_t(v), 8);
    }
    return *this;
  }

  StreamBuilder& group(bool closed = true, bool brokenLink = false, int hours = 0, int minutes = 0,
                       int seconds = 0, int pictures = 0) {
    w.startCode(0xB8);
    w.put(0, 1);  // drop_frame_flag
    w.put(uint32_t(hours), 5);
    w.put(uint32_t(minutes), 6);
    w.put(1, 1);  // marker_bit
    w.put(uint32_t(seconds), 6);
    w.put(uint32_t(pictures), 6);
    w.put(closed ? 1 : 0, 1);
    w.put(brokenLink ? 1 : 0, 1);
    return *this;
  }

  // picture_header. The f_codes are written for P (forward) and B (both) pictures.
  StreamBuilder& picture(int type, int forwardFCode = 1, int backwardFCode = 1,
                         bool fullPelForward = false, bool fullPelBackward = false,
                         const std::string& extraInformation = "", int temporalReference = 0) {
    type_ = type;
    w.startCode(0x00);
    w.put(uint32_t(temporalReference), 10);
    w.put(uint32_t(type), 3);
    w.put(0xFFFF, 16);  // vbv_delay
    if (type == kP || type == kB) {
      w.put(fullPelForward ? 1 : 0, 1);
      w.put(uint32_t(forwardFCode), 3);
    }
    if (type == kB) {
      w.put(fullPelBackward ? 1 : 0, 1);
      w.put(uint32_t(backwardFCode), 3);
    }
    putExtraInformation(extraInformation);
    forwardRSize_ = forwardFCode > 0 ? forwardFCode - 1 : 0;
    backwardRSize_ = backwardFCode > 0 ? backwardFCode - 1 : 0;
    return *this;
  }
  // Forces the macroblock syntax of a picture type without writing a header.
  StreamBuilder& assumeType(int type) {
    type_ = type;
    return *this;
  }

  StreamBuilder& slice(int verticalPosition, int quantizerScale = 8, const std::string& extra = "") {
    w.startCode(uint8_t(verticalPosition));
    w.put(uint32_t(quantizerScale), 5);
    putExtraInformation(extra);
    return *this;
  }

  StreamBuilder& increment(int n) {
    while (n > 33) {
      w.putBits(kMacroblockEscape);
      n -= 33;
    }
    w.putBits(addressIncrementCode(n));
    return *this;
  }

  // An intra macroblock whose six blocks carry only a DC difference (luminance
  // blocks 0..3, then Cb, Cr) and, but in D pictures, end_of_block.
  StreamBuilder& intraMacroblock(int addressIncrement = 1, std::array<int, 6> dcDiff = {},
                                 int quantizerScale = -1) {
    increment(addressIncrement);
    const bool quant = quantizerScale >= 0;
    switch (type_) {
      case kI: w.putBits(quant ? "01" : "1"); break;
      case kP: w.putBits(quant ? "000001" : "00011"); break;
      case kB: w.putBits(quant ? "000001" : "00011"); break;
      case kD: w.putBits("1"); break;
      default: ADD_FAILURE() << "intra macroblock in a picture of type " << type_;
    }
    if (quant && type_ != kD) w.put(uint32_t(quantizerScale), 5);
    for (int b = 0; b < 6; ++b) {
      blockStarts.push_back(bitPosition());
      dcDifference(b >= 4, dcDiff[size_t(b)]);
      if (type_ != kD) endOfBlock();
    }
    if (type_ == kD) w.putBits("1");  // end_of_macroblock
    return *this;
  }

  // A P macroblock with a forward vector and no coded blocks (type 001).
  StreamBuilder& forwardMacroblockP(int addressIncrement, MotionCode horizontal, MotionCode vertical) {
    increment(addressIncrement);
    w.putBits("001");
    motion(horizontal, forwardRSize_);
    motion(vertical, forwardRSize_);
    return *this;
  }
  // A P macroblock without motion compensation and with block 0 coded (type 01,
  // coded_block_pattern 32: code 1010), one coefficient run 0 level 1.
  StreamBuilder& codedMacroblockP(int addressIncrement) {
    increment(addressIncrement);
    w.putBits("01");
    w.putBits("1010");
    w.putBits("10");  // dct_coeff_first: run 0, level +1 ("1", sign 0)
    endOfBlock();
    return *this;
  }
  // B macroblocks without coded blocks: forward (0010), backward (010), both (10).
  StreamBuilder& forwardMacroblockB(int addressIncrement, MotionCode h, MotionCode v) {
    increment(addressIncrement);
    w.putBits("0010");
    motion(h, forwardRSize_);
    motion(v, forwardRSize_);
    return *this;
  }
  StreamBuilder& backwardMacroblockB(int addressIncrement, MotionCode h, MotionCode v) {
    increment(addressIncrement);
    w.putBits("010");
    motion(h, backwardRSize_);
    motion(v, backwardRSize_);
    return *this;
  }
  StreamBuilder& interpolatedMacroblockB(int addressIncrement, MotionCode fh, MotionCode fv,
                                         MotionCode bh, MotionCode bv) {
    increment(addressIncrement);
    w.putBits("10");
    motion(fh, forwardRSize_);
    motion(fv, forwardRSize_);
    motion(bh, backwardRSize_);
    motion(bv, backwardRSize_);
    return *this;
  }

  void motion(MotionCode m, int rSize) {
    w.putBits(motionCodeBits(m.code).c_str());
    if (rSize > 0 && m.code != 0) w.put(uint32_t(m.residual), rSize);
  }
  void dcDifference(bool chrominance, int diff) {
    int size = 0;
    for (int a = diff < 0 ? -diff : diff; a != 0; a >>= 1) ++size;
    w.putBits(dcSizeCode(chrominance, size));
    if (size > 0) w.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
  }
  void endOfBlock() { w.putBits("10"); }

  StreamBuilder& sequenceEnd() {
    w.startCode(0xB7);
    return *this;
  }

  std::string str() const { return w.bytes(); }

  // A whole intra picture: one slice per macroblock row, DC-only macroblocks.
  StreamBuilder& intraPicture(int mbWidth, int mbHeight, int quantizerScale = 8) {
    picture(kI);
    for (int row = 1; row <= mbHeight; ++row) {
      slice(row, quantizerScale);
      for (int x = 0; x < mbWidth; ++x) intraMacroblock();
    }
    return *this;
  }
  // A whole P picture of forward macroblocks with vector (0, 0), or a B picture of
  // interpolated ones with both vectors (0, 0); nothing coded.
  StreamBuilder& zeroVectorPicture(int type, int mbWidth, int mbHeight, int quantizerScale = 8) {
    picture(type);
    for (int row = 1; row <= mbHeight; ++row) {
      slice(row, quantizerScale);
      for (int x = 0; x < mbWidth; ++x) {
        if (type == kB)
          interpolatedMacroblockB(1, {}, {}, {}, {});
        else
          forwardMacroblockP(1, {}, {});
      }
    }
    return *this;
  }
  // A D picture: DC-only macroblocks.
  StreamBuilder& dcPicture(int mbWidth, int mbHeight, int quantizerScale = 8) {
    picture(kD);
    for (int row = 1; row <= mbHeight; ++row) {
      slice(row, quantizerScale);
      for (int x = 0; x < mbWidth; ++x) intraMacroblock();
    }
    return *this;
  }

 private:
  void putExtraInformation(const std::string& extra) {
    for (char c : extra) {
      w.put(1, 1);
      w.put(uint8_t(c), 8);
    }
    w.put(0, 1);
  }
  int type_ = kI;
  int forwardRSize_ = 0;
  int backwardRSize_ = 0;
};

// ---------------------------------------------------------------------------
// Byte-level start-code scan.

struct StartCode {
  size_t offset;  // of the first 00 of the prefix
  uint8_t code;   // the byte after 00 00 01
};

inline std::vector<StartCode> scanStartCodes(const std::string& data) {
  std::vector<StartCode> codes;
  for (size_t i = 0; i + 3 < data.size();) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      codes.push_back({i, uint8_t(data[i + 3])});
      i += 4;
    } else {
      ++i;
    }
  }
  return codes;
}

inline bool isSliceCode(uint8_t c) { return c >= 0x01 && c <= 0xAF; }

struct PictureSpan {
  size_t offset;     // picture_start_code
  int type;          // picture_coding_type
  bool ended;        // a start code other than a slice start code follows its slices
  uint64_t bits;     // from its picture_start_code to that start code, in bits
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
  uint64_t codedMacroblocks = 0;        // only used for the interpolated share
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
    static const char* const labels[4] = {
        "\tHorizontal forward vectors, maximum : %3d\taverage: %3d\n",
        "\tVertical forward vectors, maximum   : %3d\taverage: %3d\n\n",
        "\tHorizontal backward vectors, maximum: %3d\taverage: %3d\n",
        "\tVertical backward vectors, maximum  : %3d\taverage: %3d\n"};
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
