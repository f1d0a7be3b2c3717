// The parallel decoder against one decoder in turn: every event with every field (decodeSeconds
// aside), the samples of every picture, the analyzer's report, the end and the totals must be the
// same, for the corpus, streams read one after another, damaged and cut streams, inputs that end
// in a failed read, and streams with more input behind the end code than the word buffer holds;
// at several thread counts and segment sizes. And the groups must really be decoded ahead.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "include/m1v/decoder.h"
#include "program/report_events.h"
#include "program/run_control.h"
#include "tests/support/md5.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_support.h"

namespace {

// A name must be longer than the suffix, so a file called just ".m1v" is left out, and an empty
// suffix matches each entry. A folder that cannot be opened gives an empty list.
std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(sourcePath(folder).c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        paths.push_back(sourcePath(folder + "/" + name));
    }
    closedir(d);
  }
  // The order in which readdir returns entries is not defined; sorting keeps the order of the
  // tests the same on each machine.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> corpusStreams() {
  std::vector<std::string> paths = filesIn("tests/data", ".m1v");
  paths.push_back(sourcePath("samples/sample.m1v"));
  return paths;
}

// Counts group start codes in the raw bytes, independently of the decoder, as a figure to hold its
// group counts against. The length 4 has to be given because the pattern begins with zero bytes,
// which would end a plain C string.
int groupHeaders(const std::string& bytes) {
  int n = 0;
  for (size_t at = bytes.find(std::string("\0\0\1\xB8", 4)); at != std::string::npos;
       at = bytes.find(std::string("\0\0\1\xB8", 4), at + 4))
    ++n;
  return n;
}

// A null view becomes "-", which keeps absent data apart from data that is present but empty. Both
// sizes are written beside the hash, so a difference in totalSize shows even when the bytes at
// hand are equal.
std::string text(const m1v::DataView& v) {
  if (v.bytes == nullptr) return "-";
  return std::to_string(v.size) + "/" + std::to_string(v.totalSize) + ":" + md5Hex(v.bytes, v.size);
}

// Every event as a line of text, and the analyzer's report beside it.
struct Recording {
  std::string events;
  bool samples = true;  // name each picture's samples (an MD5 of them)
  m1v::ReportPrinter printer{};
  // The report's own callbacks. The handlers for picture types, picture ends and diagnostics call
  // them after writing their line, so one run yields both the event text and the report.
  m1v::DecoderEvents report{};

  // The fold goes through the values from left to right and puts a space before each, so
  // line("type", 1) appends "type 1" and a line end. Comparing lines depends on this fixed order.
  template <typename... T>
  void line(const char* kind, T... values) {
    events += kind;
    ((events += ' ', put(values)), ...);
    events += '\n';
  }

 private:
  // The test for bool has to come first, because bool also counts as arithmetic and std::to_chars
  // does not accept it.
  template <typename T>
  void put(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      events += value ? '1' : '0';
    } else if constexpr (std::is_arithmetic_v<T>) {
      // For floating point, to_chars writes the shortest text that reads back as the same value,
      // so two different values never look equal, as they could with rounded output. It adds no
      // terminator, hence the append by range.
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
      events.append(digits, end);
    } else {
      events += value;
    }
  }
};

Recording& of(void* user) { return *static_cast<Recording*>(user); }

// The quantizer matrices arrive as pointers to 64 bytes and are hashed during the event; a null
// pointer is written as "-".
void onSequenceHeader(void* user, const m1v::SequenceHeaderInfo& h) {
  const std::string intra = h.intraQuantMatrix != nullptr ? md5Hex(h.intraQuantMatrix, 64) : "-";
  const std::string nonIntra = h.nonIntraQuantMatrix != nullptr ? md5Hex(h.nonIntraQuantMatrix, 64) : "-";
  of(user).line("sequence", h.offset, h.horizontalSize, h.verticalSize, h.mbWidth, h.mbHeight,
                h.aspectRatioCode, h.pictureRateCode, h.bitRate, h.vbvBufferSize, h.constrainedParameters,
                h.markerBit, h.loadIntraMatrix, h.loadNonIntraMatrix, intra, nonIntra, h.sizeChanged,
                h.rejected, text(h.extensionData), text(h.userData));
}

