// End-to-end: streams built bit by bit (tests/support/stream_builder.h) for syntax the
// corpus encoders never produce, each with the whole expected report worked out by
// hand: picture types D and reserved ones, motion vectors (full-pel, f_code up to 7,
// wrap-around, predictor resets), macroblock escape and stuffing, skipped macroblocks,
// start codes in odd places, size changes, broken headers, assertions, inputs cut short
// and a picture-type log that overflows.
//
// Picture sizes come from pictureSpans(), a byte scan for start codes: a picture runs
// from its picture_start_code to the first start code after its slices that is not a
// slice start code. One test checks that scan against a size counted by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/expected_report.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

using namespace m1vtest;

ExpectedReport expectedFor(const std::string& bytes, int width, int height, int rateCode = 3) {
  ExpectedReport e;
  e.bytesRead = bytes.size();
  e.width = width;
  e.height = height;
  e.pictureRateCode = rateCode;
  return e;
}

// Adds the k-th picture of the stream (in stream order) to the totals of its type.
void countPicture(ExpectedReport& e, const std::string& bytes, size_t k, uint64_t codedMacroblocks = 0,
                  uint64_t interpolatedMacroblocks = 0) {
  const std::vector<PictureSpan> spans = pictureSpans(bytes);
  ASSERT_LT(k, spans.size());
  ASSERT_TRUE(spans[k].ended) << "picture " << k;
  ASSERT_GE(spans[k].type, 1);
  ASSERT_LE(spans[k].type, 3);
  TypeTotals& t = e.types[size_t(spans[k].type)];
  t.pictures += 1;
  t.bits += spans[k].bits;
  t.codedMacroblocks += codedMacroblocks;
  t.interpolatedMacroblocks += interpolatedMacroblocks;
}

void expectRun(const std::string& bytes, const ExpectedReport& e, const std::string& err, int status = 0) {
  const ProgramResult r = analyzeBytes(bytes);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, err);
  expectSameReport(r.out, e.render());
}

const std::string kSkipped = "Skipping picture...Done.\n";
const std::string kNoEndCode = "\nImproper or missing sequence end code.\n";

// What the analyzer prints before any summary, for runs that end early.
std::string reportHead(const std::string& parseOrder) {
  std::string s = bannerLine() + "\nReading STDIN\n\n";
  if (!parseOrder.empty()) s += "Frame sequence as found while parsing:\n" + parseOrder;
  return s;
}

// ---------------------------------------------------------------------------
// The simplest streams, and the byte scan against a hand count.

TEST(BuiltBasics, SingleIntraPictureIsCountedButLeavesTheLogEmpty) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1, 8).sequenceEnd();
  const std::string bytes = b.str();
  // Picture header 32+10+3+16+1 = 62 bits -> 8 bytes; slice header 32+5+1 and one
  // macroblock 1+1+4*(3+2)+2*(2+2) = 30 bits: 68 bits -> 9 bytes. 17 bytes in all.
  ASSERT_EQ(pictureSpans(bytes).size(), 1u);
  EXPECT_EQ(pictureSpans(bytes)[0].bits, 136u);
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  const std::string report = e.render();
  EXPECT_NE(report.find("Avg. Frame Size: 17 bytes + 0 bits\n"), std::string::npos);
  EXPECT_NE(report.find("Total Compression Rate:  2.21 % of uncompressed 24 bit images\n"),
            std::string::npos);
  EXPECT_NE(report.find("1   I FRAMES, average is:\n\tSize: 17 bytes + 0 bits\n\tCompression Rate:  2.21%\n"),
            std::string::npos);
  expectRun(bytes, e, "");
}

// Sizes that are not whole macroblocks: the picture is the macroblock-aligned one.
TEST(BuiltBasics, MacroblockLineRoundsSizesUp) {
  StreamBuilder b;
  b.sequenceHeader(33, 17).group().intraPicture(3, 2).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 33, 17);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  EXPECT_NE(e.render().find("Number of Macroblocks [width * height = sum]: 3 x 2 = 6 per frame\n"),
            std::string::npos);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// Picture-type sequences, with the skip rules, the log and the pattern search.
// Letters: I P B D as picture types 1..4; 0, 5, 6, 7 the reserved types.

struct TypeSequence {
  const char* name;
  const char* types;
};

int typeCode(char letter) {
  switch (letter) {
    case 'I': return kI;
    case 'P': return kP;
    case 'B': return kB;
    case 'D': return kD;
    default: return letter - '0';
  }
}

class BuiltTypeSequence : public ::testing::TestWithParam<TypeSequence> {};

TEST_P(BuiltTypeSequence, ParseOrderSkipsLogAndTotals) {
  // 32x16: two macroblocks per picture. I and D pictures: DC-only intra macroblocks
  // (quantiser 8 in I, 31 in D); P: two forward macroblocks with vector 0; B: one
  // interpolated and one backward macroblock with vectors 0.
  const std::string types = GetParam().types;
  StreamBuilder b;
  b.sequenceHeader(32, 16).group();
  for (char t : types) {
    const int code = typeCode(t);
    if (t == 'I') {
      b.intraPicture(2, 1, 8);
    } else if (t == 'D') {
      b.dcPicture(2, 1, 31);
    } else if (t == 'P') {
      b.zeroVectorPicture(kP, 2, 1);
    } else if (t == 'B') {
      b.picture(kB).slice(1).interpolatedMacroblockB(1, {}, {}, {}, {}).backwardMacroblockB(1, {}, {});
    } else {  // reserved type: an intra-looking body that must never be decoded
      b.picture(code).slice(1).assumeType(kI).intraMacroblock().intraMacroblock();
    }
  }
  b.sequenceEnd();
  const std::string bytes = b.str();

  ExpectedReport e = expectedFor(bytes, 32, 16);
  std::string err;
  PictureLog log;
  int references = 0;
  for (size_t k = 0; k < types.size(); ++k) {
    const char t = types[k];
    const bool known = t == 'I' || t == 'P' || t == 'B';
    e.parseOrder += known ? std::string(1, t) : "-unknown-";
    const bool decodable =
        t == 'I' || t == 'D' || (t == 'P' && references >= 1) || (t == 'B' && references >= 2);
    if (!decodable) {
      err += kSkipped;
      continue;
    }
    if (t == 'D') {
      e.parseOrder += "-unknown-";  // printed again when the D picture ends; not counted
      continue;
    }
    if (t == 'I' || t == 'P') ++references;
    if (t == 'I') e.quantizerMax = 8;
    countPicture(e, bytes, k, t == 'B' ? 2 : 0, t == 'B' ? 1 : 0);
    log.finish(t);
  }
  e.log = log.letters;
  expectRun(bytes, e, err);
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltTypeSequence,
    ::testing::Values(
        TypeSequence{"IPB", "IPB"}, TypeSequence{"StartsWithP", "PIPB"},
        TypeSequence{"BBeforeSecondReference", "IBBPBB"}, TypeSequence{"LeadingB", "BBIPBB"},
        TypeSequence{"TwoIThenB", "IIBB"}, TypeSequence{"OnlyP", "PPP"}, TypeSequence{"TwoGroups", "IPBBIBB"},
        TypeSequence{"FourIAfterTheFirst", "IIIII"}, TypeSequence{"ThreeIAfterTheFirst", "IIII"},
        TypeSequence{"FourPeriods", "IIPPIPPIPPIPPB"}, TypeSequence{"ThreePeriods", "IIPPIPPIPPB"},
        TypeSequence{"SecondPeriodDiffers", "IIPBIPPIPBIPB"},
        TypeSequence{"LeadingLettersIgnored", "IBBIBBPIBBPIBBPIBBP"}, TypeSequence{"DPictures", "IDPD"},
        TypeSequence{"DFirst", "DIP"}, TypeSequence{"OnlyD", "DDD"}, TypeSequence{"Reserved0", "I0P"},
        TypeSequence{"Reserved5", "I5P"}, TypeSequence{"Reserved6", "I6PB"}, TypeSequence{"Reserved7", "I7P"},
        TypeSequence{"ReservedFirst", "0IP"}),
    [](const ::testing::TestParamInfo<TypeSequence>& p) { return std::string(p.param.name); });

