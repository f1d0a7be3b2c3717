// The report: the parse-order type line, the log of decoded pictures with its pattern
// search, and the SUMMARY, each printed into a temporary file and compared as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "program/report_events.h"
#include "program/report_summary.h"
#include "stats/picture_log.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// Gives the tests a decoder whose state they fill by hand, so no video data has to be decoded. A
// test puts letters into the picture log or totals into the statistics, calls a print function of
// the report, and compares what reached the temporary file. The derived fixtures build on this:
// the pattern cases go through logTypes, and the summary tests add setters for the sequence sizes
// and the totals of each picture type. State has to be set before the print call, because the text
// is made from what the decoder holds at that moment.
class ReportTest : public unit::DecoderTest {
 protected:
  void SetUp() override {
    unit::DecoderTest::SetUp();
    // Feeding an empty input gives the test a fresh decoder; the helpers below write straight into
    // its log, stream and statistics.
    feed("");
  }

  // Logs each letter as the reference update does at the end of a decoded picture, and tells the
  // report how the picture entered the log, as the decoder tells its client when the picture ends.
  void logTypes(const std::string& letters) {
    for (char letter : letters) {
      // Any letter other than I, P or B becomes type 4, so "D" in a test string stands for a
      // picture the log does not take.
      const int type = letter == 'I' ? 1 : letter == 'P' ? 2 : letter == 'B' ? 3 : 4;
      PictureInfo picture{};
      picture.pictureCodingType = type;
      picture.counted = true;
      // The log is updated before the event goes out because the event carries the result. From it
      // the report can tell a logged picture, which prints nothing, from a rejected one, which
      // prints "-unknown-".
      picture.log = logPictureType(d().log, type);
      d().events.pictureEnd(d().events.user, picture);
    }
  }
};

// ---- the parse-order line ----

TEST_F(ReportTest, ParseOrderLineGrowsByOneLetterPerHeader) {
  // Types 1, 3, 3, 2 give "IBBP"; 4, 0, 5 and 7 each give "-unknown-", and the last 1 shows that
  // letters resume after them. The heading appears once for all nine calls.
  for (int type : {1, 3, 3, 2, 4, 0, 5, 7, 1}) {
    printParsedPictureType(printer, type);
  }
  EXPECT_EQ(reportText(),
            "Frame sequence as found while parsing:\nIBBP-unknown--unknown--unknown--unknown-I");
  EXPECT_EQ(d().log.length, 0) << "printing the parse order logs nothing";
}

// ---- the log ----

TEST_F(ReportTest, LogStoresTheLettersOfDecodedPictures) {
  logTypes("IPB");
  EXPECT_EQ(std::string(d().log.letters), "IPB");
  EXPECT_EQ(d().log.length, 3);
  // Entering the log prints nothing; the letters come out later, with the pattern search.
  EXPECT_EQ(reportText(), "");
}

// The rejected picture leaves no gap: B lands directly behind P, and the length is 3 after four
// pictures.
TEST_F(ReportTest, DPictureIsPrintedNotLogged) {
  logTypes("IPDB");
  EXPECT_EQ(std::string(d().log.letters), "IPB");
  EXPECT_EQ(d().log.length, 3);
  EXPECT_EQ(reportText(), "-unknown-");
}

TEST_F(ReportTest, LogKeepsTheFirst1999Letters) {
  std::string letters;
  // This makes 2100 letters, 101 more than the log keeps; the surplus at the end is dropped and
  // the earlier letters stay.
  for (int i = 0; i < 2100; ++i) letters += "IBBP"[i % 4];
  logTypes(letters);
  EXPECT_EQ(d().log.length, 1999);
  EXPECT_EQ(std::string(d().log.letters), letters.substr(0, 1999));
  // The terminator sits right behind the last kept letter, so a full log can still be read as a C
  // string.
  EXPECT_EQ(d().log.letters[1999], '\0');
}

// ---- the pattern search ----

