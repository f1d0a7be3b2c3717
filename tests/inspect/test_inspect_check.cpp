// m1vinspect --check: the verdict and the findings in each form, the schema, and the exit status
// and its rank beside damage. (The checks themselves are tested in tests/api/test_conformance.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/inspect/inspect_support.h"

namespace {

using inspecttest::inspect;

std::string temporary(const std::string& name) {
  return "/tmp/m1vinspect_check_" + std::to_string(getpid()) + "_" + name;
}

// ffmpeg at a constant 900 kbit/s with two B pictures, a 40 KB buffer; its raw output has no
// sequence_end_code.
std::string constantRateStream() {
  const std::string path = temporary("cbr.m1v");
  const std::string command =
      "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x288:rate=25 -t 3 "
      "-c:v mpeg1video -b:v 900000 -minrate 900000 -maxrate 900000 -bufsize 327680 -bf 2 "
      "-g 12 -f mpeg1video " +
      path;
  if (std::system(command.c_str()) != 0) return "";
  std::string bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// A field of every sequence header edited: `width` bits at bit `at` of the header.
std::string withSequenceField(std::string bytes, size_t at, int width, uint32_t value) {
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && uint8_t(bytes[i + 3]) == 0xB3)
      for (int b = 0; b < width; ++b) {
        const size_t bit = i * 8 + at + size_t(b);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        bytes[bit / 8] = char((value >> (width - 1 - b)) & 1 ? uint8_t(bytes[bit / 8]) | mask
                                                             : uint8_t(bytes[bit / 8]) & ~mask);
      }
  return bytes;
}

// bit_rate: 18 bits at bit 64; vbv_buffer_size: 10 bits after the marker bit that follows it.
std::string withBitRate(const std::string& bytes, uint32_t value) {
  return withSequenceField(bytes, 64, 18, value);
}
std::string withBufferSize(const std::string& bytes, uint32_t value) {
  return withSequenceField(bytes, 83, 10, value);
}

// The buffer by hand, from a scan of the start codes: each picture's data runs from the sequence
// or GOP header before it (if any) to the next one's; bits arrive at `rate` from the stream's
// first bit; the first picture is removed at its picture_start_code's arrival plus its
// vbv_delay, each next one a picture period (1/25 s) later. Per picture in decoding order: the
// bits above the buffer's size just before its removal, and those of it not arrived by then.
struct HandBuffer {
  std::vector<int64_t> overflow, underflow;
};

HandBuffer bufferByHand(const std::string& bytes, double rate, double bufferBits) {
  struct Chunk {
    size_t start, end, startCodeEnd;
    int vbvDelay;
  };
  std::vector<Chunk> chunks;
  size_t header = std::string::npos;
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) continue;
    const uint8_t code = uint8_t(bytes[i + 3]);
    if ((code == 0xB3 || code == 0xB8) && header == std::string::npos) header = i;
    if (code != 0x00) continue;
    const size_t start = header != std::string::npos ? header : i;
    header = std::string::npos;
    if (!chunks.empty()) chunks.back().end = start;
    // vbv_delay: the 16 bits after temporal_reference (10) and picture_coding_type (3).
    const uint32_t word =
        uint32_t(uint8_t(bytes[i + 5])) << 16 | uint32_t(uint8_t(bytes[i + 6])) << 8 | uint8_t(bytes[i + 7]);
    chunks.push_back({start, bytes.size(), i + 4, int((word >> 3) & 0xFFFF)});
  }
  HandBuffer hand;
  if (chunks.empty()) return hand;
  const double first = double(chunks[0].startCodeEnd) * 8 / rate + chunks[0].vbvDelay / 90000.0;
  double removed = 0;
  for (size_t n = 0; n < chunks.size(); ++n) {
    const double arrived = std::min(rate * (first + double(n) / 25), double(bytes.size()) * 8);
    hand.overflow.push_back(std::llround(std::max(0.0, arrived - removed - bufferBits)));
    hand.underflow.push_back(std::llround(std::max(0.0, double(chunks[n].end) * 8 - arrived)));
    removed += double(chunks[n].end - chunks[n].start) * 8;
  }
  return hand;
}

// The pictures a page marks with a violation of one kind, in its order.
std::vector<int64_t> markedPictures(const std::string& page, const std::string& kind) {
  std::vector<int64_t> pictures;
  const std::string tag = "<polygon class=\"violation " + kind + "\"";
  for (size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1)) {
    const size_t number = page.find("data-picture=\"", at);
    if (number == std::string::npos) break;
    pictures.push_back(std::stoll(page.substr(number + 14)));
  }
  return pictures;
}

std::vector<int64_t> nonZero(const std::vector<int64_t>& bits) {
  std::vector<int64_t> pictures;
  for (size_t n = 0; n < bits.size(); ++n)
    if (bits[n] > 0) pictures.push_back(int64_t(n));
  return pictures;
}

