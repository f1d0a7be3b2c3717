// The batch layer on its own: how text from files and names is written (JSON with the
// surrogate escape for bytes that are not UTF-8, CSV quoting), how a catalogue is read back for
// resuming (a cut-short last line, quoted line feeds), and the watchdog: a file timeout reaches
// the decoder of the file in progress, an interrupt leaves that file without a record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "batch/catalogue.h"
#include "batch/record.h"
#include "batch/text.h"
#include "tests/support/test_support.h"

namespace {

using namespace m1v;
using namespace m1v::batch;

struct EscapeCase {
  const char* name;
  std::string bytes;
  std::string json;  // the literal, quotes included
};

// googletest finds this by argument-dependent lookup and prints the case's name in failures, as
// the raw bytes may not be valid text.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// Expected literals follow RFC 8259 and UTF-8's definition (RFC 3629): what is not a
// well-formed sequence is one escaped byte per byte, the way Python's surrogateescape
// decodes it.
const EscapeCase ESCAPES[] = {
    {"plain", "a/b c.m1v", R"("a/b c.m1v")"},
    {"quote and backslash", "say \"x\\y\"", R"("say \"x\\y\"")"},
    {"controls", std::string("t\tn\nr\rnul") + std::string(1, '\0') + "\x1f\x7f",
     R"("t\tn\nr\rnul\u0000\u001f\u007f")"},
    {"two, three and four byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac",
     "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac\""},
    {"Latin-1 bytes", "caf\xe9.mpg", R"("caf\udce9.mpg")"},
    {"a lone continuation byte", "\x80", R"("\udc80")"},
    {"an overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
    {"an encoded surrogate", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
    {"a sequence cut by the end", "ok\xe2\x82", R"("ok\udce2\udc82")"},
    {"a sequence cut by ASCII", "\xe2(x", R"("\udce2(x")"},
};

class JsonEscapeTest : public testing::TestWithParam<EscapeCase> {};

// The decoder returns the offset just past the closing quote, so equality with the literal's size
// shows that nothing was left unread. The fixed literal catches errors that encoder and decoder
// share.
TEST_P(JsonEscapeTest, WritesTheLiteralAndReadsTheBytesBack) {
  const EscapeCase& c = GetParam();
  std::string literal;
  appendJsonString(literal, c.bytes);
  EXPECT_EQ(literal, c.json);
  std::string back;
  EXPECT_EQ(decodeJsonString(literal, 0, back), literal.size());
  EXPECT_EQ(back, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonEscapeTest, testing::ValuesIn(ESCAPES));

// Runs 256 * 256 = 65536 pairs, so each byte meets each possible follower: lead bytes with and
// without a continuation, quotes, backslashes, controls and zero.
TEST(JsonEscape, EveryTwoByteStringComesBack) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string bytes = {char(a), char(b)};
      std::string literal, back;
      appendJsonString(literal, bytes);
      ASSERT_EQ(decodeJsonString(literal, 0, back), literal.size()) << a << " " << b;
      ASSERT_EQ(back, bytes) << a << " " << b;
    }
  }
}

TEST(JsonEscape, MalformedLiteralsAreRejected) {
  std::string bytes;
  for (const char* literal : {R"("open)", R"("\x")", R"("\u12")", R"("\ud800")", R"("\ud800\u0041")",
                              R"("\udc00")", "\"a\nb\"", "noquote"})
    EXPECT_EQ(decodeJsonString(literal, 0, bytes), std::string_view::npos) << literal;
  // Surrogate pairs from other writers join into one character.
  EXPECT_EQ(decodeJsonString(R"("\ud83c\udfac")", 0, bytes), 14u);
  // 0x10000 + (0x3c << 10) + 0x3ac = 0x1f3ac, four bytes in UTF-8; the 14 above is two
  // six-character escapes and two quotes.
  EXPECT_EQ(bytes, "\xf0\x9f\x8e\xac");
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  // A comma, quote, line feed, carriage return or leading space brings quotes, and an inner quote
  // is doubled. Unlike in JSON, the Latin-1 byte stays raw.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" lead", "\" lead\""},
      {"", ""},
      {"caf\xe9", "caf\xe9"},
  };
  for (const auto& [bytes, field] : cases) {
    std::string out;
    appendCsvField(out, bytes);
    EXPECT_EQ(out, field) << bytes;
    std::vector<std::string> fields;
    ASSERT_TRUE(splitCsvRecord(out, fields));
    // Empty text must also split into one empty field, not into none.
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], bytes);
  }
}

TEST(Numbers, ShortestExactForms) {
  // The text is the shortest that reads back as the same double: a third takes 16 digits, while
  // 2.002 shows no binary rounding tail and 0.0 no decimal point.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"}, {2.002, "2.002"}, {0.6006, "0.6006"}, {1.0 / 3, "0.3333333333333333"}, {1e20, "1e+20"}};
  for (const auto& [value, text] : cases) {
    std::string out;
    appendDouble(out, value);
    EXPECT_EQ(out, text);
  }
}

