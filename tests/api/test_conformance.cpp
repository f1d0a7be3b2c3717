// The conformance checks: the buffer verifier against streams a real encoder made at a
// constant rate (its coded vbv_delay values are the model's), the same streams with their
// header's rate or buffer size edited down (violations where a hand computation from the
// picture sizes puts them), the constrained parameters, and one built stream per rule.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "conformance/conformance.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

using namespace m1v;

// What one checking run yields. Findings and buffer records stay in the order they were reported,
// and the tests compare picture indexes in that order.
struct CheckResult {
  std::vector<Finding> findings;
  std::vector<BufferRecord> buffer;
  std::vector<PictureHeaderInfo> pictures;
  BufferCheck mode = BufferCheck::NotYet;
  uint64_t errors = 0, warnings = 0;
  bool constrainedMet = false;

  int count(FindingKind kind) const {
    int n = 0;
    for (const Finding& f : findings) n += f.kind == kind;
    return n;
  }
  // Printed when an expectation fails, so that a wrong count shows which findings there were and
  // at which offsets.
  std::string listing() const {
    std::string text;
    for (const Finding& f : findings)
      text += std::string(findingName(f.kind)) + " @" + std::to_string(f.offset) + ": " + f.text + "\n";
    return text;
  }
};

// Checker and result share one object because the decoder's events carry a single user pointer.
// The sink needs only the result and gets a pointer to that part.
struct Run {
  ConformanceChecker checker;
  CheckResult result;
};

// The whole stream through the decoder, every event handed to the checker.
CheckResult check(const std::string& bytes, int64_t suppliedRate = 0) {
  // The sink and the events hold raw pointers into this object, so it has to stay in place until
  // finishChecks has returned.
  auto state = std::make_unique<Run>();
  ConformanceSink sink;
  sink.user = &state->result;
  sink.finding = [](void* user, const Finding& f) { static_cast<CheckResult*>(user)->findings.push_back(f); };
  sink.buffer = [](void* user, const BufferRecord& r) {
    static_cast<CheckResult*>(user)->buffer.push_back(r);
  };
  initConformanceChecker(state->checker, sink, suppliedRate);
  MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  DecoderSettings settings;
  settings.input = memorySource(&reader);
  // The built streams contain deliberate errors, and one goes on after its sequence_end_code; with
  // these two settings the run carries on so that the checker sees the rest.
  settings.resilient = true;
  settings.readPastSequenceEnd = true;
  settings.events.user = state.get();
  settings.events.sequenceHeader = [](void* u, const SequenceHeaderInfo& h) {
    checkSequenceHeader(static_cast<Run*>(u)->checker, h);
  };
  settings.events.groupOfPictures = [](void* u, const GroupInfo& g) {
    checkGroupOfPictures(static_cast<Run*>(u)->checker, g);
  };
  settings.events.pictureHeader = [](void* u, const PictureHeaderInfo& p) {
    // The copy's data views still point at buffers the decoder owns, so once the decoder is
    // destroyed only the plain fields may be read.
    static_cast<Run*>(u)->result.pictures.push_back(p);
    checkPictureHeader(static_cast<Run*>(u)->checker, p);
  };
  settings.events.slice = [](void* u, const SliceInfo& s) { checkSlice(static_cast<Run*>(u)->checker, s); };
  settings.events.macroblock = [](void* u, const MacroblockInfo& m) {
    checkMacroblock(static_cast<Run*>(u)->checker, m);
  };
  settings.events.sequenceEnd = [](void* u, int64_t offset) {
    checkSequenceEnd(static_cast<Run*>(u)->checker, offset);
  };
  Decoder* decoder = createDecoder(settings);
  EXPECT_NE(decoder, nullptr);
  // EXPECT_NE records the failure but does not leave the function, and the ASSERT forms cannot be
  // used in a function that returns a value.
  if (decoder == nullptr) return {};
  run(decoder);
  destroyDecoder(decoder);
  // Some findings, such as a missing sequence end, are known only when the stream is over. The
  // totals below must therefore be read after this call.
  finishChecks(state->checker, int64_t(bytes.size()));
  state->result.mode = state->checker.buffer.mode;
  state->result.errors = errorCount(state->checker);
  state->result.warnings = warningCount(state->checker);
  state->result.constrainedMet = state->checker.constrainedMet;
  return state->result;
}