void onGroup(void* user, const m1v::GroupInfo& g) {
  of(user).line("group", g.offset, g.dropFrameFlag, g.hours, g.minutes, g.seconds, g.pictures, g.markerBit,
                g.closedGop, g.brokenLink, text(g.extensionData), text(g.userData));
}

void onPictureType(void* user, int type) {
  Recording& r = of(user);
  r.line("type", type);
  r.report.pictureType(r.report.user, type);
}

void onPictureHeader(void* user, const m1v::PictureHeaderInfo& h) {
  of(user).line("header", h.codedIndex, h.offset, h.temporalReference, h.pictureCodingType, h.fieldsKnown,
                h.vbvDelay, h.fullPelForwardVector, h.forwardFCode, h.fullPelBackwardVector, h.backwardFCode,
                int(h.skip), text(h.extraInformation), text(h.extensionData), text(h.userData));
}

void onSlice(void* user, const m1v::SliceInfo& s) {
  of(user).line("slice", s.offset, s.pictureIndex, s.verticalPosition, s.quantizerScale, s.decoded);
}

void onMacroblock(void* user, const m1v::MacroblockInfo& m) {
  of(user).line("mb", m.pictureIndex, m.address, m.skippedBefore, int(m.kind), m.quantizerScale, m.quant,
                m.codedBlockPattern, m.motionForward, m.motionBackward, m.forwardRight, m.forwardDown,
                m.backwardRight, m.backwardDown, m.abandoned);
}

// Copies the visible part of each row, so padding between width and stride cannot influence the
// hash. Chroma sizes are rounded up: a width of 45 gives 23 samples per row. A picture delivered
// without planes gets a fixed word in place of a hash.
std::string samples(const m1v::PlaneView& p) {
  if (p.luminance == nullptr) return "no-planes";
  std::string image;
  for (int y = 0; y < p.height; ++y)
    image.append(reinterpret_cast<const char*>(p.luminance) + size_t(y) * size_t(p.lumaStride),
                 size_t(p.width));
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < (p.height + 1) / 2; ++y)
      image.append(reinterpret_cast<const char*>(plane) + size_t(y) * size_t(p.chromaStride),
                   size_t(p.width + 1) / 2);
  return md5Hex(image);
}

void onPictureEnd(void* user, const m1v::PictureInfo& p) {
  Recording& r = of(user);
  // The twelve vector figures are joined with commas and semicolons and no spaces, so they form a
  // single field of the line.
  std::ostringstream v;
  for (int c = 0; c < 4; ++c)
    v << p.vectors.maximum[c] << ',' << p.vectors.sum[c] << ',' << p.vectors.count[c] << ';';
  const m1v::PlaneView& q = p.planes;
  // The samples must stay the last field and contain no space, because expectSame masks them by
  // cutting the line at its last space.
  r.line("picture", p.codedIndex, p.offset, p.endOffset, p.pictureCodingType, p.temporalReference, p.bits,
         p.quantizerMin, p.quantizerMax, p.quantizerSum, p.quantizerCount, p.intraQuantizerMax,
         p.macroblocks[0], p.macroblocks[1], p.macroblocks[2], p.macroblocks[3], p.macroblocks[4], v.str(),
         int(p.status), p.counted, p.errors, p.concealed, int(p.log), q.lumaStride, q.chromaStride,
         q.codedWidth, q.codedHeight, q.width, q.height, r.samples ? samples(q) : std::string("*"));
  r.report.pictureEnd(r.report.user, p);
}

void onDiagnostic(void* user, const m1v::Diagnostic& d) {
  Recording& r = of(user);
  r.line("diagnostic", int(d.kind), int(d.cause), d.text, d.offset, d.pictureIndex, d.sliceRow, d.mbAddress);
  r.report.diagnostic(r.report.user, d);
}

void onSequenceEnd(void* user, int64_t offset) { of(user).line("end-code", offset); }

// Fails every read once this many bytes have been delivered.
struct FailingReader {
  const std::string* bytes = nullptr;
  size_t position = 0;
  size_t failAt = 0;
};

// Delivers exactly failAt bytes and fails from then on, with errno set to EIO. With failAt at 0
// the very first read fails. If the data ends before failAt, the read returns 0, an ordinary end
// of input.
ptrdiff_t readFailing(void* opaque, uint8_t* buffer, size_t size) {
  auto& r = *static_cast<FailingReader*>(opaque);
  if (r.position >= r.failAt) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min({size, r.failAt - r.position, r.bytes->size() - r.position});
  std::memcpy(buffer, r.bytes->data() + r.position, n);
  r.position += n;
  return ptrdiff_t(n);
}