// The log keeps 1999 letters; later pictures are still counted. A D picture ending
// after that prints nothing more.
TEST(BuiltLog, MoreThan1999DecodedPictures) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group();
  const int pictures = 2002;
  std::string types;
  for (int k = 0; k < pictures; ++k) {
    if (k % 3 == 0) {
      b.intraPicture(1, 1, 4);
      types += 'I';
    } else {
      b.zeroVectorPicture(kP, 1, 1);
      types += 'P';
    }
  }
  b.dcPicture(1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = types + "-unknown-";
  e.quantizerMax = 4;
  for (size_t k = 0; k < types.size(); ++k) countPicture(e, bytes, k);
  e.log = types.substr(1, 1999);
  ASSERT_EQ(e.log.size(), 1999u);
  EXPECT_EQ(e.types[kI].pictures, 668u);
  EXPECT_EQ(e.types[kP].pictures, 1334u);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// Motion vectors: the values each macroblock records, worked out by hand in
// half-sample units, and the lengths the report prints from them.

struct VectorCase {
  const char* name;
  int type;  // kP or kB
  int forwardFCode, backwardFCode;
  bool fullPelForward, fullPelBackward;
  std::function<void(StreamBuilder&)> macroblocks;  // one slice of a 4x1 picture
  std::array<std::vector<int>, 4> recorded;         // h fwd, v fwd, h bwd, v bwd
  uint64_t coded, interpolated;                     // macroblock kinds of the picture
  int quantizerMax = 8;
};

class BuiltVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(BuiltVectors, MaximaAndAveragesInPixels) {
  const VectorCase& c = GetParam();
  StreamBuilder b;
  // I and P pictures of 4x1 macroblocks give B pictures their two references.
  b.sequenceHeader(64, 16).group().intraPicture(4, 1, 8).zeroVectorPicture(kP, 4, 1);
  b.picture(c.type, c.forwardFCode, c.backwardFCode, c.fullPelForward, c.fullPelBackward).slice(1, 12);
  c.macroblocks(b);
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 64, 16);
  e.parseOrder = std::string("IP") + (c.type == kB ? "B" : "P");
  e.log = e.parseOrder.substr(1);
  e.quantizerMax = c.quantizerMax;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2, c.coded, c.interpolated);
  for (size_t k = 0; k < 4; ++k)
    for (int v : c.recorded[k]) e.vectors[k].record(v);
  expectRun(bytes, e, "");
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltVectors,
    ::testing::Values(
        VectorCase{"HalfPelP",
                   kP,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) { b.forwardMacroblockP(1, {3}, {-2}); },
                   {{{3}, {-2}, {}, {}}},
                   0,
                   0},
        // Whole-sample vectors are doubled: (3, -2) gives (6, -4) half samples.
        VectorCase{"FullPelP",
                   kP,
                   1,
                   1,
                   true,
                   false,
                   [](StreamBuilder& b) { b.forwardMacroblockP(1, {3}, {-2}); },
                   {{{6}, {-4}, {}, {}}},
                   0,
                   0},
        // f = 1, range -16..15: 14; 14+3 = 17 wraps to -15; -15-2 = -17 wraps to 15.
        VectorCase{"WrapAroundFCode1",
                   kP,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockP(1, {14}, {0}).forwardMacroblockP(1, {3}, {0});
                     b.forwardMacroblockP(1, {-2}, {0});
                   },
                   {{{14, -15, 15}, {0, 0, 0}, {}, {}}},
                   0,
                   0},
        // f = 64 (f_code 7), range -1024..1023. Code 3, r 10: 3*64 - (63-10) = 139.
        // Code 16, r 63: 139 + 1024 = 1163 wraps to 139 - 1024 = -885. Vertical:
        // code 0 keeps 0; code 1, r 63: 64.
        VectorCase{"FCode7",
                   kP,
                   7,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockP(1, {3, 10}, {0, 0}).forwardMacroblockP(1, {16, 63}, {1, 63});
                   },
                   {{{139, -885}, {0, 64}, {}, {}}},
                   0,
                   0},
        // f = 2: code 1 r 0 -> 1; code 1 r 1 -> 2; then code -1 r 0 -> 1-1 = 0 and
        // code -3 r 1 -> 2-6 = -4.
        VectorCase{"FCode2Residuals",
                   kP,
                   2,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockP(1, {1, 0}, {1, 1}).forwardMacroblockP(1, {-1, 0}, {-3, 1});
                   },
                   {{{1, 0}, {2, -4}, {}, {}}},
                   0,
                   0},
        // A skipped macroblock in a P picture resets the predictors: 3, then 0+1.
        VectorCase{
            "SkippedMacroblockResetsPredictorsInP",
            kP,
            1,
            1,
            false,
            false,
            [](StreamBuilder& b) { b.forwardMacroblockP(1, {3}, {0}).forwardMacroblockP(2, {1}, {0}); },
            {{{3, 1}, {0, 0}, {}, {}}},
            0,
            0},
        // So does a P macroblock without motion compensation (it records nothing).
        VectorCase{"UncompensatedMacroblockResetsPredictorsInP",
                   kP,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockP(1, {3}, {0}).codedMacroblockP(1).forwardMacroblockP(1, {1}, {0});
                   },
                   {{{3, 1}, {0, 0}, {}, {}}},
                   0,
                   0},
        // Skipped macroblocks in a B picture keep the predictors: 3, then 3+1 = 4;
        // the interpolated macroblock's forward code 0 gives the predictor 4 again,
        // its backward code 2 gives 2. Kinds: forward, forward, interpolated (the
        // skipped one is not counted): 1 of 3.
        VectorCase{"SkippedMacroblockKeepsPredictorsInB",
                   kB,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockB(1, {3}, {0}).forwardMacroblockB(2, {1}, {0});
                     b.interpolatedMacroblockB(1, {0}, {0}, {2}, {0});
                   },
                   {{{3, 4, 4}, {0, 0, 0}, {2}, {0}}},
                   3,
                   1},
        // An intra macroblock in a B picture resets the predictors (3, then 1) and
        // records its quantiser (12, above the I picture's 8).
        VectorCase{"IntraMacroblockResetsPredictorsInB",
                   kB,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockB(1, {3}, {0}).assumeType(kB).intraMacroblock();
                     b.forwardMacroblockB(1, {1}, {0}).backwardMacroblockB(1, {-5}, {2});
                   },
                   {{{3, 1}, {0, 0}, {-5}, {2}}},
                   4,
                   0,
                   12},
        // Whole-sample backward vectors: (5, 1) gives (10, 2); the next macroblock's
        // backward code 0 repeats the predictor (5, 1), doubled again; its forward
        // vector stays in half samples.
        VectorCase{"FullPelBackwardB",
                   kB,
                   1,
                   1,
                   false,
                   true,
                   [](StreamBuilder& b) {
                     b.backwardMacroblockB(1, {5}, {1}).interpolatedMacroblockB(1, {1}, {0}, {0}, {0});
                   },
                   {{{1}, {0}, {10, 10}, {2, 2}}},
                   2,
                   1},
        // A backward-only macroblock records no forward vector; the interpolated one
        // after it takes both predictors as they stand.
        VectorCase{"PredictorsCarryIntoInterpolatedB",
                   kB,
                   1,
                   1,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockB(1, {2}, {-3}).backwardMacroblockB(1, {-4}, {0});
                     b.interpolatedMacroblockB(1, {0}, {0}, {0}, {0});
                   },
                   {{{2, 2}, {-3, -3}, {-4, -4}, {0, 0}}},
                   3,
                   1},
        // Whole samples with f_code 7: code -16, r 63 gives -1024, the range's end,
        // doubled -2048 (1024 pixels); code 16, r 63 gives 1024, one past the range,
        // which wraps to -1024: -2048 again.
        VectorCase{"FullPelFCode7Extremes",
                   kP,
                   7,
                   1,
                   true,
                   false,
                   [](StreamBuilder& b) {
                     b.forwardMacroblockP(1, {-16, 63}, {16, 63});
                   },
                   {{{-2048}, {-2048}, {}, {}}},
                   0,
                   0},
        // Backward f_code 7: code -16, r 0: -1024 + 63 = -961; code 2, r 5: 128 - 58 = 70.
        VectorCase{"BackwardFCode7",
                   kB,
                   1,
                   7,
                   false,
                   false,
                   [](StreamBuilder& b) {
                     b.backwardMacroblockB(1, {-16, 0}, {2, 5});
                   },
                   {{{}, {}, {-961}, {70}}},
                   1,
                   0}),
    [](const ::testing::TestParamInfo<VectorCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Macroblock address increments with escape (+33) and stuffing (+0) in a picture of
// 36x1 macroblocks (addresses 0..35).

struct IncrementCase {
  const char* name;
  std::vector<std::vector<const char*>> macroblocks;  // increment codes of each macroblock
  bool pastTheEnd;
  int quantizerMax;  // intra blocks decoded before the error, if any
};

class BuiltAddressIncrement : public ::testing::TestWithParam<IncrementCase> {};

TEST_P(BuiltAddressIncrement, EscapeAddsThirtyThreeAndStuffingNothing) {
  const IncrementCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(576, 16).group().picture(kI).slice(1, 8);
  for (const auto& codes : c.macroblocks) {
    for (const char* code : codes) b.bits(code);
    // The rest of an I macroblock with increment already written: type, blocks.
    b.bits("1");
    for (int block = 0; block < 6; ++block) {
      b.dcDifference(block >= 4, 0);
      b.endOfBlock();
    }
  }
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 576, 16);
  e.parseOrder = "I";
  e.quantizerMax = c.quantizerMax;
  if (!c.pastTheEnd) countPicture(e, bytes, 0);
  expectRun(bytes, e, c.pastTheEnd ? "Error!!!!\n" : "");
}

