// m1vinspect's forms and its command line: the JSON and NDJSON output against the schema and
// the CSV tables against the JSON (tests/inspect/check_forms.py, with python3-jsonschema), the
// text form's tables, the md5s against the pictures m1vframes writes, the usage errors, and
// the inputs that are not MPEG-1 video.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/inspect/inspect_support.h"
#include "tests/support/md5.h"

namespace {

using namespace inspecttest;

// The checking is done by the Python script, which is given the inspector's path, the schema and
// four streams. This test only turns the script's exit status into a pass, a failure or a skip.
TEST(InspectForms, JsonFollowsTheSchemaAndCsvHoldsTheSameValues) {
  const ProgramResult r =
      runProgram({"/usr/bin/env", "python3", sourcePath("tests/inspect/check_forms.py"), inspectPath(),
                  sourcePath("writers/m1vinspect.schema.json"), sourcePath("samples/sample.m1v"),
                  sourcePath("tests/data/ff_smptebars_176x144_g6_bf2_q8_dftc_userdata.m1v"),
                  sourcePath("tests/data/ff_testsrc2_176x144_g12_bf2_b300k_ps800.m1v"),
                  sourcePath("fuzz/seeds/picture_types_all.m1v")});
  // env exits with 127 when it finds no python3, and 77 is taken as the script's own way of saying
  // that it cannot run. Both skip the test, so a machine without the Python packages does not
  // report a failure. This must come before the check for 0, which would fail on either.
  if (r.status == 77 || r.status == 127) GTEST_SKIP() << "needs python3 with jsonschema: " << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(InspectForms, TextHasTheSequenceTheTablesAndTheSummary) {
  const std::string file = sourcePath("samples/sample.m1v");
  // With no --format the report is the text form, and without --pictures it has the GOP table but
  // no picture table.
  const ProgramResult plain = inspect({file});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");  // not a terminal: no progress line
  EXPECT_TRUE(contains(plain.out, "Sequence header 0 at byte 0\n"));
  EXPECT_TRUE(contains(plain.out, "  frame_rate                       30000/1001\n"));
  EXPECT_TRUE(contains(plain.out, "\nGOPs\n"));
  EXPECT_FALSE(contains(plain.out, "\nPictures\n"));
  EXPECT_TRUE(contains(plain.out, "\nSummary\n"));
  // One GOP row per GOP header, with its time code.
  for (size_t at : offsetsOf(readFile(file), 0xB8))
    EXPECT_TRUE(contains(plain.out, gopAt(readFile(file), at).timeCode())) << at;
  const ProgramResult withPictures = inspect({"--pictures", file});
  EXPECT_TRUE(contains(withPictures.out, "\nPictures\n"));
  // The match begins at the newline before the title, and "\nPictures\n" is 10 characters long, so
  // the search from table + 11 first stops at the end of the column headings. Each newline before
  // the one that opens "\nGOPs\n" ends one row: 1 heading and 60 pictures give 61. The count
  // relies on the picture table standing directly before the GOP table.
  const size_t table = withPictures.out.find("\nPictures\n");
  const size_t gops = withPictures.out.find("\nGOPs\n");
  // Without a GOP title the bound would be npos, and the loop would count every line to the end of
  // the report.
  ASSERT_NE(gops, std::string::npos);
  size_t rows = 0;
  for (size_t at = withPictures.out.find('\n', table + 11); at < gops;
       at = withPictures.out.find('\n', at + 1))
    ++rows;
  EXPECT_EQ(rows, 60u + 1u);  // the heading and one row per picture
}

// The per-picture digests are those of the pictures m1vframes writes, in display order, and
// the sequence's digest is that of all of them in a row, in both reconstructions.
TEST(InspectForms, Md5sAreThoseOfTheWrittenPictures) {
  for (const char* reconstruction : {"standard", "report"})
    for (const char* stream :
         {"samples/sample.m1v", "tests/data/ff_rgbtestsrc_300x200_g12_bf1_b400k_60fps.m1v",
          "tests/data/m2e_testsrc2_176x144_g12_bf2_starts_open_gop.m1v"}) {
      // Its own name: the same test runs at once on one and on three threads.
      const std::string y4m = ::testing::TempDir() + "/md5_check_" + std::to_string(getpid()) + ".y4m";
      const ProgramResult frames = runProgram(
          {framesToolPath(), std::string("--reconstruction=") + reconstruction, sourcePath(stream), y4m});
      ASSERT_EQ(frames.status, 0) << frames.err;
      const std::string written = readFile(y4m);
      std::remove(y4m.c_str());
      std::vector<std::string> digests;
      std::string all;
      // An image runs from the byte after its FRAME line to the next FRAME, or to the end of the
      // file for the last one. The marker lines stay out of both the single digests and the
      // concatenation, so only picture data is hashed.
      for (size_t at = written.find("FRAME"); at != std::string::npos;) {
        const size_t data = written.find('\n', at) + 1;
        const size_t next = written.find("FRAME", data);
        const std::string image =
            written.substr(data, (next == std::string::npos ? written.size() : next) - data);
        digests.push_back(md5Hex(image));
        all += image;
        at = next;
      }
      const ProgramResult r = inspect({"--format", "json", "--pictures", "--md5", "--reconstruction",
                                       reconstruction, sourcePath(stream)});
      const JsonValue doc = document(r);
      // The JSON lists pictures in stream order while the written file is in display order, so the
      // digests are paired with their display numbers and sorted by them. Pictures whose md5 is
      // null are left out. The sizes must then agree before the two lists are compared by index.
      std::vector<std::pair<long long, std::string>> shown;
      for (const JsonValue& p : doc["pictures"].items)
        if (!p["md5"].isNull()) shown.emplace_back(p["display_picture_number"].integer(), p["md5"].text);
      std::sort(shown.begin(), shown.end());
      ASSERT_EQ(shown.size(), digests.size()) << stream;
      for (size_t i = 0; i < digests.size(); ++i)
        EXPECT_EQ(shown[i].second, digests[i]) << stream << " picture " << i;
      EXPECT_EQ(doc["summary"]["md5"].text, md5Hex(all)) << stream;
    }
}

// One bad command line: the name becomes the test's suffix, the arguments follow a valid input
// file, and the message is a part of what stderr must contain.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* message;
};

// GoogleTest finds this overload through the parameter's type and prints the case by its name.
// Without it the struct would be shown as raw bytes, pointers included.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class InspectUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(InspectUsage, IsStatus64WithAMessage) {
  const UsageCase& c = GetParam();
  std::vector<std::string> arguments = c.arguments;
  // The sample goes in front so that a missing input is never the reason for the error. It cannot
  // go at the end: in the MissingValue case --select has to be the last argument, or it would take
  // the file name as its value. For TwoInputs it is the first of the two files.
  arguments.insert(arguments.begin(), sourcePath("samples/sample.m1v"));
  const ProgramResult r = inspect(arguments);
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  EXPECT_TRUE(contains(r.err, "Try 'm1vinspect --help'.")) << r.err;
}