bool haveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// The process id keeps test programs that run at the same time from writing the same file. An
// empty TMPDIR counts as unset.
std::string temporaryFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/m1v_conformance_" +
         std::to_string(getpid()) + "_" + name;
}

// ffmpeg at a constant rate: R bit/s (a multiple of 400), a buffer of B bits.
std::string constantRateStream(const std::string& size, int rate, int bufferBits, int bFrames, int seconds) {
  const std::string path = temporaryFile("cbr.m1v");
  // Equal values for -b:v, -minrate and -maxrate are how ffmpeg is asked for a constant rate;
  // -bufsize sets the buffer that the verifier has to reproduce.
  const std::string command = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=" + size +
                              ":rate=25 -t " + std::to_string(seconds) + " -c:v mpeg1video -b:v " +
                              std::to_string(rate) + " -minrate " + std::to_string(rate) + " -maxrate " +
                              std::to_string(rate) + " -bufsize " + std::to_string(bufferBits) + " -bf " +
                              std::to_string(bFrames) + " -g 12 -f mpeg1video " + path;
  // An empty string reports the failure, which the callers assert against.
  if (std::system(command.c_str()) != 0) return "";
  std::string bytes = readFile(path);
  std::remove(path.c_str());
  return bytes;
}

// Writes n bits of value at bit position `bit` (most significant first).
void setBits(std::string& bytes, size_t bit, int n, uint32_t value) {
  // Bit 83, for example, is in byte 10 under mask 0x10. Bits outside the n written ones keep their
  // values, so neighbouring fields survive an edit.
  for (int i = 0; i < n; ++i) {
    const size_t at = bit + size_t(i);
    const uint8_t mask = uint8_t(0x80 >> (at % 8));
    if ((value >> (n - 1 - i)) & 1)
      bytes[at / 8] = char(uint8_t(bytes[at / 8]) | mask);
    else
      bytes[at / 8] = char(uint8_t(bytes[at / 8]) & ~mask);
  }
}

// Every sequence header's bit_rate (18 bits at bit 64 of the header) or vbv_buffer_size (10 bits
// after the marker bit).
std::string withSequenceField(std::string bytes, bool bitRate, uint32_t value) {
  // The bound of 12 bytes covers the last bit written: 83 + 10 - 1 = 92, which is in byte 11.
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && uint8_t(bytes[i + 3]) == 0xB3)
      setBits(bytes, i * 8 + (bitRate ? 64 : 83), bitRate ? 18 : 10, value);
  return bytes;
}

// The pictures' data as the verifier removes it, found by a scan of the start codes: each
// picture from the sequence or GOP header before it (if any) to the next one's start.
struct Chunk {
  size_t start, end, startCodeEnd;
  int vbvDelay;
};

std::vector<Chunk> pictureChunks(const std::string& bytes) {
  std::vector<Chunk> chunks;
  size_t header = std::string::npos;
  // The bound of 8 bytes covers the read of bytes i + 5 to i + 7 below.
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) continue;
    const uint8_t code = uint8_t(bytes[i + 3]);
    // Only the first header since the last picture is kept, so with a sequence header, a GOP
    // header and a picture in a row the chunk starts at the sequence header.
    if ((code == 0xB3 || code == 0xB8) && header == std::string::npos) header = i;
    if (code == 0x00) {
      const size_t start = header != std::string::npos ? header : i;
      header = std::string::npos;
      // A picture's end is known only when the next one starts. The last picture keeps the end of
      // the stream, given to it when it was added.
      if (!chunks.empty()) chunks.back().end = start;
      // vbv_delay: 16 bits after temporal_reference (10) and picture_coding_type (3).
      const uint32_t word = uint32_t(uint8_t(bytes[i + 5])) << 16 | uint32_t(uint8_t(bytes[i + 6])) << 8 |
                            uint8_t(bytes[i + 7]);
      // The word starts 8 bits after the start code and vbv_delay 13 bits after it. That leaves 5
      // bits above the field, which the mask removes, and 3 below, which the shift drops.
      chunks.push_back({start, bytes.size(), i + 4, int((word >> 3) & 0xFFFF)});
    }
  }
  return chunks;
}

