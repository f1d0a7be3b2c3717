// m1vinspect on every stream of the corpus, held against facts from elsewhere:
//  * ffprobe (tests/data/ffprobe_packets.tsv, ffprobe_frames.tsv, tools/inspect_peer_facts.py):
//    pkt_pos and pkt_size of every picture in coded order equal its packets; the decoded
//    pictures in display_picture_number order have the types, pkt_pos and pkt_size of its frames.
//  * ffmpeg's decoder (tests/data/ffmpeg_mb_types.tsv, ffmpeg_motion_vectors.tsv): each
//    picture's macroblock kinds, and its vectors' maxima and non-zero means.
//  * MediaInfo (tests/data/mediainfo.tsv): the sequence header's fields, the first GOP, the
//    picture count, duration and overall bit rate.
//  * A byte scan here: one picture record per picture_start_code, at its offset; the GOP
//    records' offsets, time codes and flags, and their picture counts.
//  * m1vanalyze: the summary's figures where the definitions agree; on a stream without a
//    sequence_end_code m1vanalyze leaves out the last picture, and only that differs.
//  * The full decode: --headers-only gives the same pictures (types, numbers, offsets, sizes),
//    GOPs and sequence headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "include/m1v/decoder.h"
#include "tests/inspect/inspect_support.h"

namespace {

using namespace inspecttest;

// Fixture for the tests that run once for each CorpusStream in corpus(): GetParam().file names the
// stream and the path under the source tree is built from it. It has no state of its own; what the
// tests share is the cached report of decodeOf().
class InspectCorpus : public ::testing::TestWithParam<CorpusStream> {};

// Rounds through printf, so a computed value can be compared as text with a table's printed
// decimals: fixed(2.0 / 3, 3) is "0.667".
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Runs the decode on the first call for a file and answers later calls from the cache, so the
// tests of one process share one run per stream. Map nodes stay put when others are added, which
// keeps returned references, and pointers taken into the document, valid for the rest of the
// process.
const JsonValue& decodeOf(const std::string& file) {
  static std::map<std::string, JsonValue> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    const ProgramResult r = inspect({"--format", "json", "--pictures", "--quiet", sourcePath(file)});
    // EXPECT, because ASSERT can only leave a function that returns void. The parsed document is
    // cached whatever the status was, so a failing status is told in the test that asked first.
    EXPECT_EQ(r.status, 0) << file << "\n" << r.err;
    it = cache.emplace(file, document(r)).first;
  }
  return it->second;
}

TEST_P(InspectCorpus, PicturesAreFfprobesPacketsAndFrames) {
  const std::string& file = GetParam().file;
  const JsonValue& doc = decodeOf(file);
  const JsonValue& pictures = doc["pictures"];
  const std::string data = readFile(sourcePath(file));

  // One record per picture_start_code, in stream order, at its offset.
  const std::vector<size_t> pictureCodes = offsetsOf(data, 0x00);
  // ASSERT, since the loop below indexes the records by the number of start codes.
  ASSERT_EQ(pictures.size(), pictureCodes.size());
  for (size_t i = 0; i < pictureCodes.size(); ++i) {
    EXPECT_EQ(pictures[i]["coded_picture_number"].integer(), static_cast<long long>(i));
    EXPECT_EQ(pictures[i]["offset"].integer(), static_cast<long long>(pictureCodes[i])) << "picture " << i;
  }

  // Row i of the table is held against picture i, so a file's rows have to stand in coded order.
  const auto& packets = rowsByFile("tests/data/ffprobe_packets.tsv").at(file);
  ASSERT_EQ(packets.size(), pictures.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(pictures[i]["pkt_pos"].integer(), std::stoll(packets[i].at("pos"))) << "picture " << i;
    EXPECT_EQ(pictures[i]["pkt_size"].integer(), std::stoll(packets[i].at("size"))) << "picture " << i;
  }

  // ffprobe lists the pictures it decodes, in display order.
  std::vector<const JsonValue*> shown;
  // Pointers into the cached document, so sorting moves no records and leaves the coded order of
  // pictures as it was.
  for (const JsonValue& p : pictures.items)
    if (p["status"].text == "decoded") shown.push_back(&p);
  // std::sort does not keep the order of equal keys; the result is definite because display
  // numbers are distinct, which the end of this test checks.
  std::sort(shown.begin(), shown.end(), [](const JsonValue* a, const JsonValue* b) {
    return a->operator[]("display_picture_number").number < b->operator[]("display_picture_number").number;
  });
  const auto& frames = rowsByFile("tests/data/ffprobe_frames.tsv").at(file);
  ASSERT_EQ(shown.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const JsonValue& p = *shown[i];
    EXPECT_EQ(p["pict_type"].text, frames[i].at("pict_type")) << "frame " << i;
    EXPECT_EQ(p["pkt_pos"].integer(), std::stoll(frames[i].at("pkt_pos"))) << "frame " << i;
    EXPECT_EQ(p["pkt_size"].integer(), std::stoll(frames[i].at("pkt_size"))) << "frame " << i;
  }
  // Display numbers are a permutation of the coded numbers.
  std::vector<long long> display;
  // Once sorted, a permutation of 0..n-1 has value i at index i. A repeated or missing number
  // shows where it breaks the run: 0, 2, 2 fails at index 1.
  for (const JsonValue& p : pictures.items) display.push_back(p["display_picture_number"].integer());
  std::sort(display.begin(), display.end());
  for (size_t i = 0; i < display.size(); ++i) EXPECT_EQ(display[i], static_cast<long long>(i));
}