const char* const kEsc = kMacroblockEscape;
const char* const kStuff = kMacroblockStuffing;

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltAddressIncrement,
    ::testing::Values(
        IncrementCase{"EscapeToTheLastMacroblock", {{"1"}, {kEsc, "011"}}, false, 8},       // 0, 35
        IncrementCase{"EscapeAndStuffingFirst", {{kEsc, kStuff, "010"}}, false, 8},         // 35
        IncrementCase{"StuffingBetween", {{"1"}, {kStuff, kStuff, "1"}, {"1"}}, false, 8},  // 0, 1, 2
        IncrementCase{"Increment33", {{"00000011000"}, {"1"}, {"011"}}, false, 8},          // 32, 33, 35
        IncrementCase{"EscapePastTheEnd", {{"1"}, {kEsc, "010"}}, true, 8},                 // 0, then 36
        IncrementCase{"TwoEscapesPastTheEnd", {{kEsc, kEsc, "1"}}, true, 0}),               // 66
    [](const ::testing::TestParamInfo<IncrementCase>& p) { return std::string(p.param.name); });

// An escape over 34 macroblocks of a P picture: they are skipped (copied), which
// resets the vector predictors: 3, then 1.
TEST(BuiltSkippedMacroblocks, EscapedSkipInAPPicture) {
  StreamBuilder b;
  b.sequenceHeader(576, 16).group().intraPicture(36, 1).picture(kP).slice(1);
  b.forwardMacroblockP(1, {3}, {0}).forwardMacroblockP(35, {1}, {0}).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 576, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  e.vectors[0].record(3);
  e.vectors[0].record(1);
  expectRun(bytes, e, "");
}

// A B picture whose coded macroblocks are 1 interpolated of 2, with 34 skipped ones
// (not counted) in between: 50.00%.
TEST(BuiltSkippedMacroblocks, SkippedMacroblocksAreNotInTheInterpolatedShare) {
  StreamBuilder b;
  b.sequenceHeader(576, 16).group().intraPicture(36, 1).zeroVectorPicture(kP, 36, 1);
  b.picture(kB).slice(1).interpolatedMacroblockB(1, {}, {}, {}, {}).backwardMacroblockB(35, {}, {});
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 576, 16);
  e.parseOrder = "IPB";
  e.log = "PB";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2, 2, 1);
  EXPECT_NE(e.render().find("\t50.00% interpolated Macro Blocks\n"), std::string::npos);
  expectRun(bytes, e, "");
}

// Long slices are decoded across several dispatcher calls (100 macroblocks each).
class BuiltLongSlice : public ::testing::TestWithParam<int> {};

TEST_P(BuiltLongSlice, WholeRowInOneSlice) {
  const int mbWidth = GetParam();
  StreamBuilder b;
  b.sequenceHeader(16 * mbWidth, 16).group().intraPicture(mbWidth, 1).zeroVectorPicture(kP, mbWidth, 1);
  b.picture(kB).slice(1);
  for (int x = 0; x < mbWidth; ++x) {
    if (x % 4 == 0)
      b.interpolatedMacroblockB(1, {}, {}, {}, {});
    else
      b.forwardMacroblockB(1, {}, {});
  }
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16 * mbWidth, 16);
  e.parseOrder = "IPB";
  e.log = "PB";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2, uint64_t(mbWidth), uint64_t((mbWidth + 3) / 4));
  expectRun(bytes, e, "");
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltLongSlice, ::testing::Values(99, 100, 101, 200, 250));

// One slice may run over several macroblock rows.
TEST(BuiltBasics, SliceOverSeveralRows) {
  StreamBuilder b;
  b.sequenceHeader(32, 48).group().picture(kI).slice(1);
  for (int k = 0; k < 6; ++k) b.intraMacroblock();
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 48);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// The largest quantiser scale of intra blocks.

TEST(BuiltQuantizer, IntraMacroblockQuantiserCountsOthersDoNot) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group();
  // I: slice quantiser 4, then an intra macroblock with its own quantiser 17.
  b.picture(kI).slice(1, 4).intraMacroblock().intraMacroblock(1, {}, 17);
  // P: a non-intra macroblock with quantiser 31 (type 00010: quant, forward, pattern;
  // motion codes 0, block 0 coded) records nothing; an intra one with quantiser 23 does.
  b.picture(kP).slice(1, 2);
  b.increment(1).bits("00010").value(31, 5).bits("1").bits("1").bits("1010").bits("10").bits("10");
  b.assumeType(kP).intraMacroblock(1, {}, 23);
  // D: quantiser 30 in the slice is never recorded.
  b.dcPicture(2, 1, 30);
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP-unknown--unknown-";
  e.log = "P";
  e.quantizerMax = 23;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  e.vectors[0].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// Start codes in places the layers do not take.

// A stream of 2x2 macroblocks: I picture (two slices), then a P picture whose first
// slice holds vectors 1 and 1 and whose second slice a vector 15. `at` places an
// extra start code: 0 after the sequence header, 1 between group and picture header,
// 2 between the I and the P picture, 3 between the two slices of the P picture.
std::string streamWithUnitAt(int at, const std::string& unit, bool withEnd = true) {
  StreamBuilder b;
  b.sequenceHeader(32, 32);
  if (at == 0) b.raw(unit);
  b.group();
  if (at == 1) b.raw(unit);
  b.intraPicture(2, 2);
  if (at == 2) b.raw(unit);
  b.picture(kP).slice(1).forwardMacroblockP(1, {1}, {0}).forwardMacroblockP(1, {0}, {0});
  if (at == 3) b.raw(unit);
  b.slice(2).forwardMacroblockP(1, {15}, {0}).forwardMacroblockP(1, {0}, {0});
  if (withEnd) b.sequenceEnd();
  return b.str();
}