// All that one run leaves behind, in a form that can be compared. expectSame looks at each field
// but counts, which describes how the work was divided and so may differ between modes.
struct Decoded {
  std::string events, out, err;
  int status = -1;
  std::string end, totals;
  m1v::ParallelCounts counts;
};

// The tests fill this by position, so the order of the fields matters: Mode{3, 1, false} is three
// threads, segments of 1 byte and no planes.
struct Mode {
  int threads = 1;  // 1: one decoder in turn, no thread
  // The value 1 makes each group a segment of its own; 0 leaves the size to the decoder.
  int64_t groupBytes = 0;
  bool planes = true;
  bool resilient = false;
  bool readPastSequenceEnd = false;
  size_t failReadAt = SIZE_MAX;  // the input fails to read from here on
  m1v::Reconstruction reconstruction = m1v::Reconstruction::Report;
  bool samples = true;  // compare the pictures' samples (else their other fields only)
};

// Only what is written here is compared, so a total left out of this text could differ unnoticed.
std::string totalsText(const m1v::Totals& t) {
  std::ostringstream s;
  s << t.bytesRead << ' ' << t.quantizerScaleMax << ' ' << t.horizontalSize << ' ' << t.verticalSize << ' '
    << t.mbWidth << ' ' << t.mbHeight << ' ' << t.pictureRateCode << ' ' << t.pictureTypeLog << '\n';
  for (const m1v::TypeTotals& type : t.types)
    s << type.pictures << ' ' << type.bits << ' ' << type.macroblocks[0] << ' ' << type.macroblocks[1] << ' '
      << type.macroblocks[2] << ' ' << type.macroblocks[3] << '\n';
  for (int c = 0; c < 4; ++c)
    s << t.vectors.maximum[c] << ' ' << t.vectors.sum[c] << ' ' << t.vectors.count[c] << '\n';
  return s.str();
}

// The file was being written, so it has to be flushed and rewound before it can be read. It is
// also closed here, which deletes a temporary file; each file can be passed in only once.
std::string fileText(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string content;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  std::fclose(file);
  return content;
}

// The runs in turn and the parallel runs both come through here and differ only in the mode, so a
// difference between two results comes from the decoder and not from the way it was set up.
Decoded decode(const std::string& bytes, const Mode& mode) {
  Recording recording;
  recording.samples = mode.samples;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  recording.printer = m1v::makeReportPrinter(out, err);
  recording.report = m1v::reportEvents(recording.printer);
  m1v::MemoryReader memory{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
  FailingReader failing{&bytes, 0, mode.failReadAt};
  m1v::DecoderSettings settings;
  // SIZE_MAX stands for an input that never fails and selects the plain memory reader. Both
  // readers are locals of this call, so each run starts at the first byte.
  settings.input =
      mode.failReadAt != SIZE_MAX ? m1v::ByteSource{readFailing, &failing} : m1v::memorySource(&memory);
  settings.resilient = mode.resilient;
  settings.readPastSequenceEnd = mode.readPastSequenceEnd;
  settings.reconstruction = mode.reconstruction;
  // Filled by position: the handlers must stand in the order in which DecoderEvents declares its
  // fields.
  settings.events =
      m1v::DecoderEvents{&recording, onSequenceHeader, onGroup,      onPictureType, onPictureHeader,
                         onSlice,    onMacroblock,     onPictureEnd, onDiagnostic,  onSequenceEnd};
  Decoded run;
  m1v::EndInfo end;
  m1v::Totals totals;
  settings.threads = mode.threads;
  settings.groupBytes = mode.groupBytes;
  settings.planes = mode.planes;
  m1v::Decoder* p = m1v::createDecoder(settings);
  if (p == nullptr) return run;
  m1v::run(p);
  // The end, the totals and the counts are all taken while the decoder exists, before
  // destroyDecoder below.
  end = m1v::endInfo(p);
  totals = m1v::totals(p);
  // Writes the closing part of the report to the two files, so it has to run before fileText reads
  // and closes them.
  run.status = m1v::reportRunEnd(p, out, err, true);
  run.end =
      std::string(m1v::endKindName(end.kind)) + " " + std::to_string(end.errorNumber) + " " + end.message;
  run.totals = totalsText(totals);
  run.counts = m1v::parallelCounts(p);
  m1v::destroyDecoder(p);
  run.events = recording.events;
  // Timings differ from run to run even for the same decoder and would make each comparison fail.
  run.out = maskTimings(fileText(out));
  run.err = fileText(err);
  return run;
}

// The first line where two texts differ, with its number.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string l, m;
  for (int n = 1;; ++n) {
    // Both texts are read before anything is decided, which keeps them on the same line number.
    // When one ends early, its side is shown as "<end>". An empty result means that no line
    // differs.
    const bool more = bool(std::getline(x, l)), moreToo = bool(std::getline(y, m));
    if (!more && !moreToo) return "";
    if (!more || !moreToo || l != m)
      return "line " + std::to_string(n) + ":\n  in turn:  " + (more ? l : "<end>") +
             "\n  parallel: " + (moreToo ? m : "<end>");
  }
}