TEST_P(InspectCorpus, MacroblocksAndVectorsAreFfmpegs) {
  const std::string& file = GetParam().file;
  const JsonValue& pictures = decodeOf(file)["pictures"];
  // Pairs of names for one count: the table's column first, the report's field second.
  static const char* const kinds[][2] = {{"intra", "mb_intra"},
                                         {"forward", "mb_forward"},
                                         {"backward", "mb_backward"},
                                         {"interpolated", "mb_interpolated"},
                                         {"skipped", "mb_skipped"}};
  const auto& types = rowsByFile("tests/data/ffmpeg_mb_types.tsv").at(file);
  for (const Row& f : types) {
    // Rows find their picture by number, not by position, so the table may skip pictures; those
    // without a row are not compared here.
    const JsonValue& p = pictures[size_t(std::stoul(f.at("picture")))];
    EXPECT_EQ(p["pict_type"].text, f.at("type"));
    for (const auto& k : kinds)
      EXPECT_EQ(p[k[1]].integer(), std::stoll(f.at(k[0]))) << k[1] << " of " << f.at("picture");
  }
  // Table suffix first, report prefix second: "max_hf" is held against "forward_x_max", and
  // "sum_hf" over "count_hf" against "forward_x_mean".
  static const char* const components[][2] = {
      {"hf", "forward_x"}, {"vf", "forward_y"}, {"hb", "backward_x"}, {"vb", "backward_y"}};
  for (const Row& f : rowsByFile("tests/data/ffmpeg_motion_vectors.tsv").at(file)) {
    const JsonValue& p = pictures[size_t(std::stoul(f.at("picture")))];
    for (const auto& c : components) {
      EXPECT_EQ(p[std::string(c[1]) + "_max"].integer(), std::stoll(f.at(std::string("max_") + c[0])))
          << c[1] << " of " << f.at("picture");
      // The table keeps sum and count, and the mean is worked out here: sum 7 over count 3
      // compares as "2.333". A count of 0 gives "0.000" and avoids the division.
      const long long count = std::stoll(f.at(std::string("count_") + c[0]));
      const double mean =
          count > 0 ? double(std::stoll(f.at(std::string("sum_") + c[0]))) / double(count) : 0.0;
      // Compared as text, so the report has to print exactly three decimals.
      EXPECT_EQ(p[std::string(c[1]) + "_mean"].text, fixed(mean, 3)) << c[1] << " of " << f.at("picture");
    }
  }
}