bool validates(const std::string& json, bool ndjson) {
  const std::string path = temporary(ndjson ? "out.ndjson" : "out.json");
  std::ofstream(path) << json;
  const std::string script =
      "import json, sys, jsonschema\n"
      "s = json.load(open(sys.argv[1]))\n"
      "if sys.argv[3] == 'ndjson':\n"
      "    v = jsonschema.Draft202012Validator({'$schema': s['$schema'], '$defs': s['$defs'], '$ref': "
      "'#/$defs/ndjsonLine'})\n"
      "    [v.validate(json.loads(l)) for l in open(sys.argv[2])]\n"
      "else:\n"
      "    jsonschema.Draft202012Validator(s).validate(json.load(open(sys.argv[2])))\n";
  const std::string scriptPath = temporary("validate.py");
  std::ofstream(scriptPath) << script;
  const int status =
      std::system(("/usr/bin/python3 " + scriptPath + " " + sourcePath("writers/m1vinspect.schema.json") +
                   " " + path + (ndjson ? " ndjson" : " json"))
                      .c_str());
  std::remove(path.c_str());
  std::remove(scriptPath.c_str());
  return status == 0;
}

TEST(InspectCheck, ConstantRateStreamConformsInEveryForm) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  if (std::system("/usr/bin/python3 -c 'import jsonschema' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-jsonschema is not installed";
  const std::string bytes = constantRateStream();
  ASSERT_FALSE(bytes.empty());
  const ProgramResult text = inspect({"-q", "--check", "-"}, bytes);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  verdict                          conforms, 1 warning\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  buffer check                     vbv_delay\n"), std::string::npos);
  const ProgramResult json = inspect({"-q", "--check", "--format", "json", "--pictures", "-"}, bytes);
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(validates(json.out, false));
  const JsonValue document = inspecttest::document(json);
  EXPECT_NE(
      json.out.find(
          "\"check\":{\"conforms\":true,\"errors\":0,\"warnings\":1,\"counts\":{\"no_sequence_end\":1}"),
      std::string::npos);
  // Each picture with its buffer figures: the model's delay within a tick of the coded one (as
  // ffmpeg computed it for the same buffer), the buffer never above its 20 x 16,384 bits nor
  // below empty.
  const JsonValue& pictures = document["pictures"];
  ASSERT_EQ(pictures.size(), 75u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const JsonValue& p = pictures[i];
    ASSERT_FALSE(p["vbv_delay_model"].isNull()) << i;
    EXPECT_LE(std::fabs(p["vbv_delay_model"].number - p["vbv_delay"].number), 1.0) << "picture " << i;
    EXPECT_LE(p["vbv_occupancy_before"].integer(), 20 * 16384) << i;
    EXPECT_GE(p["vbv_occupancy_after"].integer(), 0) << i;
    EXPECT_GT(p["vbv_occupancy_before"].integer(), p["vbv_occupancy_after"].integer()) << i;
    EXPECT_EQ(p["vbv_overflow_bits"].integer() + p["vbv_underflow_bits"].integer(), 0) << i;
    if (i > 0) {
      EXPECT_NEAR(p["vbv_removal_time"].number - pictures[i - 1]["vbv_removal_time"].number, 0.04, 2e-6) << i;
    }
  }
  // The text table's last columns: the same figures for the first picture (decoded first).
  const ProgramResult table = inspect({"-q", "--check", "--pictures", "-"}, bytes);
  EXPECT_NE(table.out.find("time_ms  decode_s  vbv_before   vbv_after vbv_model  overflow underflow\n"),
            std::string::npos);
  const size_t row = table.out.find("\n      0      0    I");
  ASSERT_NE(row, std::string::npos) << table.out;
  const std::string line = table.out.substr(row + 1, table.out.find('\n', row + 1) - row - 1);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%12lld%12lld%10.1f         0         0",
                pictures[0]["vbv_occupancy_before"].integer(), pictures[0]["vbv_occupancy_after"].integer(),
                pictures[0]["vbv_delay_model"].number);
  EXPECT_EQ(line.substr(line.size() - std::strlen(expected)), expected) << line;
  const ProgramResult ndjson = inspect({"-q", "--check", "--format", "ndjson", "--pictures", "-"}, bytes);
  EXPECT_TRUE(validates(ndjson.out, true));
  EXPECT_NE(ndjson.out.find("\n{\"type\":\"check\",\"conforms\":true"), std::string::npos);
  const ProgramResult csv = inspect({"-q", "--check", "--format", "csv", "-"}, bytes);
  EXPECT_NE(csv.out.find("\r\n\r\ncheck_kind,severity,offset,picture,message\r\nno_sequence_end,warning,"),
            std::string::npos);
  EXPECT_NE(csv.out.find(",vbv_removal_time,vbv_occupancy_before,vbv_occupancy_after,vbv_delay_model,"
                         "vbv_overflow_bits,vbv_underflow_bits\r\n"),
            std::string::npos);
}

