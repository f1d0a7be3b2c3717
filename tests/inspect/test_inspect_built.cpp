// m1vinspect on streams built bit by bit here: the macroblock records give back the kinds,
// quantizers, coded block patterns and vectors the stream was built with (the vectors worked
// out here by the standard's reconstruction rule); GOP verdicts for patterns built to be fixed
// or not, and for corpus streams whose encoder settings fix them; user data in every form; a
// second sequence behind a sequence_end_code.
#include <gtest/gtest.h>

#include "tests/inspect/inspect_support.h"
#include "tests/support/stream_builder.h"

namespace {

using namespace inspecttest;
using m1vtest::MotionCode;
using m1vtest::StreamBuilder;

// ISO/IEC 11172-2, 2.4.4.2: one component of a reconstructed motion vector from its code,
// residual, f and the previous vector of the same kind; doubled afterwards when full-pel.
struct VectorComponent {
  // The predictor, kept in undoubled units. It starts at 0, and the tests set it back to 0 by hand
  // wherever the decoder would reset it.
  int previous = 0;
  int next(MotionCode m, int f) {
    // With f 1 the code alone gives the vector, and code 0 carries no residual, so neither needs a
    // correction. Otherwise the residual picks one of f steps: with f 2, code 3 and residual 1
    // give 6 - 0 = 6, while code -2 and residual 0 give -4 + 1 = -3.
    const int complement = f == 1 || m.code == 0 ? 0 : f - 1 - m.residual;
    int little = m.code * f, big = 0;
    if (little > 0) {
      little -= complement;
      // The same difference modulo 32 * f, with the opposite sign; it is the one to use when the
      // first would leave the range.
      big = little - 32 * f;
    } else if (little < 0) {
      little += complement;
      big = little + 32 * f;
    }
    const int candidate = previous + little;
    // The result must lie in -16 * f to 16 * f - 1, and a sum outside it wraps round. With f 2 and
    // previous 0, code 16 and residual 1 give 32, which is above 31, so big = 32 - 64 applies and
    // the result is -32.
    previous = candidate <= 16 * f - 1 && candidate >= -16 * f ? candidate : previous + big;
    return previous;
  }
};

// One macroblock record as the inspector should print it. The motion flags say whether the
// macroblock type carries a vector; forward and backward say whether that prediction is used, and
// so whether its vector is a number or null. They differ for skipped macroblocks and for those
// without motion compensation.
struct ExpectedMacroblock {
  long long picture, address;
  std::string kind;
  int quantizer;  // -1: none (skipped)
  bool quant;
  int pattern;
  bool motionForward, motionBackward;
  bool forward, backward;
  int fx, fy, bx, by;
};

TEST(InspectMacroblocks, ABuiltStreamGivesBackWhatItWasBuiltWith) {
  StreamBuilder s;
  std::vector<ExpectedMacroblock> expected;
  s.sequenceHeader(48, 32).group(true);
  // Picture 0, I: quantizer_scale from the slice, then set by macroblock_quant.
  s.picture(m1vtest::kI, 1, 1, false, false, "", 0);
  // A quantizer given with a macroblock stays in force until the next one or the next slice, so
  // the third macroblock here still has 5.
  s.slice(1, 8).intraMacroblock(1).intraMacroblock(1, {}, 5).intraMacroblock(1);
  s.slice(2, 10).intraMacroblock(1).intraMacroblock(1).intraMacroblock(1, {}, 3);
  for (int a = 0; a < 6; ++a) {
    // Row 0 starts at 8 and changes to 5 at address 1; row 1 starts at 10 from its slice header
    // and changes to 3 at address 5.
    const int q[6] = {8, 5, 5, 10, 10, 3};
    // Only addresses 1 and 5 carry their own quantizer. Intra macroblocks code all six blocks,
    // hence pattern 63, and have no prediction, so their vectors must come out as null rather than
    // 0.
    expected.push_back({0, a, "intra", q[a], a == 1 || a == 5, 63, false, false, false, false, 0, 0, 0, 0});
  }
  // Picture 1, P, forward_f_code 2: a vector, a skipped macroblock, one that uses the previous
  // vector as its predictor, then in a new slice (predictors reset) no motion compensation,
  // an intra macroblock with a new quantizer, and a vector again.
  {
    // forward_f_code 2 means f = 1 << (2 - 1) = 2.
    const int f = 2;
    VectorComponent h, v;
    s.picture(m1vtest::kP, 2, 1, false, false, "", 3);
    s.slice(1, 8);
    const MotionCode h0{3, 1}, v0{-2, 0}, h2{-1, 1}, v2{1, 0};
    s.forwardMacroblockP(1, h0, v0);
    // h and v must take the codes in the order the stream has them, since each result is the next
    // predictor. These give (6, -3).
    const int fx0 = h.next(h0, f), fy0 = v.next(v0, f);
    expected.push_back({1, 0, "forward", 8, false, 0, true, false, true, false, fx0, fy0, 0, 0});
    // A skipped P macroblock resets the predictors and is predicted with vector 0.
    expected.push_back({1, 1, "skipped", -1, false, 0, false, false, true, false, 0, 0, 0, 0});
    // Without this reset the next vector would be worked out from (6, -3) and come to (4, -2)
    // instead of (-2, 1).
    h.previous = v.previous = 0;
    // An address increment of 2 is what makes address 1 a skipped macroblock; nothing is written
    // for it.
    s.forwardMacroblockP(2, h2, v2);
    const int fx2 = h.next(h2, f), fy2 = v.next(v2, f);
    expected.push_back({1, 2, "forward", 8, false, 0, true, false, true, false, fx2, fy2, 0, 0});
    s.slice(2, 6).codedMacroblockP(1).intraMacroblock(1, {}, 12);
    // Predicted forward with vector 0 although no vector is coded, so the motion flag is false and
    // the vector is 0, not null. Pattern 32 is the top bit of six: only the first block is coded.
    expected.push_back({1, 3, "forward", 6, false, 32, false, false, true, false, 0, 0, 0, 0});
    expected.push_back({1, 4, "intra", 12, true, 63, false, false, false, false, 0, 0, 0, 0});
    // The slice start, the macroblock without motion compensation and the intra one each reset the
    // predictors.
    h.previous = v.previous = 0;
    // The extreme codes, one on each side of the wrap: horizontally -32 + 1 = -31 still fits,
    // vertically 32 does not and becomes -32.
    const MotionCode h5{-16, 0}, v5{16, 1};
    s.forwardMacroblockP(1, h5, v5);
    const int fx5 = h.next(h5, f), fy5 = v.next(v5, f);
    // The quantizer is 12, not the slice's 6, because the intra macroblock before it changed it.
    expected.push_back({1, 5, "forward", 12, false, 0, true, false, true, false, fx5, fy5, 0, 0});
  }
  // Picture 2, B, both f_codes 1: forward, a skipped one taking its direction and vectors,
  // backward; in the next slice interpolated, skipped, interpolated again.
  {
    // A B picture keeps separate forward and backward predictors, each with two components.
    VectorComponent fh, fv, bh, bv;
    s.picture(m1vtest::kB, 1, 1, false, false, "", 1);
    s.slice(1, 9);
    const MotionCode a{2, 0}, b{-1, 0};
    s.forwardMacroblockB(1, a, b);
    const int fx = fh.next(a, 1), fy = fv.next(b, 1);
    expected.push_back({2, 0, "forward", 9, false, 0, true, false, true, false, fx, fy, 0, 0});
    // Unlike in a P picture, skipping here keeps the predictors and repeats the previous
    // macroblock's prediction, so the vector is again (2, -1).
    expected.push_back({2, 1, "skipped", -1, false, 0, false, false, true, false, fx, fy, 0, 0});
    const MotionCode c{1, 0}, d{1, 0};
    s.backwardMacroblockB(2, c, d);
    const int bx = bh.next(c, 1), by = bv.next(d, 1);
    expected.push_back({2, 2, "backward", 9, false, 0, false, true, false, true, 0, 0, bx, by});
    // The new slice resets all four predictors, the backward ones as well.
    fh.previous = fv.previous = bh.previous = bv.previous = 0;
    s.slice(2, 9);
    const MotionCode e{1, 0}, g{0, 0}, k{-2, 0}, l{3, 0};
    s.interpolatedMacroblockB(1, e, g, k, l);
    const int ix = fh.next(e, 1), iy = fv.next(g, 1), jx = bh.next(k, 1), jy = bv.next(l, 1);
    expected.push_back({2, 3, "interpolated", 9, false, 0, true, true, true, true, ix, iy, jx, jy});
    expected.push_back({2, 4, "skipped", -1, false, 0, false, false, true, true, ix, iy, jx, jy});
    const MotionCode m{-1, 0};
    // The same code -1 in all four components shows that the skipped macroblock left the
    // predictors alone: from (1, 0) and (-2, 3) they go to (0, -1) and (-3, 2).
    s.interpolatedMacroblockB(2, m, m, m, m);
    expected.push_back({2, 5, "interpolated", 9, false, 0, true, true, true, true, fh.next(m, 1),
                        fv.next(m, 1), bh.next(m, 1), bv.next(m, 1)});
  }
  // Picture 3, P with full-pel vectors: the reconstructed vector is doubled.
  {
    s.picture(m1vtest::kP, 1, 1, true, false, "", 6);
    VectorComponent h, v;
    const MotionCode h0{3, 0}, v0{-4, 0};
    // Zero codes repeat the predictor, so all three macroblocks have the same vector. If the
    // doubled value were fed back as predictor, the second would come out as 12 instead of 6.
    s.slice(1, 8).forwardMacroblockP(1, h0, v0).forwardMacroblockP(1, {}, {}).forwardMacroblockP(1, {}, {});
    const int x0 = h.next(h0, 1), y0 = v.next(v0, 1);
    expected.push_back({3, 0, "forward", 8, false, 0, true, false, true, false, 2 * x0, 2 * y0, 0, 0});
    expected.push_back({3, 1, "forward", 8, false, 0, true, false, true, false, 2 * x0, 2 * y0, 0, 0});
    expected.push_back({3, 2, "forward", 8, false, 0, true, false, true, false, 2 * x0, 2 * y0, 0, 0});
    // A new slice again, so zero codes now give vector 0.
    s.slice(2, 8).forwardMacroblockP(1, {}, {}).forwardMacroblockP(1, {}, {}).forwardMacroblockP(1, {}, {});
    for (int a = 3; a < 6; ++a)
      expected.push_back({3, a, "forward", 8, false, 0, true, false, true, false, 0, 0, 0, 0});
  }
  s.sequenceEnd();

  const ProgramResult r = inspect({"--format", "ndjson", "--pictures", "--macroblocks"}, s.str());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<JsonValue> lines;
  ASSERT_TRUE(parseJsonLines(r.out, lines));
  // These point into lines, which must not change while they are in use.
  std::vector<const JsonValue*> macroblocks;
  for (const JsonValue& l : lines)
    if (l["type"].text == "macroblock") macroblocks.push_back(&l);
  // Stops the test here on a mismatch, because the loop below indexes both lists by the same i.
  ASSERT_EQ(macroblocks.size(), expected.size());
  // Keeps a null apart from a 0: a missing vector and a zero vector are different results.
  auto optional = [](const JsonValue& v) { return v.isNull() ? std::string("null") : v.text; };
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedMacroblock& x = expected[i];
    const JsonValue& m = *macroblocks[i];
    const std::string where =
        "picture " + std::to_string(x.picture) + " macroblock " + std::to_string(x.address);
    EXPECT_EQ(m["picture"].integer(), x.picture) << where;
    EXPECT_EQ(m["address"].integer(), x.address) << where;
    // The picture is 48 pixels wide, three macroblocks, so address 5 is row 1, column 2.
    EXPECT_EQ(m["row"].integer(), x.address / 3) << where;
    EXPECT_EQ(m["column"].integer(), x.address % 3) << where;
    EXPECT_EQ(m["kind"].text, x.kind) << where;
    EXPECT_EQ(optional(m["quantizer"]), x.quantizer < 0 ? "null" : std::to_string(x.quantizer)) << where;
    EXPECT_EQ(m["macroblock_quant"].boolean, x.quant) << where;
    EXPECT_EQ(m["coded_block_pattern"].integer(), x.pattern) << where;
    EXPECT_EQ(m["motion_forward"].boolean, x.motionForward) << where;
    EXPECT_EQ(m["motion_backward"].boolean, x.motionBackward) << where;
    EXPECT_EQ(optional(m["forward_x"]), x.forward ? std::to_string(x.fx) : "null") << where;
    EXPECT_EQ(optional(m["forward_y"]), x.forward ? std::to_string(x.fy) : "null") << where;
    EXPECT_EQ(optional(m["backward_x"]), x.backward ? std::to_string(x.bx) : "null") << where;
    EXPECT_EQ(optional(m["backward_y"]), x.backward ? std::to_string(x.by) : "null") << where;
  }
  // The picture records count the same kinds.
  std::map<long long, const JsonValue*> pictures;
  for (const JsonValue& l : lines)
    if (l["type"].text == "picture") pictures[l["coded_picture_number"].integer()] = &l;
  ASSERT_EQ(pictures.size(), 4u);
  // The extremes of 8, 5, 5, 10, 10, 3.
  EXPECT_EQ((*pictures[0])["quantizer_min"].integer(), 3);
  EXPECT_EQ((*pictures[0])["quantizer_max"].integer(), 10);
  EXPECT_EQ((*pictures[1])["mb_skipped"].integer(), 1);
  EXPECT_EQ((*pictures[1])["mb_intra"].integer(), 1);
  EXPECT_EQ((*pictures[2])["mb_interpolated"].integer(), 2);
  EXPECT_EQ((*pictures[2])["mb_skipped"].integer(), 2);
  EXPECT_EQ((*pictures[3])["full_pel_forward_vector"].integer(), 1);
}