// Compares event by event first, since the earliest differing line says most about the cause, then
// the report, the error output, the status, the end and the totals.
void expectSame(const Decoded& inTurn, const Decoded& parallel, bool planes = true) {
  std::string events = inTurn.events;
  if (!planes) {
    // Without planes, pictures decoded ahead come with no samples.
    std::string masked;
    std::istringstream lines(events);
    for (std::string l; std::getline(lines, l);) {
      // The cut at the last space removes the samples and leaves the other fields, so "picture 3
      // ... 9e1f" becomes "picture 3 ... *". Both texts are treated alike, because the run in turn
      // has samples where the parallel one may have none.
      if (l.rfind("picture ", 0) == 0) l = l.substr(0, l.rfind(' ')) + " *";
      masked += l + "\n";
    }
    events = masked;
    masked.clear();
    std::istringstream other(parallel.events);
    for (std::string l; std::getline(other, l);) {
      if (l.rfind("picture ", 0) == 0) l = l.substr(0, l.rfind(' ')) + " *";
      masked += l + "\n";
    }
    EXPECT_EQ(firstDifference(events, masked), "");
  } else {
    EXPECT_EQ(firstDifference(inTurn.events, parallel.events), "");
  }
  EXPECT_EQ(firstDifference(inTurn.out, parallel.out), "");
  EXPECT_EQ(inTurn.err, parallel.err);
  EXPECT_EQ(inTurn.status, parallel.status);
  EXPECT_EQ(inTurn.end, parallel.end);
  EXPECT_EQ(inTurn.totals, parallel.totals);
}

int cores() { return m1v::availableCores(); }

// The modes cover a segment at each group on two threads, the same on three threads without
// planes, the decoder's own segment size on more threads than cores, and segments of 20,000 bytes
// on four threads.
std::vector<Mode> parallelModes() {
  std::vector<Mode> modes;
  for (Mode m : {Mode{2, 1}, Mode{3, 1, false}, Mode{cores() + 3, 0}, Mode{4, 20000}}) modes.push_back(m);
  return modes;
}

// Names the mode in failure messages. The position of a failing read is not included; the test
// that uses one adds it to the trace itself.
std::string modeName(const Mode& m) {
  return std::to_string(m.threads) + " threads, segments of " + std::to_string(m.groupBytes) + " bytes" +
         (m.planes ? "" : ", no planes") + (m.resilient ? ", resilient" : "") +
         (m.reconstruction == m1v::Reconstruction::Standard ? ", standard reconstruction" : "") +
         (m.readPastSequenceEnd ? ", past end codes" : "");
}

// The stream is decoded in turn once, and each mode is held to that result. What changes the
// outcome is copied from base, while threads, segment size and planes stay those of the mode.
// samples is not copied, so base has to leave it on.
void expectSameInModes(const std::string& bytes, const std::vector<Mode>& modes, Mode base = {}) {
  const Decoded inTurn = decode(bytes, base);
  for (Mode m : modes) {
    m.resilient = base.resilient;
    m.readPastSequenceEnd = base.readPastSequenceEnd;
    m.failReadAt = base.failReadAt;
    m.reconstruction = base.reconstruction;
    SCOPED_TRACE(modeName(m));
    expectSame(inTurn, decode(bytes, m), m.planes);
  }
}

void expectSameInEveryMode(const std::string& bytes, Mode base = {}) {
  expectSameInModes(bytes, parallelModes(), base);
}