struct PatternCase {
  const char* name;
  std::string log;
  // Also selects the expected return value of the search, 1 when a pattern is found and 0
  // otherwise.
  bool found;
  // One period, starting with its I; left empty and not read when `found` is false.
  std::string pattern;
};

// GoogleTest calls this to show a parameter in its messages; without it the struct would be dumped
// as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface instead of TestWithParam because ReportTest already brings in
// testing::Test, which must not be inherited twice.
class PatternSearchTest : public ReportTest, public testing::WithParamInterface<PatternCase> {};

TEST_P(PatternSearchTest, ReportsTheConstantPattern) {
  const PatternCase& c = GetParam();
  logTypes(c.log);
  // Cuts the expectation as the log cuts its letters. It matters for PeriodCutByTheLogSize, whose
  // 2000 letters lose the last one.
  const std::string logged = c.log.substr(0, 1999);
  // Stops here if the log differs, since the search result would then say nothing about this case.
  ASSERT_EQ(std::string(d().log.letters), logged);
  EXPECT_EQ(printPictureTypeLog(report, d().log.letters), c.found ? 1 : 0);
  // A found pattern is followed by two line ends, a failed search by one.
  const std::string verdict = c.found ? "pattern detected: " + c.pattern + "\n\n"
                                      : std::string("No constant frame type pattern found.\n");
  EXPECT_EQ(reportText(), "\n\nFrame sequence as to be displayed: \n" + logged +
                              "\n\n\nSearching for constant frame type sequence..." + verdict);
}

std::string repeated(const std::string& period, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += period;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatternSearchTest,
    testing::Values(PatternCase{"FourPeriods", "IBBPBBIBBPBBIBBPBBIBBPBB", true, "IBBPBB"},
                    PatternCase{"ThreePeriodsMeetTheEnd", "IBBPBBIBBPBBIBBPBB", false, ""},
                    PatternCase{"IrregularTailIsNotExamined", "IPPIPPIPPIPPIBB", true, "IPP"},
                    PatternCase{"SingleLetterPeriod", "IIII", true, "I"},
                    PatternCase{"ThreeSingleLetterPeriods", "III", false, ""},
                    PatternCase{"LettersBeforeTheFirstIAreSkipped", "BBIBBPIBBPIBBPIBBP", true, "IBBP"},
                    PatternCase{"SecondPeriodDiffers", "IPBIPPIPBIPB", false, ""},
                    PatternCase{"FourthPeriodDiffers", "IPPIPPIPPIPBIPP", false, ""},
                    PatternCase{"FourthPeriodCutShort", "IBPIBPIBPIB", false, ""},
                    PatternCase{"FourthPeriodLongerStillMatches", "IPIPIPIPP", true, "IP"},
                    PatternCase{"EmptyLog", "", false, ""},
                    PatternCase{"OnlyPPictures", "PPPPPPPP", false, ""},
                    PatternCase{"OneIOnly", "PBBIBBPBB", false, ""},
                    // Four periods of 499 letters fit into the 1999 letters of the log,
                    // four of 500 do not: the fourth is cut by the end of the log.
                    PatternCase{"LongestPeriodThatFits", repeated("I" + std::string(498, 'B'), 4), true,
                                "I" + std::string(498, 'B')},
                    PatternCase{"PeriodCutByTheLogSize", repeated("I" + std::string(499, 'P'), 4), false,
                                ""}),
    unit::CaseName());

// ---- the summary ----

class SummaryTest : public ReportTest {
 protected:
  void sequence(int width, int height, int rateCode) {
    stream->sequence.horizontalSize = width;
    stream->sequence.verticalSize = height;
    // Rounds up to whole macroblocks: 352 gives 22, while 360 gives 375 / 16 = 23.
    stream->mbWidth = (width + 15) / 16;
    stream->mbHeight = (height + 15) / 16;
    stream->sequence.pictureRateCode = uint8_t(rateCode);
  }

