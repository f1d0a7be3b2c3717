// m1vinspect on damaged input: the sample with bytes changed at fixed seeds, a P picture
// damaged inside one slice, a stream cut inside its last picture, and the fuzzer's seeds and
// regression inputs. A damaged stream still gets its whole report, with status 1; what the
// decoder lost it conceals from the reference picture.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/inspect/inspect_support.h"

namespace {

using namespace inspecttest;

const std::string& sample() {
  static const std::string data = readFile(sourcePath("samples/sample.m1v"));
  return data;
}

std::string writeTemporary(const std::string& bytes, const std::string& name) {
  // A name of this run's own: the suite also runs on three threads at the same time.
  const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// The errors that are consequences of an earlier one, told where the damage shows at last
// (the picture's end, the header that cut it, the end of the input).
bool consequence(const JsonValue& e) {
  const std::string& cause = e["cause"].text;
  return cause == "concealed" || cause == "picture_cut" || cause == "truncated" ||
         e["severity"].text != "error";
}

class InspectDamage : public ::testing::TestWithParam<unsigned> {};

TEST_P(InspectDamage, TwentyChangedBytesGiveACompleteReport) {
  std::mt19937 random(GetParam());
  std::string data = sample();
  std::set<size_t> changed;
  while (changed.size() < 20) changed.insert(size_t(random() % data.size()));
  for (size_t at : changed) data[at] = char(uint8_t(data[at]) ^ uint8_t(1 + random() % 255));
  const std::string path = writeTemporary(data, "damaged_" + std::to_string(GetParam()) + ".m1v");

  const ProgramResult r = inspect({"--format", "json", "--pictures", path});
  EXPECT_EQ(r.status, 1) << r.err;
  const JsonValue doc = document(r);
  ASSERT_TRUE(doc.has("summary"));

  // Every picture_start_code of the damaged stream has its record.
  const std::vector<size_t> pictureCodes = offsetsOf(data, 0x00);
  ASSERT_EQ(doc["pictures"].size(), pictureCodes.size());
  for (size_t i = 0; i < pictureCodes.size(); ++i)
    EXPECT_EQ(doc["pictures"][i]["offset"].integer(), static_cast<long long>(pictureCodes[i]));
  EXPECT_EQ(doc["summary"]["pictures"].integer(), static_cast<long long>(pictureCodes.size()));

  // Each error lies between a changed byte and the start code after it. The reader tells an
  // error at the start of the code it could not read, which may begin up to 3 bytes (32 bits
  // looked at) before the changed byte, and may have read into the start code that follows. A
  // changed byte in a header reaches further: a picture header's fields govern its slices, a
  // sequence header's the pictures up to the next one. The units are the intact stream's: a
  // changed byte in a start code takes the unit it began into the one before.
  const std::vector<Code> codes = startCodes(sample());
  auto reach = [&](size_t at) {
    uint8_t unit = 0xFF;
    for (const Code& c : codes)
      if (c.offset <= at) unit = c.code;
    for (const Code& c : codes) {
      if (c.offset <= at) continue;
      if (unit == 0x00 && c.code != 0x00 && c.code != 0xB3 && c.code != 0xB8 && c.code != 0xB7) continue;
      if (unit == 0xB3 && c.code != 0xB3) continue;
      return c.offset;
    }
    return sample().size();
  };
  ASSERT_GT(doc["errors"].size(), 0u);
  size_t told = 0;
  for (const JsonValue& e : doc["errors"].items) {
    if (consequence(e)) continue;
    ++told;
    const long long offset = e["offset"].integer();
    bool explained = false;
    for (size_t at : changed)
      explained = explained || (offset + 3 >= static_cast<long long>(at) &&
                                offset <= static_cast<long long>(reach(at)) + 3);
    EXPECT_TRUE(explained) << e["cause"].text << " at " << offset << " in picture " << e["picture"].integer();
  }
  EXPECT_GT(told, 0u);
  // A damaged picture says what happened to it.
  for (const JsonValue& p : doc["pictures"].items) {
    if (p["status"].text == "damaged") {
      EXPECT_GT(p["errors"].integer() + p["mb_concealed"].integer(), 0);
    }
  }
  EXPECT_EQ(doc["summary"]["errors"].integer(),
            static_cast<long long>(doc["errors"].size()) - doc["summary"]["warnings"].integer());
}

INSTANTIATE_TEST_SUITE_P(Seeds, InspectDamage, ::testing::Range(1u, 9u));

TEST(InspectConcealment, MacroblocksLostInAPSliceAreTheReferencesAtTheSamePlace) {
  std::string data = sample();
  const std::vector<Code> codes = startCodes(data);
  // The second P picture, the anchor before it, and its fifth slice.
  std::vector<std::pair<size_t, int>> pictures;  // (code index, type)
  for (size_t k = 0; k < codes.size(); ++k)
    if (codes[k].code == 0x00) pictures.push_back({k, (uint8_t(data[codes[k].offset + 5]) >> 3) & 7});
  int seenP = 0;
  size_t target = 0, reference = 0;
  for (size_t i = 0, anchor = 0; i < pictures.size(); ++i) {
    if (pictures[i].second == 2 && ++seenP == 2) {
      target = i;
      reference = anchor;
      break;
    }
    if (pictures[i].second == 1 || pictures[i].second == 2) anchor = i;
  }
  ASSERT_GT(target, 0u);
  const size_t fifth = pictures[target].first + 5;
  ASSERT_EQ(codes[fifth].code, 5);  // one slice per macroblock row
  const size_t from = codes[fifth].offset + 8, to = codes[fifth + 1].offset;
  ASSERT_GT(to - from, 40u);
  // 32 bytes of 1 bits: whatever they start in, a block runs past its 64th coefficient.
  for (size_t at = from; at < from + 32; ++at) data[at] = char(0xFF);
  const std::string path = writeTemporary(data, "damaged_slice.m1v");

  const ProgramResult r = inspect({"--format", "ndjson", "--pictures", "--macroblocks", "--md5", "--select",
                                   std::to_string(reference) + "," + std::to_string(target), path});
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<JsonValue> lines;
  ASSERT_TRUE(parseJsonLines(r.out, lines));
  std::map<long long, std::string> referenceMd5;  // by address
  std::vector<const JsonValue*> concealed;
  const JsonValue* damaged = nullptr;
  for (const JsonValue& line : lines) {
    if (line["type"].text == "macroblock" && line["picture"].integer() == static_cast<long long>(reference))
      referenceMd5[line["address"].integer()] = line["md5"].text;
    if (line["type"].text == "macroblock" && line["picture"].integer() == static_cast<long long>(target) &&
        line["kind"].text == "concealed")
      concealed.push_back(&line);
    if (line["type"].text == "picture" &&
        line["coded_picture_number"].integer() == static_cast<long long>(target))
      damaged = &line;
  }
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ((*damaged)["status"].text, "damaged");
  ASSERT_FALSE(concealed.empty());
  EXPECT_EQ((*damaged)["mb_concealed"].integer(), static_cast<long long>(concealed.size()));
  ASSERT_EQ(referenceMd5.size(), 330u);  // 22 x 15
  for (const JsonValue* m : concealed) {
    // The lost macroblocks are those of the damaged slice from the error on: row 4, to its end.
    EXPECT_EQ((*m)["row"].integer(), 4);
    EXPECT_EQ((*m)["md5"].text, referenceMd5.at((*m)["address"].integer()))
        << "macroblock " << (*m)["address"].integer();
  }
  EXPECT_EQ(concealed.back()->operator[]("column").integer(), 21);
  // Every macroblock of the picture has one record, whatever became of it.
  long long all = 0;
  for (const char* kind :
       {"mb_intra", "mb_forward", "mb_backward", "mb_interpolated", "mb_skipped", "mb_concealed"})
    all += (*damaged)[kind].integer();
  EXPECT_EQ(all, 330);
}

TEST(InspectConcealment, ALastPictureCutShortIsDamaged) {
  const std::vector<size_t> pictureCodes = offsetsOf(sample(), 0x00);
  const std::string cut = sample().substr(0, pictureCodes.back() + 1000);
  const ProgramResult r = inspect({"--format", "json", "--pictures"}, cut);
  EXPECT_EQ(r.status, 1) << r.err;
  const JsonValue doc = document(r);
  ASSERT_EQ(doc["pictures"].size(), pictureCodes.size());
  const JsonValue& last = doc["pictures"][pictureCodes.size() - 1];
  EXPECT_EQ(last["status"].text, "damaged");
  EXPECT_TRUE(last["truncated"].boolean);
  EXPECT_GT(last["mb_concealed"].integer(), 0);
  EXPECT_EQ(last["pkt_pos"].integer() + last["pkt_size"].integer(), static_cast<long long>(cut.size()));
  EXPECT_EQ(doc["summary"]["damaged"].integer(), 1);
  EXPECT_EQ(doc["summary"]["end"].text, "input_end");
  EXPECT_EQ(doc["summary"]["causes"]["truncated"].integer(), 1);
  EXPECT_EQ(doc["summary"]["causes"]["no_sequence_end"].integer(), 1);
}

std::vector<std::string> filesIn(const std::string& relative) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(sourcePath(relative).c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] != '.' && name != "README.md") paths.push_back(sourcePath(relative + "/" + name));
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Whatever the input, the run ends with one of the statuses, and with a whole document or none.
TEST(InspectHostile, FuzzSeedsAndRegressionInputsEndProperly) {
  std::vector<std::string> inputs = filesIn("fuzz/seeds");
  for (const std::string& p : filesIn("tests/data/regressions")) inputs.push_back(p);
  ASSERT_GT(inputs.size(), 20u);
  for (const std::string& path : inputs) {
    for (const bool headersOnly : {false, true}) {
      std::vector<std::string> args = {"--format", "json", "--pictures", "--md5", path};
      if (headersOnly) args = {"--format", "json", "--pictures", "--headers-only", path};
      const ProgramResult r = inspect(args);
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << path << ": status " << r.status << "\n"
                                                                   << r.err;
      if (r.status == 2) {
        EXPECT_EQ(r.out, "") << path;
        EXPECT_TRUE(contains(r.err, "m1vinspect: ")) << path;
        continue;
      }
      JsonValue doc;
      std::string error;
      ASSERT_TRUE(parseJson(r.out, doc, &error)) << path << ": " << error;
      EXPECT_EQ(doc["summary"]["pictures"].integer(), static_cast<long long>(doc["pictures"].size())) << path;
      EXPECT_EQ(r.status == 1, doc["summary"]["errors"].integer() > 0) << path;
    }
  }
}

}  // namespace