// The lambda makes each case's name part of the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectUsage,
    ::testing::Values(
        UsageCase{"UnknownOption", {"--colour"}, "unknown option --colour"},
        UsageCase{"UnknownFormat", {"--format", "xml"}, "unknown format 'xml'"},
        UsageCase{"MissingValue", {"--select"}, "needs a value"},
        UsageCase{"BadSelection", {"--select", "5-2"}, "bad --select"},
        UsageCase{"MacroblocksInJson", {"--format", "json", "--macroblocks"}, "--macroblocks needs"},
        UsageCase{"TwoCsvTables", {"--format", "csv", "--gops", "--pictures"}, "one table"},
        UsageCase{"HeadersOnlyWithMd5", {"--headers-only", "--md5"}, "decodes nothing"},
        UsageCase{"UnknownReconstruction", {"--reconstruction", "fast"}, "unknown reconstruction"},
        UsageCase{"NoThreads", {"--threads", "0"}, "bad --threads '0'"},
        UsageCase{"TooManyThreads", {"--threads", "1025"}, "bad --threads '1025'"},
        UsageCase{"TwoInputs", {sourcePath("samples/sample.m1v")}, "only one input"}),
    [](const ::testing::TestParamInfo<UsageCase>& p) { return p.param.name; });

// A plain TEST belongs to the suite InspectUsage, apart from Cases/InspectUsage, and so runs once
// without a parameter. Both options succeed with no input file and write to stdout.
TEST(InspectUsage, HelpAndVersion) {
  const ProgramResult help = inspect({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "Usage: m1vinspect [OPTIONS] [FILE | -]"));
  EXPECT_TRUE(contains(help.out, "64 usage error"));
  const ProgramResult version = inspect({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(contains(version.out, "m1vinspect ")) << version.out;
}

// Builds the start of a stream whose sequence header could also be MPEG-1. Its fields add up to 12
// + 12 + 4 + 4 + 18 + 1 + 10 + 3 = 64 bits, so the next start code falls on a byte boundary. A
// change in one width has to keep that sum a multiple of 8.
std::string mpeg2SequenceHeader() {
  BitWriter w;
  w.startCode(0xB3);
  w.put(176, 12);
  w.put(144, 12);
  w.put(1, 4);
  w.put(3, 4);
  w.put(0x3FFFF, 18);
  w.put(1, 1);
  w.put(10, 10);
  w.put(0, 3);
  // This extension straight after the sequence header is what tells MPEG-2 from MPEG-1. Its
  // fields, 4 + 8 + 20 bits, again fill whole bytes.
  w.startCode(0xB5);  // extension_start_code, then the sequence_extension's identifier 1
  w.put(1, 4);
  w.put(0x48, 8);
  w.put(0, 20);
  w.startCode(0xB8);
  w.put(0, 27);
  return w.bytes();
}

// The input is a std::string, not a C string, because some cases hold zero bytes that would
// otherwise end it early.
struct UnusableCase {
  const char* name;
  std::string input;
  const char* message;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class InspectUnusable : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(InspectUnusable, IsStatus2WithWhatWasFound) {
  const UnusableCase& c = GetParam();
  // Four formats with and without --headers-only make 8 runs per input. In each one stdout must
  // stay empty, so no format may write an opening such as a CSV heading before the input is known
  // to be usable.
  for (const char* format : {"text", "json", "ndjson", "csv"}) {
    for (const bool headersOnly : {false, true}) {
      std::vector<std::string> args = {"--format", format};
      if (headersOnly) args.push_back("--headers-only");
      const ProgramResult r = inspect(args, c.input);
      EXPECT_EQ(r.status, 2) << format;
      EXPECT_EQ(r.out, "") << format;
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
  }
}

// A linear congruential generator with a fixed start, so that each run gets the same 20000 bytes.
// The product wraps modulo 2^32, and the top 8 bits are taken because the low bits of such a
// generator repeat after short periods. The expected message names the length, so the two change
// together.
std::string randomBytes() {
  std::string bytes(20000, '\0');
  uint32_t x = 12345;
  for (char& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = char(x >> 24);
  }
  return bytes;
}

// The pack header is given its length, 14, because it begins with a zero byte and would otherwise
// become an empty string. The 0xFF bytes after it can form no start code, so no video stream turns
// up.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InspectUnusable,
    ::testing::Values(
        UnusableCase{"Empty", "", "the input is empty"},
        UnusableCase{"Text", "Hello, this is a text file.\nNothing to see.\n", "the input is text"},
        UnusableCase{"RandomBytes", randomBytes(), "no MPEG-1 video sequence header in 20000 bytes"},
        UnusableCase{"Mpeg2Video", mpeg2SequenceHeader(), "MPEG-2 video"},
        UnusableCase{"ContainerWithoutVideo",
                     std::string("\0\0\1\xBA\x44\0\4\0\4\1\1\x89\xc3\xf8", 14) + std::string(2000, '\xff'),
                     "no video stream"}),
    [](const ::testing::TestParamInfo<UnusableCase>& p) { return p.param.name; });

// Containers: the demultiplexer hands on their video; the records are those of the video
// elementary stream that was muxed (offsets in it), and the pictures in display order are the
// types ffprobe shows for the container (tests/data/containers/NAME.pts).
TEST(InspectContainers, TheVideoOfSystemAndProgramStreams) {
  struct Case {
    const char* container;
    const char* video;
    const char* kind;
  };
  for (const Case& c :
       {Case{"ffmpeg_mpeg", "video_25", "mpeg1-system"}, Case{"ffmpeg_vob", "video_25", "mpeg2-program"},
        Case{"ffmpeg_dvd", "video_25", "mpeg2-program"}, Case{"mplex_generic", "video_25", "mpeg1-system"},
        Case{"ffmpeg_vcd", "video_8", "mpeg1-system"}, Case{"mplex_vcd", "video_8", "mpeg1-system"}}) {
    const std::string dir = "tests/data/containers/";
    const ProgramResult r =
        inspect({"--format", "json", "--pictures", sourcePath(dir + c.container + ".mpg")});
    EXPECT_EQ(r.status, 0) << c.container << "\n" << r.err;
    const JsonValue doc = document(r);
    // The same video outside its container is the reference for the comparisons below.
    const JsonValue elementary =
        document(inspect({"--format", "json", "--pictures", sourcePath(dir + c.video + ".m1v")}));
    EXPECT_EQ(doc["container"].text, c.kind) << c.container;
    EXPECT_EQ(doc["video_stream"].integer(), 0xE0) << c.container;
    EXPECT_EQ(elementary["container"].text, "elementary");
    EXPECT_TRUE(elementary["video_stream"].isNull());
    ASSERT_EQ(doc["pictures"].size(), elementary["pictures"].size()) << c.container;
    // Text and number are joined so that one comparison serves both pict_type, which is a string,
    // and the numeric fields. Equal offsets show that positions are counted in the video stream,
    // not in the container file.
    for (size_t i = 0; i < doc["pictures"].size(); ++i)
      for (const char* field : {"pict_type", "offset", "pkt_pos", "size", "display_picture_number"})
        EXPECT_EQ(
            doc["pictures"][i][field].text + std::to_string(doc["pictures"][i][field].number),
            elementary["pictures"][i][field].text + std::to_string(elementary["pictures"][i][field].number))
            << c.container << " picture " << i << " " << field;
    std::vector<std::pair<long long, std::string>> shown;
    for (const JsonValue& p : doc["pictures"].items)
      if (p["status"].text == "decoded")
        shown.emplace_back(p["display_picture_number"].integer(), p["pict_type"].text);
    // Sorting by display number brings the types into the order of the .pts file.
    std::sort(shown.begin(), shown.end());
    std::string ours, theirs;
    for (const auto& p : shown) ours += p.second;
    std::istringstream pts(readFile(sourcePath(dir + c.container + ".pts")));
    // The type is the character after the first comma: a line such as "0.5,P" adds P. Lines of two
    // characters or fewer are passed over.
    for (std::string line; std::getline(pts, line);)
      if (line.size() > 2) theirs += line[line.find(',') + 1];
    EXPECT_EQ(ours, theirs) << c.container;
  }
}

// A file name is bytes: one that is not UTF-8 is written so that its bytes can be had back
// (\udcXX for each stray byte, as Python's surrogateescape reads it), and stays apart from the
// UTF-8 name of the same letters; quotes are escaped.
TEST(InspectForms, FileNamesThatAreNotUtf8KeepTheirBytes) {
  const std::string data = readFile(sourcePath("samples/sample.m1v"));
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"caf\xe9 \"1\".m1v", "caf\\udce9 \\\"1\\\".m1v"},
      {"caf\xc3\xa9.m1v", "caf\xc3\xa9.m1v"},
  };
  // Names of this process's own: the same test runs at once on one and on three threads.
  const std::string prefix = ::testing::TempDir() + "/" + std::to_string(getpid()) + "_";
  for (const auto& c : cases) {
    const std::string path = prefix + c.name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the inspector opens it.
    std::ofstream(path, std::ios::binary) << data;
    for (const char* form : {"json", "ndjson"}) {
      const ProgramResult r = inspect({"--format", form, path});
      EXPECT_EQ(r.status, 0) << form;
      // The prefix is compared as it stands, which requires a temporary directory whose path needs
      // no escaping in JSON.
      EXPECT_TRUE(contains(r.out, std::string("\"input\":\"") + prefix + c.written + "\""))
          << form << " " << r.out.substr(0, 200);
    }
    std::remove(path.c_str());
  }
}

// A file that cannot be opened counts as unusable input, status 2, and not as a usage error,
// status 64.
TEST(InspectUnusable, AFileThatCannotBeOpened) {
  const ProgramResult r = inspect({sourcePath("tests/data/no_such_file.m1v")});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot open")) << r.err;
}

}  // namespace
