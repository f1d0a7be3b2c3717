// End-to-end: the analyzer on every stream of the test corpus (tests/data/manifest.tsv),
// its whole report checked line by line against facts established without it:
//  * the manifest (byte-level header fields, picture types in stream order, file size,
//    presence of the sequence_end_code, ffmpeg's fixed quantiser);
//  * picture sizes from a byte scan for start codes done here;
//  * ffmpeg's macroblock types, intra quantiser scales and exported motion vectors,
//    precomputed by tools/ffmpeg_mb_facts.sh into tests/data/ffmpeg_mb_types.tsv and
//    tests/data/ffmpeg_motion_vectors.tsv (so no decoder is needed to run the tests).
//
// What the analyzer counts, and so what is taken from those facts:
//  * A P picture is decoded once a reference picture exists, a B picture once two do;
//    others print their letter, are skipped ("Skipping picture...Done.") and count
//    nowhere. ffmpeg drops the same pictures, so its facts lack them.
//  * A decoded picture is counted (per-type totals, the log) when the start code that
//    ends it is seen; the last picture of a stream without sequence_end_code is still in
//    progress when the input ends and is not counted.
//  * The first decoded I or P picture is counted but not entered in the log.
//  * Motion vectors and the intra quantiser are recorded while macroblocks are decoded,
//    so they cover every decoded picture, the uncounted last one included.
//  * Vector statistics: the analyzer records the vectors of coded macroblocks that carry
//    them (maximum of |v|; average of the non-zero |v|, truncated), in half-sample units,
//    printed as (v + 1) / 2 pixels. ffmpeg also exports vectors for macroblocks that
//    carry none in the stream: skipped macroblocks (a copy of the prediction) and P
//    macroblocks without motion compensation (zero). The facts leave out skipped
//    macroblocks, and zero vectors count neither in the maximum nor in the average, so
//    both maxima and averages are exactly comparable.
//  * The interpolated share of B pictures counts coded macroblocks only (ffmpeg's 'X'
//    among intra, '>', '<' and 'X'; skipped 'S' excluded), over the counted B pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expected_report.h"
#include "tests/support/test_support.h"

namespace {

using m1vtest::ExpectedReport;

std::vector<std::vector<std::string>> readTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream fields(line);
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Rows of a table as maps from column name to value.
std::vector<std::map<std::string, std::string>> readNamedTable(const std::string& relative) {
  const auto rows = readTable(sourcePath(relative));
  std::vector<std::map<std::string, std::string>> named;
  for (size_t r = 1; r < rows.size(); ++r) {
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) row[rows[0][c]] = rows[r][c];
    named.push_back(row);
  }
  return named;
}

struct CorpusEntry {
  std::map<std::string, std::string> manifest;
  std::string name;  // for the test name
};

void PrintTo(const CorpusEntry& entry, std::ostream* os) { *os << entry.manifest.at("file"); }

std::vector<CorpusEntry> corpus() {
  std::vector<CorpusEntry> entries;
  for (const auto& row : readNamedTable("tests/data/manifest.tsv")) {
    CorpusEntry e{row, ""};
    std::string file = row.at("file");
    file = file.substr(file.rfind('/') + 1);
    for (char c : file.substr(0, file.rfind('.'))) e.name += std::isalnum(uint8_t(c)) ? c : '_';
    entries.push_back(e);
  }
  return entries;
}

// ffmpeg facts of one picture: keyed by (file, picture index in stream order).
struct PictureFacts {
  bool haveTypes = false, haveVectors = false;
  std::map<std::string, std::string> types, vectors;
};

const std::map<std::pair<std::string, int>, PictureFacts>& ffmpegFacts() {
  static const auto facts = [] {
    std::map<std::pair<std::string, int>, PictureFacts> all;
    for (const auto& row : readNamedTable("tests/data/ffmpeg_mb_types.tsv")) {
      PictureFacts& f = all[{row.at("file"), std::stoi(row.at("picture"))}];
      f.haveTypes = true;
      f.types = row;
    }
    for (const auto& row : readNamedTable("tests/data/ffmpeg_motion_vectors.tsv")) {
      PictureFacts& f = all[{row.at("file"), std::stoi(row.at("picture"))}];
      f.haveVectors = true;
      f.vectors = row;
    }
    return all;
  }();
  return facts;
}