// ------------------------------------------------------------------------------ GOPs

// GOPs of closed I P ... P pictures, with all-zero vectors: N pictures each.
std::string gopsOf(const std::vector<std::string>& codedTypes) {
  StreamBuilder s;
  s.sequenceHeader(32, 32);
  int tr = 0;
  for (size_t g = 0; g < codedTypes.size(); ++g) {
    // Only the first GOP gets the closed flag; the histogram test below counts on that.
    s.group(g == 0, false, 0, 0, int(g), 0);
    tr = 0;
    for (char t : codedTypes[g]) {
      if (t == 'I')
        s.intraPicture(2, 2);
      else
        s.zeroVectorPicture(t == 'P' ? m1vtest::kP : m1vtest::kB, 2, 2);
      ++tr;
    }
  }
  s.sequenceEnd();
  return s.str();
}

struct VerdictCase {
  const char* name;
  // A function, so that a stream is built or read when its test runs and not when the cases are
  // registered.
  std::function<std::string()> stream;
  std::string verdict;
  long long n, m;  // m 0: null
  // In display order, whereas gopsOf takes coded order.
  std::string pattern;
  long long irregular;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw
// object.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class InspectGopVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(InspectGopVerdict, IsFixedWithNAndMOrVariable) {
  const VerdictCase& c = GetParam();
  const ProgramResult r = inspect({"--format", "json"}, c.stream());
  const JsonValue doc = document(r);
  const JsonValue& g = doc["summary"]["gops"];
  EXPECT_EQ(g["verdict"].text, c.verdict);
  EXPECT_EQ(g["n"].integer(), c.n);
  EXPECT_EQ(g["m"].isNull() ? 0 : g["m"].integer(), c.m);
  EXPECT_EQ(g["pattern"].text, c.pattern);
  EXPECT_EQ(g["irregular"].integer(), c.irregular);
}

