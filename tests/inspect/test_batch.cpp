// m1vinspect --batch over folders built here. Every entry of a folder gets one record with the
// right kind or reason (streams under any name, system and program streams, a Video CD file, a
// folder named like a stream, hidden files, text, an empty file, links that lead nowhere or in a
// circle, a name that is not UTF-8, a cut stream, MPEG-2 video, a transport stream), read back
// with Python's json and csv modules; and a run interrupted by SIGINT and by SIGKILL at random
// points, resumed each time, ends with the records of one uninterrupted run, each file once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/container_builder.h"
#include "tests/support/json.h"
#include "tests/support/test_support.h"

namespace {

bool havePython() { return std::system("/usr/bin/python3 -c '' 2>/dev/null") == 0; }

class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/m1v_batch_e2e_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The facts tests/data/manifest.tsv holds about a stream (from ffprobe, mediainfo and a byte scan).
std::map<std::string, std::string> manifestRow(const std::string& file) {
  std::istringstream in(readFile(sourcePath("tests/data/manifest.tsv")));
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> names;
  for (std::istringstream h(header); std::getline(h, line, '\t');) names.push_back(line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    for (std::istringstream c(line); std::getline(c, header, '\t');) cells.push_back(header);
    if (cells.empty() || cells[0] != file) continue;
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) row[names[i]] = cells[i];
    return row;
  }
  return {};
}

// A field of an NDJSON record as it is written (a number, null, or a quoted string).
std::string field(const std::string& record, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = record.find(key);
  if (at == std::string::npos) return "<absent>";
  size_t end = at + key.size();
  if (record[end] == '"') {
    end = record.find('"', end + 1) + 1;
  } else {
    end = record.find_first_of(",}", end);
  }
  return record.substr(at + key.size(), end - at - key.size());
}

struct Expected {
  std::string name;  // relative to the folder, as bytes
  const char* status;
  const char* kind;
  const char* reason;
  const char* stream;  // the corpus stream it is a copy of, for the manifest's facts
};

// Pictures in a container file by ffprobe (its .pts file beside it: one line per picture).
std::string ffprobePictures(const std::string& container) {
  const std::string pts = readFile(sourcePath("tests/data/containers/" + container + ".pts"));
  return std::to_string(std::count(pts.begin(), pts.end(), '\n'));
}