TEST_P(InspectCorpus, GopsAreTheGopHeaders) {
  const std::string& file = GetParam().file;
  const JsonValue& doc = decodeOf(file);
  const std::string data = readFile(sourcePath(file));
  // 0xB8 is MPEG-1's group_start_code, and 0x00 below is its picture_start_code.
  const std::vector<size_t> gopOffsets = offsetsOf(data, 0xB8);
  const JsonValue& gops = doc["gops"];
  ASSERT_EQ(gops.size(), gopOffsets.size());
  const std::vector<Code> codes = startCodes(data);
  for (size_t g = 0; g < gopOffsets.size(); ++g) {
    const GopBytes bytes = gopAt(data, gopOffsets[g]);
    const JsonValue& r = gops[g];
    EXPECT_EQ(r["offset"].integer(), static_cast<long long>(bytes.offset));
    EXPECT_EQ(r["time_code"].text, bytes.timeCode());
    EXPECT_EQ(r["drop_frame_flag"].boolean, bytes.dropFrame == 1);
    EXPECT_EQ(r["closed_gop"].boolean, bytes.closed == 1);
    EXPECT_EQ(r["broken_link"].boolean, bytes.broken == 1);
    EXPECT_EQ(r["marker_bit"].boolean, bytes.marker == 1);
    // A group reaches to the next group header, the last one to the end of the data.
    const size_t end = g + 1 < gopOffsets.size() ? gopOffsets[g + 1] : data.size();
    long long pictures = 0;
    // The condition adds 0 or 1. With group headers at 100 and 900 and picture codes at 120, 500
    // and 910, the first group counts 2. Pictures ahead of the first header belong to no group.
    for (const Code& c : codes) pictures += c.code == 0x00 && c.offset > bytes.offset && c.offset < end;
    EXPECT_EQ(r["pictures"].integer(), pictures) << "GOP " << g;
    // The types string holds one character per picture of the group.
    EXPECT_EQ(r["types"].text.size(), size_t(pictures));
  }
}

TEST_P(InspectCorpus, SequenceIsWhatMediaInfoReports) {
  const std::string& file = GetParam().file;
  const JsonValue& doc = decodeOf(file);
  const JsonValue& s = doc["sequence"];
  const JsonValue& summary = doc["summary"];
  const Row& m = rowsByFile("tests/data/mediainfo.tsv").at(file).front();
  EXPECT_EQ(std::to_string(s["width"].integer()), m.at("width"));
  EXPECT_EQ(std::to_string(s["height"].integer()), m.at("height"));
  // The frame rate is compared as an unreduced fraction in text, such as "30000/1001", so no
  // rounding enters.
  EXPECT_EQ(s["frame_rate"].text, m.at("frame_rate_num") + "/" + m.at("frame_rate_den"));
  EXPECT_EQ(fixed(s["display_aspect_ratio"].number, 3), m.at("display_aspect_ratio"));
  EXPECT_EQ(fixed(s["sample_aspect_ratio"].number, 3), m.at("pixel_aspect_ratio"));
  // Divides bits by 8 to get bytes: 327680 compares as 40960.
  EXPECT_EQ(std::to_string(s["vbv_buffer_size"].integer() / 8), m.at("buffer_size"));
  // One loaded matrix of the two is enough to count as custom.
  const bool custom =
      s["load_intra_quantizer_matrix"].boolean || s["load_non_intra_quantizer_matrix"].boolean;
  EXPECT_EQ(custom ? "Custom" : "Default", m.at("matrix"));
  EXPECT_EQ(doc["gops"][0]["time_code"].text, m.at("time_code_first_frame"));
  EXPECT_EQ(doc["gops"][0]["closed_gop"].boolean ? "1" : "0", m.at("closed_gop"));
  EXPECT_EQ(std::to_string(summary["pictures"].integer()), m.at("frame_count"));
  EXPECT_EQ(fixed(summary["duration"].number, 3), m.at("duration"));
  // MediaInfo divides by the duration in whole milliseconds, the summary by the exact one.
  const double bytes = double(summary["bytes_read"].integer());
  // Formatting to three decimals and parsing back gives whole milliseconds. For 1000000 bytes in
  // 10.0104 s the divisor becomes 10.010 and the rate 799201, where the exact duration would give
  // 799169.
  EXPECT_EQ(std::to_string(std::llround(bytes * 8 / std::stod(fixed(summary["duration"].number, 3)))),
            m.at("overall_bit_rate"));
  // The tolerance is relative, one part in 100000, which leaves room for the rounding of the
  // printed rate: about 11.5 at 1150000 bit/s.
  EXPECT_NEAR(summary["bit_rate"].number, bytes * 8 / summary["duration"].number,
              1e-5 * summary["bit_rate"].number);
  EXPECT_EQ(summary["picture_types"]["B"]["count"].integer() > 0 ? "Yes" : "No", m.at("bvop"));
}