// The report for streamWithUnitAt: between the two slices the unit ends the P picture
// there, and the second slice is passed over undecoded.
ExpectedReport reportWithUnitAt(const std::string& bytes, int at) {
  ExpectedReport e = expectedFor(bytes, 32, 32);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int v : at == 3 ? std::vector<int>{1, 1} : std::vector<int>{1, 1, 15, 15}) e.vectors[0].record(v);
  for (int k = 0; k < (at == 3 ? 2 : 4); ++k) e.vectors[1].record(0);
  return e;
}

struct UnitCase {
  const char* name;
  std::string unit;  // bytes of a whole unit, start code first
};

std::string unit(uint8_t code, const std::string& payload = "") {
  return std::string("\0\0\1", 3) + char(code) + payload;
}

std::string strayStartCodeName(const ::testing::TestParamInfo<std::tuple<UnitCase, int>>& info) {
  static const char* const where[4] = {"AfterSequenceHeader", "AfterGroup", "BetweenPictures",
                                       "BetweenSlices"};
  return std::string(std::get<0>(info.param).name) + where[std::get<1>(info.param)];
}

class BuiltStrayStartCode : public ::testing::TestWithParam<std::tuple<UnitCase, int>> {};

TEST_P(BuiltStrayStartCode, IsPassedOverSilently) {
  const auto& [c, at] = GetParam();
  const std::string bytes = streamWithUnitAt(at, c.unit);
  expectRun(bytes, reportWithUnitAt(bytes, at), "");
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltStrayStartCode,
    ::testing::Combine(
        ::testing::Values(UnitCase{"ReservedB0", unit(0xB0, "\x11\x22")}, UnitCase{"ReservedB1", unit(0xB1)},
                          UnitCase{"SequenceError", unit(0xB4, "\x80")},
                          UnitCase{"ReservedB6", unit(0xB6, "ab")}, UnitCase{"SystemB9", unit(0xB9)},
                          UnitCase{"PackBA", unit(0xBA, "\x44\x00\x04")},
                          UnitCase{"SystemC0", unit(0xC0, "xyz")}, UnitCase{"SystemFF", unit(0xFF, "\x7f")},
                          UnitCase{"UserData", unit(0xB2, std::string("u\0\0s", 4))},
                          UnitCase{"Extension", unit(0xB5, "ext")},
                          UnitCase{"TwoUnits", unit(0xB2, "one") + unit(0xB0, "two")}),
        ::testing::Values(0, 1, 2, 3)),
    strayStartCodeName);

// A slice start code while no picture is in progress decodes nothing.
TEST(BuiltStartCodes, SliceBeforeAnyPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16);
  b.assumeType(kP).slice(1).forwardMacroblockP(1, {9}, {9}).forwardMacroblockP(1, {9}, {9});
  b.group();
  b.assumeType(kI).slice(1).intraMacroblock(1, {}, 30).intraMacroblock();  // after the group header
  b.intraPicture(2, 1, 8).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

// Slices after a finished picture (behind a user data unit) are not decoded either,
// and do not end the picture a second time.
TEST(BuiltStartCodes, SlicesAfterAFinishedPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1);
  b.dataUnit(0xB2, "after");
  b.slice(1).forwardMacroblockP(1, {7}, {0}).forwardMacroblockP(1, {0}, {0});
  b.slice(1).forwardMacroblockP(1, {7}, {0});
  b.zeroVectorPicture(kP, 2, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IPP";
  e.log = "PP";
  e.quantizerMax = 8;
  for (size_t k = 0; k < 3; ++k) countPicture(e, bytes, k);
  for (int k = 0; k < 4; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  expectRun(bytes, e, "");
}

// A picture header followed directly by the sequence end code: the run ends there,
// normally, and the picture (in progress, without slices) is not counted.
struct EndCase {
  const char* name;
  std::string between;  // bytes between the last picture header and the end code
};

class BuiltPictureWithoutSlices : public ::testing::TestWithParam<EndCase> {};

TEST_P(BuiltPictureWithoutSlices, SequenceEndEndsTheRun) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).picture(kP).raw(GetParam().between).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IP";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltPictureWithoutSlices,
    ::testing::Values(EndCase{"Directly", ""}, EndCase{"AfterUserData", unit(0xB2, "ud")},
                      EndCase{"AfterExtensionAndUserData", unit(0xB5, "e") + unit(0xB2, "u")},
                      EndCase{"AfterReservedCode", unit(0xB0)}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A group header directly followed by the sequence end code.
TEST(BuiltStartCodes, GroupThenSequenceEnd) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).group(false).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

// Bytes before the first start code are passed over (and counted as read).
TEST(BuiltStartCodes, JunkBeforeTheFirstSequenceHeader) {
  std::string junk;
  for (int k = 0; k < 1500; ++k) junk += char(k % 7 == 0 ? 0 : (k * 37) & 0xFF);
  junk += std::string("\0\1\0\0", 4);  // ends in zeros: the prefix's zeros follow them
  StreamBuilder b;
  b.raw(junk).sequenceHeader(16, 16).group().intraPicture(1, 1).zeroVectorPicture(kP, 1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ASSERT_EQ(scanStartCodes(bytes).front().code, 0xB3);
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  e.vectors[0].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// An input with no start code at all ends at the end of the input, without the
// "not an MPEG stream" verdict, and reports the bytes it read.
class BuiltNoStartCode : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltNoStartCode, EndsAtTheEndOfTheInput) {
  const std::string& bytes = GetParam();
  ASSERT_TRUE(scanStartCodes(bytes).empty());
  expectRun(bytes, expectedFor(bytes, 0, 0, 0), kNoEndCode);
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltNoStartCode,
                         ::testing::Values(std::string("hello world\n"), std::string(1, '\0'),
                                           std::string(5000, '\0'), std::string(100001, '\x01'),
                                           std::string("\0\0\2\0\0\0\3\0\1", 9)));

// Extension and user data after every header, extra information in picture and slice
// headers, and data units in the order the headers do not take (user data before
// extension, two user data units).
TEST(BuiltStartCodes, ExtensionAndUserDataEverywhere) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).dataUnit(0xB5, "seqext").dataUnit(0xB2, std::string("seq\0user\0", 9));
  b.group().dataUnit(0xB5, "gopext").dataUnit(0xB2, "gopuser");
  b.picture(kI, 1, 1, false, false, "\x12\x34").dataUnit(0xB5, "picext").dataUnit(0xB2, "picuser");
  b.dataUnit(0xB2, "second user data").slice(1, 8, "\x56").intraMacroblock().intraMacroblock();
  b.dataUnit(0xB2, "after the slices");
  b.sequenceHeader(32, 16).dataUnit(0xB2, "user first").dataUnit(0xB5, "extension second");
  b.group().dataUnit(0xB2, "u").dataUnit(0xB2, "u2");
  b.picture(kP).dataUnit(0xB5, "x").slice(1).forwardMacroblockP(1, {2}, {0}).forwardMacroblockP(1, {0}, {0});
  b.dataUnit(0xB2, "end").sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  e.vectors[0].record(2);
  e.vectors[0].record(2);
  e.vectors[1].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// Sequence headers: size changes, sizes of 0, picture rates, matrices.