// Two modes, for long streams: a segment at every group on few threads, the default segments on
// more threads than cores.
std::vector<Mode> twoModes() { return {Mode{2, 1}, Mode{cores() + 3, 0}}; }

// ---------------------------------------------------------------- streams as they are

class ParallelCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelCorpus, SameAsInTurn) {
  const std::string bytes = readFile(GetParam());
  expectSameInEveryMode(bytes);
  // The second reconstruction gets its own reference run, as its results are compared only with a
  // decoder under the same setting.
  Mode standard;
  standard.reconstruction = m1v::Reconstruction::Standard;
  expectSameInEveryMode(bytes, standard);
}

// With a thread per core and more threads than cores: groups are decoded ahead wherever there is
// more than one, and none falls back.
TEST_P(ParallelCorpus, GroupsAreDecodedAhead) {
  const std::string bytes = readFile(GetParam());
  for (int threads : {2, cores() + 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Mode mode{threads, 1};
    const Decoded run = decode(bytes, mode);
    EXPECT_EQ(run.counts.threads, threads);
    // With a single group there may be nothing to decode ahead, so the two stricter checks apply
    // only from two groups on.
    if (groupHeaders(bytes) > 1) {
      EXPECT_GT(run.counts.groupsAhead, 0);
      EXPECT_EQ(run.counts.fallbacks, 0);
    }
    // Each group header in the bytes must be accounted for exactly once, as leading, decoded ahead
    // or handled by a fallback. A group lost or counted twice breaks the sum.
    EXPECT_EQ(run.counts.leadingGroups + run.counts.groupsAhead + run.counts.fallbackGroups,
              groupHeaders(bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ParallelCorpus, ::testing::ValuesIn(corpusStreams()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           // Takes the file name without folder and extension, so
                           // "samples/sample.m1v" gives "sample". The names have to differ from
                           // one another, because GoogleTest refuses duplicates.
                           std::string name = param.param.substr(param.param.rfind('/') + 1);
                           name = name.substr(0, name.rfind('.'));
                           // GoogleTest allows only letters, digits and underscores in names. The
                           // cast matters because isalnum is undefined for negative char values.
                           for (char& c : name)
                             if (!std::isalnum(uint8_t(c))) c = '_';
                           return name;
                         });

// Resilient decoders, and decoders that read past end codes, the same way.
TEST(ParallelDecoder, ResilientAndPastEndCodes) {
  for (const char* file : {"samples/sample.m1v", "tests/data/m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v",
                           "tests/data/ff_testsrc2_176x144_g1_intra_q8.m1v"}) {
    SCOPED_TRACE(file);
    const std::string bytes = readFile(sourcePath(file));
    Mode resilient;
    resilient.resilient = true;
    expectSameInEveryMode(bytes, resilient);
    Mode past;
    past.readPastSequenceEnd = true;
    // Doubling the stream puts a complete second copy behind the first, so there are pictures to
    // find once the decoder reads on.
    expectSameInEveryMode(bytes + bytes, past);
  }
}

// Streams read one after another: sizes and matrices change at group boundaries.
TEST(ParallelDecoder, StreamsOneAfterAnother) {
  const std::vector<std::vector<const char*>> sets = {
      {"tests/data/ff_smptebars_352x288_g6_bf1_q31.m1v",
       "tests/data/ff_smptebars_176x144_g6_bf2_q8_dftc_userdata.m1v"},
      {"tests/data/ff_testsrc2_100x100_g9_bf2_q6_50fps.m1v",
       "tests/data/ff_life_64x48_g12_bf2_q4_5994fps.m1v",
       "tests/data/m2e_smptebars_352x288_g12_bf1_closed.m1v"},
      {"tests/data/ff_testsrc2_352x240_g12_bf2_q6_slices4_intermatrix.m1v",
       "tests/data/ff_mandel_352x240_g6_bf2_q6_cgop_23976fps.m1v"},
      {"tests/data/ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v",
       "tests/data/ff_testsrc2_176x144_g12_bf2_b300k_ps800.m1v",
       "tests/data/ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v"}};
  // The files are joined byte for byte with nothing between them. The trace names only the first
  // file of the set.
  for (const auto& files : sets) {
    std::string bytes;
    for (const char* f : files) bytes += readFile(sourcePath(f));
    SCOPED_TRACE(files.front());
    expectSameInEveryMode(bytes);
  }
}

// ---------------------------------------------------------------- damage, cuts, failed reads

// splitmix64: the same damage on every machine.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns a value from 0 to n - 1; n must not be 0.
  size_t below(size_t n) { return size_t(next() % n); }
};

TEST(ParallelDecoder, DamagedStreams) {
  for (const char* file : {"samples/sample.m1v", "tests/data/ff_testsrc2_176x144_g1_intra_q8.m1v",
                           "tests/data/m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v",
                           "tests/data/ff_mandel_352x240_g6_bf2_q6_cgop_23976fps.m1v"}) {
    const std::string original = readFile(sourcePath(file));
    // The seed is the file's length, so the damage to one file does not depend on which files came
    // before it. A file of another length gets other damage.
    Random random{original.size()};
    for (int i = 0; i < 12; ++i) {
      std::string damaged = original;
      const size_t at = random.below(damaged.size());
      // Each third round changes a single byte, the others a run of 1 to 48. The loop below stops
      // at the end of the data, so a run that starts close to it is shorter than the length in the
      // trace.
      const size_t length = i % 3 == 0 ? 1 : 1 + random.below(48);
      for (size_t k = at; k < std::min(damaged.size(), at + length); ++k) damaged[k] = char(random.next());
      SCOPED_TRACE(std::string(file) + ": " + std::to_string(length) + " bytes at " + std::to_string(at));
      Mode base;
      // Half the damage is decoded by the standard's rules (which tell values out of range),
      // a third by a resilient decoder (which conceals what the damage cost).
      if (i % 2 == 1) base.reconstruction = m1v::Reconstruction::Standard;
      // Together with the line above, twelve rounds reach all four combinations: round 0 has
      // neither setting, 1 only the standard's rules, 2 only resilience and 5 both.
      base.resilient = i % 3 == 2;
      const Decoded inTurn = decode(damaged, base);
      for (Mode m : {Mode{2, 1}, Mode{3, 1, false}}) {
        m.reconstruction = base.reconstruction;
        m.resilient = base.resilient;
        expectSame(inTurn, decode(damaged, m), m.planes);
      }
    }
  }
}

TEST(ParallelDecoder, CutStreams) {
  for (const char* file :
       {"samples/sample.m1v", "tests/data/m2e_rgbtestsrc_100x100_g9_bf2_hires_50fps.m1v"}) {
    const std::string original = readFile(sourcePath(file));
    // The step is a little over a 23rd of the file, which gives at most 23 cuts, and the added 1
    // keeps it from being 0. The lengths follow no structure of the stream, so a cut may fall
    // anywhere, even inside a code.
    for (size_t length = 7; length < original.size(); length += original.size() / 23 + 1) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(length));
      const std::string cut = original.substr(0, length);
      const Decoded inTurn = decode(cut, Mode{});
      expectSame(inTurn, decode(cut, Mode{2, 1}));
    }
  }
}

// A read that fails ends the run where the decoder in turn would have met it.
TEST(ParallelDecoder, ReadFailures) {
  std::string bytes = readFile(sourcePath("samples/sample.m1v"));
  bytes = bytes.substr(0, bytes.size() - 4) + bytes;  // two streams, one end code
  // At 0 not a single byte arrives; the last position lies two bytes before the end, inside the
  // end code itself.
  for (size_t failAt : {size_t(0), size_t(1000), size_t(79995), size_t(79996), size_t(80000), size_t(150000),
                        size_t(222466), size_t(300000), size_t(440000), bytes.size() - 2}) {
    SCOPED_TRACE("the read fails at " + std::to_string(failAt));
    Mode mode;
    mode.failReadAt = failAt;
    expectSameInEveryMode(bytes, mode);
  }
}

// More input behind the end code than the word buffer holds: the byte count of the report is
// where the decoder in turn refilled its buffer last, which the parallel decoder follows through
// the segments decoded ahead.
TEST(ParallelDecoder, BytesReadBehindTheEndCode) {
  const std::string sample = readFile(sourcePath("samples/sample.m1v"));
  // Without its last four bytes, the end code, the sample can be put before another copy, so the
  // longer stream still has just one end code, at its very end.
  const std::string body = sample.substr(0, sample.size() - 4);
  for (const std::string& stream : {sample, body + body + sample}) {
    for (size_t behind : {size_t(1), size_t(3000), size_t(79990), size_t(100001), size_t(200000)}) {
      SCOPED_TRACE(std::to_string(stream.size()) + " bytes and " + std::to_string(behind) + " behind");
      // The filler has no zero bytes, so no start code can arise behind the end code and the added
      // bytes are nothing but length.
      std::string bytes = stream + std::string(behind, '\x5a');
      expectSameInModes(bytes, twoModes());
    }
  }
}

// Groups of pictures larger than the word buffer, with the refills inside the segments.
TEST(ParallelDecoder, RefillsInsideSegments) {
  m1vtest::StreamBuilder b;
  b.sequenceHeader(352, 240);
  for (int group = 0; group < 6; ++group) {
    b.group();
    // The group grows by whole pictures of 22 by 15 macroblocks, which is 352 by 240, until it
    // reaches its target: 60,000 bytes for the first and 95,000 for the sixth. Unequal sizes move
    // the refills to a different place in each group.
    const size_t start = b.str().size();
    while (b.str().size() - start < 60000 + 7000 * size_t(group)) b.intraPicture(22, 15);
  }
  b.sequenceEnd();
  for (size_t behind : {size_t(0), size_t(40000), size_t(150000)}) {
    SCOPED_TRACE(std::to_string(behind) + " bytes behind the end code");
    expectSameInModes(b.str() + std::string(behind, '\x33'), twoModes());
  }
}

// The fuzzer's seeds and the regression inputs: small hostile streams of every kind.
TEST(ParallelDecoder, HostileInputs) {
  std::vector<std::string> files = filesIn("fuzz/seeds", "");
  for (const std::string& f : filesIn("tests/data/regressions", ".bin")) files.push_back(f);
  for (const std::string& file : files) {
    // Skips the notes that lie beside the inputs.
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".md") == 0) continue;
    std::string bytes = readFile(file);
    // "RPT!" at the end: the bytes before it repeated, as the fuzzer reads them.
    if (bytes.size() > 4 && bytes.compare(bytes.size() - 4, 4, "RPT!") == 0) {
      // The payload is always repeated whole until at least 164,096 bytes are reached; one of
      // 1,000 bytes ends at 165,000.
      const std::string payload = bytes.substr(0, bytes.size() - 4);
      bytes.clear();
      while (!payload.empty() && bytes.size() < 2 * 80000 + 4096) bytes += payload;
    }
    SCOPED_TRACE(file);
    for (bool resilient : {false, true}) {
      // The samples once (pictures of 4095 x 4095 take long to name).
      Mode base;
      base.resilient = resilient;
      base.samples = !resilient;
      const Decoded inTurn = decode(bytes, base);
      Mode parallel{2, 1};
      parallel.resilient = resilient;
      // Both runs must agree on this, or one would write a hash where the other writes "*" and
      // each picture line would differ.
      parallel.samples = base.samples;
      expectSame(inTurn, decode(bytes, parallel));
    }
  }
}