TEST_P(InspectCorpus, HeadersOnlyGivesTheDecodesHeaderFacts) {
  const std::string& file = GetParam().file;
  const JsonValue& full = decodeOf(file);
  const ProgramResult r = inspect({"--format", "json", "--pictures", "--headers-only", sourcePath(file)});
  EXPECT_EQ(r.status, 0) << r.err;
  const JsonValue scan = document(r);
  ASSERT_EQ(scan["pictures"].size(), full["pictures"].size());
  // Fields that come from headers and positions in the stream. Macroblock counts, vector figures
  // and status are left out, as they depend on decoding; a new header field belongs in this list
  // to be compared.
  static const char* const same[] = {"coded_picture_number",
                                     "display_picture_number",
                                     "pict_type",
                                     "temporal_reference",
                                     "gop",
                                     "offset",
                                     "pkt_pos",
                                     "pkt_size",
                                     "size",
                                     "vbv_delay",
                                     "forward_f_code",
                                     "backward_f_code",
                                     "user_data"};
  for (size_t i = 0; i < full["pictures"].size(); ++i) {
    const JsonValue& a = full["pictures"][i];
    const JsonValue& b = scan["pictures"][i];
    for (const char* field : same) {
      // The kind is compared as well, because values of two kinds can have the same text and
      // number.
      EXPECT_EQ(a[field].kind, b[field].kind) << field << " of picture " << i;
      EXPECT_EQ(a[field].text + std::to_string(a[field].number),
                b[field].text + std::to_string(b[field].number))
          << field << " of picture " << i;
    }
    EXPECT_EQ(b["status"].text, "not_decoded");
  }
  // GOP records have no decoding facts: every field is the same.
  ASSERT_EQ(scan["gops"].size(), full["gops"].size());
  // Text, number and boolean are joined so that one comparison serves whichever of them the field
  // uses.
  for (size_t g = 0; g < full["gops"].size(); ++g)
    for (const auto& [name, value] : full["gops"][g].members)
      EXPECT_EQ(value.text + std::to_string(value.number) + std::to_string(value.boolean),
                scan["gops"][g][name].text + std::to_string(scan["gops"][g][name].number) +
                    std::to_string(scan["gops"][g][name].boolean))
          << name << " of GOP " << g;
  // size() brings in nested values: an array in the sequence record is compared by its element
  // count.
  for (const auto& [name, value] : full["sequence"].members)
    EXPECT_EQ(value.text + std::to_string(value.number) + std::to_string(value.size()),
              scan["sequence"][name].text + std::to_string(scan["sequence"][name].number) +
                  std::to_string(scan["sequence"][name].size()))
        << name;
  EXPECT_EQ(scan["summary"]["gops"]["pattern"].text, full["summary"]["gops"]["pattern"].text);
  EXPECT_EQ(scan["summary"]["bit_rate"].text, full["summary"]["bit_rate"].text);
}

// What m1vanalyze prints, read back from its report.
struct AnalyzerReport {
  // Figures stay 0 when the report has no line for them, so the comparisons then fail unless the
  // expected value is 0 too.
  long long bytes = 0, frames = 0, quantizer = 0, speed = 0;
  long long frameBytes = 0, frameBits = 0;
  // First index: forward x, forward y, backward x, backward y, in the order of the labels in
  // readAnalyzer(). Second index: 0 the maximum, 1 the average.
  long long vectors[4][2] = {};
  // Keyed by the picture type's letter; a type without a block in the report has no entry.
  std::map<char, long long> count, sizeBytes, sizeBits;
  // Percentage as printed, or an empty string where the block has no interpolated line.
  std::map<char, std::string> interpolated;
};