// A later sequence header with another size in macroblocks drops the reference
// pictures: P and B pictures are skipped until the next I picture, which is again the
// first reference picture and is not logged.
TEST(BuiltSequenceHeader, SizeChangeBetweenPictures) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1);
  b.sequenceHeader(16, 16).group(false).zeroVectorPicture(kP, 1, 1).intraPicture(1, 1);
  b.zeroVectorPicture(kB, 1, 1).zeroVectorPicture(kP, 1, 1).zeroVectorPicture(kB, 1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IPPIBPB";
  e.log = "PPB";
  e.quantizerMax = 8;
  for (size_t k : {0, 1, 3, 5, 6}) countPicture(e, bytes, k, k == 6 ? 1 : 0, k == 6 ? 1 : 0);
  for (int k = 0; k < 3; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  e.vectors[2].record(0);
  e.vectors[3].record(0);
  expectRun(bytes, e, kSkipped + kSkipped);
}

// A larger size after the change: the new stores hold the larger pictures.
TEST(BuiltSequenceHeader, SizeGrows) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).zeroVectorPicture(kP, 1, 1);
  b.sequenceHeader(80, 48).group().intraPicture(5, 3).picture(kP);
  for (int row = 1; row <= 3; ++row) {
    b.slice(row);
    for (int x = 0; x < 5; ++x) b.forwardMacroblockP(1, {x == 4 ? 9 : 0}, {row == 3 && x == 0 ? -7 : 0});
  }
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 80, 48);
  e.parseOrder = "IPIP";
  e.log = "PP";
  e.quantizerMax = 8;
  for (size_t k = 0; k < 4; ++k) countPicture(e, bytes, k);
  e.vectors[0].record(0);
  e.vectors[1].record(0);
  // Row by row, predictors reset at each slice: horizontal 0,0,0,0,9 each row;
  // vertical 0 in rows 1 and 2; in row 3 code -7 and then code 0, so -7 throughout.
  for (int row = 1; row <= 3; ++row)
    for (int x = 0; x < 5; ++x) {
      e.vectors[0].record(x == 4 ? 9 : 0);
      e.vectors[1].record(row == 3 ? -7 : 0);
    }
  expectRun(bytes, e, "");
}

// Another size with the same macroblock size changes no store: the references stay.
TEST(BuiltSequenceHeader, SameMacroblockSizeKeepsTheReferences) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1);
  b.sequenceHeader(30, 9, 5)
      .group(false)
      .zeroVectorPicture(kP, 2, 1)
      .zeroVectorPicture(kB, 2, 1)
      .sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 30, 9, 5);
  e.parseOrder = "IPPB";
  e.log = "PPB";
  e.quantizerMax = 8;
  for (size_t k = 0; k < 4; ++k) countPicture(e, bytes, k, k == 3 ? 2 : 0, k == 3 ? 2 : 0);
  for (int k = 0; k < 6; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  e.vectors[2].record(0);
  e.vectors[3].record(0);
  expectRun(bytes, e, "");
}

// A size change while a picture is in progress (its header read, no slice yet): the
// picture ends unfinished and uncounted, its slices are passed over.
TEST(BuiltSequenceHeader, SizeChangeInsideAPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1);
  b.picture(kP).sequenceHeader(16, 16).slice(1).forwardMacroblockP(1, {12}, {0});
  b.group().intraPicture(1, 1).zeroVectorPicture(kP, 1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IPIP";
  e.log = "P";
  e.quantizerMax = 8;
  for (size_t k : {0, 2, 3}) countPicture(e, bytes, k);
  e.vectors[0].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// A sequence header with the same size between a picture header and its slices leaves
// the picture in progress; its size includes the header.
TEST(BuiltSequenceHeader, SameSizeInsideAPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1);
  b.picture(kP)
      .sequenceHeader(32, 16)
      .slice(1)
      .forwardMacroblockP(1, {12}, {0})
      .forwardMacroblockP(1, {0}, {0});
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  e.vectors[0].record(12);
  e.vectors[0].record(12);
  e.vectors[1].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// A sequence header with a size of 0 is an error and stores nothing; pictures before
// any usable sequence header are skipped.
struct ZeroSizeCase {
  const char* name;
  int width, height;
};

class BuiltZeroSize : public ::testing::TestWithParam<ZeroSizeCase> {};

TEST_P(BuiltZeroSize, FirstSequenceHeader) {
  const ZeroSizeCase& c = GetParam();
  StreamBuilder b;
  // The skipped picture is passed over up to the next group header (a sequence
  // header right after it would be passed over too).
  b.sequenceHeader(c.width, c.height, 8).group().intraPicture(2, 2).group();
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).zeroVectorPicture(kP, 1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IIP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2);
  e.vectors[0].record(0);
  e.vectors[1].record(0);
  expectRun(bytes, e, "Error!!!!\n" + kSkipped);
}

TEST_P(BuiltZeroSize, LaterSequenceHeader) {
  const ZeroSizeCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(32, 16, 2).group().intraPicture(2, 1);
  b.sequenceHeader(c.width, c.height, 8).group(false).zeroVectorPicture(kP, 2, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16, 2);  // rate code of the first header too
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int k = 0; k < 2; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  expectRun(bytes, e, "Error!!!!\n");
}

TEST_P(BuiltZeroSize, OnlySequenceHeader) {
  const ZeroSizeCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(c.width, c.height).group().intraPicture(1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 0, 0, 0);
  e.parseOrder = "I";
  expectRun(bytes, e, "Error!!!!\n" + kSkipped);
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltZeroSize,
                         ::testing::Values(ZeroSizeCase{"Width0", 0, 16}, ZeroSizeCase{"Height0", 16, 0},
                                           ZeroSizeCase{"Both0", 0, 0}),
                         [](const ::testing::TestParamInfo<ZeroSizeCase>& p) {
                           return std::string(p.param.name);
                         });

// A skipped picture is passed over up to the next picture, group or sequence end:
// a sequence header in between is passed over with it.
TEST(BuiltSequenceHeader, SkippedPictureTakesTheNextSequenceHeaderAlong) {
  StreamBuilder b;
  b.sequenceHeader(32, 16, 3).group().zeroVectorPicture(kP, 2, 1);
  b.sequenceHeader(64, 32, 6).intraPicture(2, 1).zeroVectorPicture(kP, 2, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16, 3);
  e.parseOrder = "PIP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2);
  for (int k = 0; k < 2; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  expectRun(bytes, e, kSkipped);
}

// Every picture_rate code; the report prints the rate rounded to whole pictures.
class BuiltPictureRate : public ::testing::TestWithParam<int> {};

TEST_P(BuiltPictureRate, RequiredDisplaySpeed) {
  static const int rounded[16] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 0, 0, 0, 0, 0, 0, 0};
  const int code = GetParam();
  StreamBuilder b;
  b.sequenceHeader(16, 16, code).group().intraPicture(1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16, code);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  EXPECT_NE(
      e.render().find("Required display speed: " + std::to_string(rounded[code]) + " frames / second\n"),
      std::string::npos);
  expectRun(bytes, e, "");
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltPictureRate, ::testing::Range(0, 16));

