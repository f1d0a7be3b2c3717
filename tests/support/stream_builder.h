// MPEG-1 video streams written bit by bit, for the tests and for the fuzzer's seeds
// (fuzz/make_seeds.cpp): the code tables of ISO/IEC 11172-2 Annex B written out here
// from the standard, every header, and the macroblocks and blocks the tests and the
// seeds need, valid or deliberately not; and a start-code scan to find things again in
// what it wrote. It needs neither the library nor a test framework, so that the seed
// writer builds from it alone.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Writes bits most significant first; bytes() pads the last byte with zero bits.
struct BitWriter {
  std::vector<uint8_t> data;
  int bitsInLast = 8;

  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bitsInLast == 8) {
        data.push_back(0);
        bitsInLast = 0;
      }
      if ((value >> i) & 1) data.back() = uint8_t(data.back() | (0x80 >> bitsInLast));
      ++bitsInLast;
    }
  }
  // "0000 0011 000": 0s and 1s, blanks ignored.
  void putBits(const char* pattern) {
    for (const char* c = pattern; *c != '\0'; ++c)
      if (*c == '0' || *c == '1') put(*c == '1' ? 1 : 0, 1);
  }
  // Zero bits up to a byte boundary.
  void align() {
    if (bitsInLast != 8) bitsInLast = 8;
  }
  // Aligns, then 00 00 01 and the code byte.
  void startCode(uint32_t code) {
    align();
    put(0x000001, 24);
    put(code & 0xFF, 8);
  }
  std::string bytes() const { return std::string(data.begin(), data.end()); }
};