Record sampleRecord(const std::string& path) {
  Record record;
  record.path = path;
  record.size = 1234;
  record.mtime = "2024-05-01T12:00:00.000000001Z";
  record.status = FileStatus::Damaged;
  record.kind = "elementary";
  record.message = "3 errors, \"quoted\"";
  // Matched to COLUMNS by position, so the two must change together. The empty Value is the
  // bit_rate: null in NDJSON, an empty field in CSV.
  record.values = {Value{int64_t(352)}, Value{}, Value{std::string("30000/1001")}, Value{true}};
  record.seconds = 0.25;
  return record;
}

const std::vector<std::string> COLUMNS = {"width", "bit_rate", "frame_rate", "flag"};

TEST(RecordLine, NdjsonAndCsvCarryTheSameFields) {
  // The path holds a non-UTF-8 byte, a comma and a line feed: NDJSON escapes the byte and the line
  // feed to stay on one line, CSV keeps them raw within quotes and spans two.
  const Record record = sampleRecord("dir/caf\xe9,\n.m1v");
  EXPECT_EQ(formatRecord(record, COLUMNS, Format::Ndjson),
            R"({"path":"dir/caf\udce9,\n.m1v","size":1234,"mtime":"2024-05-01T12:00:00.000000001Z",)"
            R"("status":"damaged","kind":"elementary","reason":null,"message":"3 errors, \"quoted\"",)"
            R"("width":352,"bit_rate":null,"frame_rate":"30000/1001","flag":true,"seconds":0.25})"
            "\n");
  EXPECT_EQ(formatRecord(record, COLUMNS, Format::Csv),
            "\"dir/caf\xe9,\n.m1v\",1234,2024-05-01T12:00:00.000000001Z,damaged,elementary,,"
            "\"3 errors, \"\"quoted\"\"\",352,,30000/1001,true,0.25\n");
  EXPECT_EQ(csvHeader(COLUMNS),
            "path,size,mtime,status,kind,reason,message,width,bit_rate,frame_rate,flag,seconds\n");
}

// A catalogue of three records, read back whole, in pieces of every size, and cut anywhere.
TEST(CatalogueRead, FindsEveryWholeRecordAndStopsBeforeACutLine) {
  for (const Format format : {Format::Ndjson, Format::Csv}) {
    std::string text = format == Format::Csv ? csvHeader(COLUMNS) : "";
    const size_t header = text.size();
    std::vector<size_t> ends;
    const char* paths[] = {"a.m1v", "odd \"name\",\nwith a line feed", "caf\xe9"};
    for (const char* path : paths) {
      text += formatRecord(sampleRecord(path), COLUMNS, format);
      // Offset just past the record's final line feed; the record counts as whole only from this
      // cut on.
      ends.push_back(text.size());
    }
    for (size_t cut = header; cut <= text.size(); ++cut) {
      // One-byte pieces split escapes, doubled quotes and line ends between calls to feed, so the
      // reader has to carry its state over; the last size feeds the whole cut at once.
      for (size_t piece : {size_t(1), size_t(7), text.size()}) {
        CatalogueReader reader(format);
        for (size_t at = 0; at < cut; at += piece)
          reader.feed(std::string_view(text).substr(at, std::min(piece, cut - at)));
        Catalogue catalogue;
        std::string error;
        ASSERT_TRUE(reader.finish(catalogue, error)) << error;
        // Counts the records that end at or before the cut. With ends {100, 220, 300}, a cut at
        // 219 gives 1 and completeBytes 100; a cut at 220 gives 2 and 220.
        size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= cut) ++whole;
        EXPECT_EQ(catalogue.records.size(), whole) << "cut at " << cut << ", pieces of " << piece;
        EXPECT_EQ(catalogue.completeBytes, int64_t(whole > 0 ? ends[whole - 1] : header)) << cut;
        for (size_t i = 0; i < whole; ++i) {
          // The key is built from the original path bytes, so the lookup succeeds only if the
          // reader undid the escaping or quoting.
          const auto found =
              catalogue.records.find(recordKey(paths[i], 1234, "2024-05-01T12:00:00.000000001Z"));
          ASSERT_NE(found, catalogue.records.end()) << paths[i];
          EXPECT_EQ(found->second, FileStatus::Damaged);
        }
      }
    }
  }
}

TEST(CatalogueRead, TheOtherFormatIsRefused) {
  const std::string ndjson = formatRecord(sampleRecord("a"), COLUMNS, Format::Ndjson);
  const std::string csv = csvHeader(COLUMNS) + formatRecord(sampleRecord("a"), COLUMNS, Format::Csv);
  for (const auto& [text, format] : {std::pair{ndjson, Format::Csv}, std::pair{csv, Format::Ndjson}}) {
    CatalogueReader reader(format);
    reader.feed(text);
    Catalogue catalogue;
    std::string error;
    EXPECT_FALSE(reader.finish(catalogue, error));
    EXPECT_NE(error.find("not a"), std::string::npos) << error;
  }
}