  // Sets the totals of one type, with `bits` and `seconds` summed over all its pictures, not per
  // picture. The values are assigned, so a second call for the same type replaces the first. `mb3`
  // is the count that the B section prints as interpolated.
  void pictures(int type, uint64_t count, uint64_t bits, double seconds, uint64_t mb0 = 0, uint64_t mb1 = 0,
                uint64_t mb2 = 0, uint64_t mb3 = 0) {
    PictureTypeStats& record = stats().pictureStats[type];
    record.pictures = count;
    record.bits = bits;
    record.decodeTime = seconds;
    record.mbCounts[0] = mb0;
    record.mbCounts[1] = mb1;
    record.mbCounts[2] = mb2;
    record.mbCounts[3] = mb3;
  }

  // The summary of the decoder's totals.
  std::string summary() {
    // The text returned is the whole report so far. A test that prints several summaries empties
    // the file in between, or line() would keep finding the first one.
    printSummary(report, contextTotals(decoder));
    return reportText();
  }

  // The one line of the summary that begins with `prefix`, without its line end.
  std::string line(const std::string& text, const std::string& prefix) {
    // The line end in front ties the prefix to the start of a line. If several lines match, the
    // first one counts, so "\tCompression Rate:" yields the first picture type that was printed.
    const size_t at = text.find("\n" + prefix);
    // Returned as text so that a failed comparison names the line that was missing.
    if (at == std::string::npos) return "<no line " + prefix + ">";
    const size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
  }
};

TEST_F(SummaryTest, CompleteReport) {
  sequence(352, 240, 4);
  // Six letters are logged but the report says 5 frames: that number is the sum of the picture
  // totals below, not the length of the log.
  logTypes("PBBPBB");
  in().bytesRead += 12688;
  // The three types add up to 101376 bits. Over 5 pictures that is 20275.2 bits, or 2534 bytes and
  // 3 bits, and 1.00 % of the 352 x 240 x 3 = 253440 uncompressed bytes. The 12688 bytes read do
  // not enter these rates.
  pictures(1, 1, 40000, 0.5, 330, 0, 0, 0);
  pictures(2, 2, 30006, 0.25, 100, 500, 0, 0);
  // 400 of 10 + 100 + 150 + 400 = 660 macroblocks give the 60.61 % interpolated.
  pictures(3, 2, 31370, 0.25, 10, 100, 150, 400);
  recordVectorStatistic(stats().vectorStats, 8, RECORD_QUANTIZER);
  // With the 7 below, the average is 5 half samples, 2.5 pixels, printed as 3; the maximum of 3.5
  // pixels prints as 4.
  recordVectorStatistic(stats().vectorStats, 3, RECORD_H_FORWARD);
  recordVectorStatistic(stats().vectorStats, 7, RECORD_H_FORWARD);
  // Lengths count by magnitude, so -2 half samples print as 1 pixel.
  recordVectorStatistic(stats().vectorStats, -2, RECORD_V_FORWARD);
  recordVectorStatistic(stats().vectorStats, 15, RECORD_H_BACKWARD);
  const std::string expected =
      "\n\nFrame sequence as to be displayed: \nPBBPBB\n\n"
      "\nSearching for constant frame type sequence...No constant frame type pattern found.\n"
      "\nSUMMARY:\n\n"
      "Total Bytes read: 12688. Total number of frames: 5\n\n"
      "Width: 352\tHeight: 240\n"
      "Avg. Frame Size: 2534 bytes + 3 bits\n\n"
      "Factor of quantization [scales quantization matrix]: 8\n"
      "Total Compression Rate:  1.00 % of uncompressed 24 bit images\n"
      "                        =  0.24 bits per pixel\n\n"
      "Number of Macroblocks [width * height = sum]: 22 x 15 = 330 per frame\n\n"
      "Total Time Decoding: 1 secs.\n\n"
      "Avg. Decoding Time/Frame: 0.2 secs.\n"
      "Avg. Decoding Frames/Sec: 5 \n"
      "\n"
      "MPEG-Viewer requirements:\n\n"
      "Required display speed: 30 frames / second\n"
      "Length of vectors in pixels:\n\n"
      "\tHorizontal forward vectors, maximum :   4\taverage:   3\n"
      "\tVertical forward vectors, maximum   :   1\taverage:   1\n\n"
      "\tHorizontal backward vectors, maximum:   8\taverage:   8\n"
      "\tVertical backward vectors, maximum  :   0\taverage:   0\n"
      "\n\nFrame specific information:\n\n"
      "1   I FRAMES, average is:\n"
      "\tSize: 5000 bytes + 0 bits\n"
      "\tCompression Rate:  1.97%\n"
      "\tTime to Decode: 0.500000 secs.\n"
      "\n"
      "2   P FRAMES, average is:\n"
      "\tSize: 1875 bytes + 3 bits\n"
      "\tCompression Rate:  0.74%\n"
      "\tTime to Decode: 0.125000 secs.\n"
      "\n"
      "2   B FRAMES, average is:\n"
      "\tSize: 1960 bytes + 5 bits\n"
      "\tCompression Rate:  0.77%\n"
      "\t60.61% interpolated Macro Blocks\n"
      "\tTime to Decode: 0.125000 secs.\n"
      "\n";
  EXPECT_EQ(summary(), expected);
}

