// m1vinspect --check: the verdict and the findings in each form, the schema, and the exit status
// and its rank beside damage. (The checks themselves are tested in tests/api/test_conformance.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

// bit_rate (18 bits at bit 64 of every sequence header) edited.
std::string withBitRate(std::string bytes, uint32_t value) {
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && uint8_t(bytes[i + 3]) == 0xB3)
      for (int b = 0; b < 18; ++b) {
        const size_t bit = i * 8 + 64 + size_t(b);
        const uint8_t mask = uint8_t(0x80 >> (bit % 8));
        bytes[bit / 8] =
            char((value >> (17 - b)) & 1 ? uint8_t(bytes[bit / 8]) | mask : uint8_t(bytes[bit / 8]) & ~mask);
      }
  return bytes;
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
  const ProgramResult json = inspect({"-q", "--check", "--format", "json", "-"}, bytes);
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(validates(json.out, false));
  const JsonValue document = inspecttest::document(json);
  EXPECT_NE(
      json.out.find(
          "\"check\":{\"conforms\":true,\"errors\":0,\"warnings\":1,\"counts\":{\"no_sequence_end\":1}"),
      std::string::npos);
  const ProgramResult ndjson = inspect({"-q", "--check", "--format", "ndjson", "-"}, bytes);
  EXPECT_TRUE(validates(ndjson.out, true));
  EXPECT_NE(ndjson.out.find("\n{\"type\":\"check\",\"conforms\":true"), std::string::npos);
  const ProgramResult csv = inspect({"-q", "--check", "--format", "csv", "-"}, bytes);
  EXPECT_NE(csv.out.find("\r\n\r\ncheck_kind,severity,offset,picture,message\r\nno_sequence_end,warning,"),
            std::string::npos);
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