TEST(ParallelDecoder, Environment) {
  // A value the function never returns here, so the checks show that it really wrote its result,
  // even when that is 0.
  int threads = -1;
  unsetenv("M1V_THREADS");
  EXPECT_TRUE(m1v::threadsFromEnvironment(&threads));
  EXPECT_EQ(threads, 0);
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, int>>{{"1", 1}, {"8", 8}, {"1024", 1024}, {"", 0}}) {
    setenv("M1V_THREADS", value, 1);
    threads = -1;
    EXPECT_TRUE(m1v::threadsFromEnvironment(&threads)) << value;
    EXPECT_EQ(threads, expected) << value;
  }
  // 0 and 1025 lie just outside the accepted 1 to 1024, the last is too large for an int, and the
  // others are not plain numbers from first to last character. A refusal must also leave the
  // caller's variable alone, which the 7 shows.
  for (const char* bad : {"0", "-2", "two", "1025", "4x", " 4", "99999999999"}) {
    setenv("M1V_THREADS", bad, 1);
    threads = 7;
    EXPECT_FALSE(m1v::threadsFromEnvironment(&threads)) << bad;
    EXPECT_EQ(threads, 7) << bad;
  }
  // The environment belongs to the whole process, so the last bad value would otherwise reach
  // tests that run later.
  unsetenv("M1V_THREADS");
  EXPECT_GE(m1v::availableCores(), 1);
}