// The same stream as made, with its header's rate 5% lower, and with its buffer 10 units: each
// picture record carries the bits above the buffer and the bits not arrived that the hand
// computation gives it, and the HTML report marks each of those pictures once, nothing else.
TEST(InspectCheck, PicturesCarryTheViolationsTheSizesSayAndThePageMarksThem) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string made = constantRateStream();
  ASSERT_FALSE(made.empty());
  struct Case {
    const char* name;
    std::string bytes;
    double rate, bufferBits;
    size_t overflows, underflows;  // at least
  };
  const Case cases[] = {
      {"as made", made, 900000, 20 * 16384, 0, 0},
      {"rate 5% lower", withBitRate(made, 900000 / 400 * 19 / 20), 900000 / 400 * 19 / 20 * 400, 20 * 16384,
       0, 1},
      {"buffer of 10 units", withBufferSize(made, 10), 900000, 10 * 16384, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandBuffer hand = bufferByHand(c.bytes, c.rate, c.bufferBits);
    const std::string page = temporary("buffer.html");
    const ProgramResult r =
        inspect({"-q", "--check", "--html", page, "--format", "json", "--pictures", "-"}, c.bytes);
    EXPECT_EQ(r.status, c.overflows + c.underflows > 0 ? 3 : 0) << r.err;
    const JsonValue document = inspecttest::document(r);
    const JsonValue& pictures = document["pictures"];
    ASSERT_EQ(pictures.size(), hand.overflow.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      const JsonValue& p = pictures[i];
      ASSERT_EQ(p["coded_picture_number"].integer(), int64_t(i));
      EXPECT_NEAR(double(p["vbv_overflow_bits"].integer()), double(hand.overflow[i]), 1.0) << "picture " << i;
      EXPECT_NEAR(double(p["vbv_underflow_bits"].integer()), double(hand.underflow[i]), 1.0)
          << "picture " << i;
    }
    const std::vector<int64_t> over = nonZero(hand.overflow), under = nonZero(hand.underflow);
    EXPECT_GE(over.size(), c.overflows);
    EXPECT_GE(under.size(), c.underflows);
    const std::string html = readFile(page);
    std::remove(page.c_str());
    EXPECT_NE(html.find("<svg id=\"buffer\""), std::string::npos);
    EXPECT_EQ(markedPictures(html, "overflow"), over);
    EXPECT_EQ(markedPictures(html, "underflow"), under);
  }
}

// Where no buffer check applies (a variable-rate header, no --rate) the figures are null, with
// --rate they are there (but the model's delay, vbv_delay being 0xFFFF), and without --check a
// picture record has none of them.
TEST(InspectCheck, BufferFiguresAreNullWhereNoBufferCheckApplies) {
  const std::string stream = sourcePath("tests/data/m2e_testsrc2_352x240_g12_bf2.m1v");
  struct Case {
    std::vector<std::string> options;
    bool fields, occupancy;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"--check"}, true, false},
      {{"--check", "--rate", "1150000"}, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-q", "--format", "json", "--pictures"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(stream);
    const JsonValue document = inspecttest::document(inspect(arguments));
    const JsonValue& pictures = document["pictures"];
    ASSERT_GT(pictures.size(), 0u);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const JsonValue& p = pictures[i];
      SCOPED_TRACE("picture " + std::to_string(i) + " with " + std::to_string(c.options.size()) + " options");
      for (const char* name : {"vbv_removal_time", "vbv_occupancy_before", "vbv_occupancy_after",
                               "vbv_delay_model", "vbv_overflow_bits", "vbv_underflow_bits"}) {
        EXPECT_EQ(p.has(name), c.fields) << name;
        const bool value = c.occupancy && std::string(name) != "vbv_delay_model";
        EXPECT_EQ(!p[name].isNull(), value) << name;
      }
    }
  }
}

// The rate edited 5% lower: pictures arrive after their decoding times, the stream does not
// conform (status 3). Damage outranks it (status 1); without --check the same stream is clean.
TEST(InspectCheck, BufferUnderflowIsItsOwnStatusRankedBelowDamage) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string slow = withBitRate(constantRateStream(), 900000 / 400 * 19 / 20);
  ASSERT_FALSE(slow.empty());
  const ProgramResult r = inspect({"-q", "--check", "-"}, slow);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("  buffer_underflow  "), std::string::npos) << r.out;
  EXPECT_EQ(inspect({"-q", "-"}, slow).status, 0);
  std::string damaged = slow;
  for (size_t at = 20000; at < 20040; ++at) damaged[at] = char(0xFF);
  EXPECT_EQ(inspect({"-q", "--check", "-"}, damaged).status, 1);
}

TEST(InspectCheck, RateMustBeAPositiveNumber) {
  for (const char* bad : {"0", "-5", "fast", ""}) {
    const ProgramResult r = inspect({"--check", "--rate", bad, sourcePath("samples/sample.m1v")});
    EXPECT_EQ(r.status, 64) << bad;
  }
  const ProgramResult supplied =
      inspect({"-q", "--check", "--rate", "1150000", sourcePath("samples/sample.m1v")});
  EXPECT_NE(supplied.out.find("  buffer check                     fill_when_full\n"), std::string::npos)
      << supplied.out;
}

}  // namespace