// Searches the whole text once per pattern, so the order of the report's lines does not matter
// except inside a picture type's block, which is matched as one piece.
AnalyzerReport readAnalyzer(const std::string& out) {
  AnalyzerReport a;
  std::smatch m;
  // The matches in m point into out, not into the pattern, so the temporary regex may go. Each
  // call overwrites m, so its groups have to be read before the next find().
  auto find = [&](const char* pattern) { return std::regex_search(out, m, std::regex(pattern)); };
  if (find("Total Bytes read: (\\d+)\\. Total number of frames: (\\d+)")) {
    a.bytes = std::stoll(m[1]);
    a.frames = std::stoll(m[2]);
  }
  if (find("Avg\\. Frame Size: (\\d+) bytes \\+ (\\d+) bits")) {
    a.frameBytes = std::stoll(m[1]);
    a.frameBits = std::stoll(m[2]);
  }
  if (find("Factor of quantization \\[scales quantization matrix\\]: (\\d+)")) a.quantizer = std::stoll(m[1]);
  if (find("Required display speed: (\\d+)")) a.speed = std::stoll(m[1]);
  static const char* const labels[4] = {"Horizontal forward", "Vertical forward", "Horizontal backward",
                                        "Vertical backward"};
  for (int c = 0; c < 4; ++c)
    if (find((std::string(labels[c]) + " vectors, maximum *: *(\\d+)\\taverage: *(\\d+)").c_str())) {
      a.vectors[c][0] = std::stoll(m[1]);
      a.vectors[c][1] = std::stoll(m[2]);
    }
  // Groups: 1 count, 2 type, 3 bytes, 4 bits, 5 the optional interpolated line, 6 its percentage.
  // An unmatched group 6 reads as an empty string.
  const std::regex block(
      "(\\d+) +([IPB]) FRAMES, average is:\\n\\tSize: (\\d+) bytes \\+ (\\d+) bits\\n"
      "\\tCompression Rate: *[0-9.]+%\\n(\\t *([0-9.]+)% interpolated)?");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), block); it != std::sregex_iterator(); ++it) {
    const char t = (*it)[2].str()[0];
    a.count[t] = std::stoll((*it)[1]);
    a.sizeBytes[t] = std::stoll((*it)[3]);
    a.sizeBits[t] = std::stoll((*it)[4]);
    a.interpolated[t] = (*it)[6].str();
  }
  return a;
}

TEST_P(InspectCorpus, SummaryIsTheAnalyzersWhereTheyCountAlike) {
  const std::string& file = GetParam().file;
  const JsonValue& doc = decodeOf(file);
  const JsonValue& s = doc["summary"];
  const ProgramResult analyzed = analyzeFile(sourcePath(file));
  const AnalyzerReport a = readAnalyzer(analyzed.out);
  const bool endCode = s["end"].text == "sequence_end";
  // m1vanalyze leaves out the picture in progress when the input ends: the last one.
  const JsonValue* last = nullptr;
  // The records are in coded order, so the last match is the last picture decoded from the stream,
  // not the last displayed.
  for (const JsonValue& p : doc["pictures"].items)
    if (p["status"].text == "decoded") last = &p;
  ASSERT_NE(last, nullptr);
  const char lastType = (*last)["pict_type"].text[0];

  EXPECT_EQ(a.bytes, s["bytes_read"].integer());
  // analyzer_frames includes the last picture, so one is added back where m1vanalyze left it out.
  EXPECT_EQ(a.frames + (endCode ? 0 : 1), s["analyzer_frames"].integer());
  EXPECT_EQ(a.quantizer, s["quantizer"]["intra_max"].integer());
  EXPECT_EQ(a.speed, s["display_speed"].integer());
  static const char* const components[4] = {"forward_x", "forward_y", "backward_x", "backward_y"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(a.vectors[c][0], s["vectors"][components[c]]["max_pixels"].integer()) << components[c];
    EXPECT_EQ(a.vectors[c][1], s["vectors"][components[c]]["mean_pixels"].integer()) << components[c];
  }
  long long allBits = 0, allFrames = 0;
  for (const char t : {'I', 'P', 'B'}) {
    const JsonValue& ours = s["picture_types"][std::string(1, t)];
    long long n = ours["decoded"].integer();
    long long bits = ours["bits"].integer();
    // Takes the last picture out of its own type's count and bits, size being in bytes; the totals
    // below then leave it out too.
    if (!endCode && t == lastType) {
      --n;
      bits -= (*last)["size"].integer() * 8;
    }
    allBits += bits;
    allFrames += n;
    EXPECT_EQ(a.count.count(t) ? a.count.at(t) : 0, n) << t;
    // Without pictures of this type the divisions below would be by zero and at(t) would throw for
    // the missing entry.
    if (n == 0) continue;
    // The average is split into whole bytes and leftover bits, rounding down: 1000 bits over 3
    // pictures average 333, told as 41 bytes + 5 bits.
    EXPECT_EQ(a.sizeBytes.at(t), bits / (8 * n)) << t;
    EXPECT_EQ(a.sizeBits.at(t), (bits / n) % 8) << t;
    // The share covers the last picture's macroblocks, which cannot be subtracted here as its size
    // can, so it is compared only when nothing was left out.
    if (endCode && !a.interpolated.at(t).empty()) {
      EXPECT_EQ(a.interpolated.at(t), ours["interpolated_share"].text) << t;
    }
  }
  EXPECT_EQ(a.frameBytes, allFrames > 0 ? allBits / (8 * allFrames) : 0);
  EXPECT_EQ(a.frameBits, allFrames > 0 ? (allBits / allFrames) % 8 : 0);
  // The summary's own averages include every decoded picture, so they match only when m1vanalyze
  // counted the last one.
  if (endCode) {
    EXPECT_EQ(a.frameBytes, s["avg_frame_size_bytes"].integer());
    EXPECT_EQ(a.frameBits, s["avg_frame_size_bits"].integer());
  }
}