// Loaded quantiser matrices change no line of the report.
TEST(BuiltSequenceHeader, LoadedMatrices) {
  std::vector<int> intra(64), nonIntra(64);
  for (int i = 0; i < 64; ++i) {
    intra[size_t(i)] = 8 + i;
    nonIntra[size_t(i)] = 16 + (i % 5);
  }
  StreamBuilder b;
  b.sequenceHeader(32, 16, 3, 1, intra).group().intraPicture(2, 1);
  b.sequenceHeader(32, 16, 3, 1, {}, nonIntra).group(false).picture(kP).slice(1, 3);
  b.codedMacroblockP(1).codedMacroblockP(1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// Picture headers the analyzer refuses: f_code 0.

struct FCodeZeroCase {
  const char* name;
  int type, forwardFCode, backwardFCode;
};

class BuiltFCodeZero : public ::testing::TestWithParam<FCodeZeroCase> {};

TEST_P(BuiltFCodeZero, PictureIsSkipped) {
  const FCodeZeroCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1);
  b.picture(c.type, c.forwardFCode, c.backwardFCode).slice(1);
  if (c.type == kB)
    b.forwardMacroblockB(1, {16}, {16}).backwardMacroblockB(1, {-16}, {5});
  else
    b.forwardMacroblockP(1, {16}, {16}).forwardMacroblockP(1, {-16}, {5});
  b.zeroVectorPicture(kP, 2, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = std::string("IP") + (c.type == kB ? "B" : "P") + "P";
  e.log = "PP";
  e.quantizerMax = 8;
  for (size_t k : {0, 1, 3}) countPicture(e, bytes, k);
  for (int k = 0; k < 4; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  expectRun(bytes, e, kSkipped);
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltFCodeZero,
    ::testing::Values(FCodeZeroCase{"ForwardInP", kP, 0, 1}, FCodeZeroCase{"ForwardInB", kB, 0, 1},
                      FCodeZeroCase{"BackwardInB", kB, 1, 0}, FCodeZeroCase{"BothInB", kB, 0, 0}),
    [](const ::testing::TestParamInfo<FCodeZeroCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Assertions of the block layer.

const LineNumberedMessage kEscapeLow{"Failed assertion level >= 128 at line ", " of `PARSEBLO'.\nAbort!\n"};
const LineNumberedMessage kEscapeHigh{"Failed assertion level <= -128 && level >= -255 at line ",
                                      " of `PARSEBLO'.\nAbort!\n"};
const LineNumberedMessage kIntraRange{
    "Failed assertion ((sp[0]) >= -MAX_NEG_CROP) && ((sp[0]) <= 256+MAX_NEG_CROP) at line ",
    " of `VIDEO'.\nAbort!\n"};

enum class EscapeIn { IntraNext, NonIntraFirst, NonIntraNext };

struct EscapeCase {
  const char* name;
  EscapeIn where;
  int levelField, levelByte;  // escape: 6-bit run 0, then these 8 + 8 bits
  int fails;                  // 0: valid, 1: "level >= 128", 2: the negative range
};

// Quantiser scale 1 keeps even the largest levels well inside the sample range.
std::string escapeStream(const EscapeCase& c) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group();
  const auto escape = [&](StreamBuilder& s) {
    s.bits("000001").value(0, 6).value(uint32_t(c.levelField), 8).value(uint32_t(c.levelByte), 8);
  };
  if (c.where == EscapeIn::IntraNext) {
    b.picture(kI).slice(1, 1).increment(1).bits("1");
    b.dcDifference(false, 0);
    escape(b);
    b.endOfBlock();
    for (int block = 1; block < 6; ++block) {
      b.dcDifference(block >= 4, 0);
      b.endOfBlock();
    }
  } else {
    b.intraPicture(1, 1, 1).picture(kP).slice(1, 1).increment(1).bits("01").bits("1010");  // block 0 coded
    if (c.where == EscapeIn::NonIntraNext) b.bits("10");  // first coefficient: run 0, level +1
    escape(b);
    b.endOfBlock();
  }
  b.sequenceEnd();
  return b.str();
}

class BuiltEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(BuiltEscape, LevelRangeOfSixteenBitEscapes) {
  const EscapeCase& c = GetParam();
  const std::string bytes = escapeStream(c);
  const std::string types = c.where == EscapeIn::IntraNext ? "I" : "IP";
  if (c.fails != 0) {
    const ProgramResult r = analyzeBytes(bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE((c.fails == 1 ? kEscapeLow : kEscapeHigh).matches(r.err)) << r.err;
    EXPECT_EQ(r.out, reportHead(types));
    return;
  }
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = types;
  e.log = types.substr(1);
  e.quantizerMax = 1;
  countPicture(e, bytes, 0);
  if (types.size() > 1) countPicture(e, bytes, 1);
  expectRun(bytes, e, "");
}

std::vector<EscapeCase> escapeCases() {
  struct Level {
    const char* name;
    int field, byte, fails;
  };
  static const Level levels[] = {{"Level100", 0, 100, 1},        {"Level0", 0, 0, 1},
                                 {"Level127", 0, 127, 1},        {"Level128", 0, 128, 0},
                                 {"Level255", 0, 255, 0},        {"LevelMinus256", 128, 0, 2},
                                 {"LevelMinus127", 128, 129, 2}, {"LevelMinus1", 128, 255, 2},
                                 {"LevelMinus128", 128, 128, 0}, {"LevelMinus255", 128, 1, 0}};
  static const std::pair<EscapeIn, const char*> places[] = {{EscapeIn::IntraNext, "IntraNext"},
                                                            {EscapeIn::NonIntraFirst, "NonIntraFirst"},
                                                            {EscapeIn::NonIntraNext, "NonIntraNext"}};
  static std::vector<std::string> names;
  std::vector<EscapeCase> cases;
  names.reserve(std::size(levels) * std::size(places));
  for (const auto& place : places)
    for (const Level& l : levels) {
      names.push_back(std::string(place.second) + l.name);
      cases.push_back({names.back().c_str(), place.first, l.field, l.byte, l.fails});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltEscape, ::testing::ValuesIn(escapeCases()),
                         [](const ::testing::TestParamInfo<EscapeCase>& p) {
                           return std::string(p.param.name);
                         });

// Intra sample values: DC-only blocks give DC / 8 everywhere. Block 0 restarts from
// 1024, blocks 1..3 go on from the previous one: differences 255, 255 give
// 1024 + 2040 + 2040 = 5104, and block 2's difference d gives (5104 + 8d) / 8.
struct IntraValueCase {
  const char* name;
  std::array<int, 6> dcDiff;
  bool fails;
};

class BuiltIntraRange : public ::testing::TestWithParam<IntraValueCase> {};

TEST_P(BuiltIntraRange, StoreTestsMinus384To640) {
  const IntraValueCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().picture(kI).slice(1, 2).intraMacroblock(1, c.dcDiff).sequenceEnd();
  const std::string bytes = b.str();
  if (c.fails) {
    const ProgramResult r = analyzeBytes(bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(kIntraRange.matches(r.err)) << r.err;
    EXPECT_EQ(r.out, reportHead("I"));
    return;
  }
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "I";
  e.quantizerMax = 2;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltIntraRange,
    ::testing::Values(IntraValueCase{"Value640", {255, 255, 2, 0, 0, 0}, false},          // 5120 / 8
                      IntraValueCase{"Value641", {255, 255, 3, 0, 0, 0}, true},           // 5128 / 8
                      IntraValueCase{"Value893", {255, 255, 255, 0, 0, 0}, true},         // 7144 / 8
                      IntraValueCase{"ValueMinus384", {-255, -255, -2, 0, 0, 0}, false},  // -3072 / 8
                      IntraValueCase{"ValueMinus385", {-255, -255, -3, 0, 0, 0}, true},   // -3080 / 8
                      IntraValueCase{"ChromaValue383", {0, 0, 0, 0, 255, -255}, false}),  // 3064/8, -1016/8
    [](const ::testing::TestParamInfo<IntraValueCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Inputs that end inside a picture: the picture is not counted; what it decoded
// before the end still shows in the vector and quantiser lines.

TEST(BuiltEndOfInput, CutAfterTheLastMacroblockOfAPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).picture(kP).slice(1).forwardMacroblockP(1, {5}, {-1});
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  e.vectors[0].record(5);
  e.vectors[1].record(-1);
  expectRun(bytes, e, kNoEndCode);
}

// The input ends right after picture_coding_type, at a word boundary: the next field
// already lies past the data.
TEST(BuiltEndOfInput, CutInsideAPictureHeader) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1);
  // User data after the I picture's slices (it ends the picture) aligns what follows.
  const size_t at = b.str().size() + 4;
  b.dataUnit(0xB2, std::string((4 - (at + 6) % 4) % 4 + 4, 'a'));
  b.startCode(0x00).value(1, 10).value(kP, 3);
  const std::string bytes = b.str();
  ASSERT_EQ(bytes.size() % 4, 0u);
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, kNoEndCode);
}

TEST(BuiltEndOfInput, CutInsideASliceHeader) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1).picture(kP).startCode(0x01);
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IPP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int k = 0; k < 2; ++k) {
    e.vectors[0].record(0);
    e.vectors[1].record(0);
  }
  expectRun(bytes, e, kNoEndCode);
}

// Cut after the DC term of an intra block: the next coefficient code is read from the
// zeros behind the data, which is no code; the block is abandoned as an error before
// the input's end is met. Its quantiser (20) was recorded with the DC term.
TEST(BuiltEndOfInput, CutInsideABlock) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).picture(kI).slice(1, 20).increment(1).bits("1");
  b.dcDifference(false, 5);
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "II";
  e.quantizerMax = 20;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "Error!!!!\n" + kNoEndCode);
}