// Both lists hold picture numbers in coded order, counted from 0, to be compared with the
// pictureIndex of the findings.
struct Violations {
  std::vector<int64_t> underflows, overflows;
};

// Decoding times one picture period apart from the first picture's delay; the buffer fills at
// the rate; a picture underflows when its last bit has not arrived at its time, the buffer
// overflows when more than its size is in it just before a removal.
Violations byHand(const std::string& bytes, double rate, double bufferBits, double period) {
  const std::vector<Chunk> chunks = pictureChunks(bytes);
  Violations v;
  if (chunks.empty()) return v;
  // Time 0 is the arrival of the stream's first bit. The first picture is decoded vbv_delay ticks
  // of a 90 kHz clock after the last bit of its start code is in.
  const double first = double(chunks[0].startCodeEnd) * 8 / rate + chunks[0].vbvDelay / 90000.0;
  double removed = 0;
  for (size_t n = 0; n < chunks.size(); ++n) {
    const double time = first + double(n) * period;
    // No more bits can arrive than the stream has, which matters for the last pictures.
    const double arrived = std::min(rate * time, double(bytes.size()) * 8);
    // The fullness is tested before this picture's bits are taken out, when it is at its highest.
    // The half bit absorbs rounding in the floating-point times.
    if (arrived - removed > bufferBits + 0.5) v.overflows.push_back(int64_t(n));
    // Both sides count from the start of the stream, so the bits already removed do not enter into
    // this comparison.
    if (double(chunks[n].end) * 8 > arrived + 0.5) v.underflows.push_back(int64_t(n));
    removed += double(chunks[n].end - chunks[n].start) * 8;
  }
  return v;
}

// There is one entry per finding, so a picture reported twice breaks a comparison just as a
// missing one does.
std::vector<int64_t> picturesOf(const CheckResult& r, FindingKind kind) {
  std::vector<int64_t> pictures;
  for (const Finding& f : r.findings)
    if (f.kind == kind) pictures.push_back(f.pictureIndex);
  return pictures;
}

// The header's rate edited 5% lower: pictures arrive late. Its buffer edited to 10 units: the
// bits that pile up before a decoding time no longer fit.
TEST(ConformanceBuffer, EditedHeadersBreakTheBufferWhereTheSizesSay) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string bytes = constantRateStream("352x288", 1150000, 327680, 2, 4);
  ASSERT_FALSE(bytes.empty());
  // The header counts in units of 400 bit/s: 2875 units become 2731 after integer division, which
  // is 1,092,400 bit/s. The hand computation below repeats the same integer expression so that
  // both sides use the rounded rate.
  const std::string slower = withSequenceField(bytes, true, 1150000 / 400 * 19 / 20);
  // 10 units of 16384 bits are 163,840 bits, half of the buffer the encoder was given.
  const std::string smaller = withSequenceField(bytes, false, 10);
  const Violations slowHand = byHand(slower, 1150000 / 400 * 19 / 20 * 400, 327680, 1.0 / 25);
  const Violations smallHand = byHand(smaller, 1150000, 10 * 16384, 1.0 / 25);
  // Without these two assertions a pair of empty lists would compare equal and the test would show
  // nothing.
  ASSERT_FALSE(slowHand.underflows.empty());
  ASSERT_FALSE(smallHand.overflows.empty());
  const CheckResult slow = check(slower), small = check(smaller);
  // All four lists are compared in full, so a violation at an unexpected picture fails as well as
  // a missing one.
  EXPECT_EQ(picturesOf(slow, FindingKind::BufferUnderflow), slowHand.underflows);
  EXPECT_EQ(picturesOf(slow, FindingKind::BufferOverflow), slowHand.overflows);
  EXPECT_EQ(picturesOf(small, FindingKind::BufferOverflow), smallHand.overflows);
  EXPECT_EQ(picturesOf(small, FindingKind::BufferUnderflow), smallHand.underflows);
  std::printf(
      "[ vbv      ] rate -5%%: %zu underflows from picture %lld; 10-unit buffer: %zu overflows from picture "
      "%lld\n",
      slowHand.underflows.size(), (long long)slowHand.underflows[0], smallHand.overflows.size(),
      (long long)smallHand.overflows[0]);
}