int64_t number(const std::map<std::string, std::string>& row, const std::string& column) {
  return std::stoll(row.at(column));
}

struct Expectation {
  ExpectedReport report;
  std::string err;
};

// The report and diagnostics the analyzer must give for corpus streams, one or several
// read one after another (all but the last without a sequence_end_code, which would end
// the run). A sequence header of another size in macroblocks drops the reference
// pictures: the next I picture is the first reference picture again.
Expectation expectationFor(const std::vector<CorpusEntry>& parts, const std::string& inputName) {
  Expectation x;
  ExpectedReport& r = x.report;
  r.inputName = inputName;
  std::string data;
  for (const CorpusEntry& part : parts) data += readFile(sourcePath(part.manifest.at("file")));
  const std::vector<m1vtest::PictureSpan> spans = m1vtest::pictureSpans(data);
  r.bytesRead = data.size();

  m1vtest::PictureLog log;
  int references = 0;
  size_t global = 0;  // index of the picture in the whole input
  int mbWidth = -1, mbHeight = -1;
  for (size_t p = 0; p < parts.size(); ++p) {
    const auto& m = parts[p].manifest;
    const std::string file = m.at("file");
    const std::string types = m.at("types_decode_order");
    const bool lastPart = p + 1 == parts.size();
    const bool endCode = m.at("ends_with_end_code") == "1";
    EXPECT_TRUE(lastPart || !endCode) << file << " would end the run";
    EXPECT_EQ(readFile(sourcePath(file)).size(), uint64_t(std::stoull(m.at("file_size")))) << file;
    EXPECT_EQ(std::to_string(types.size()), m.at("pictures")) << file;
    r.parseOrder += types;
    r.width = std::stoi(m.at("width"));
    r.height = std::stoi(m.at("height"));
    r.pictureRateCode = std::stoi(m.at("picture_rate_code"));
    if ((r.width + 15) / 16 != mbWidth || (r.height + 15) / 16 != mbHeight) {
      if (mbWidth >= 0) {
        references = 0;
        log.haveReference = false;
      }
      mbWidth = (r.width + 15) / 16;
      mbHeight = (r.height + 15) / 16;
    }

    for (size_t i = 0; i < types.size(); ++i, ++global) {
      const char t = types[i];
      if (global >= spans.size()) {
        ADD_FAILURE() << file << ": fewer picture start codes than the manifest says";
        break;
      }
      EXPECT_EQ(t, "?IPBD"[spans[global].type < 5 ? spans[global].type : 0]) << file << " picture " << i;
      const bool decodable = t == 'I' || (t == 'P' && references >= 1) || (t == 'B' && references >= 2);
      if (!decodable) {
        x.err += "Skipping picture...Done.\n";
        continue;
      }
      if (t == 'I' || t == 'P') ++references;
      // Only the last picture of an input without its end code lacks an ending start code.
      const bool last = lastPart && i + 1 == types.size();
      EXPECT_EQ(spans[global].ended, !(last && !endCode)) << file << " picture " << i;

      const auto it = ffmpegFacts().find({file, int(i)});
      if (it == ffmpegFacts().end() || !it->second.haveTypes || !it->second.haveVectors) {
        ADD_FAILURE() << file << " picture " << i << ": no ffmpeg facts; rerun tools/ffmpeg_mb_facts.sh";
        continue;
      }
      const PictureFacts& f = it->second;
      EXPECT_EQ(f.types.at("type"), std::string(1, t)) << file << " picture " << i;
      r.quantizerMax = std::max<int>(r.quantizerMax, int(number(f.types, "intra_qscale_max")));
      static const char* const components[4] = {"hf", "vf", "hb", "vb"};
      for (size_t c = 0; c < 4; ++c) {
        m1vtest::VectorComponent& v = r.vectors[c];
        v.maximum = std::max(v.maximum, number(f.vectors, std::string("max_") + components[c]));
        v.sum += number(f.vectors, std::string("sum_") + components[c]);
        v.count += number(f.vectors, std::string("count_") + components[c]);
      }
      if (!spans[global].ended) continue;  // in progress at the end of the input
      m1vtest::TypeTotals& tt = r.types[size_t(spans[global].type)];
      tt.pictures += 1;
      tt.bits += spans[global].bits;
      tt.codedMacroblocks += uint64_t(number(f.types, "intra") + number(f.types, "forward") +
                                      number(f.types, "backward") + number(f.types, "interpolated"));
      tt.interpolatedMacroblocks += uint64_t(number(f.types, "interpolated"));
      log.finish(t);
    }
  }
  EXPECT_EQ(global, spans.size());
  if (parts.back().manifest.at("ends_with_end_code") != "1")
    x.err += "\nImproper or missing sequence end code.\n";
  r.log = log.letters;
  return x;
}

