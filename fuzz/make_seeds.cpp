// Writes the fuzzer's seed streams (fuzz/seeds/) with the tests' stream builder.
//
// Each seed is a tiny MPEG-1 video stream built bit by bit, so that the fuzzer starts next
// to syntax the encoders behind tests/data never emit: D pictures, escapes of both forms
// and the ones that break the escape rules, macroblock stuffing and escapes, quantizer
// matrices, extension and user data after every header, extra-information bytes, every
// picture type, f_code 0 and 7, whole-sample vectors, vectors far outside the picture,
// reserved start codes, a picture size change, slices outside the picture, invalid codes
// of every table, and sizes from the smallest to 4095 x 4095.
//
//     make_seeds OUTPUT_DIR REAL_STREAM       (make seeds: fuzz/seeds/ and a corpus stream)
//
// The repeated_*.bin seeds end with "RPT!", which the fuzz target reads as the bytes before
// it repeated past two fills of the input buffer (see fuzz/decode_fuzzer.cpp);
// repeated_real_100x100.bin is REAL_STREAM so repeated.
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

namespace {

using namespace m1vtest;
using namespace std::string_literals;

// ---------------------------------------------------------------- the seeds' own pictures

// Every group of pictures here starts at 01:02:03, picture 4.
StreamBuilder& group(StreamBuilder& s, bool closed = true) { return s.group(closed, false, 1, 2, 3, 4); }

// An I picture of n macroblocks in one slice; the first carries DC differences in every
// block, and block 0 of each carries two AC coefficients.
void intraPicture(StreamBuilder& s, int macroblocks, int temporalReference = 0) {
  static constexpr int firstDiffs[6] = {5, -3, 0, 2, 1, -1};
  s.picture({.type = kI, .temporalReference = temporalReference}).slice(1);
  for (int a = 0; a < macroblocks; ++a) {
    s.increment(1).bits(kMbTypeI.intra);
    for (int b = 0; b < 6; ++b) {
      if (b == 0)
        s.intraBlock(b, a == 0 ? firstDiffs[b] : 0, {{0, 2}, {1, -1}});
      else
        s.intraBlock(b, a == 0 ? firstDiffs[b] : 0);
    }
  }
}

// A P picture (f_code 2) of n macroblocks in one slice: forward coded with a residual; then,
// when there are more than two, one skipped and one with a pattern only; then forward ones.
void pPicture(StreamBuilder& s, int macroblocks, int temporalReference = 1) {
  const int r = 1;
  s.picture({.type = kP, .temporalReference = temporalReference, .forwardFCode = 2}).slice(1, 6);
  s.increment(1).bits(kMbTypeP.forwardCoded).motion(3, 1, r).motion(-2, 0, r).codedBlockPattern(32);
  s.interBlock({{0, 1}, {2, -1}, {0, 3}});
  int a = 1;
  if (macroblocks > 2) {
    s.increment(2).bits(kMbTypeP.coded).codedBlockPattern(60);
    for (int i = 0; i < 4; ++i) s.interBlock({{1, 1}});
    a += 2;
  }
  for (; a < macroblocks; ++a) s.increment(1).bits(kMbTypeP.forward).motion(1, 0, r).motion(0, 0, r);
}

// A B picture of n macroblocks in one slice: interpolated with all blocks coded; then, when
// there are more than three, one skipped and a backward one; then forward ones.
void bPicture(StreamBuilder& s, int macroblocks, int temporalReference = 2, int forwardFCode = 1,
              int backwardFCode = 1) {
  const int fr = forwardFCode - 1, br = backwardFCode - 1;
  s.picture({.type = kB,
             .temporalReference = temporalReference,
             .forwardFCode = forwardFCode,
             .backwardFCode = backwardFCode})
      .slice(1, 6);
  s.increment(1).bits(kMbTypeB.interpolatedCoded).motion(1, 0, fr).motion(-1, 0, fr);
  s.motion(2, 0, br).motion(0, 0, br).codedBlockPattern(63);
  for (int i = 0; i < 6; ++i) s.interBlock({{0, 1}});
  int a = 1;
  if (macroblocks > 3) {
    s.increment(2).bits(kMbTypeB.backward).motion(-1, 0, br).motion(1, 0, br);
    a += 2;
  }
  for (; a < macroblocks; ++a) s.increment(1).bits(kMbTypeB.forward).motion(1, 0, fr).motion(1, 0, fr);
}

// An I picture of one macroblock in a 16 x 16 sequence whose block 0 the caller writes.
std::string oneIntraBlockStream(const std::function<void(StreamBuilder&)>& writeFirstBlock) {
  StreamBuilder s;
  s.sequenceHeader(16, 16).picture(kI).slice(1, 8).increment(1).bits(kMbTypeI.intra);
  writeFirstBlock(s);
  for (int b = 1; b < 6; ++b) s.intraBlock(b);
  return s.sequenceEnd().str();
}

// ---------------------------------------------------------------- the seeds

struct Seed {
  const char* name;
  std::function<std::string()> build;
};

const std::vector<Seed>& seeds() {
  static const std::vector<Seed> all = {
      {"i_dc_only",
       [] {
         StreamBuilder s;
         group(s.sequenceHeader(32, 32)).picture(kI).slice(1);
         for (int i = 0; i < 4; ++i) s.intraMacroblock();
         return s.sequenceEnd().str();
       }},
      {"ipb_gop",
       [] {
         StreamBuilder s;
         s.sequenceHeader(48, 32);
         for (int g = 0; g < 2; ++g) {
           group(s, g == 0);
           intraPicture(s, 6, 0);
           pPicture(s, 6, 3);
           bPicture(s, 6, 1);
           bPicture(s, 6, 2, 3, 2);
         }
         return s.sequenceEnd().str();
       }},
      {"full_pel_large_f",
       [] {
         StreamBuilder s;
         group(s.sequenceHeader(64, 48));
         intraPicture(s, 12);
         s.picture({.type = kP, .temporalReference = 1, .fullPelForward = true, .forwardFCode = 7})
             .slice(1, 31);
         for (int code : {16, -16, 15, -1, 7, 0, -9, 11, 16, 16, -16, 3})
           s.increment(1).bits(kMbTypeP.forward).motion(code, 63, 6).motion(-code, 0, 6);
         s.picture({.type = kB,
                    .temporalReference = 2,
                    .fullPelForward = true,
                    .forwardFCode = 7,
                    .fullPelBackward = true,
                    .backwardFCode = 7})
             .slice(1, 31);
         for (int code : {16, -16, 15, -1, 7, 0}) {
           s.increment(2).bits(kMbTypeB.interpolated);
           for (int c : {code, -code, code, code}) s.motion(c, 32, 6);
         }
         return s.sequenceEnd().str();
       }},
      {"d_pictures",
       [] {
         StreamBuilder s;
         group(s.sequenceHeader(32, 32));
         for (int t = 0; t < 3; ++t) {
           s.picture({.type = kD, .temporalReference = t}).slice(1, 10);
           for (int i = 0; i < 4; ++i) s.intraMacroblock(1, {7, 6, 5, 4, 3, 2});
         }
         intraPicture(s, 4);
         s.picture({.type = kD, .temporalReference = 4}).slice(1, 10);
         s.intraMacroblock(1, {-100, -100, -100, -100, -100, -100});
         return s.sequenceEnd().str();
       }},
      {"matrices_and_data",
       [] {
         std::vector<int> intra, nonIntra;
         for (int i = 0; i < 64; ++i) {
           intra.push_back(8 + i % 40);
           nonIntra.push_back(16 + (i * 3) % 200);
         }
         StreamBuilder s;
         s.sequenceHeader(32, 32, 8, 1, intra, nonIntra);
         s.dataUnit(0xB5, "\x10\x20seq-ext").dataUnit(0xB2, "seq user data");
         group(s).dataUnit(0xB5, "gop-ext").dataUnit(0xB2, "gop user");
         s.picture({.type = kI, .extraInformation = "\x01\x02\x03"});
         s.dataUnit(0xB5, "pic-ext").dataUnit(0xB2, "pic-user");
         s.slice(1, 12, "\xAA\x55");
         for (int i = 0; i < 4; ++i) {
           s.increment(1).bits(kMbTypeI.intra);
           for (int b = 0; b < 6; ++b) s.intraBlock(b, 3, {{0, 1}, {1, -1}, {0, 2}});
         }
         s.sequenceHeader(32, 32, 1, 1, std::vector<int>(64, 1)).dataUnit(0xB2, "second");
         s.dataUnit(0xB2, "user data the header did not take").dataUnit(0xB5, "late extension");
         intraPicture(s, 4);
         return s.sequenceEnd().str();
       }},
      {"escapes_valid",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).picture(kI).slice(1, 31);
         // stuffing, escape forms and long codes in the first macroblock
         for (int i = 0; i < 3; ++i) s.bits(kMacroblockStuffing);
         s.increment(1).bits(kMbTypeI.intraQuant).value(1, 5);
         s.intraBlock(0, 10,
                      {{0, 200},
                       {1, -200},
                       {12, 255},
                       {0, -255},
                       {3, 127},
                       {0, -127},
                       {5, 10},
                       {0, 7},
                       {1, 18},
                       {0, 12}});
         for (int b = 1; b < 6; ++b) s.intraBlock(b, b == 4 ? -255 : 0, {{20, 128}, {0, -128}});
         for (int i = 0; i < 3; ++i) {
           s.bits(kMacroblockStuffing).increment(1).bits(kMbTypeI.intra);
           for (int b = 0; b < 6; ++b) s.intraBlock(b, 0, {{62, 1}});  // a run to the last scan position
         }
         return s.sequenceEnd().str();
       }},
      {"escape_low_level",
       [] {
         return oneIntraBlockStream(
             [](StreamBuilder& s) { s.dcDifference(false, 0).rawEscape(0, 0, 100).endOfBlock(); });
       }},
      {"escape_bad_negative",
       [] {
         return oneIntraBlockStream(
             [](StreamBuilder& s) { s.dcDifference(false, 0).rawEscape(0, 128, 200).endOfBlock(); });
       }},
      {"intra_out_of_range",
       [] {
         StreamBuilder s;
         // the luminance predictor climbs past what a sample can hold
         s.sequenceHeader(16, 16).picture(kI).slice(1, 8).intraMacroblock(1, {255, 255, 255, 255, 255, 255});
         return s.sequenceEnd().str();
       }},
      {"size_change",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         intraPicture(s, 4);
         pPicture(s, 4);
         s.sequenceHeader(32, 32);  // same size: nothing changes
         pPicture(s, 4, 2);
         // a picture in progress when the size changes
         s.picture({.type = kP, .temporalReference = 3}).slice(1);
         s.increment(1).bits(kMbTypeP.forward).motion(1).motion(1);
         s.sequenceHeader(80, 48).slice(2);  // its later slice
         s.increment(1).bits(kMbTypeP.forward).motion(1).motion(1);
         pPicture(s, 15);  // no reference any more: skipped
         intraPicture(s, 15);
         pPicture(s, 15);
         s.sequenceHeader(16, 16);
         intraPicture(s, 1);
         return s.sequenceEnd().str();
       }},
      {"reserved_start_codes",
       [] {
         StreamBuilder s;
         s.raw("junk before the first start code \x00\x01\x00"s).sequenceHeader(32, 32);
         for (int code : {0xB0, 0xB1, 0xB4, 0xB6, 0xB9, 0xBA, 0xC0, 0xE0, 0xFF, 0xB2, 0xB5})
           s.dataUnit(uint8_t(code), "\x12\x34");
         s.slice(1).increment(1).bits(kMbTypeI.intra);  // a slice before any picture
         intraPicture(s, 4);
         s.startCode(0xB4);                             // sequence_error_code between pictures
         s.slice(2).increment(1).bits(kMbTypeI.intra);  // a stray slice after the picture ended
         group(s).startCode(0xB7);                      // group header followed by the sequence end
         return s.str();
       }},
      {"picture_types_all",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         for (int t : {0, 5, 6, 7, 2, 3})
           s.picture({.type = t, .temporalReference = t}).slice(1).increment(1).bits("1");
         intraPicture(s, 4);
         s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 0}).slice(1);  // f_code 0
         s.increment(1).bits(kMbTypeP.forward).bits("1").bits("1");
         pPicture(s, 4);
         s.picture({.type = kB, .temporalReference = 2, .forwardFCode = 1, .backwardFCode = 0}).slice(1);
         // a picture header followed at once by the sequence end
         s.picture({.type = kI, .temporalReference = 5});
         return s.sequenceEnd().str();
       }},
      {"slice_positions",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         intraPicture(s, 4);
         s.picture({.type = kP, .temporalReference = 1});
         for (int position : {1, 2, 3, 0x20, 0xAF, 2, 1}) {  // rows 3 and up lie beyond the picture
           s.slice(position).increment(1).bits(kMbTypeP.coded).codedBlockPattern(4);
           s.interBlock({{0, 1}});
         }
         s.picture({.type = kP, .temporalReference = 2}).slice(2);
         s.increment(30).bits(kMbTypeP.forward);  // past the last macroblock
         return s.sequenceEnd().str();
       }},
      {"largest_picture",
       [] {
         StreamBuilder s;
         s.sequenceHeader(4095, 4095).picture(kI).slice(1).intraMacroblock(1, {1, 1, 1, 1, 1, 1});
         // the last slice row there is: everything before it is skipped
         s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 7}).slice(0xAF);
         s.increment(1).bits(kMbTypeP.forward).motion(16, 63, 6).motion(16, 63, 6);
         return s.sequenceEnd().str();
       }},
      {"zero_sizes",
       [] {
         StreamBuilder s;
         s.sequenceHeader(0, 0).picture(kI).slice(1);
         s.sequenceHeader(16, 0).sequenceHeader(0, 16).sequenceHeader(1, 1);
         intraPicture(s, 1);
         return s.sequenceEnd().str();
       }},
      {"not_mpeg",
       [] {
         StreamBuilder s;
         return s.picture(kI).sequenceHeader(16, 16).str();
       }},
      {"empty", [] { return std::string(); }},
      {"b_skipped_before_direction",
       [] {
         StreamBuilder s;
         s.sequenceHeader(48, 16);
         intraPicture(s, 3);
         pPicture(s, 3);
         // two skipped macroblocks before any non-intra one
         s.picture({.type = kB, .temporalReference = 1}).slice(1).intraMacroblock(3);
         return s.sequenceEnd().str();
       }},
      {"long_stuffing",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16).picture(kI).slice(1);
         for (int i = 0; i < 3000; ++i) s.bits(kMacroblockStuffing);
         return s.intraMacroblock().sequenceEnd().str();
       }},
      {"vectors_far_outside",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         intraPicture(s, 4);
         s.picture({.type = kP, .temporalReference = 1, .forwardFCode = 7}).slice(1);
         for (const MotionCode v :
              {MotionCode{16, 63}, MotionCode{16, 63}, MotionCode{-16, 0}, MotionCode{15, 0}}) {
           s.increment(1).bits(kMbTypeP.forwardCoded).motion(v.code, v.residual, 6);
           s.motion(-v.code, v.residual, 6).codedBlockPattern(63);
           for (int i = 0; i < 6; ++i) s.interBlock({{0, 1}});
         }
         s.picture({.type = kB, .temporalReference = 2, .forwardFCode = 7, .backwardFCode = 7}).slice(1);
         const struct {
           const char* type;
           int vectors;
         } kinds[] = {
             {kMbTypeB.interpolatedCoded, 2}, {kMbTypeB.forwardCoded, 1}, {kMbTypeB.backwardCoded, 1}};
         for (const auto& kind : kinds) {
           s.increment(1).bits(kind.type);
           for (int i = 0; i < kind.vectors; ++i) s.motion(16, 63, 6).motion(-16, 0, 6);
           s.codedBlockPattern(63);
           for (int i = 0; i < 6; ++i) s.interBlock({{0, -1}});
         }
         // skipped before this one: the last direction at the far vector
         s.increment(1).bits(kMbTypeB.backward).motion(16, 63, 6).motion(16, 63, 6);
         return s.sequenceEnd().str();
       }},
      {"invalid_codes",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32);
         intraPicture(s, 4);
         pPicture(s, 4);
         // P picture with an invalid macroblock_type (000000): parsed as intra with no bits
         s.picture({.type = kP, .temporalReference = 2}).slice(1).increment(1).bits("000000");
         for (int b = 0; b < 6; ++b) s.intraBlock(b);
         // invalid coded_block_pattern, invalid motion code, invalid address increment
         s.picture({.type = kP, .temporalReference = 3}).slice(1);
         s.increment(1).bits(kMbTypeP.coded).bits("000000001");
         s.increment(1).bits(kMbTypeP.forward).bits("00000000001");
         s.picture({.type = kP, .temporalReference = 4}).slice(1).bits("0000000000011111");
         // invalid DC size and a pattern no coefficient code has
         s.picture({.type = kI, .temporalReference = 5}).slice(1).increment(1).bits(kMbTypeI.intra);
         s.bits("1111111");
         s.picture({.type = kI, .temporalReference = 6}).slice(1).increment(1).bits(kMbTypeI.intra);
         s.dcDifference(false, 0).bits("0000000000000101");
         s.picture({.type = kI, .temporalReference = 7}).slice(1).increment(1).bits(kMbTypeI.intra);
         s.dcDifference(false, 0)
             .coefficient(40, 1)
             .coefficient(40, 1)
             .endOfBlock();  // past scan position 63
         s.picture({.type = kI, .temporalReference = 8}).slice(1).increment(1);
         s.bits("00");  // I macroblock_type 00
         return s.sequenceEnd().str();
       }},
      {"many_pictures",
       [] {
         StreamBuilder s;
         s.sequenceHeader(16, 16);
         for (int g = 0; g < 40; ++g) {
           group(s);
           intraPicture(s, 1, 0);
           pPicture(s, 1, 3);
           bPicture(s, 1, 1);
           bPicture(s, 1, 2);
         }
         return s.str();  // no sequence end: the input runs out
       }},
      {"cut_in_block",
       [] {
         StreamBuilder s;
         s.sequenceHeader(32, 32).picture(kI).slice(1).increment(1).bits(kMbTypeI.intra);
         return s.dcDifference(false, 3).coefficient(0, 200).str();
       }},
  };
  return all;
}