// ---------------------------------------------------------------- under ThreadSanitizer

// The parallel decoder's threads: a clean stream, one with damage (falling back and back again),
// a cut one and one whose read fails, each against the decoder in turn.
TEST(DecoderConcurrency, ParallelDecoderMatchesTheDecoderInTurn) {
  const std::string sample = readFile(sourcePath("samples/sample.m1v"));
  std::string damaged = sample;
  // Overwrites 40 bytes with a fixed pattern, so each run meets the same damage. The sample has to
  // be longer than 90,040 bytes.
  for (size_t k = 90000; k < 90040; ++k) damaged[k] = char(k * 7);
  const std::string intra = readFile(sourcePath("tests/data/ff_testsrc2_176x144_g1_intra_q8.m1v"));
  // The list holds pointers so that the streams are not copied; all three strings live until the
  // end of the test.
  for (const std::string* bytes : std::vector<const std::string*>{&sample, &damaged, &intra}) {
    const Decoded inTurn = decode(*bytes, Mode{});
    for (const Mode& m : {Mode{3, 1}, Mode{cores() + 2, 1, false}})
      expectSame(inTurn, decode(*bytes, m), m.planes);
  }
  const std::string cut = sample.substr(0, 150000);
  expectSame(decode(cut, Mode{}), decode(cut, Mode{4, 1}));
  Mode failing;
  failing.failReadAt = 170000;
  // The reference is decoded before threads and groupBytes are changed, while the mode still means
  // one decoder in turn. The same failing position then applies to the parallel run.
  const Decoded inTurn = decode(sample, failing);
  failing.threads = 3;
  failing.groupBytes = 1;
  expectSame(inTurn, decode(sample, failing));
}