std::string corpusStream(const char* name) { return readFile(sourcePath(std::string("tests/data/") + name)); }

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Patterns, InspectGopVerdict,
    ::testing::Values(
        // Three GOPs of I and five P pictures: a constant pattern, found.
        VerdictCase{"ThreeIPPPPP",
                    [] {
                      return gopsOf({"IPPPPP", "IPPPPP", "IPPPPP"});
                    },
                    "fixed", 6, 1, "IPPPPP", 0},
        VerdictCase{"OneShortGopAmongLongOnes",
                    [] {
                      return gopsOf({"IPPPPP", "IPPPPP", "IPPP", "IPPPPP", "IPPPPP"});
                    },
                    "variable", 6, 1, "IPPPPP", 1},
        // Open GOPs: the leading B pictures display first; the first GOP has none, the last is cut.
        VerdictCase{"OpenGopsWithBPictures",
                    [] {
                      // Coded IBBPBB displays as BBIBBP, which gives N 6 and M 3. The four
                      // pictures of the first GOP and the three of the last must not count as
                      // irregular.
                      return gopsOf({"IPBB", "IBBPBB", "IBBPBB", "IBB"});
                    },
                    "fixed", 6, 3, "BBIBBP", 0},
        // From the encoder settings: ffmpeg -g 12 -bf 2, -g 15 -bf 0, -g 1; mpeg2enc -g 6 -G 12.
        VerdictCase{"Ffmpeg_g12_bf2", [] { return corpusStream("ff_testsrc2_352x240_g12_bf2_q4.m1v"); },
                    "fixed", 12, 3, "BBIBBPBBPBBP", 0},
        VerdictCase{"Ffmpeg_g15_bf0", [] { return corpusStream("ff_mandel_176x144_g15_bf0_q8.m1v"); },
                    "fixed", 15, 1, "IPPPPPPPPPPPPPP", 0},
        VerdictCase{"Ffmpeg_g1", [] { return corpusStream("ff_testsrc2_176x144_g1_intra_q8.m1v"); }, "fixed",
                    1, 1, "I", 0},
        VerdictCase{"Mpeg2enc_g12_open_start",
                    [] { return corpusStream("m2e_testsrc2_176x144_g12_bf2_starts_open_gop.m1v"); }, "fixed",
                    12, 3, "BBIBBPBBPBBP", 0},
        VerdictCase{"Mpeg2enc_g6_to_12",
                    [] { return corpusStream("m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v"); }, "variable", 12, 3,
                    "BBIBBPBBPBBP", 1}),
    [](const ::testing::TestParamInfo<VerdictCase>& p) { return p.param.name; });