TEST_F(SummaryTest, AverageFrameSizeSplitsIntoBytesAndBits) {
  sequence(176, 144, 3);
  pictures(1, 1, 12000, 0.1);
  // 36005 / 3 is 12001.67 bits; the fraction is dropped, and 12001 is 1500 * 8 + 1.
  pictures(2, 2, 24005, 0.1);
  const std::string text = summary();
  EXPECT_EQ(line(text, "Avg. Frame Size:"), "Avg. Frame Size: 1500 bytes + 1 bits")
      << "36005 bits in 3 pictures";
  EXPECT_EQ(line(text, "Total Bytes read:"), "Total Bytes read: 0. Total number of frames: 3");
}

// Pixels are those of the macroblock-aligned picture: 368 x 240 for 360 x 240.
TEST_F(SummaryTest, RatesUseTheMacroblockAlignedSize) {
  sequence(360, 240, 5);
  pictures(1, 1, 211968, 0.1);  // 26496 bytes: 10 % of 368 x 240 x 3
  const std::string text = summary();
  // The printed size stays that of the sequence header; the aligned size is used for the rates.
  EXPECT_EQ(line(text, "Width:"), "Width: 360\tHeight: 240");
  EXPECT_EQ(line(text, "Total Compression Rate:"),
            "Total Compression Rate: 10.00 % of uncompressed 24 bit images");
  EXPECT_EQ(line(text, "                        ="), "                        =  2.40 bits per pixel");
  EXPECT_EQ(line(text, "Number of Macroblocks"),
            "Number of Macroblocks [width * height = sum]: 23 x 15 = 345 per frame");
  EXPECT_EQ(line(text, "\tCompression Rate:"), "\tCompression Rate: 10.00%");
}

// The total rate starts from the untruncated average, a type's rate from its whole bytes.
TEST_F(SummaryTest, TypeRateStartsFromWholeBytes) {
  sequence(16, 16, 3);        // 256 pixels, 768 bytes uncompressed
  pictures(1, 1, 1535, 0.1);  // 191 bytes + 7 bits
  const std::string text = summary();
  // 1535 / 8 = 191.875 bytes of 768 give 24.98 %, while 191 of 768 give the 24.87 % of the type.
  EXPECT_EQ(line(text, "Total Compression Rate:"),
            "Total Compression Rate: 24.98 % of uncompressed 24 bit images");
  EXPECT_EQ(line(text, "\tCompression Rate:"), "\tCompression Rate: 24.87%");
  EXPECT_EQ(line(text, "\tSize:"), "\tSize: 191 bytes + 7 bits");
}