// A scratch folder of the given files, removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the unique suffix into this array, so it cannot be a pointer to a string
    // literal.
    char name[] = "/tmp/m1v_batch_unit_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string add(const std::string& name, const std::string& bytes) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A source that never ends: the sample stream over and over. Only an interrupt of the decoder
// ends a run over it.
struct EndlessSample {
  std::string bytes;
  size_t at = 0;
  // Static, with the object passed through opaque, so that ByteSource can hold it. It fills the
  // full size and wraps at the end of bytes, so it never reports end of input; bytes must not be
  // empty, as the modulo needs a nonzero size.
  static ptrdiff_t read(void* opaque, uint8_t* buffer, size_t size) {
    EndlessSample& self = *static_cast<EndlessSample*>(opaque);
    for (size_t i = 0; i < size; ++i) {
      buffer[i] = uint8_t(self.bytes[self.at]);
      self.at = (self.at + 1) % self.bytes.size();
    }
    return ptrdiff_t(size);
  }
};

// The analysis of "slow" files decodes without end; the others return at once.
Analyzer endlessAnalyzer(const std::string& sample) {
  Analyzer analyzer;
  analyzer.columns = {"pictures"};
  // The sample is captured by value because the function outlives this call's argument; each slow
  // call makes its own source, so parallel jobs share no read position.
  analyzer.analyze = [sample](const std::string& path, Cancel& cancel) {
    Analysis analysis;
    analysis.status = FileStatus::Clean;
    analysis.kind = "elementary";
    if (path.find("slow") == std::string::npos) return analysis;
    EndlessSample source{sample};
    DecoderSettings settings;
    settings.input = ByteSource{EndlessSample::read, &source};
    settings.resilient = true;
    settings.readPastSequenceEnd = true;
    Decoder* decoder = createDecoder(settings);
    if (decoder == nullptr) return analysis;
    // Attached before run so that a cancel can reach the decoder while it works, and detached
    // before destroyDecoder so that none can reach it afterwards.
    cancel.attach(decoder);
    const EndKind end = run(decoder);
    cancel.attach(nullptr);
    analysis.values = {Value{int64_t(totals(decoder).types[0].pictures)}};
    destroyDecoder(decoder);
    analysis.kind = endKindName(end);
    return analysis;
  };
  return analyzer;
}

TEST(Watchdog, AFileTimeoutInterruptsTheFilesDecoderAndTheRecordSaysSo) {
  ScratchFolder folder;
  folder.add("fast1", "x");
  folder.add("slow", "x");
  folder.add("fast2", "x");
  BatchOptions options;
  options.paths = {folder.path()};
  // Beside the folder, not in it, so that the batch does not meet its own output among the inputs;
  // the test therefore removes it separately.
  options.output = folder.path() + ".ndjson";
  options.fileTimeout = 0.05;
  options.jobs = 2;
  std::atomic<bool> stop{false};
  const BatchResult result =
      runBatch(options, endlessAnalyzer(readFile(sourcePath("samples/sample.m1v"))), stop, stderr);
  EXPECT_EQ(result.written, 3);
  // The timed-out file counts as unusable too, so written is 2 clean + 1 unusable = 3.
  EXPECT_EQ(result.timedOut, 1);
  EXPECT_EQ(result.unusable, 1);
  EXPECT_EQ(result.clean, 2);
  EXPECT_FALSE(result.interrupted);
  int timeouts = 0;
  for (const std::string& line : lines(readFile(options.output))) {
    if (line.find("\"slow\"") == std::string::npos && line.find("/slow\"") == std::string::npos) continue;
    ++timeouts;
    // kind is null although the analysis sets one: after a timeout its result does not reach the
    // record.
    EXPECT_NE(line.find(R"("status":"unusable","kind":null,"reason":"timeout")"), std::string::npos) << line;
  }
  EXPECT_EQ(timeouts, 1);
  std::remove(options.output.c_str());
}

TEST(Watchdog, AnInterruptLeavesTheFileInProgressWithoutARecord) {
  ScratchFolder folder;
  folder.add("a_fast", "x");
  folder.add("b_slow", "x");
  BatchOptions options;
  options.paths = {folder.path()};
  options.output = folder.path() + ".ndjson";
  // With one worker, a_fast is expected to be finished before b_slow starts, which the stopper
  // thread depends on.
  options.jobs = 1;
  std::atomic<bool> stop{false};
  // readFile gives empty text while the output does not exist yet, so this thread may start before
  // the batch has opened it.
  std::thread stopper([&] {
    // Once the first file's record is out, the worker is inside the endless one.
    while (readFile(options.output).find('\n') == std::string::npos) std::this_thread::yield();
    stop.store(true);
  });
  const BatchResult result =
      runBatch(options, endlessAnalyzer(readFile(sourcePath("samples/sample.m1v"))), stop, stderr);
  stopper.join();
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(result.written, 1);
  const std::vector<std::string> written = lines(readFile(options.output));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find("a_fast"), std::string::npos);
  std::remove(options.output.c_str());
}

}  // namespace