TEST(InspectGopVerdict, HistogramAndFlagsOfTheGops) {
  const JsonValue doc =
      document(inspect({"--format", "json"}, gopsOf({"IPPPPP", "IPPPPP", "IPPP", "IPPPPP"})));
  const JsonValue& g = doc["summary"]["gops"];
  EXPECT_EQ(g["count"].integer(), 4);
  EXPECT_EQ(g["closed"].integer(), 1);
  EXPECT_EQ(g["open"].integer(), 3);
  // One entry per distinct length, shortest first: one GOP of 4 pictures, three of 6.
  ASSERT_EQ(g["n_histogram"].size(), 2u);
  EXPECT_EQ(g["n_histogram"][0]["n"].integer(), 4);
  EXPECT_EQ(g["n_histogram"][0]["count"].integer(), 1);
  EXPECT_EQ(g["n_histogram"][1]["n"].integer(), 6);
  EXPECT_EQ(g["n_histogram"][1]["count"].integer(), 3);
}

// ------------------------------------------------------------------------------ user data

TEST(InspectUserData, PrintableAsTextTheRestEscapedInEveryForm) {
  // The lengths are given explicitly and count bytes, not the escapes in the source.
  const std::string sequenceData("Made by hand, \"quoted\"\\", 23);
  const std::string gopData("\x01\x02gop\xff", 6);
  const std::string pictureData("caf\xc3\xa9\n", 6);
  StreamBuilder s;
  // 0xB2 is the user data start code. Each unit belongs to the header it directly follows, so the
  // order of these calls decides which record shows it.
  s.sequenceHeader(16, 16).dataUnit(0xB2, sequenceData);
  s.group(true).dataUnit(0xB2, gopData);
  s.picture(m1vtest::kI).dataUnit(0xB2, pictureData);
  s.slice(1, 8).intraMacroblock(1);
  s.sequenceEnd();

  const JsonValue doc = document(inspect({"--format", "json", "--pictures"}, s.str()));
  // The backslash is doubled in the output so that it can't be mistaken for the start of an
  // escape; quotes stay as they are.
  EXPECT_EQ(doc["sequence"]["user_data"].text, "Made by hand, \"quoted\"\\\\");
  // The length counts the bytes in the stream; the escaped text is one character longer.
  EXPECT_EQ(doc["sequence"]["user_data_length"].integer(), 23);
  EXPECT_EQ(doc["gops"][0]["user_data"].text, "\\x01\\x02gop\\xff");
  // Escaping goes byte by byte, so the two-byte UTF-8 letter becomes two escapes, and the newline
  // one.
  EXPECT_EQ(doc["pictures"][0]["user_data"].text, "caf\\xc3\\xa9\\x0a");
  EXPECT_EQ(doc["pictures"][0]["user_data_length"].integer(), 6);
  EXPECT_TRUE(doc["pictures"][0]["extension_data"].isNull());

  const ProgramResult csv = inspect({"--format", "csv", "--gops"}, s.str());
  EXPECT_TRUE(contains(csv.out, ",6,\\x01\\x02gop\\xff,")) << csv.out;
  const ProgramResult text = inspect({}, s.str());
  EXPECT_TRUE(contains(text.out, "  user_data                        Made by hand, \"quoted\"\\\\\n"))
      << text.out;
  // A scan of the headers alone must give the same user data as the full run.
  const ProgramResult scan = inspect({"--format", "json", "--pictures", "--headers-only"}, s.str());
  const JsonValue scanned = document(scan);
  EXPECT_EQ(scanned["pictures"][0]["user_data"].text, doc["pictures"][0]["user_data"].text);
  EXPECT_EQ(scanned["gops"][0]["user_data"].text, doc["gops"][0]["user_data"].text);
}