Expectation expectationFor(const CorpusEntry& entry) {
  return expectationFor({entry}, sourcePath(entry.manifest.at("file")));
}

const ProgramResult& analyzed(const CorpusEntry& entry) {
  static std::map<std::string, ProgramResult> results;
  auto it = results.find(entry.manifest.at("file"));
  if (it == results.end())
    it = results.emplace(entry.manifest.at("file"), analyzeFile(sourcePath(entry.manifest.at("file")))).first;
  return it->second;
}

class CorpusStream : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusStream, ReportMatchesIndependentFacts) {
  const Expectation x = expectationFor(GetParam());
  const ProgramResult& run = analyzed(GetParam());
  m1vtest::expectSameReport(run.out, x.report.render());
}

// The decoding-time lines are not compared, but their format is fixed: %g for the
// totals and averages, %f for the per-type times.
bool looksLikeG(const std::string& v) {  // what %g prints for a finite value >= 0, or inf
  if (v == "inf") return true;
  const size_t e = v.find('e');
  const std::string mantissa = v.substr(0, e);
  if (mantissa.empty() || mantissa.find_first_not_of("0123456789.") != std::string::npos) return false;
  if (mantissa.front() == '.' || mantissa.back() == '.' ||
      std::count(mantissa.begin(), mantissa.end(), '.') > 1)
    return false;
  if (e == std::string::npos) return true;
  const std::string exponent = v.substr(e + 1);
  return exponent.size() >= 3 && (exponent[0] == '-' || exponent[0] == '+') &&
         exponent.find_first_not_of("0123456789", 1) == std::string::npos;
}

TEST_P(CorpusStream, TimingLinesHaveTheirFormats) {
  std::istringstream lines(analyzed(GetParam()).out);
  std::string line;
  int totals = 0, perType = 0, headings = 0;
  const auto value = [&](const std::string& prefix, const std::string& suffix, std::string& v) {
    if (line.compare(0, prefix.size(), prefix) != 0) return false;
    EXPECT_GE(line.size(), prefix.size() + suffix.size()) << line;
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
    v = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return true;
  };
  while (std::getline(lines, line)) {
    std::string v;
    if (value("Total Time Decoding: ", " secs.", v) || value("Avg. Decoding Time/Frame: ", " secs.", v) ||
        value("Avg. Decoding Frames/Sec: ", " ", v)) {
      ++totals;
      EXPECT_TRUE(looksLikeG(v)) << line;
    } else if (value("\tTime to Decode: ", " secs.", v)) {
      ++perType;
      const size_t dot = v.find('.');
      EXPECT_TRUE(dot != std::string::npos && dot > 0 && v.size() == dot + 7 &&
                  v.find_first_not_of("0123456789.") == std::string::npos)
          << line;
    } else if (line.find(" FRAMES, average is:") != std::string::npos) {
      ++headings;
    }
  }
  EXPECT_EQ(totals, 3);
  EXPECT_EQ(perType, headings);
  EXPECT_GT(perType, 0);
}

TEST_P(CorpusStream, DiagnosticsAndExitStatus) {
  const Expectation x = expectationFor(GetParam());
  const ProgramResult& run = analyzed(GetParam());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, x.err);  // no "Error!!!!", skip messages only where pictures lack references
}