// The fuzzer reads an input that ends with "RPT!" as the bytes before it repeated past two
// fills of the decoder's input buffer, so that refills fall at every kind of place.
const char* const REPEATED[] = {"ipb_gop",      "matrices_and_data", "reserved_start_codes", "d_pictures",
                                "cut_in_block", "long_stuffing",     "vectors_far_outside",  "invalid_codes"};

// A sequence end would stop the first repetition.
std::string repeated(std::string payload) {
  const std::string sequenceEnd("\x00\x00\x01\xB7", 4);
  if (payload.size() >= 4 && payload.compare(payload.size() - 4, 4, sequenceEnd) == 0)
    payload.resize(payload.size() - 4);
  return payload + "RPT!";
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR REAL_STREAM\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool written = true;
  for (const Seed& seed : seeds())
    written = writeFile(folder + "/" + seed.name + ".m1v", seed.build()) && written;
  for (const char* name : REPEATED)
    for (const Seed& seed : seeds())
      if (std::string(seed.name) == name)
        written = writeFile(folder + "/repeated_" + name + ".bin", repeated(seed.build())) && written;
  std::ifstream real(argv[2], std::ios::binary);
  if (!real) {
    std::fprintf(stderr, "make_seeds: cannot read %s\n", argv[2]);
    return 1;
  }
  std::ostringstream bytes;
  bytes << real.rdbuf();
  written = writeFile(folder + "/repeated_real_100x100.bin", repeated(bytes.str())) && written;
  return written ? 0 : 1;
}