// ------------------------------------------------------------------------------ sequences

TEST(InspectSequences, ASecondSequenceBehindAnEndCodeIsReported) {
  const std::string first = readFile(sourcePath("tests/data/m2e_smptebars_352x288_g12_bf1_closed.m1v"));
  const std::string second = readFile(sourcePath("tests/data/m2e_testsrc2_176x144_g6_bf0_23976fps.m1v"));
  // The two streams inspected separately are the reference for the joined one.
  const ProgramResult alone = inspect({"--format", "json", "--pictures"}, first);
  const ProgramResult joined = inspect({"--format", "json", "--pictures"}, first + second);
  EXPECT_EQ(joined.status, 0) << joined.err;
  const JsonValue a = document(alone), j = document(joined);
  const JsonValue b = document(inspect({"--format", "json", "--pictures"}, second));
  EXPECT_EQ(j["summary"]["sequences"].integer(), 2);
  EXPECT_EQ(j["summary"]["sequence_end_codes"].integer(), 2);
  ASSERT_EQ(j["sequence_changes"].size(), 1u);
  EXPECT_TRUE(j["sequence_changes"][0]["new_sequence"].boolean);
  // The second sequence starts at the first byte after the first stream.
  EXPECT_EQ(j["sequence_changes"][0]["offset"].integer(), static_cast<long long>(first.size()));
  EXPECT_EQ(j["sequence_changes"][0]["width"].integer(), 176);
  ASSERT_EQ(j["pictures"].size(), a["pictures"].size() + b["pictures"].size());
  EXPECT_EQ(j["summary"]["bytes_read"].integer(), static_cast<long long>(first.size() + second.size()));
  // The second stream's pictures and GOPs are where they were, shifted by the first stream.
  for (size_t i = 0; i < b["pictures"].size(); ++i) {
    const JsonValue& p = j["pictures"][a["pictures"].size() + i];
    // Sequences are numbered from 0, so the second one is 1.
    EXPECT_EQ(p["sequence"].integer(), 1);
    EXPECT_EQ(p["pict_type"].text, b["pictures"][i]["pict_type"].text);
    EXPECT_EQ(p["pkt_pos"].integer(),
              b["pictures"][i]["pkt_pos"].integer() + static_cast<long long>(first.size()));
    // Only positions shift; the sizes must stay the same, also for the first picture after the
    // join.
    EXPECT_EQ(p["pkt_size"].integer(), b["pictures"][i]["pkt_size"].integer());
  }
  EXPECT_EQ(j["gops"].size(), a["gops"].size() + b["gops"].size());
  EXPECT_EQ(j["summary"]["pictures"].integer(),
            a["summary"]["pictures"].integer() + b["summary"]["pictures"].integer());
}

}  // namespace