// The fixed quantiser of the ffmpeg streams made with -qscale:v is the largest one of
// their intra blocks (a check of the facts table against the manifest, and of the line).
class CorpusFixedQuantiser : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusFixedQuantiser, IsTheLargestIntraQuantiser) {
  const auto& m = GetParam().manifest;
  const int qscale = std::stoi(m.at("qscale"));
  const Expectation x = expectationFor(GetParam());
  EXPECT_EQ(x.report.quantizerMax, qscale);
  const std::string line =
      "Factor of quantization [scales quantization matrix]: " + std::to_string(qscale) + "\n";
  EXPECT_NE(analyzed(GetParam()).out.find(line), std::string::npos) << line;
}

// The parse-order line holds one letter per picture header, skipped pictures included.
TEST_P(CorpusStream, ParseOrderLineHasEveryPictureHeader) {
  const auto& m = GetParam().manifest;
  const std::string expected = "Frame sequence as found while parsing:\n" + m.at("types_decode_order") +
                               "\n\nFrame sequence as to be displayed: \n";
  EXPECT_NE(analyzed(GetParam()).out.find(expected), std::string::npos);
}

std::string entryName(const ::testing::TestParamInfo<CorpusEntry>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusStream, ::testing::ValuesIn(corpus()), entryName);

std::vector<CorpusEntry> fixedQuantiserCorpus() {
  std::vector<CorpusEntry> fixed;
  for (const CorpusEntry& e : corpus())
    if (e.manifest.at("encoder") == "ffmpeg" && e.manifest.at("qscale") != "0") fixed.push_back(e);
  return fixed;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFixedQuantiser, ::testing::ValuesIn(fixedQuantiserCorpus()),
                         entryName);

// The ffmpeg facts cover exactly the pictures ffprobe decodes, in the same order.
TEST(CorpusFacts, CoverEveryPictureFfprobeDecodes) {
  for (const CorpusEntry& entry : corpus()) {
    const std::string file = entry.manifest.at("file");
    std::string types;
    for (const auto& [key, facts] : ffmpegFacts()) {
      if (key.first != file) continue;
      EXPECT_TRUE(facts.haveTypes && facts.haveVectors) << file << " picture " << key.second;
      if (facts.haveTypes) types += facts.types.at("type");
    }
    EXPECT_EQ(types, entry.manifest.at("ffprobe_types")) << file;
  }
}

// Streams read one after another, as `cat a.m1v b.m1v | m1vanalyze` would: the
// first one's last picture is now ended by the second one's sequence header.
struct Concatenation {
  const char* name;
  std::vector<const char*> files;
};

class CorpusConcatenation : public ::testing::TestWithParam<Concatenation> {};

TEST_P(CorpusConcatenation, ReportOfTheWholeInput) {
  std::vector<CorpusEntry> parts;
  std::string bytes;
  for (const char* file : GetParam().files) {
    for (const CorpusEntry& e : corpus())
      if (e.manifest.at("file") == file) parts.push_back(e);
    bytes += readFile(sourcePath(file));
  }
  ASSERT_EQ(parts.size(), GetParam().files.size());
  const Expectation x = expectationFor(parts, "STDIN");
  const ProgramResult run = analyzeBytes(bytes);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, x.err);
  m1vtest::expectSameReport(run.out, x.report.render());
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusConcatenation,
    ::testing::Values(Concatenation{"SameStreamTwice",
                                    {"tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v",
                                     "tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v"}},
                      Concatenation{"SmallerPicturesSecond",
                                    {"tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v",
                                     "tests/data/ff_smptebars_176x144_g6_bf2_q8_dftc_userdata.m1v"}},
                      Concatenation{"ThreeSizesThenEndCode",
                                    {"tests/data/ff_testsrc2_100x100_g9_bf2_q6_50fps.m1v",
                                     "tests/data/ff_life_64x48_g12_bf2_q4_5994fps.m1v",
                                     "tests/data/m2e_smptebars_352x288_g12_bf1_closed.m1v"}},
                      Concatenation{"SameSizeOtherStream",
                                    {"tests/data/ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix.m1v",
                                     "tests/data/ff_mandel_352x240_g6_bf2_q6_cgop_23976fps.m1v"}}),
    [](const ::testing::TestParamInfo<Concatenation>& c) { return std::string(c.param.name); });

TEST(CorpusManifest, HasEveryStream) {
  // 28 streams in tests/data and the bundled sample.
  EXPECT_EQ(corpus().size(), 29u);
}

}  // namespace