namespace m1vtest {

// ---------------------------------------------------------------------------
// Code tables (ISO/IEC 11172-2 Annex B), as bit strings.

// Table B.1, macroblock_address_increment 1..33.
inline const char* addressIncrementCode(int increment) {
  // clang-format off
  static const char* const codes[34] = {
      "",            "1",           "011",         "010",         "0011",
      "0010",        "00011",       "00010",       "0000111",     "0000110",
      "00001011",    "00001010",    "00001001",    "00001000",    "00000111",
      "00000110",    "0000010111",  "0000010110",  "0000010101",  "0000010100",
      "0000010011",  "0000010010",  "00000100011", "00000100010", "00000100001",
      "00000100000", "00000011111", "00000011110", "00000011101", "00000011100",
      "00000011011", "00000011010", "00000011001", "00000011000"};
  // clang-format on
  return codes[increment];
}
inline constexpr const char* kMacroblockEscape = "00000001000";
inline constexpr const char* kMacroblockStuffing = "00000001111";

// Table B.2, macroblock_type, one set per picture type (D pictures: "1", intra).
struct MbTypesI {
  const char* intra = "1";
  const char* intraQuant = "01";
};
struct MbTypesP {
  const char* forwardCoded = "1";
  const char* coded = "01";
  const char* forward = "001";
  const char* intra = "00011";
  const char* quantForwardCoded = "00010";
  const char* quantCoded = "00001";
  const char* intraQuant = "000001";
};
struct MbTypesB {
  const char* interpolated = "10";
  const char* interpolatedCoded = "11";
  const char* backward = "010";
  const char* backwardCoded = "011";
  const char* forward = "0010";
  const char* forwardCoded = "0011";
  const char* intra = "00011";
  const char* quantInterpolatedCoded = "00010";
  const char* quantForwardCoded = "000011";
  const char* quantBackwardCoded = "000010";
  const char* intraQuant = "000001";
};
inline constexpr MbTypesI kMbTypeI{};
inline constexpr MbTypesP kMbTypeP{};
inline constexpr MbTypesB kMbTypeB{};

// Table B.3, coded_block_pattern: the patterns the tests and seeds use.
inline const char* codedBlockPatternCode(int pattern) {
  static const struct {
    int pattern;
    const char* code;
  } codes[] = {{60, "111"},   {4, "1101"},   {8, "1100"},    {16, "1011"}, {32, "1010"},
               {12, "10011"}, {48, "10010"}, {63, "001100"}, {1, "01011"}, {2, "01001"}};
  for (const auto& c : codes)
    if (c.pattern == pattern) return c.code;
  throw std::invalid_argument("no coded_block_pattern code written out for " + std::to_string(pattern));
}

// Table B.4, motion codes: the code for |m| followed by a sign bit (1 = negative).
inline std::string motionCodeBits(int code) {
  static const char* const magnitude[17] = {
      "1",          "01",         "001",        "0001",       "000011",    "0000101",
      "0000100",    "0000011",    "000001011",  "000001010",  "000001001", "0000010001",
      "0000010000", "0000001111", "0000001110", "0000001101", "0000001100"};
  const int m = code < 0 ? -code : code;
  std::string bits = magnitude[m];
  if (m != 0) bits += code < 0 ? "1" : "0";
  return bits;
}

// Tables B.5a and B.5b: dct_dc_size_luminance / dct_dc_size_chrominance codes for sizes 0..8.
inline const char* dcSizeCode(bool chrominance, int size) {
  static const char* const luminance[9] = {"100",  "00",    "01",     "101",    "110",
                                           "1110", "11110", "111110", "1111110"};
  static const char* const chroma[9] = {"00",    "01",     "10",      "110",     "1110",
                                        "11110", "111110", "1111110", "11111110"};
  return chrominance ? chroma[size] : luminance[size];
}

// Table B.5c, dct_coeff_next: the run/level pairs the tests and seeds use, without the
// sign bit; nullptr for any other pair, which goes out as an escape.
inline const char* coefficientCode(int run, int magnitude) {
  static const struct {
    int run, level;
    const char* code;
  } codes[] = {{0, 1, "11"},
               {1, 1, "011"},
               {0, 2, "0100"},
               {2, 1, "0101"},
               {0, 3, "00101"},
               {3, 1, "00111"},
               {4, 1, "00110"},
               {1, 2, "000110"},
               {5, 1, "000111"},
               {0, 7, "0000001010"},
               {1, 18, "0000000000010000"},
               {0, 12, "0000000011010"}};
  for (const auto& c : codes)
    if (c.run == run && c.level == magnitude) return c.code;
  return nullptr;
}
inline constexpr const char* kCoefficientEscape = "000001";
inline constexpr const char* kEndOfBlock = "10";

// ---------------------------------------------------------------------------
// Bit-level stream writer.

enum PictureType { kForbiddenType = 0, kI = 1, kP = 2, kB = 3, kD = 4 };

struct MotionCode {
  int code = 0;      // motion code -16..16
  int residual = 0;  // motion_r, r_size bits, written when f > 1 and code != 0
};

struct Coefficient {
  int run, level;
};

// picture_header's fields (any type value is written as given; the f_codes are written
// for P (forward) and B (both) pictures).
struct PictureHeader {
  int type = kI;
  int temporalReference = 0;
  bool fullPelForward = false;
  int forwardFCode = 1;
  bool fullPelBackward = false;
  int backwardFCode = 1;
  std::string extraInformation = "";  // extra_information_picture bytes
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
  StreamBuilder& startCode(uint32_t code) {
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

  // picture_header.
  StreamBuilder& picture(const PictureHeader& h) {
    type_ = h.type;
    w.startCode(0x00);
    w.put(uint32_t(h.temporalReference), 10);
    w.put(uint32_t(h.type), 3);
    w.put(0xFFFF, 16);  // vbv_delay
    if (h.type == kP || h.type == kB) {
      w.put(h.fullPelForward ? 1 : 0, 1);
      w.put(uint32_t(h.forwardFCode), 3);
    }
    if (h.type == kB) {
      w.put(h.fullPelBackward ? 1 : 0, 1);
      w.put(uint32_t(h.backwardFCode), 3);
    }
    putExtraInformation(h.extraInformation);
    forwardRSize_ = h.forwardFCode > 0 ? h.forwardFCode - 1 : 0;
    backwardRSize_ = h.backwardFCode > 0 ? h.backwardFCode - 1 : 0;
    return *this;
  }
  StreamBuilder& picture(int type, int forwardFCode = 1, int backwardFCode = 1, bool fullPelForward = false,
                         bool fullPelBackward = false, const std::string& extraInformation = "",
                         int temporalReference = 0) {
    return picture(PictureHeader{type, temporalReference, fullPelForward, forwardFCode, fullPelBackward,
                                 backwardFCode, extraInformation});
  }
  // Forces the macroblock syntax of a picture type without writing a header.
  StreamBuilder& assumeType(int type) {
    type_ = type;
    return *this;
  }

  StreamBuilder& slice(int verticalPosition, int quantizerScale = 8, const std::string& extra = "") {
    w.startCode(uint32_t(verticalPosition));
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

  StreamBuilder& codedBlockPattern(int pattern) { return bits(codedBlockPatternCode(pattern)); }

  // A motion code with its sign bit and, when r_size is not 0 and the code is not 0,
  // its residual.
  StreamBuilder& motion(int code, int residual = 0, int rSize = 0) {
    w.putBits(motionCodeBits(code).c_str());
    if (rSize > 0 && code != 0) w.put(uint32_t(residual), rSize);
    return *this;
  }
  StreamBuilder& dcDifference(bool chrominance, int diff) {
    int size = 0;
    for (int a = diff < 0 ? -diff : diff; a != 0; a >>= 1) ++size;
    w.putBits(dcSizeCode(chrominance, size));
    if (size > 0) w.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
    return *this;
  }
  // dct_coeff_next: its code where coefficientCode() has one, else the escape.
  StreamBuilder& coefficient(int run, int level) {
    const char* code = coefficientCode(run, level < 0 ? -level : level);
    if (code == nullptr) return escape(run, level);
    return bits(code).value(level < 0 ? 1 : 0, 1);
  }
  // The escape: 6 bits of run, then the 8-bit level (-127..127) or the 16-bit forms.
  StreamBuilder& escape(int run, int level) {
    bits(kCoefficientEscape).value(uint32_t(run), 6);
    if (level >= -127 && level <= 127) return value(uint32_t(level) & 0xFF, 8);
    if (level >= 128) return value(0, 8).value(uint32_t(level), 8);
    return value(0x80, 8).value(uint32_t(level + 256), 8);
  }
  // An escape with level fields as given, whether they keep the escape rules or not.
  StreamBuilder& rawEscape(int run, int firstField, int secondField) {
    bits(kCoefficientEscape).value(uint32_t(run), 6).value(uint32_t(firstField), 8);
    return value(uint32_t(secondField), 8);
  }
  StreamBuilder& endOfBlock() { return bits(kEndOfBlock); }

  // An intra block (0..3 luminance, 4 and 5 chrominance): its DC difference, the AC
  // coefficients, end_of_block.
  StreamBuilder& intraBlock(int block, int dcDiff = 0, const std::vector<Coefficient>& ac = {}) {
    dcDifference(block >= 4, dcDiff);
    for (const Coefficient& c : ac) coefficient(c.run, c.level);
    return endOfBlock();
  }
  // A non-intra block: its first code from dct_coeff_first (where run 0, level 1 is "1s").
  StreamBuilder& interBlock(const std::vector<Coefficient>& codes) {
    const Coefficient& first = codes.front();
    if (first.run == 0 && (first.level == 1 || first.level == -1))
      bits("1").value(first.level < 0 ? 1 : 0, 1);
    else
      coefficient(first.run, first.level);
    for (size_t i = 1; i < codes.size(); ++i) coefficient(codes[i].run, codes[i].level);
    return endOfBlock();
  }

  // An intra macroblock whose six blocks carry only a DC difference (luminance
  // blocks 0..3, then Cb, Cr) and, but in D pictures, end_of_block.
  StreamBuilder& intraMacroblock(int addressIncrement = 1, std::array<int, 6> dcDiff = {},
                                 int quantizerScale = -1) {
    increment(addressIncrement);
    const bool quant = quantizerScale >= 0;
    switch (type_) {
      case kI: w.putBits(quant ? kMbTypeI.intraQuant : kMbTypeI.intra); break;
      case kP: w.putBits(quant ? kMbTypeP.intraQuant : kMbTypeP.intra); break;
      case kB: w.putBits(quant ? kMbTypeB.intraQuant : kMbTypeB.intra); break;
      case kD: w.putBits("1"); break;
      default: throw std::invalid_argument("intra macroblock in a picture of type " + std::to_string(type_));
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

  // A P macroblock with a forward vector and no coded blocks.
  StreamBuilder& forwardMacroblockP(int addressIncrement, MotionCode horizontal, MotionCode vertical) {
    increment(addressIncrement).bits(kMbTypeP.forward);
    motion(horizontal.code, horizontal.residual, forwardRSize_);
    return motion(vertical.code, vertical.residual, forwardRSize_);
  }
  // A P macroblock without motion compensation and with block 0 coded (coded_block_pattern
  // 32), one coefficient run 0 level 1.
  StreamBuilder& codedMacroblockP(int addressIncrement) {
    increment(addressIncrement).bits(kMbTypeP.coded).codedBlockPattern(32);
    return interBlock({{0, 1}});
  }
  // B macroblocks without coded blocks: forward, backward, both.
  StreamBuilder& forwardMacroblockB(int addressIncrement, MotionCode h, MotionCode v) {
    increment(addressIncrement).bits(kMbTypeB.forward);
    motion(h.code, h.residual, forwardRSize_);
    return motion(v.code, v.residual, forwardRSize_);
  }
  StreamBuilder& backwardMacroblockB(int addressIncrement, MotionCode h, MotionCode v) {
    increment(addressIncrement).bits(kMbTypeB.backward);
    motion(h.code, h.residual, backwardRSize_);
    return motion(v.code, v.residual, backwardRSize_);
  }
  StreamBuilder& interpolatedMacroblockB(int addressIncrement, MotionCode fh, MotionCode fv, MotionCode bh,
                                         MotionCode bv) {
    increment(addressIncrement).bits(kMbTypeB.interpolated);
    motion(fh.code, fh.residual, forwardRSize_);
    motion(fv.code, fv.residual, forwardRSize_);
    motion(bh.code, bh.residual, backwardRSize_);
    return motion(bv.code, bv.residual, backwardRSize_);
  }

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
  // An I picture of n intra macroblocks in one slice (which may run over several rows),
  // each with the DC differences 3 (0 after the first), -2, 1, 0, 2, -1 and nothing else.
  StreamBuilder& oneSliceIntraPicture(int macroblocks, int temporalReference = 0) {
    picture({.type = kI, .temporalReference = temporalReference}).slice(1);
    for (int i = 0; i < macroblocks; ++i) intraMacroblock(1, {i == 0 ? 3 : 0, -2, 1, 0, 2, -1});
    return *this;
  }
  // A P picture of n macroblocks in one slice, each forward predicted with vector (0, 0)
  // and nothing coded: a copy of its reference.
  StreamBuilder& oneSliceCopyPicture(int macroblocks, int temporalReference = 1) {
    picture({.type = kP, .temporalReference = temporalReference}).slice(1);
    for (int i = 0; i < macroblocks; ++i) forwardMacroblockP(1, {}, {});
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
// Byte-level start-code scan, to find things again in a built stream.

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

}  // namespace m1vtest