// vbv_delay 0xFFFF (mpeg2enc, whose headers say "variable rate"): with a rate written into the
// header the buffer fills at it until full, then waits; the first picture is decoded when it is
// full. At 10 Mbit/s the stream never underflows; at 200 kbit/s its pictures arrive too late
// where the sizes say.
TEST(ConformanceBuffer, FillWhenFullUnderflowsWhereTheSizesSay) {
  const std::string made = readFile(sourcePath("tests/data/m2e_testsrc2_352x240_g12_bf2.m1v"));
  ASSERT_FALSE(made.empty());
  const std::string bytes = withSequenceField(made, true, 10000000 / 400);
  // The stream checked here already has the edited rate of 25,000 units, which is 10 Mbit/s; the
  // rest is as the encoder wrote it.
  const CheckResult asMade = check(bytes);
  EXPECT_EQ(asMade.mode, BufferCheck::FillWhenFull);
  EXPECT_EQ(asMade.count(FindingKind::BufferUnderflow), 0) << asMade.listing();
  EXPECT_EQ(asMade.count(FindingKind::BufferOverflow), 0);
  const std::string slow = withSequenceField(made, true, 500);
  // The rate is 500 units of 400 bit/s, and one period brings about 6673 bits. The buffer of 19
  // units and the period have to agree with the test file's header, in which only the rate is
  // edited.
  const double rate = 200000, bufferBits = 19 * 16384.0, period = 1001.0 / 30000,
               total = double(slow.size()) * 8;
  const std::vector<Chunk> chunks = pictureChunks(slow);
  std::vector<int64_t> expected;
  double arrived = 0, removed = 0;
  for (size_t n = 0; n < chunks.size(); ++n) {
    // The first picture waits for a full buffer, or for the whole stream if that is shorter. Each
    // later one gains a period's worth of bits, or just the free space if that is less, which is
    // the waiting of the input.
    arrived = n == 0 ? std::min(bufferBits, total)
                     : std::min(total, arrived + std::min(rate * period, bufferBits - (arrived - removed)));
    if (double(chunks[n].end) * 8 > arrived + 0.5) expected.push_back(int64_t(n));
    removed += double(chunks[n].end - chunks[n].start) * 8;
  }
  ASSERT_FALSE(expected.empty());
  const CheckResult r = check(slow);
  EXPECT_EQ(picturesOf(r, FindingKind::BufferUnderflow), expected);
  EXPECT_EQ(r.count(FindingKind::BufferOverflow), 0) << "the input waits while the buffer is full";
}