// The input ends while a picture is being skipped: no "Done.".
TEST(BuiltEndOfInput, CutWhileSkippingAPicture) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().zeroVectorPicture(kP, 2, 1).slice(1).forwardMacroblockP(1, {4}, {4});
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "P";
  expectRun(bytes, e, "Skipping picture..." + kNoEndCode);
}

// A stream cut inside its sequence header reports its size as read.
TEST(BuiltEndOfInput, CutInsideTheFirstSequenceHeader) {
  StreamBuilder b;
  b.startCode(0xB3).value(352, 12).value(240, 12).value(1, 4);
  const std::string bytes = b.str();
  const ProgramResult r = analyzeBytes(bytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kNoEndCode);
  // The size fields were read before the input ended; nothing else is certain here
  // but the lines that do not depend on them.
  EXPECT_NE(r.out.find("Total Bytes read: " + std::to_string(bytes.size()) + ". Total number of frames: 0\n"),
            std::string::npos)
      << r.out;
}

// ---------------------------------------------------------------------------
// DC prediction, seen through the intra range test: a luminance predictor left at
// 5104 by blocks of differences 255, 255 gives 641 with a difference of 3 when it
// carries on, and (1024 + 24) / 8 = 131 when block 0 restarts from 1024.

struct DcCase {
  const char* name;
  std::function<void(StreamBuilder&)> picture;  // after the sequence and group headers
  std::string parseOrder;
  bool fails;
};

class BuiltDcPrediction : public ::testing::TestWithParam<DcCase> {};

TEST_P(BuiltDcPrediction, CarriesOnOnlyAcrossAdjacentIntraMacroblocks) {
  const DcCase& c = GetParam();
  StreamBuilder b;
  b.sequenceHeader(48, 16).group();
  c.picture(b);
  b.sequenceEnd();
  const std::string bytes = b.str();
  const ProgramResult r = analyzeBytes(bytes);
  if (c.fails) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(kIntraRange.matches(r.err)) << r.err;
    EXPECT_EQ(r.out, reportHead(c.parseOrder));
    return;
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ExpectedReport e = expectedFor(bytes, 48, 16);
  e.parseOrder = c.parseOrder;
  e.log = c.parseOrder.substr(1);
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  if (c.parseOrder.size() > 1) countPicture(e, bytes, 1);  // its vectors are all 0
  expectSameReport(r.out, e.render());
}

const std::array<int, 6> kHigh = {255, 255, 0, 0, 0, 0};  // leaves the luminance predictor at 5104
const std::array<int, 6> kThree = {3, 0, 0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltDcPrediction,
    ::testing::Values(
        DcCase{"AdjacentInIPicture",
               [](StreamBuilder& b) {
                 b.picture(kI).slice(1).intraMacroblock(1, kHigh).intraMacroblock(1, kThree);
               },
               "I", true},
        DcCase{"NewSliceRestarts",
               [](StreamBuilder& b) {
                 b.picture(kI).slice(1).intraMacroblock(1, kHigh).slice(1).intraMacroblock(2, kThree);
                 b.intraMacroblock();
               },
               "I", false},
        DcCase{"SkippedMacroblockRestarts",
               [](StreamBuilder& b) {
                 b.intraPicture(3, 1).picture(kP).slice(1).intraMacroblock(1, kHigh).intraMacroblock(2,
                                                                                                     kThree);
               },
               "IP", false},
        DcCase{"NonIntraMacroblockRestarts",
               [](StreamBuilder& b) {
                 b.intraPicture(3, 1).picture(kP).slice(1).intraMacroblock(1, kHigh);
                 b.forwardMacroblockP(1, {}, {}).intraMacroblock(1, kThree);
               },
               "IP", false},
        DcCase{"AdjacentInPPicture",
               [](StreamBuilder& b) {
                 b.intraPicture(3, 1).picture(kP).slice(1).intraMacroblock(1, kHigh).intraMacroblock(1,
                                                                                                     kThree);
               },
               "IP", true},
        // Block 0 restarts (1024 + 2040); blocks 1 and 2 go on from it: 5104, then 5128.
        DcCase{"LaterBlocksFollowARestartedBlock0",
               [](StreamBuilder& b) {
                 b.intraPicture(3, 1).picture(kP).slice(1).intraMacroblock(1, {255, 0, 0, 0, 0, 0});
                 b.forwardMacroblockP(1, {}, {}).intraMacroblock(1, {255, 255, 3, 0, 0, 0});
               },
               "IP", true},
        DcCase{"ChromaCarriesOn",  // Cb: 1024+2040, +2040, +24
               [](StreamBuilder& b) {
                 b.picture(kI).slice(1).intraMacroblock(1, {0, 0, 0, 0, 255, 0});
                 b.intraMacroblock(1, {0, 0, 0, 0, 255, 0}).intraMacroblock(1, {0, 0, 0, 0, 3, 0});
               },
               "I", true},
        DcCase{"ChromaRestartsAfterSkip",
               [](StreamBuilder& b) {
                 b.intraPicture(3, 1).picture(kP).slice(1).intraMacroblock(1, {0, 0, 0, 0, 255, 255});
                 b.intraMacroblock(2, {0, 0, 0, 0, 255, 255});
               },
               "IP", false},
        DcCase{"DPicture",
               [](StreamBuilder& b) {
                 b.picture(kD).slice(1).intraMacroblock(1, kHigh).intraMacroblock(1, kThree);
               },
               "-unknown-", true}),
    [](const ::testing::TestParamInfo<DcCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Errors inside pictures and what survives them.

// An invalid coded_block_pattern (nine zero bits) reads no bits and marks all six
// blocks coded; the first block then meets no valid code: an error, the rest of the
// slice is abandoned. A slice that follows still belongs to the picture, which is
// counted at its end.
TEST(BuiltErrors, ErrorInOneSliceThenAGoodSlice) {
  StreamBuilder b;
  b.sequenceHeader(32, 32).group().intraPicture(2, 2);
  b.picture(kP).slice(1).forwardMacroblockP(1, {6}, {0}).increment(1).bits("01");  // pattern, then zeros
  b.slice(2).forwardMacroblockP(1, {4}, {0}).forwardMacroblockP(1, {0}, {2}).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 32);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int v : {6, 4, 4}) e.vectors[0].record(v);
  for (int v : {0, 0, 2}) e.vectors[1].record(v);
  expectRun(bytes, e, "Error!!!!\n");
}

// An error in the last slice: the picture is not counted and not entered as a
// reference; the macroblocks it counted do not pass to the next picture of its type.
TEST(BuiltErrors, PictureWithAnErrorIsNotCountedAndLeavesNoCounts) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).zeroVectorPicture(kP, 2, 1);
  // B: an interpolated macroblock, then one of type 11 (interpolated, coded) whose
  // coded_block_pattern is invalid.
  b.picture(kB).slice(1).interpolatedMacroblockB(1, {5}, {0}, {0}, {0});
  b.increment(1).bits("11").bits("1111");
  b.picture(kB).slice(1).forwardMacroblockB(1, {}, {}).forwardMacroblockB(1, {}, {});
  b.zeroVectorPicture(kP, 2, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IPBBP";
  e.log = "PBP";
  e.quantizerMax = 8;
  for (size_t k : {0, 1, 4}) countPicture(e, bytes, k);
  countPicture(e, bytes, 3, 2, 0);  // no interpolated macroblock: no share line
  for (int k = 0; k < 4; ++k) e.vectors[1].record(0);
  for (int v : {0, 0, 5, 5, 0, 0, 0, 0}) e.vectors[0].record(v);  // P, P, B (5 and again 5), B, P
  for (int k = 0; k < 2; ++k) {
    e.vectors[2].record(0);
    e.vectors[3].record(0);
  }
  expectRun(bytes, e, "Error!!!!\n");
}