TEST_F(SummaryTest, CountIsLeftAlignedInThreeCharacters) {
  sequence(352, 240, 3);
  pictures(1, 7, 7 * 8000, 0.7);
  pictures(3, 1234, 1234 * 800, 12.34, 0, 0, 1, 1);
  const std::string text = summary();
  // "7" is padded to three characters and followed by a space; 1234 is wider than the field and
  // prints whole, with just the space behind it.
  EXPECT_NE(text.find("\n7   I FRAMES, average is:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n1234 B FRAMES, average is:\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("P FRAMES"), std::string::npos) << "a type without pictures prints nothing";
}

TEST_F(SummaryTest, OnlyIPicturesPrintOnlyTheirSection) {
  sequence(176, 144, 3);
  pictures(1, 4, 4 * 20000, 0.4, 396, 0, 0, 0);
  const std::string text = summary();
  EXPECT_NE(text.find("I FRAMES"), std::string::npos);
  EXPECT_EQ(text.find("P FRAMES"), std::string::npos);
  EXPECT_EQ(text.find("B FRAMES"), std::string::npos);
  // The interpolated share belongs to the B section, so it must vanish together with it.
  EXPECT_EQ(text.find("interpolated"), std::string::npos);
}

TEST_F(SummaryTest, NoVectorsPrintZeros) {
  sequence(176, 144, 3);
  pictures(1, 1, 8000, 0.1);
  const std::string text = summary();
  // With nothing recorded there is no count to divide by, and the averages still have to print as
  // 0.
  EXPECT_NE(text.find("\tHorizontal forward vectors, maximum :   0\taverage:   0\n"
                      "\tVertical forward vectors, maximum   :   0\taverage:   0\n\n"
                      "\tHorizontal backward vectors, maximum:   0\taverage:   0\n"
                      "\tVertical backward vectors, maximum  :   0\taverage:   0\n"),
            std::string::npos)
      << text;
}

// Vector lengths in half samples print as whole pixels, half a pixel rounded up.
TEST_F(SummaryTest, VectorLengthsInPixels) {
  struct Case {
    std::vector<int> values;  // recorded for the vertical backward component
    int maximum, average;     // as printed
  };
  // In {2, 3} the maximum of 3 is 1.5 pixels and prints as 2, while the average of 2.5 is 1.25
  // pixels and prints as 1. In {64, 1} the average of 32.5 is 16.25 pixels, printed as 16.
  const Case cases[] = {{{0}, 0, 0},  {{1}, 1, 1},   {{2}, 1, 1},    {{3}, 2, 2},
                        {{15}, 8, 8}, {{-15}, 8, 8}, {{2, 3}, 2, 1}, {{64, 1}, 32, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    feed("");  // a fresh decoder: no vectors recorded
    // Rewinding comes before the cut: it flushes buffered output, which could otherwise reach the
    // file after it was emptied, and it moves the position to 0, so the next summary does not
    // start behind a gap of zero bytes.
    std::rewind(report);
    ASSERT_EQ(ftruncate(fileno(report), 0), 0);
    sequence(176, 144, 3);
    for (int v : c.values) recordVectorStatistic(stats().vectorStats, v, RECORD_V_BACKWARD);
    char expected[100];
    std::snprintf(expected, sizeof expected, "\tVertical backward vectors, maximum  : %3d\taverage: %3d",
                  c.maximum, c.average);
    EXPECT_EQ(line(summary(), "\tVertical backward"), expected);
  }
}

TEST_F(SummaryTest, RequiredDisplaySpeedOfEveryPictureRateCode) {
  // Indexed by the four-bit picture rate code. Fractional rates print as the next whole number,
  // such as 24 for 23.976 (code 1) and 30 for 29.97 (code 4); codes 0 and 9 to 15 have no rate and
  // print 0.
  const int speeds[16] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 0, 0, 0, 0, 0, 0, 0};
  for (int code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    std::rewind(report);
    ASSERT_EQ(ftruncate(fileno(report), 0), 0);
    feed("");  // a fresh decoder: an empty log
    sequence(176, 144, code);
    EXPECT_EQ(line(summary(), "Required display speed:"),
              "Required display speed: " + std::to_string(speeds[code]) + " frames / second");
  }
}

TEST_F(SummaryTest, NoPictureCountedPrintsZeros) {
  sequence(352, 288, 3);
  // Bytes can have been read without a picture being counted; they are printed, but every average
  // must stay 0 instead of coming from a division by zero.
  in().bytesRead += 1234;
  const std::string text = summary();
  EXPECT_EQ(line(text, "Total Bytes read:"), "Total Bytes read: 1234. Total number of frames: 0");
  EXPECT_EQ(line(text, "Avg. Frame Size:"), "Avg. Frame Size: 0 bytes + 0 bits");
  EXPECT_EQ(line(text, "Total Compression Rate:"),
            "Total Compression Rate:  0.00 % of uncompressed 24 bit images");
  EXPECT_EQ(line(text, "                        ="), "                        =  0.00 bits per pixel");
  EXPECT_EQ(line(text, "Avg. Decoding Time/Frame:"), "Avg. Decoding Time/Frame: 0 secs.");
  EXPECT_EQ(line(text, "Avg. Decoding Frames/Sec:"), "Avg. Decoding Frames/Sec: 0 ");
  EXPECT_EQ(line(text, "Total Time Decoding:"), "Total Time Decoding: 0 secs.");
  EXPECT_EQ(line(text, "Number of Macroblocks"),
            "Number of Macroblocks [width * height = sum]: 22 x 18 = 396 per frame");
  // The summary ends right behind the heading of the type sections.
  EXPECT_TRUE(text.ends_with("\n\nFrame specific information:\n\n")) << "no section without pictures";
}

TEST_F(SummaryTest, NoSequenceHeaderPrintsTheFreshSizes) {
  // No call of sequence() here: the sizes and the rate code are those of a fresh decoder, and the
  // zero picture area must not upset the rates.
  const std::string text = summary();
  EXPECT_EQ(line(text, "Width:"), "Width: 0\tHeight: 0");
  EXPECT_EQ(line(text, "Number of Macroblocks"),
            "Number of Macroblocks [width * height = sum]: 0 x 0 = 0 per frame");
  EXPECT_EQ(line(text, "Required display speed:"), "Required display speed: 0 frames / second");
}

TEST_F(SummaryTest, ZeroDecodingTimeGivesAnInfiniteFrameRate) {
  sequence(176, 144, 3);
  // Two pictures in 0.0 seconds divide to infinity, which prints as "inf"; with no pictures the
  // same line shows 0.
  pictures(1, 2, 16000, 0.0);
  EXPECT_EQ(line(summary(), "Avg. Decoding Frames/Sec:"), "Avg. Decoding Frames/Sec: inf ");
}

// Totals of a long run pass 2^31 bytes and 2^32 bits and print in full.
TEST_F(SummaryTest, LargeTotalsPrintInFull) {
  sequence(720, 576, 3);
  in().bytesRead += 3000000000;
  // 5000000000 bits per picture, itself more than 32 bits can hold, make the 625000000 bytes
  // expected below.
  pictures(1, 2, 10000000000u, 2.0, 6000000000u, 0, 0, 0);
  // The count is widened before the multiplication, as 3000000000u * 8 would wrap in 32-bit
  // arithmetic. Eight bits per picture give the size of 1 byte.
  pictures(3, 3000000000u, uint64_t(3000000000u) * 8, 4.0, 0, 0, 0, 3000000000u);
  const std::string text = summary();
  EXPECT_EQ(line(text, "Total Bytes read:"),
            "Total Bytes read: 3000000000. Total number of frames: 3000000002");
  EXPECT_EQ(line(text, "2   I FRAMES"), "2   I FRAMES, average is:");
  EXPECT_NE(text.find("\n2   I FRAMES, average is:\n\tSize: 625000000 bytes + 0 bits\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n3000000000 B FRAMES, average is:\n\tSize: 1 bytes + 0 bits\n"), std::string::npos)
      << text;
  // All 3000000000 macroblocks are in the interpolated count, so the share must reach exactly 100
  // % without overflowing on the way.
  EXPECT_NE(text.find("\t100.00% interpolated Macro Blocks\n"), std::string::npos) << text;
}

}  // namespace