TEST(Batch, EveryEntryOfAFolderGetsOneRecordWithItsKindOrReason) {
  if (!havePython()) GTEST_SKIP() << "python3 is needed to read the catalogue back";
  ScratchFolder folder;
  const std::string ff = "tests/data/ff_testsrc2_352x240_g12_bf2_q4.m1v";
  const std::string m2e = "tests/data/m2e_smptebars_352x288_g12_bf1_closed.m1v";
  const std::string sample = readFile(sourcePath("samples/sample.m1v"));
  const std::string ffBytes = readFile(sourcePath(ff));
  mkdir((folder / "x.m1v").c_str(), 0755);
  mkdir((folder / "x.m1v/deeper").c_str(), 0755);
  writeBytes(folder / "a.m1v", ffBytes);
  writeBytes(folder / "video.txt", readFile(sourcePath(m2e)));  // judged by its bytes, not its name
  writeBytes(folder / ".hidden", ffBytes);
  writeBytes(folder / "x.m1v/deeper/inner", ffBytes);
  writeBytes(folder / "caf\xe9 \xff.m1v", ffBytes);  // Latin-1 and a byte no encoding has
  writeBytes(folder / "notes.txt", "Tape 12, reel 3: the wedding.\n");
  writeBytes(folder / "fake.m1v", "not a stream at all\n");
  writeBytes(folder / "empty.mpg", "");
  writeBytes(folder / "cut.m1v", sample.substr(0, 150000));  // its last picture is cut short
  // An MPEG-2 sequence: a sequence extension (identifier 1) right behind the sequence header.
  std::string mpeg2 = ffBytes.substr(0, 12) + std::string("\x00\x00\x01\xb5\x14\x8a\x00\x01\x00\x00", 10) +
                      ffBytes.substr(12);
  ASSERT_EQ(ffBytes[11] & 3, 0) << "the stream was expected to load no matrix in its first header";
  writeBytes(folder / "mpeg2.m2v", mpeg2);
  const std::string containers = "tests/data/containers/";
  writeBytes(folder / "film", readFile(sourcePath(containers + "ffmpeg_mpeg.mpg")));
  writeBytes(folder / "dvd.vob", readFile(sourcePath(containers + "ffmpeg_vob.mpg")));
  mkdir((folder / "MPEGAV").c_str(), 0755);
  writeBytes(folder / "MPEGAV/AVSEQ01.DAT",
             ::containers::cdxaFile(readFile(sourcePath(containers + "mplex_vcd.mpg"))).bytes);
  std::string transport;
  for (int packet = 0; packet < 10; ++packet) transport += '\x47' + std::string(187, char(packet));
  writeBytes(folder / "broadcast.mpg", transport);
  ASSERT_EQ(symlink("nowhere", (folder / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("..", (folder / "x.m1v/up").c_str()), 0);
  ASSERT_EQ(symlink("self", (folder / "self").c_str()), 0);
  ASSERT_EQ(symlink("a.m1v", (folder / "link.m1v").c_str()), 0);

  const Expected expected[] = {
      {"a.m1v", "clean", "elementary", "", "ff"},
      {"video.txt", "clean", "elementary", "", "m2e"},
      {".hidden", "clean", "elementary", "", "ff"},
      {"x.m1v/deeper/inner", "clean", "elementary", "", "ff"},
      {"caf\xe9 \xff.m1v", "clean", "elementary", "", "ff"},
      {"link.m1v", "clean", "elementary", "", "ff"},
      {"notes.txt", "unusable", "", "not-mpeg1-video", nullptr},
      {"fake.m1v", "unusable", "", "not-mpeg1-video", nullptr},
      {"empty.mpg", "unusable", "", "empty", nullptr},
      {"cut.m1v", "damaged", "elementary", "", nullptr},
      {"mpeg2.m2v", "unusable", "", "mpeg2-video", nullptr},
      {"film", "clean", "mpeg1-system", "", nullptr},
      {"dvd.vob", "clean", "mpeg2-program", "", nullptr},
      {"MPEGAV/AVSEQ01.DAT", "clean", "cdxa", "", nullptr},
      {"broadcast.mpg", "unusable", "", "transport-stream", nullptr},
      {"dangling", "unusable", "", "dangling-symlink", nullptr},
      {"x.m1v/up", "unusable", "", "symlink-loop", nullptr},
      {"self", "unusable", "", "symlink-loop", nullptr},
  };

  const std::string catalogue = folder.path() + ".ndjson", table = folder.path() + ".csv";
  const ProgramResult run =
      runProgram({M1V_INSPECT, "--batch", "--jobs", "3", "--output", catalogue, folder.path()});
  EXPECT_EQ(run.status, 2) << "some files could not be analyzed\n" << run.err;
  const ProgramResult csvRun =
      runProgram({M1V_INSPECT, "--batch", "--format", "csv", "--output", table, folder.path()});
  EXPECT_EQ(csvRun.status, 2) << csvRun.err;

  const ProgramResult read =
      runProgram({"/usr/bin/python3", sourcePath("tests/support/check_catalogue.py"), "records", catalogue});
  ASSERT_EQ(read.status, 0) << read.err;
  std::map<std::string, std::vector<std::string>> byPath;
  for (const std::string& line : splitLines(read.out)) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::istringstream in(line); std::getline(in, cell, '\t');) cells.push_back(cell);
    cells.resize(4);
    byPath[cells[0]] = cells;
  }
  EXPECT_EQ(byPath.size(), std::size(expected)) << read.out;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto found = byPath.find(hex(folder / e.name));
    ASSERT_NE(found, byPath.end());
    EXPECT_EQ(found->second[1], e.status);
    EXPECT_EQ(found->second[2], e.kind);
    EXPECT_EQ(found->second[3], e.reason);
  }

  // The sequence facts against the manifest's (ffprobe's and mediainfo's figures).
  int compared = 0;
  for (const std::string& line : splitLines(readFile(catalogue))) {
    for (const Expected& e : expected) {
      if (e.stream == nullptr) continue;
      std::string literal = e.name;
      if (literal.find('\xe9') != std::string::npos)
        continue;  // escaped in the line; its bytes checked above
      if (field(line, "path") != "\"" + folder.path() + "/" + literal + "\"") continue;
      const auto facts = manifestRow(std::string(e.stream) == "ff" ? ff : m2e);
      ASSERT_FALSE(facts.empty());
      EXPECT_EQ(field(line, "width"), facts.at("width")) << line;
      EXPECT_EQ(field(line, "height"), facts.at("height")) << line;
      EXPECT_EQ(field(line, "frame_rate"), "\"" + facts.at("frame_rate") + "\"") << line;
      EXPECT_EQ(field(line, "pictures"), facts.at("pictures")) << line;
      EXPECT_EQ(field(line, "size"), facts.at("file_size")) << line;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5);
  // The containers' pictures against ffprobe's count.
  const std::pair<const char*, const char*> multiplexed[] = {
      {"film", "ffmpeg_mpeg"}, {"dvd.vob", "ffmpeg_vob"}, {"MPEGAV/AVSEQ01.DAT", "mplex_vcd"}};
  for (const auto& [name, container] : multiplexed) {
    int found = 0;
    for (const std::string& line : splitLines(readFile(catalogue))) {
      if (field(line, "path") != "\"" + folder.path() + "/" + name + "\"") continue;
      ++found;
      EXPECT_EQ(field(line, "pictures"), ffprobePictures(container)) << line;
      EXPECT_EQ(field(line, "video_stream"), "224") << line;
    }
    EXPECT_EQ(found, 1) << name;
  }

  const ProgramResult same = runProgram(
      {"/usr/bin/python3", sourcePath("tests/support/check_catalogue.py"), "same", catalogue, table});
  EXPECT_EQ(same.status, 0) << same.err << same.out;
  std::remove(catalogue.c_str());
  std::remove(table.c_str());
}