// A variable-rate header (bit_rate 0x3FFFF) has no buffer check unless a rate is supplied.
TEST(ConformanceBuffer, VariableRateNeedsASuppliedRate) {
  const std::string variable = readFile(sourcePath("tests/data/m2e_testsrc2_352x240_g12_bf2.m1v"));
  const CheckResult none = check(variable);
  EXPECT_EQ(none.mode, BufferCheck::NoRate);
  EXPECT_TRUE(none.buffer.empty());
  // The supplied rate takes the place of the missing one, without any edit to the stream.
  const CheckResult supplied = check(variable, 1150000);
  EXPECT_NE(supplied.mode, BufferCheck::NoRate);
  // One record per picture shows that the model ran over the whole stream and not just its start.
  EXPECT_EQ(supplied.buffer.size(), supplied.pictures.size());
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct RateCase {
  const char* name;
  const char* size;
  int rate, bufferBits, bFrames;
};

class ConstantRateStreams : public testing::TestWithParam<RateCase> {};

TEST_P(ConstantRateStreams, ModelDelaysAreTheCodedOnes) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const RateCase& c = GetParam();
  // Four seconds at 25 pictures per second make about 100 pictures.
  const std::string bytes = constantRateStream(c.size, c.rate, c.bufferBits, c.bFrames, 4);
  ASSERT_FALSE(bytes.empty());
  const CheckResult r = check(bytes);
  EXPECT_EQ(r.mode, BufferCheck::ConstantRate);
  EXPECT_EQ(r.errors, 0u) << r.listing();
  // The error count above is 0 although this finding is present, so a missing sequence end must
  // rank below an error.
  EXPECT_EQ(r.count(FindingKind::NoSequenceEnd), 1) << "ffmpeg's raw output has no sequence_end_code";
  // This has to stop the test, because the loop below would otherwise pass without comparing
  // anything when no records were made.
  ASSERT_EQ(r.buffer.size(), r.pictures.size());
  double worst = 0;
  for (size_t i = 0; i < r.buffer.size(); ++i) {
    // The value 0xFFFF means that no delay is coded, and a difference from it would say nothing.
    ASSERT_NE(r.buffer[i].codedVbvDelay, 0xFFFF);
    const double difference = std::fabs(r.buffer[i].modelVbvDelay - r.buffer[i].codedVbvDelay);
    worst = std::max(worst, difference);
    // Coded delays are whole ticks, so the exact model may differ by a fraction. At 1,150,000
    // bit/s one tick is about 13 bits.
    EXPECT_LE(difference, 1.0) << "picture " << i << " coded " << r.buffer[i].codedVbvDelay << " model "
                               << r.buffer[i].modelVbvDelay;
    EXPECT_GE(r.buffer[i].occupancyAfter, 0);
    // The header gives the buffer in whole units of 16384 bits, so the limit is rounded down to
    // them. The cases lose nothing by it: 327,680 is 20 units and 163,840 is 10.
    EXPECT_LE(r.buffer[i].occupancyBefore, int64_t(c.bufferBits / 16384) * 16384);
  }
  std::printf("[ vbv      ] %s: %zu pictures, largest delay difference %.3f ticks\n", c.name, r.buffer.size(),
              worst);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, ConstantRateStreams,
                         testing::Values(RateCase{"Cif1150kNoB", "352x288", 1150000, 327680, 0},
                                         RateCase{"Cif900kTwoB", "352x288", 900000, 327680, 2},
                                         RateCase{"Sif600kTwoB", "352x240", 600000, 163840, 2}),
                         [](const testing::TestParamInfo<RateCase>& param) {
                           return std::string(param.param.name);
                         });

// ------------------------------------------------------------------ one stream per rule

using m1vtest::StreamBuilder;

// A picture written macroblock by macroblock: type, temporal_reference, 2x2 macroblocks.
StreamBuilder& intra2x2(StreamBuilder& b, int temporalReference, int quantizer = 8) {
  // Needs a sequence header of 32x32, which is two rows of two macroblocks. Each row is a slice of
  // its own, so a bad quantizer shows up twice per picture.
  b.picture(m1vtest::kI, 1, 1, false, false, "", temporalReference);
  for (int row = 1; row <= 2; ++row) {
    b.slice(row, quantizer);
    b.intraMacroblock().intraMacroblock();
  }
  return b;
}

// Any type other than kB is written with P macroblocks. The B macroblocks predict forward only,
// which is what the closed-group case needs.
StreamBuilder& forward2x2(StreamBuilder& b, int type, int temporalReference) {
  b.picture(type, 1, 1, false, false, "", temporalReference);
  for (int row = 1; row <= 2; ++row) {
    b.slice(row);
    for (int x = 0; x < 2; ++x) {
      if (type == m1vtest::kB)
        b.forwardMacroblockB(1, {}, {});
      else
        b.forwardMacroblockP(1, {}, {});
    }
  }
  return b;
}

// Three closed groups of one I picture each, time codes one picture apart: no finding.
StreamBuilder clean(int groups = 3) {
  // The stream is left without a sequence end so that callers can add more groups; they append the
  // end themselves.
  StreamBuilder b;
  b.sequenceHeader(32, 32);
  for (int g = 0; g < groups; ++g) {
    // The group number is also the picture count of its time code, which makes consecutive groups
    // follow on without a jump.
    b.group(true, false, 0, 0, 0, g);
    intra2x2(b, 0);
  }
  return b;
}