// A slice whose vertical position lies below the picture puts its first macroblock
// past the last address: an error; the picture is not counted.
TEST(BuiltErrors, SliceBelowThePicture) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1, 5).picture(kI).slice(1, 6).intraMacroblock();
  b.slice(2, 9).intraMacroblock().sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "II";
  e.quantizerMax = 6;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "Error!!!!\n");
}

// Invalid motion codes (eleven zero bits) read nothing and count as code -1.
TEST(BuiltErrors, InvalidMotionCodesAreMinusOne) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().intraPicture(2, 1).picture(kP).slice(1).forwardMacroblockP(1, {4}, {2});
  b.increment(1).bits("001");  // forward, no pattern; the slice ends here
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int v : {4, 3}) e.vectors[0].record(v);
  for (int v : {2, 1}) e.vectors[1].record(v);
  expectRun(bytes, e, "");
}

// A macroblock whose type bits are 000000, no code of P or B pictures. Nothing of them
// is read, so block 0 starts on the same bits: DC size 1 ("00"), difference bit 0
// (-1), then "000" + "001" is an escape: run 0, level 1; end_of_block. Blocks 1..5 are
// DC-only.
void invalidTypeIntraMacroblock(StreamBuilder& b) {
  b.increment(1).bits("000000").bits("001").value(0, 6).value(1, 8);
  b.endOfBlock();
  for (int block = 1; block < 6; ++block) {
    b.dcDifference(block >= 4, 0);
    b.endOfBlock();
  }
}

// An invalid P macroblock_type (six zero bits) reads nothing and leaves every flag
// -1: the macroblock counts as intra and its blocks are intra blocks (quantiser 11
// recorded), yet the forward vector is reconstructed, from the motion codes the
// previous macroblock left: 3, then 3+3 = 6, then 6+1 = 7.
TEST(BuiltErrors, InvalidMacroblockTypeInP) {
  StreamBuilder b;
  b.sequenceHeader(48, 16).group().intraPicture(3, 1).picture(kP).slice(1, 11).forwardMacroblockP(1, {3},
                                                                                                  {0});
  invalidTypeIntraMacroblock(b);
  b.forwardMacroblockP(1, {1}, {0}).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 48, 16);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 11;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  for (int v : {3, 6, 7}) e.vectors[0].record(v);
  expectRun(bytes, e, "");
}

// The same in a B picture: an intra macroblock there resets the predictors (3, then 1).
TEST(BuiltErrors, InvalidMacroblockTypeInB) {
  StreamBuilder b;
  b.sequenceHeader(48, 16).group().intraPicture(3, 1).zeroVectorPicture(kP, 3, 1);
  b.picture(kB).slice(1, 11).forwardMacroblockB(1, {3}, {0});
  invalidTypeIntraMacroblock(b);
  b.forwardMacroblockB(1, {1}, {0}).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 48, 16);
  e.parseOrder = "IPB";
  e.log = "PB";
  e.quantizerMax = 11;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  countPicture(e, bytes, 2, 3, 0);
  for (int v : {0, 0, 0, 3, 1}) e.vectors[0].record(v);
  for (int k = 0; k < 5; ++k) e.vectors[1].record(0);
  expectRun(bytes, e, "");
}

// The I macroblock_type bits 00 are no code: nothing is read, the macroblock is intra
// without quantiser, and the two bits are the start of block 0 (DC size 1 is "00").
TEST(BuiltErrors, IntraTypeBits00ReadNothing) {
  StreamBuilder b;
  b.sequenceHeader(32, 16).group().picture(kI).slice(1, 9).intraMacroblock();
  b.increment(1);  // no macroblock_type: block 0 begins with "00"
  for (int block = 0; block < 6; ++block) {
    b.dcDifference(block >= 4, block == 0 ? 1 : 0);
    b.endOfBlock();
  }
  b.sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 16);
  e.parseOrder = "I";
  e.quantizerMax = 9;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

// A picture header without slices, followed by another picture: the first is dropped
// (not counted, not a reference), the second decoded.
TEST(BuiltErrors, PictureHeaderWithoutSlicesThenAPicture) {
  StreamBuilder b;
  b.sequenceHeader(16, 16).group().intraPicture(1, 1).picture(kP).zeroVectorPicture(kP, 1, 1);
  b.zeroVectorPicture(kB, 1, 1).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "IPPB";
  e.log = "PB";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 2);
  countPicture(e, bytes, 3, 1, 1);
  expectRun(bytes, e, "");
}

// ---------------------------------------------------------------------------
// More framing: zero bytes before start codes, long data units, streams without
// pictures.

TEST(BuiltStartCodes, ZeroStuffingBeforeStartCodes) {
  const std::string zeros(13, '\0');
  StreamBuilder b;
  b.sequenceHeader(32, 32).raw(zeros).group().raw(zeros).picture(kI).raw(zeros);
  b.slice(1).intraMacroblock().intraMacroblock().raw(zeros).slice(2).intraMacroblock().intraMacroblock();
  b.raw(zeros).zeroVectorPicture(kP, 2, 2).raw(zeros).sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 32, 32);
  e.parseOrder = "IP";
  e.log = "P";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  countPicture(e, bytes, 1);
  // The picture's size runs to the prefix: its zeros before it count with it.
  EXPECT_EQ(pictureSpans(bytes)[1].bits % 8, 0u);
  expectRun(bytes, e, "");
}

TEST(BuiltStartCodes, LongDataUnits) {
  std::string big;
  for (int k = 0; k < 5000; ++k) big += char(1 + k % 200);
  StreamBuilder b;
  b.sequenceHeader(16, 16).dataUnit(0xB5, big).dataUnit(0xB2, big + big).group().dataUnit(0xB2, big);
  b.picture(kI, 1, 1, false, false, big.substr(0, 3000)).dataUnit(0xB5, big).dataUnit(0xB2, big);
  b.slice(1, 8, big.substr(0, 2500)).intraMacroblock().sequenceEnd();
  const std::string bytes = b.str();
  ExpectedReport e = expectedFor(bytes, 16, 16);
  e.parseOrder = "I";
  e.quantizerMax = 8;
  countPicture(e, bytes, 0);
  expectRun(bytes, e, "");
}

struct NoPictureCase {
  const char* name;
  std::function<void(StreamBuilder&)> stream;
  int width, height, rate;
  bool endCode;
};

class BuiltNoPicture : public ::testing::TestWithParam<NoPictureCase> {};

TEST_P(BuiltNoPicture, SummaryWithZeros) {
  const NoPictureCase& c = GetParam();
  StreamBuilder b;
  c.stream(b);
  const std::string bytes = b.str();
  const ExpectedReport e = expectedFor(bytes, c.width, c.height, c.rate);
  expectRun(bytes, e, c.endCode ? "" : kNoEndCode);
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltNoPicture,
    ::testing::Values(
        NoPictureCase{"SequenceHeaderAndEnd",
                      [](StreamBuilder& b) { b.sequenceHeader(352, 240, 4).sequenceEnd(); }, 352, 240, 4,
                      true},
        NoPictureCase{"SequenceHeaderOnly", [](StreamBuilder& b) { b.sequenceHeader(720, 576, 3); }, 720, 576,
                      3, false},
        NoPictureCase{
            "GroupsOnly",
            [](StreamBuilder& b) { b.sequenceHeader(100, 100, 6).group().group(false).sequenceEnd(); }, 100,
            100, 6, true},
        NoPictureCase{"LastHeaderCounts",
                      [](StreamBuilder& b) {
                        b.sequenceHeader(100, 100, 6).group().sequenceHeader(4095, 4095, 8).sequenceEnd();
                      },
                      4095, 4095, 8, true}),
    [](const ::testing::TestParamInfo<NoPictureCase>& p) { return std::string(p.param.name); });

}  // namespace