TEST(Batch, ExitStatusSaysCleanOrDamaged) {
  ScratchFolder folder;
  const std::string sample = readFile(sourcePath("samples/sample.m1v"));
  writeBytes(folder / "a.m1v", sample);
  EXPECT_EQ(runProgram({M1V_INSPECT, "--batch", folder.path()}).status, 0);
  writeBytes(folder / "cut.m1v", sample.substr(0, 150000));
  const ProgramResult damaged = runProgram({M1V_INSPECT, "--batch", folder.path()});
  EXPECT_EQ(damaged.status, 1) << damaged.out;
  const ProgramResult usage = runProgram({M1V_INSPECT, "--batch", "--resume", folder.path()});
  EXPECT_EQ(usage.status, 64);
  EXPECT_NE(usage.err.find("--resume needs --output"), std::string::npos) << usage.err;
}

TEST(Batch, TheCatalogueInsideTheWalkedFolderIsNotOneOfItsFiles) {
  ScratchFolder folder;
  writeBytes(folder / "a.m1v", readFile(sourcePath("samples/sample.m1v")));
  const std::string catalogue = folder / "catalogue.ndjson";
  for (int run = 0; run < 2; ++run) {
    const ProgramResult result =
        runProgram({M1V_INSPECT, "--batch", "--resume", "--output", catalogue, folder.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(splitLines(readFile(catalogue)).size(), 1u) << readFile(catalogue);
  }
}

// Each record holds what m1vinspect's own report of the file says: its summary and first
// sequence header, the container, and with --check the conformance checks' verdict.
TEST(Batch, ARecordIsWhatM1vinspectReportsOfTheFile) {
  const std::vector<std::string> files = {
      sourcePath("samples/sample.m1v"), sourcePath("tests/data/ff_testsrc2_352x240_g12_bf2_q4.m1v"),
      sourcePath("tests/data/m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v"),
      sourcePath("tests/data/containers/ffmpeg_vcd.mpg"), sourcePath("tests/data/containers/ffmpeg_vob.mpg")};
  std::vector<std::string> command = {M1V_INSPECT, "--batch", "--check"};
  command.insert(command.end(), files.begin(), files.end());
  const ProgramResult batch = runProgram(command);
  ASSERT_EQ(batch.status, 0) << batch.err;
  std::vector<JsonValue> records;
  ASSERT_TRUE(parseJsonLines(batch.out, records));
  ASSERT_EQ(records.size(), files.size());
  for (const JsonValue& record : records) {
    SCOPED_TRACE(record["path"].text);
    const ProgramResult single = runProgram({M1V_INSPECT, "--format", "json", record["path"].text});
    JsonValue report;
    ASSERT_TRUE(parseJson(single.out, report)) << single.err;
    const JsonValue& summary = report["summary"];
    const JsonValue& sequence = report["sequence"];
    EXPECT_EQ(record["kind"].text, report["container"].text);
    EXPECT_EQ(record["video_stream"].text, report["video_stream"].text);
    for (const char* name :
         {"width", "height", "pel_aspect_ratio_code", "frame_rate", "bit_rate", "vbv_buffer_size"})
      EXPECT_EQ(record[name].text, sequence[name].text) << name;
    EXPECT_EQ(record["constrained_parameters_flag"].boolean, sequence["constrained_parameters_flag"].boolean);
    for (const char* name : {"sequences", "sequence_headers", "sequence_end_codes", "pictures", "decoded",
                             "damaged", "skipped", "errors", "warnings", "end"})
      EXPECT_EQ(record[name].text, summary[name].text) << name;
    EXPECT_NEAR(record["duration"].number, summary["duration"].number, 1e-6);
    EXPECT_NEAR(record["measured_bit_rate"].number, summary["bit_rate"].number, 1);
    const JsonValue& gops = summary["gops"];
    EXPECT_EQ(record["gops"].text, gops["count"].text);
    EXPECT_EQ(record["gop_verdict"].text, gops["verdict"].text);
    for (const auto& [ours, theirs] : {std::pair{"gop_n", "n"},
                                       {"gop_m", "m"},
                                       {"gop_pattern", "pattern"},
                                       {"irregular_gops", "irregular"},
                                       {"closed_gops", "closed"},
                                       {"open_gops", "open"},
                                       {"broken_links", "broken_links"}})
      EXPECT_EQ(record[ours].text, gops[theirs].text) << ours;
    EXPECT_TRUE(record["conformance"].text == "conforms" || record["conformance"].text == "fails");
    EXPECT_EQ(record["conformance"].text == "conforms", record["conformance_errors"].integer() == 0);
  }
}

// --check: a stream whose sequence header has the forbidden pel_aspect_ratio code 0 decodes
// without errors but breaks a rule of the standard: status nonconforming, the rule named, exit
// status 3 as m1vinspect --check gives for the file alone.
TEST(Batch, CheckGivesTheConformanceVerdict) {
  ScratchFolder folder;
  std::string sample = readFile(sourcePath("samples/sample.m1v"));
  ASSERT_EQ(sample.substr(0, 4), std::string("\x00\x00\x01\xb3", 4));
  writeBytes(folder / "as_made.m1v", sample);
  sample[7] = char(sample[7] & 0x0F);  // aspect_ratio_information, the high four bits of byte 7
  writeBytes(folder / "aspect_0.m1v", sample);
  const ProgramResult run = runProgram({M1V_INSPECT, "--batch", "--check", folder.path()});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(runProgram({M1V_INSPECT, "--check", folder / "aspect_0.m1v"}).status, 3);
  std::vector<JsonValue> records;
  ASSERT_TRUE(parseJsonLines(run.out, records));
  ASSERT_EQ(records.size(), 2u);
  for (const JsonValue& record : records) {
    const bool bent = record["path"].text.find("aspect_0") != std::string::npos;
    EXPECT_EQ(record["status"].text, bent ? "nonconforming" : "clean");
    EXPECT_EQ(record["pel_aspect_ratio_code"].integer(), bent ? 0 : 1);
    EXPECT_EQ(record["conformance"].text, bent ? "fails" : "conforms") << record["path"].text;
    if (bent) {
      EXPECT_NE(record["conformance_findings"].text.find("forbidden_aspect_ratio:1"), std::string::npos);
    }
  }
  // Without --check the conformance fields are not there.
  const ProgramResult plain = runProgram({M1V_INSPECT, "--batch", folder.path()});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("conformance"), std::string::npos);
}

// ------------------------------------------------------------------------------ interrupts

// The records of a catalogue, the analysis time masked.
std::multiset<std::string> maskedRecords(const std::string& text) {
  std::multiset<std::string> records;
  for (std::string line : splitLines(text)) {
    const size_t at = line.rfind(",\"seconds\":");
    if (at != std::string::npos) line = line.substr(0, at) + "}";
    records.insert(line);
  }
  return records;
}

size_t completeLines(const std::string& path) {
  const std::string text = readFile(path);
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

pid_t start(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Runs the batch until the catalogue holds at least `target` records, then sends the signal;
// returns the exit status (128 + signal when killed by it), or -1 when the run ended first.
int runAndStop(const std::vector<std::string>& argv, const std::string& catalogue, size_t target,
               int signalNumber) {
  const pid_t pid = start(argv);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    if (completeLines(catalogue) >= target) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  kill(pid, signalNumber);
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BatchInterrupt : public testing::TestWithParam<int> {};

TEST_P(BatchInterrupt, ResumingGivesTheRecordsOfOneUninterruptedRun) {
  if (!havePython()) GTEST_SKIP() << "python3 is needed to read the catalogue back";
  const int signalNumber = GetParam();
  ScratchFolder folder;
  // 160 files: the corpus again and again under distinct names, and a few that are not streams.
  std::vector<std::string> streams;
  const std::string data = sourcePath("tests/data");
  for (const std::string& line : splitLines(readFile(data + "/manifest.tsv")))
    if (line.rfind("tests/data/", 0) == 0) streams.push_back(sourcePath(line.substr(0, line.find('\t'))));
  ASSERT_GT(streams.size(), 20u);
  const size_t files = 160;
  for (size_t i = 0; i < files; ++i) {
    const std::string name = folder / ("f" + std::to_string(1000 + i));
    if (i % 40 == 7)
      writeBytes(name, "text " + std::to_string(i));
    else
      writeBytes(name, readFile(streams[i % streams.size()]));
  }
  const std::string reference = folder.path() + ".reference", catalogue = folder.path() + ".ndjson";
  const std::vector<std::string> once = {M1V_INSPECT, "--batch", "--jobs",     "2",
                                         "--output",  reference, folder.path()};
  const int referenceStatus = runProgram(once).status;
  ASSERT_EQ(referenceStatus, 2);

  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // One worker: the stops come between records rather than after the last one.
  const std::vector<std::string> resume = {M1V_INSPECT, "--batch", "--jobs",   "1",
                                           "--output",  catalogue, "--resume", folder.path()};
  // Three stops, each somewhere in its own part of the run, so that each one leaves work to do.
  const double bands[3][2] = {{0.05, 0.25}, {0.3, 0.5}, {0.55, 0.75}};
  std::remove(catalogue.c_str());
  for (const auto& band : bands) {
    const size_t target = size_t(std::uniform_real_distribution<double>(band[0], band[1])(random) * files);
    const int status = runAndStop(resume, catalogue, target, signalNumber);
    ASSERT_NE(status, -1) << "the run ended before " << target << " records";
    EXPECT_EQ(status, 128 + signalNumber);
    const size_t records = completeLines(catalogue);
    EXPECT_GT(records, 0u);
    EXPECT_LT(records, files) << "the stop came after the last record";
    std::printf("signal %d after %zu of %zu records\n", signalNumber, records, files);
  }
  // A write cut short by a crash: half a record without its line feed.
  const std::string whole = readFile(catalogue);
  const std::string firstLine = whole.substr(0, whole.find('\n'));
  std::ofstream(catalogue, std::ios::binary | std::ios::app) << firstLine.substr(0, firstLine.size() / 2);

  const ProgramResult last = runProgram(resume);
  EXPECT_EQ(last.status, referenceStatus) << last.err;
  const ProgramResult check =
      runProgram({"/usr/bin/python3", sourcePath("tests/support/check_catalogue.py"), "records", catalogue});
  EXPECT_EQ(check.status, 0) << "every line valid JSON, no path twice: " << check.err;
  EXPECT_EQ(splitLines(check.out).size(), files);
  EXPECT_EQ(maskedRecords(readFile(catalogue)), maskedRecords(readFile(reference)));
  std::printf("resumed: %zu records, equal to the uninterrupted run's\n",
              splitLines(readFile(catalogue)).size());
  std::remove(catalogue.c_str());
  std::remove(reference.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterrupt, testing::Values(SIGINT, SIGKILL),
                         [](const testing::TestParamInfo<int>& signal) {
                           return std::string(signal.param == SIGINT ? "Sigint" : "Sigkill");
                         });

}  // namespace