// On one decoder and on more threads than cores the records are the same, timings aside; the
// groups of pictures are decoded ahead wherever there is more than one, none falling back, and
// the summary says so.
TEST_P(InspectCorpus, ThreadsGiveTheSameRecordsAndDecodeGroupsAhead) {
  const std::string file = sourcePath(GetParam().file);
  const int64_t groups = int64_t(offsetsOf(readFile(file), 0xB8).size());
  // The delimiter re is needed because the pattern itself contains )", which would end a plain raw
  // string.
  const std::regex timing(R"re("decode_(time|time_mean|pictures_per_second)":[-0-9.e+]+)re");
  // Thread and group counters differ between the runs, so the whole object is cut out. The pattern
  // stops at the first closing brace and wants a comma after it: the object has to stay flat and
  // not be the last member.
  const std::regex decoding(R"re("decoding":\{[^}]*\},)re");
  std::string inTurn;
  // One thread has to come first, since its records are what the second run is compared with.
  for (const int threads : {1, m1v::availableCores() + 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const ProgramResult r = inspect({"--threads", std::to_string(threads), "--format", "ndjson", "--pictures",
                                     "--macroblocks", "--md5", "--quiet", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string records = std::regex_replace(std::regex_replace(r.out, timing, "T"), decoding, "");
    if (threads == 1)
      inTurn = records;
    else
      EXPECT_TRUE(records == inTurn) << "the records differ from one decoder's";
    std::vector<JsonValue> lines;
    // Parses the unedited output, because the decoding object removed from records is examined
    // below.
    ASSERT_TRUE(parseJsonLines(r.out, lines));
    const JsonValue* summary = nullptr;
    for (const JsonValue& line : lines)
      if (line["type"].text == "summary") summary = &line;
    ASSERT_NE(summary, nullptr);
    const JsonValue& d = (*summary)["decoding"];
    EXPECT_EQ(d["threads"].integer(), threads);
    // A group is counted as parallel or sequential, not both, so the two add up to the group
    // headers found in the file.
    EXPECT_EQ(d["gops_parallel"].integer() + d["gops_sequential"].integer(), groups);
    EXPECT_EQ(d["fallbacks"].integer(), 0);
    if (threads == 1) {
      EXPECT_EQ(d["gops_parallel"].integer(), 0);
    } else if (groups > 1) {
      EXPECT_GT(d["gops_parallel"].integer(), 0);
    }
  }
}

// The stream's name becomes the test's suffix; GoogleTest wants it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, InspectCorpus, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<CorpusStream>& p) { return p.param.name; });

}  // namespace