// Several parallel decoders at once, each on threads of its own.
TEST(DecoderConcurrency, ParallelDecodersSideBySide) {
  const std::vector<std::string> files = {
      sourcePath("samples/sample.m1v"), sourcePath("tests/data/m2e_testsrc2_176x144_g6to12_bf2_bbp.m1v"),
      sourcePath("tests/data/ff_testsrc2_176x144_g12_bf2_q4_matrices.m1v")};
  std::vector<std::string> bytes;
  std::vector<Decoded> inTurn;
  for (const std::string& f : files) {
    bytes.push_back(readFile(f));
    // The references are all finished on this thread before any parallel decoder starts.
    inTurn.push_back(decode(bytes.back(), Mode{}));
  }
  // Sized in advance, so each thread assigns to its own element and the vector never moves while
  // they run.
  std::vector<Decoded> got(files.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run; the rest is
  // captured by reference and outlives them, since they are joined below.
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] { got[i] = decode(bytes[i], Mode{2, 1}); });
  // The results may be read only after all threads have ended, and the comparisons are then made
  // on the test's own thread.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    expectSame(inTurn[i], got[i]);
  }
}

// An interrupt ends the run; destroying a decoder in the middle of its run releases everything.
TEST(DecoderConcurrency, ParallelDecoderInterruptedAndDestroyedMidway) {
  const std::string bytes = readFile(sourcePath("samples/sample.m1v"));
  // 0 destroys a decoder that never made a step, the others stop it after a growing number of
  // steps. The odd counts, 1 and 5, are interrupted first; 0 and 40 go straight to destruction.
  for (int steps : {0, 1, 5, 40}) {
    m1v::MemoryReader memory{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    m1v::DecoderSettings settings;
    settings.input = m1v::memorySource(&memory);
    settings.threads = 3;
    settings.groupBytes = 1;
    m1v::Decoder* p = m1v::createDecoder(settings);
    ASSERT_NE(p, nullptr);
    int64_t told = 0;
    for (int i = 0; i < steps; ++i) {
      m1v::step(p);
      // The position told to the caller may stand still but must not go back, although threads may
      // be at work further ahead in the stream.
      EXPECT_GE(m1v::bytePosition(p), told);
      told = m1v::bytePosition(p);
    }
    if (steps % 2 == 1) {
      m1v::requestInterrupt(p);
      EXPECT_EQ(m1v::step(p), m1v::EndKind::Interrupted);
      // The second step shows that an interrupt lasts: the run does not go on once it has been
      // reported.
      EXPECT_EQ(m1v::step(p), m1v::EndKind::Interrupted);
    }
    // The reader and the bytes are declared before the decoder is created and are still alive
    // here, so threads that are reading when it is destroyed have valid input until they stop.
    m1v::destroyDecoder(p);
  }
}

}  // namespace