size_t nthStartCode(const std::string& bytes, uint8_t code, int n) {
  // n counts from 0 and goes down only on a matching code, because the second condition is
  // evaluated only after the first holds.
  for (const m1vtest::StartCode& c : m1vtest::scanStartCodes(bytes))
    if (c.code == code && n-- == 0) return c.offset;
  return std::string::npos;
}

// One broken rule with its expected result. The kinds in `also` are tolerated but not required, so
// a case still passes when they are absent.
struct RuleCase {
  const char* name;
  std::function<std::string()> build;
  FindingKind kind;
  int count;
  std::function<int64_t(const std::string&)> offset;  // where the (first) finding shows
  std::vector<FindingKind> also = {};                 // other findings the stream implies
};

// GoogleTest calls this to show the parameter; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

std::vector<RuleCase> ruleCases() {
  // The code and number are captured by value because the returned function is called long after
  // this one has returned.
  auto at = [](uint8_t code, int n) {
    return [code, n](const std::string& bytes) { return int64_t(nthStartCode(bytes, code, n)); };
  };
  return {
      {"SequenceMarkerBit",
       [] {
         std::string bytes = clean().sequenceEnd().str();
         // The marker follows 32 + 12 + 12 + 4 + 4 + 18 = 82 bits. The sequence header is at the
         // very start of the stream, so no search is needed.
         setBits(bytes, 82, 1, 0);
         return bytes;
       },
       FindingKind::MarkerBit, 1, at(0xB3, 0)},
      {"TimeCodeMarkerBit",
       [] {
         std::string bytes = clean().sequenceEnd().str();
         // In a group header the marker comes after the start code, the drop flag, 5 bits of hours
         // and 6 of minutes: 32 + 1 + 5 + 6 = 44.
         setBits(bytes, nthStartCode(bytes, 0xB8, 1) * 8 + 44, 1, 0);
         return bytes;
       },
       FindingKind::MarkerBit, 1, at(0xB8, 1)},
      {"AspectRatioZero",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32, 3, 0).group(true, false);
         intra2x2(b, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ForbiddenAspectRatio, 1, at(0xB3, 0)},
      {"AspectRatioReserved",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32, 3, 15).group(true, false);
         intra2x2(b, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ForbiddenAspectRatio, 1, at(0xB3, 0)},
      {"PictureRateReserved",
       [] {
         StreamBuilder b;
         // The standard defines picture rate codes 1 to 8, so 9 is the first reserved one.
         b.sequenceHeader(32, 32, 9).group(true, false);
         intra2x2(b, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ForbiddenPictureRate, 1, at(0xB3, 0)},
      {"ZeroWidth",
       [] {
         StreamBuilder b = clean(1);
         // A good sequence header follows the bad one so that the next group is decoded normally.
         // Its time code carries on from the first group, which avoids a second finding.
         b.sequenceHeader(0, 32).sequenceHeader(32, 32).group(true, false, 0, 0, 0, 1);
         intra2x2(b, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ZeroPictureSize, 1, at(0xB3, 1)},
      {"PictureTypeReserved",
       [] {
         StreamBuilder b = clean(1);
         b.picture(5, 1, 1, false, false, "", 1).slice(1).sequenceEnd();
         return b.str();
       },
       FindingKind::ReservedPictureType, 1, at(0x00, 1)},
      {"SliceQuantizerZero",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32).group(true, false);
         // Both slices carry the quantizer 0, hence the expected count of 2; the offset is that of
         // the first.
         intra2x2(b, 0, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ZeroQuantizerScale, 2, at(0x01, 0)},
      {"ForwardFCodeZero",
       [] {
         StreamBuilder b = clean(1);
         b.picture(m1vtest::kP, 0, 1, false, false, "", 1).slice(1).sequenceEnd();
         return b.str();
       },
       FindingKind::ZeroFCode, 1, at(0x00, 1)},
      {"DPicturesWithOthers",
       [] {
         StreamBuilder b = clean(1);
         b.picture(m1vtest::kD, 1, 1, false, false, "", 1);
         for (int row = 1; row <= 2; ++row) b.slice(row).intraMacroblock().intraMacroblock();
         b.sequenceEnd();
         return b.str();
       },
       FindingKind::MixedDPictures, 1, at(0x00, 1)},
      {"GroupStartsWithP",
       [] {
         StreamBuilder b = clean(1);
         b.group(false, false, 0, 0, 0, 1);
         forward2x2(b, m1vtest::kP, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::GroupStartsWithoutI, 1, at(0x00, 1)},
      {"TemporalReferenceTwice",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32).group(true, false);
         intra2x2(b, 0);
         // Both pictures have temporal reference 0. The finding is expected at the group header,
         // not at the second picture, because the numbers are judged for the group as a whole.
         forward2x2(b, m1vtest::kP, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::TemporalReferences, 1, at(0xB8, 0)},
      {"ClosedGroupLeadingBPredictsForward",
       [] {
         StreamBuilder b = clean(1);
         b.group(true, false, 0, 0, 0, 1);
         intra2x2(b, 1);
         forward2x2(b, m1vtest::kB, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::ClosedGroupForwardPrediction, 1, at(0x01, 2)},
      {"SlicesOutOfOrder",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32).group(true, false);
         b.picture(m1vtest::kI);
         // The addresses 2 and 3 come first and then 0 and 1, so the address rule is broken along
         // with the slice order.
         b.slice(2).intraMacroblock().intraMacroblock();
         b.slice(1).intraMacroblock().intraMacroblock();
         b.sequenceEnd();
         return b.str();
       },
       FindingKind::SliceOrder,
       1,
       at(0x01, 0),
       {FindingKind::MacroblockAddressOrder}},
      {"MacroblockAddressBackwards",
       [] {
         StreamBuilder b;
         b.sequenceHeader(32, 32).group(true, false);
         b.picture(m1vtest::kI);
         b.slice(1).intraMacroblock().intraMacroblock();
         // A second slice in the same row does not break the slice order, but it starts again at
         // address 0 after address 1.
         b.slice(1).intraMacroblock();
         b.slice(2).intraMacroblock().intraMacroblock();
         b.sequenceEnd();
         return b.str();
       },
       FindingKind::MacroblockAddressOrder, 1, at(0x01, 1)},
      {"NoSequenceEnd", [] { return clean().str(); }, FindingKind::NoSequenceEnd, 1,
       [](const std::string& bytes) { return int64_t(bytes.size()); }},
      {"BytesAfterSequenceEnd", [] { return clean().sequenceEnd().str() + std::string("trailing"); },
       FindingKind::DataAfterSequenceEnd, 1,
       [](const std::string& bytes) { return int64_t(bytes.size() - 8); }},
      {"TimeCodeJumps",
       [] {
         StreamBuilder b = clean(2);
         // The first two groups stand at pictures 0 and 1, so picture 2 of second 0 would be next;
         // second 1, picture 0 is a jump.
         b.group(true, false, 0, 0, 1, 0);
         intra2x2(b, 0).sequenceEnd();
         return b.str();
       },
       FindingKind::TimeCodeJump, 1, at(0xB8, 2)},
  };
}

class ConformanceRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ConformanceRules, EachRuleIsFoundOnceAtItsOffset) {
  const RuleCase& c = GetParam();
  const std::string bytes = c.build();
  const CheckResult r = check(bytes);
  EXPECT_EQ(r.count(c.kind), c.count) << r.listing();
  for (const Finding& f : r.findings) {
    // A case fails on any finding it did not name, which keeps each stream down to the one rule it
    // is meant to break.
    if (f.kind != c.kind && std::find(c.also.begin(), c.also.end(), f.kind) == c.also.end()) {
      ADD_FAILURE() << "another finding: " << findingName(f.kind) << ": " << f.text;
    }
  }
  for (const Finding& f : r.findings)
    if (f.kind == c.kind) {
      // Only the first finding of the kind has its offset checked; further ones are covered by the
      // count alone.
      EXPECT_EQ(f.offset, c.offset(bytes)) << f.text;
      break;
    }
}

INSTANTIATE_TEST_SUITE_P(Built, ConformanceRules, testing::ValuesIn(ruleCases()),
                         [](const testing::TestParamInfo<RuleCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(ConformanceRules, CleanBuiltStreamHasNoFinding) {
  // This is the control for the cases above: as the base stream raises nothing, a finding there
  // must come from the change made to it.
  const CheckResult r = check(clean().sequenceEnd().str());
  EXPECT_TRUE(r.findings.empty()) << r.listing();
  EXPECT_EQ(r.mode, BufferCheck::NoRate) << "a variable-rate header gives no buffer to check";
  EXPECT_TRUE(r.constrainedMet);
}

// ------------------------------------------------------------------ constrained parameters

// The flag and the bit rate written into every sequence header (bit 93: constrained_parameters_flag).
std::string constrained(std::string bytes, bool flag, uint32_t bitRate) {
  bytes = withSequenceField(bytes, true, bitRate);
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && uint8_t(bytes[i + 3]) == 0xB3)
      setBits(bytes, i * 8 + 93, 1, flag ? 1 : 0);
  return bytes;
}

StreamBuilder sized(int width, int height) {
  StreamBuilder b;
  b.sequenceHeader(width, height).group(true, false);
  // Rounds up to whole macroblocks as the decoder does, so that the picture is filled completely
  // for any size.
  b.intraPicture((width + 15) / 16, (height + 15) / 16);
  b.sequenceEnd();
  return b;
}

TEST(ConformanceConstrained, CifAt1150kPassesAndD1BreaksTheMacroblockBounds) {
  // This sits exactly on the bounds: 22 x 18 = 396 macroblocks, and at 25 pictures per second 9900
  // macroblocks per second.
  const CheckResult cif = check(constrained(sized(352, 288).str(), true, 1150000 / 400));
  EXPECT_TRUE(cif.findings.empty()) << cif.listing();
  EXPECT_TRUE(cif.constrainedMet);
  // 45 x 36 = 1620 macroblocks at 25 pictures per second give 40,500 per second. Width and height
  // stay within their own limits, so just two bounds are broken.
  const CheckResult d1 = check(constrained(sized(720, 576).str(), true, 1150000 / 400));
  EXPECT_FALSE(d1.constrainedMet);
  // Stops the test on a wrong count, since the two findings are indexed directly below.
  ASSERT_EQ(d1.count(FindingKind::ConstrainedBound), 2) << d1.listing();
  EXPECT_NE(d1.findings[0].text.find("macroblocks per picture 1620 exceeds 396"), std::string::npos)
      << d1.findings[0].text;
  EXPECT_NE(d1.findings[1].text.find("macroblock rate 40500 exceeds 9900"), std::string::npos)
      << d1.findings[1].text;
  // Without the flag the same bounds are only worth knowing.
  const CheckResult unflagged = check(constrained(sized(720, 576).str(), false, 1150000 / 400));
  EXPECT_EQ(unflagged.errors, 0u) << unflagged.listing();
  EXPECT_EQ(unflagged.count(FindingKind::UnflaggedConstrainedBound), 2);
  EXPECT_FALSE(unflagged.constrainedMet);
  // A rate above 1,856,000 bit/s and a 4096 x 16 picture break their own bounds.
  const CheckResult fast = check(constrained(sized(784, 16).str(), true, 1856400 / 400));
  EXPECT_EQ(fast.count(FindingKind::ConstrainedBound), 2) << fast.listing();
}

// The corpus streams break no rule a decoder trips on.
TEST(ConformanceCorpus, CorpusStreamsHaveNoErrors) {
  const std::string dir = sourcePath("tests/data");
  int streams = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The length is tested first because size() - 4 would wrap around for a shorter name such as
      // "..".
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".m1v") != 0) continue;
      const CheckResult r = check(readFile(dir + "/" + name));
      EXPECT_EQ(r.errors, 0u) << name << "\n" << r.listing();
      ++streams;
    }
    closedir(d);
  }
  // A missing or nearly empty directory would otherwise pass, as the loop would have nothing to
  // check.
  EXPECT_GE(streams, 20);
}

}  // namespace
