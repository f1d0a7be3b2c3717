// The HTML report as a browser shows it: headless Chromium opens the report of corpus streams,
// and the page's bars, GOP rows, tooltip and GOP links are held to the stream's pictures and
// GOPs; a two-hour stream's page stays small and opens quickly. Once, in the Release build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"
#include "tests/support/test_support.h"
#include "writers/escape.h"
#include "writers/html_report.h"

namespace {

using namespace m1v;

// Both probes go through the shell and both must exit with 0. Chromium only has to be on the PATH,
// while Python is tried at the fixed path that checkInBrowser runs later. The browser tests skip
// themselves when this returns false.
bool haveBrowser() {
  return std::system("command -v chromium >/dev/null 2>&1") == 0 &&
         std::system("/usr/bin/python3 -c '' 2>/dev/null") == 0;
}

// The result of mkdir is ignored, so a directory left by an earlier run is simply used again. If
// it could not be created for another reason, the tests notice when fopen on the page returns
// null.
std::string artefactDirectory() {
  const std::string dir = std::string(M1V_BINARY_DIR) + "/test-artefacts";
  mkdir(dir.c_str(), 0755);
  return dir;
}

// The state behind the decoder's event callbacks, which reach it through their user pointer. The
// gop fields describe the GOP that is still open; endGop turns them into a row of the report and a
// line of the expected JSON, so both come from the same events.
struct Collected {
  HtmlReport report;
  std::string expected;  // the JSON the check script reads
  std::vector<std::string> pictureLines, gopLines;
  // gopBase counts the pictures of the GOPs already ended, which makes it the display number of
  // temporal reference 0 in the open one. A gopIndex of -1 means that no group header has been met
  // yet.
  int64_t gopBase = 0, gopPictures = 0, gopIndex = -1;
  std::string gopTypes;
  bool gopClosed = false, gopBroken = false;
  int64_t gopBytes = 0;
  double rate = 25;
  int type = 0, temporalReference = 0;
};

// Runs when the next group header arrives and once more after the run, because a GOP is known to
// be complete only then. Before the first group header there is nothing to close and it returns at
// once.
void endGop(Collected& c) {
  if (c.gopIndex < 0) return;
  HtmlGop g;
  g.index = c.gopIndex;
  g.types = c.gopTypes;
  g.closed = c.gopClosed;
  g.brokenLink = c.gopBroken;
  g.bytes = c.gopBytes;
  // Twelve pictures at 25 per second give 0.48 s. The rate is never zero: it starts at 25 and the
  // sequence header callback falls back to 25 for codes without a rate.
  g.seconds = double(c.gopPictures) / c.rate;
  addHtmlGop(c.report, g);
  c.gopLines.push_back("{\"index\": " + std::to_string(g.index) + ", \"types\": \"" + g.types +
                       "\", \"closed\": " + (g.closed ? "true" : "false") +
                       ", \"broken\": " + (g.brokenLink ? "true" : "false") + "}");
  // After GOPs of 12 and 15 pictures the base is 27. This has to happen before the group callback
  // sets gopPictures back to 0.
  c.gopBase += c.gopPictures;
}

// The report of a stream, collected the way a client of the decoder would: display numbers from
// the GOPs and temporal references, sizes from the picture's start code to its end.
Collected collect(const std::string& bytes) {
  Collected c;
  // The reader points into bytes and the decoder is given the address of the reader, so both have
  // to outlive the run.
  MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  DecoderSettings settings;
  settings.input = memorySource(&reader);
  settings.events.user = &c;
  settings.events.sequenceHeader = [](void* u, const SequenceHeaderInfo& h) {
    // Entries without a value are zero, so code 3 gives 25, while codes 0 and 9 to 15 take the
    // fallback. The mask keeps the index inside the 16 entries.
    static const double rates[16] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    auto& k = *static_cast<Collected*>(u);
    k.rate = rates[h.pictureRateCode & 15] > 0 ? rates[h.pictureRateCode & 15] : 25;
    k.report.pictureRate = k.rate;
    // The header counts in units of 400 bits per second, so 2875 means 1,150,000. The value
    // 0x3FFFF marks a variable bit rate and is passed on as 0.
    k.report.headerBitRate = h.bitRate == 0x3FFFF ? 0 : h.bitRate * 400.0;
  };
  settings.events.groupOfPictures = [](void* u, const GroupInfo& g) {
    auto& k = *static_cast<Collected*>(u);
    // Must come first: the lines after it overwrite the fields from which endGop builds the row of
    // the previous GOP.
    endGop(k);
    ++k.gopIndex;
    k.gopPictures = 0;
    k.gopTypes.clear();
    k.gopClosed = g.closedGop != 0;
    k.gopBroken = g.brokenLink != 0;
    k.gopBytes = 0;
  };
  settings.events.pictureHeader = [](void* u, const PictureHeaderInfo& p) {
    auto& k = *static_cast<Collected*>(u);
    k.type = p.pictureCodingType;
    k.temporalReference = p.temporalReference;
    // Every picture header takes its place in display order, decoded or skipped.
    if (size_t(p.temporalReference) >= k.gopTypes.size())
      k.gopTypes.resize(size_t(p.temporalReference) + 1, '?');
    k.gopTypes[size_t(p.temporalReference)] =
        "?IPBD"[p.pictureCodingType >= 1 && p.pictureCodingType <= 4 ? p.pictureCodingType : 0];
    ++k.gopPictures;
  };
  settings.events.pictureEnd = [](void* u, const PictureInfo& p) {
    auto& k = *static_cast<Collected*>(u);
    HtmlPicture h;
    // With 12 pictures in the ended GOPs and a temporal reference of 3, the display number is 15.
    // The reference is the one stored by the picture header callback before this event.
    h.display = k.gopBase + k.temporalReference;
    h.coded = p.codedIndex;
    h.type = p.pictureCodingType;
    h.bytes = p.endOffset - p.offset;
    h.quantizerMin = p.quantizerMin;
    h.quantizerMax = p.quantizerMax;
    // A picture without any counted quantizer gets a mean of 0 instead of a division by zero.
    h.quantizerMean = p.quantizerCount > 0 ? double(p.quantizerSum) / double(p.quantizerCount) : 0;
    for (int kind = 0; kind < 5; ++kind) h.kinds[kind] = p.macroblocks[kind];
    addHtmlPicture(k.report, h);
    const char letter = "?IPBD"[h.type >= 1 && h.type <= 4 ? h.type : 0];
    // The expression begins with a std::string, so letter is appended as one character and not
    // added as a number.
    k.pictureLines.push_back("{\"display\": " + std::to_string(h.display) + ", \"type\": \"" + letter +
                             "\", \"bytes\": " + std::to_string(h.bytes) + "}");
    k.gopBytes += h.bytes;
  };
  // Series 0 and 1 take the forward vector's right and down parts, 2 and 3 the backward ones. A
  // direction the macroblock does not use adds nothing, so the distributions are not filled with
  // zeros that were never vectors.
  settings.events.macroblock = [](void* u, const MacroblockInfo& m) {
    auto& k = *static_cast<Collected*>(u);
    if (m.motionForward) {
      addHtmlVector(k.report, 0, m.forwardRight);
      addHtmlVector(k.report, 1, m.forwardDown);
    }
    if (m.motionBackward) {
      addHtmlVector(k.report, 2, m.backwardRight);
      addHtmlVector(k.report, 3, m.backwardDown);
    }
  };
  Decoder* decoder = createDecoder(settings);
  // The caller recognises this case by its empty pictureLines.
  if (decoder == nullptr) return c;
  run(decoder);
  destroyDecoder(decoder);
  // No group header follows the last GOP, so it is closed here, before gopLines is joined below.
  endGop(c);
  std::string pictures, gops;
  // The separator is added only once there is text before it. An empty list therefore leaves an
  // empty JSON array, and no list starts with a comma.
  for (const std::string& l : c.pictureLines) pictures += (pictures.empty() ? "" : ",\n") + l;
  for (const std::string& l : c.gopLines) gops += (gops.empty() ? "" : ",\n") + l;
  c.expected = "{\"pictures\": [" + pictures + "],\n\"gops\": [" + gops + "]}\n";
  return c;
}

// Returns the raw status of the shell command, so 0 means that the script ran and exited with 0; a
// script that could not be started gives another value.
int checkInBrowser(const std::string& page, const std::string& shot, const std::string& expectedJson,
                   int maxLoadMs) {
  const std::string expectedPath = page + ".expected.json";
  // The stream is a temporary, closed at the end of this statement, so the JSON is on disk before
  // the script is started.
  std::ofstream(expectedPath) << expectedJson;
  const std::string command = "/usr/bin/python3 " + sourcePath("tests/support/check_html_report.py") + " " +
                              page + " " + shot + " " + expectedPath + " " + std::to_string(maxLoadMs);
  return std::system(command.c_str());
}

#if defined(M1V_INSTRUMENTED)
// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself.
#define M1V_RELEASE_ONLY() GTEST_SKIP() << "the browser tests run once, in the Release build"
#else
#define M1V_RELEASE_ONLY() (void)0
#endif

class HtmlReportInBrowser : public testing::TestWithParam<const char*> {};

TEST_P(HtmlReportInBrowser, BarsGopsTooltipAndLinksMatchTheStream) {
  M1V_RELEASE_ONLY();
  if (!haveBrowser()) GTEST_SKIP() << "Debian's chromium package is needed (.ci/run installs it)";
  const std::string name = GetParam();
  Collected c = collect(readFile(sourcePath("tests/data/" + name + ".m1v")));
  // With no pictures the page and the expectations would both be empty and could agree without
  // showing anything.
  ASSERT_FALSE(c.pictureLines.empty());
  c.report.title = name + ".m1v";
  c.report.tables.push_back({"Sequence", {{"pictures", std::to_string(c.pictureLines.size())}}});
  const std::string dir = artefactDirectory();
  const std::string page = dir + "/" + name + ".html", shot = dir + "/" + name + ".png";
  std::FILE* out = std::fopen(page.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(writeHtmlReport(out, c.report));
  // Closing writes out what is still buffered; the browser opens the file by name and would
  // otherwise see a page cut short.
  std::fclose(out);
  EXPECT_EQ(checkInBrowser(page, shot, c.expected, 20000), 0) << "page " << page << ", screenshot " << shot;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HtmlReportInBrowser,
                         testing::Values("ff_testsrc2_352x240_g12_bf2_q4",
                                         "m2e_testsrc2_176x144_g12_bf2_starts_open_gop"));

// Two hours at 25 pictures per second, 12-picture GOPs: the page aggregates, stays well under
// 20 MB and opens in a few seconds.
TEST(HtmlReport, TwoHourStreamStaysSmallAndOpensQuickly) {
  M1V_RELEASE_ONLY();
  if (!haveBrowser()) GTEST_SKIP() << "Debian's chromium package is needed (.ci/run installs it)";
  HtmlReport r;
  r.title = "two hours";
  r.pictureRate = 25;
  r.headerBitRate = 1150000;
  // This makes 180,000 pictures, a multiple of 12, so the loop ends on a complete GOP, the
  // 15,000th.
  const int64_t pictures = 2 * 3600 * 25;
  static const char gopTypes[] = "IBBPBBPBBPBB";
  for (int64_t n = 0; n < pictures; ++n) {
    HtmlPicture p;
    p.display = n;
    p.coded = n;
    p.type = gopTypes[n % 12] == 'I' ? 1 : gopTypes[n % 12] == 'P' ? 2 : 3;
    p.bytes = p.type == 1 ? 20000 + n % 977 : p.type == 2 ? 8000 + n % 613 : 3000 + n % 311;
    p.quantizerMin = 4;
    p.quantizerMax = 12;
    p.quantizerMean = 8;
    p.kinds[p.type == 1 ? 0 : 1] = 396;
    addHtmlPicture(r, p);
    addHtmlVector(r, 0, int(n % 40));
    // The last picture of each GOP adds its row: n = 11 closes GOP 0 and n = 23 closes GOP 1.
    if (n % 12 == 11) {
      HtmlGop g;
      g.index = n / 12;
      g.types = gopTypes;
      g.closed = true;
      g.bytes = 100000;
      g.seconds = 12 / 25.0;
      addHtmlGop(r, g);
    }
  }
  for (int e = 0; e < 2000; ++e) addHtmlError(r, e * 1000, "an error");
  EXPECT_LE(r.pictures.bars.size(), HTML_MAX_BARS);
  // A width above 1 shows that bars really stand for several pictures, which the limit on their
  // number alone would not.
  EXPECT_GT(r.pictures.width, 1);
  const std::string dir = artefactDirectory();
  const std::string page = dir + "/two_hours.html", shot = dir + "/two_hours.png";
  std::FILE* out = std::fopen(page.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(writeHtmlReport(out, r));
  std::fclose(out);
  struct stat st {};
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 20 << 20);
  std::printf("[ html     ] two hours: %lld pictures in %zu bars of %lld, page %.2f MB\n",
              (long long)pictures, r.pictures.bars.size(), (long long)r.pictures.width,
              double(st.st_size) / (1 << 20));
  // The strip's GOPs are checked; the pictures are aggregated, so the bars are not compared one by one.
  std::string gops;
  // The number of rows is taken from the report itself, but row i has to be GOP i, so the strip
  // must start at the first GOP and leave none out.
  for (size_t i = 0; i < r.strip.size(); ++i)
    gops += std::string(i == 0 ? "" : ",") + "{\"index\": " + std::to_string(i) +
            ", \"types\": \"IBBPBBPBBPBB\", \"closed\": true, \"broken\": false}";
  EXPECT_EQ(
      checkInBrowser(page, shot, "{\"aggregated\": true, \"pictures\": [], \"gops\": [" + gops + "]}", 5000),
      0);
}

// Two hours of removals from a 327,680-bit buffer: the plot merges them into at most
// HTML_MAX_BARS bands, yet every violation is under a marker of its kind, and a marker's count
// and picture are those of the violations in its band (the largest, where several).
TEST(HtmlReport, LongBufferPlotStaysSmallAndMarksEveryViolation) {
  HtmlReport r;
  r.buffer.checked = true;
  r.buffer.bufferBits = 327680;
  r.buffer.rate = 1150000;
  const int64_t removals = 2 * 3600 * 25;
  // Overflows at 1000, 1001 (the larger: one band) and 150000; underflows at 1001 and 90000.
  const std::vector<std::pair<int64_t, int64_t>> overflows = {{1000, 5}, {1001, 7}, {150000, 3}};
  // Picture 1001 violates both ways, which checks that two kinds in one band keep separate markers
  // and separate counts.
  const std::vector<std::pair<int64_t, int64_t>> underflows = {{1001, 11}, {90000, 13}};
  for (int64_t n = 0; n < removals; ++n) {
    HtmlBufferPoint q;
    q.picture = n;
    // At 1,150,000 bits per second and 25 pictures per second, one picture is 46,000 bits or 5,750
    // bytes, the same amount that is taken out of the buffer below.
    q.offset = n * 5750;
    q.seconds = 0.2 + double(n) / 25;
    // The level runs from 200,000 to 206,000 before a removal and 154,000 to 160,000 after it,
    // always inside the buffer, so the violations come from the bits set below and not from the
    // levels.
    q.before = 200000 + n % 7 * 1000;
    q.after = q.before - 46000;
    for (const auto& [at, bits] : overflows)
      if (n == at) q.overflowBits = bits;
    for (const auto& [at, bits] : underflows)
      if (n == at) q.underflowBits = bits;
    addHtmlBuffer(r, q);
  }
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_TRUE(writeHtmlReport(out, r));
  // Closing the memory stream brings text and size up to date, so it must come before they are
  // read. The buffer then belongs to the caller and is released with free.
  std::fclose(out);
  const std::string html(text, size);
  std::free(text);
  size_t bands = 0;
  for (size_t at = html.find("<rect class=\"buffer-band\""); at != std::string::npos;
       at = html.find("<rect class=\"buffer-band\"", at + 1))
    ++bands;
  // The lower bound catches merging that is coarser than the limit asks for.
  EXPECT_GT(bands, HTML_MAX_BARS / 2);
  EXPECT_LE(bands, HTML_MAX_BARS);
  EXPECT_LT(html.size(), size_t(1) << 20);
  // Each marker: its kind, picture, bits and count, in the page's order.
  std::vector<std::string> markers;
  const std::string tag = "<polygon class=\"violation ";
  for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
    const size_t kind = at + tag.size();
    // Finds the first attribute of that name after the marker's start and skips the equals sign
    // and the opening quote. Each marker must carry all three attributes, or the value of a later
    // one would be taken.
    auto attribute = [&](const char* name) {
      const size_t from = html.find(std::string(name) + "=\"", at) + std::strlen(name) + 2;
      return html.substr(from, html.find('"', from) - from);
    };
    markers.push_back(html.substr(kind, html.find('"', kind) - kind) + " " + attribute("data-picture") + " " +
                      attribute("data-bits") + " " + attribute("data-count"));
  }
  // Overflows of 5 and 7 bits share a band, so the marker names picture 1001, 7 bits and a count
  // of 2. Markers follow the pictures, with overflow before underflow in the same band.
  EXPECT_EQ(markers, (std::vector<std::string>{"overflow 1001 7 2", "underflow 1001 11 1",
                                               "underflow 90000 13 1", "overflow 150000 3 1"}));
}

TEST(HtmlReport, TextFromTheStreamCannotChangeThePage) {
  EXPECT_EQ(htmlEscape("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
  // The literal is split because a hex escape swallows all hex digits after it: "\xffb" would be
  // one escape. Of the 7 bytes, 0xFF is not UTF-8 and 0x01 is a control character, so each becomes
  // U+FFFD, while the two-byte letter is kept.
  EXPECT_EQ(htmlEscape(std::string("a\xff"
                                   "b\xc3\xa9"
                                   "c\x01",
                                   7)),
            "a\uFFFDb\u00e9c\uFFFD");
  EXPECT_EQ(htmlEscape("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD") << "a UTF-16 surrogate is no UTF-8";
  HtmlReport r;
  r.title = "<img src=x onerror=alert(1)>.m1v";
  addHtmlError(r, 7, "user data \"</td><script>\"");
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ASSERT_TRUE(writeHtmlReport(out, r));
  std::fclose(out);
  const std::string html(text, size);
  std::free(text);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("</td><script>"), std::string::npos);
  // The two checks before this would also pass if the title were dropped; this one requires it to
  // be present in escaped form.
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;.m1v"), std::string::npos);
}

}  // namespace
