/*
 * Measures how far decoded pictures are from those of a reference YUV4MPEG2 file. openComparison
 * reads the stream header and sizes one frame buffer, startReport sets the output and writes the
 * heading, each comparePicture call reads the next frame into that buffer, and finishReport writes
 * the totals; they must run in that order, with closeComparison last. The reference is read
 * forward only, so pictures must be passed in the order of its frames. The running sums, the worst
 * picture and the output all live in the Comparison the caller holds.
 */
#include "program/frames_compare.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "program/version.h"
#include "writers/escape.h"
#include "writers/output.h"

namespace m1v::frames {

namespace {

constexpr int PLANES = 3;
constexpr const char* PLANE_NAMES[PLANES] = {"y", "cb", "cr"};

// Raw integer sums rather than dB values, so figures of several pictures can be added and
// identical() is exact.
struct Figures {
  uint64_t squaredError[PLANES] = {};
  uint64_t samples[PLANES] = {};
  uint64_t total() const { return squaredError[0] + squaredError[1] + squaredError[2]; }
  bool identical() const { return total() == 0; }
};

struct Result {
  int64_t display = -1, coded = -1;
  int type = 0;
  Figures figures;
};

}  // namespace

struct Comparison {
  std::string path;
  std::FILE* file = nullptr;
  bool json = false;
  int width = 0, height = 0;
  int64_t frames = 0;  // read so far
  std::vector<uint8_t> frame;
  inspect::Output out;
  Figures all;
  Result worst;
  int64_t compared = 0, identical = 0;
};

namespace {

// The PSNR of one plane in dB over 8-bit samples; infinite when the planes are identical.
double psnr(uint64_t squaredError, uint64_t samples) {
  // Also covers zero samples, as when no picture was compared, so the division below never sees a
  // zero divisor.
  if (squaredError == 0) return INFINITY;
  // The peak squared over the mean squared error: an error sum equal to the sample count (a mean
  // of 1) gives 10 log10(65025), about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * double(samples) / double(squaredError));
}

// A line of the file up to its '\n' (which is not kept); false at the end of the file or past
// a sane header's length.
bool readLine(std::FILE* file, std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c == '\n') return true;
    if (line.size() >= 4096) return false;
    line.push_back(char(c));
  }
  // A last line without its '\n' counts as no line, so a header cut short is refused.
  return false;
}

bool readHeader(Comparison& c, std::string& error) {
  std::string line;
  const std::string bad = c.path + ": not a YUV4MPEG2 file of 4:2:0 pictures";
  if (!readLine(c.file, line) || line.rfind("YUV4MPEG2 ", 0) != 0) {
    error = bad;
    return false;
  }
  // Just past the ten characters of the signature and its space, where the first parameter begins.
  size_t at = 10;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    const std::string field = line.substr(at, end - at);
    at = end + 1;
    // Two spaces in a row, or one at the end of the line, give an empty field; field[0] must not
    // be judged then.
    if (field.empty()) continue;
    if (field[0] == 'W' || field[0] == 'H') {
      char* stop = nullptr;
      const long value = std::strtol(field.c_str() + 1, &stop, 10);
      // A bare "W" parses as 0 and is refused by the range; "W352x" is refused because the parse
      // stops at the x.
      if (*stop != '\0' || value < 1 || value > 65535) {
        error = bad;
        return false;
      }
      (field[0] == 'W' ? c.width : c.height) = int(value);
    } else if (field[0] == 'C' && field.rfind("C420", 0) != 0) {
      error = c.path + ": its pictures are " + field.substr(1) + ", not 4:2:0";
      return false;
    }
  }
  // Both sizes are required. A missing C field, by contrast, is taken as 4:2:0.
  if (c.width == 0 || c.height == 0) {
    error = bad;
    return false;
  }
  // Chroma sizes round up, as comparePicture does when it finds the planes: 5x3 takes 15 + 2 x 3 x
  // 2 = 27 bytes.
  c.frame.resize(size_t(c.width) * size_t(c.height) +
                 2 * size_t((c.width + 1) / 2) * size_t((c.height + 1) / 2));
  return true;
}

// The next frame's samples into c.frame; false at the end of the file (or a frame cut short).
bool readFrame(Comparison& c) {
  std::string line;
  // Only the start of the line is tested, so parameters after FRAME are ignored.
  if (!readLine(c.file, line) || line.rfind("FRAME", 0) != 0) return false;
  if (std::fread(c.frame.data(), 1, c.frame.size(), c.file) != c.frame.size()) return false;
  ++c.frames;
  return true;
}

// The rows of a are aStride bytes apart, while those of b are packed at width, as the reference
// frame is stored.
uint64_t squaredError(const uint8_t* a, int aStride, const uint8_t* b, int width, int height) {
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = a + size_t(y) * size_t(aStride);
    const uint8_t* q = b + size_t(y) * size_t(width);
    uint32_t row = 0;  // at most 4095 x 255^2 < 2^31
    for (int x = 0; x < width; ++x) {
      const int d = int(p[x]) - int(q[x]);
      // Even at the 65535 samples the header allows, a row sums to at most 4,261,413,375, which
      // still fits in 32 bits.
      row += uint32_t(d * d);
    }
    sum += row;
  }
  return sum;
}

void putPsnrText(inspect::Output& out, uint64_t squaredError, uint64_t samples) {
  const double value = psnr(squaredError, samples);
  out.putPadded(std::isinf(value) ? std::string("inf") : inspect::realText(value, 3), 9);
}

// Writes bare members without the enclosing braces, so that a picture's object and the "all"
// object can both take them in.
void putPsnrJson(inspect::Output& out, const Figures& f) {
  out.put("\"identical\":");
  out.put(f.identical() ? "true" : "false");
  out.put(",\"psnr\":{");
  for (int i = 0; i < PLANES; ++i) {
    if (i > 0) out.put(',');
    out.put('"');
    out.put(PLANE_NAMES[i]);
    out.put("\":");
    // JSON has no infinity, so a plane without error is written as null.
    if (f.squaredError[i] == 0)
      out.put("null");
    else
      out.putReal(psnr(f.squaredError[i], f.samples[i]), 4);
  }
  out.put('}');
}

void putPictureJson(inspect::Output& out, const Result& r) {
  out.put("{\"display\":");
  out.putInt(r.display);
  out.put(",\"coded\":");
  out.putInt(r.coded);
  out.put(",\"type\":\"");
  out.put(pictureTypeLetter(r.type));
  out.put("\",");
  putPsnrJson(out, r.figures);
  out.put('}');
}

void putFiguresText(inspect::Output& out, const Figures& f) {
  for (int i = 0; i < PLANES; ++i) {
    out.put(i == 0 ? " Y " : i == 1 ? " Cb " : " Cr ");
    const double value = psnr(f.squaredError[i], f.samples[i]);
    out.put(std::isinf(value) ? std::string("inf") : inspect::realText(value, 3));
    if (!std::isinf(value)) out.put(" dB");
  }
}

}  // namespace

Comparison* openComparison(const std::string& reference, bool json, std::string& error, bool& cannotOpen) {
  auto* c = new Comparison;
  c->path = reference;
  c->json = json;
  c->file = reference == "-" ? stdin : std::fopen(reference.c_str(), "rb");
  // Tells the two nullptr results apart: true for a file that did not open, false for a refused
  // header.
  cannotOpen = c->file == nullptr;
  if (c->file == nullptr) {
    error = "cannot open " + reference + ": " + std::strerror(errno);
    delete c;
    return nullptr;
  }
  if (!readHeader(*c, error)) {
    closeComparison(c);
    return nullptr;
  }
  return c;
}

void closeComparison(Comparison* c) {
  if (c == nullptr) return;
  // Standard input was not opened here, so it is left open.
  if (c->file != nullptr && c->file != stdin) std::fclose(c->file);
  delete c;
}

void startReport(Comparison* c, std::FILE* out, const std::string& stream) {
  c->out.file = out;
  if (c->json) {
    c->out.put("{\"program\":\"m1vframes\",\"version\":\"");
    c->out.put(PROGRAM_VERSION);
    c->out.put("\",\"stream\":");
    inspect::putJsonString(c->out, stream);
    c->out.put(",\"reference\":");
    inspect::putJsonString(c->out, c->path);
    c->out.put(",\"width\":");
    c->out.putInt(c->width);
    c->out.put(",\"height\":");
    c->out.putInt(c->height);
    c->out.put(",\"pictures\":[");
  } else {
    c->out.put("# PSNR in dB of ");
    c->out.put(inspect::escapeData(stream));
    c->out.put(" against ");
    c->out.put(inspect::escapeData(c->path));
    c->out.put(" (");
    c->out.putInt(c->width);
    c->out.put('x');
    c->out.putInt(c->height);
    c->out.put("); inf: identical\n");
    // The headings match comparePicture's columns: 7 and 9 wide, four spaces and the type letter,
    // then 9 for each plane.
    c->out.put("display    coded type        Y       Cb       Cr\n");
  }
}

bool comparePicture(Comparison* c, const PlaneView& p, int64_t display, int64_t coded, int type,
                    std::string& error) {
  // Checked before a frame is read: the plane offsets below use the picture's size, and must stay
  // inside a buffer sized from the header.
  if (p.width != c->width || p.height != c->height) {
    error = "picture " + std::to_string(display) + " is " + std::to_string(p.width) + "x" +
            std::to_string(p.height) + ", the frames of " + c->path + " " + std::to_string(c->width) + "x" +
            std::to_string(c->height);
    return false;
  }
  if (!readFrame(*c)) {
    error = c->path + " ends after " + std::to_string(c->frames) + " frames; the stream has more pictures";
    return false;
  }
  const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  const uint8_t* y = c->frame.data();
  const uint8_t* cb = y + size_t(p.width) * size_t(p.height);
  const uint8_t* cr = cb + size_t(cw) * size_t(ch);
  Result r;
  r.display = display;
  r.coded = coded;
  r.type = type;
  r.figures.squaredError[0] = squaredError(p.luminance, p.lumaStride, y, p.width, p.height);
  r.figures.squaredError[1] = squaredError(p.cb, p.chromaStride, cb, cw, ch);
  r.figures.squaredError[2] = squaredError(p.cr, p.chromaStride, cr, cw, ch);
  r.figures.samples[0] = uint64_t(p.width) * uint64_t(p.height);
  r.figures.samples[1] = r.figures.samples[2] = uint64_t(cw) * uint64_t(ch);
  for (int i = 0; i < PLANES; ++i) {
    // Errors are pooled, not the dB values averaged: two equal-sized pictures with mean errors 1
    // and 3 give the PSNR of 2, about 45.12 dB, not the 45.75 midway between theirs.
    c->all.squaredError[i] += r.figures.squaredError[i];
    c->all.samples[i] += r.figures.samples[i];
  }
  if (r.figures.identical()) ++c->identical;
  // The worst picture: the most squared error over its three planes (the first of equals).
  if (c->compared == 0 || r.figures.total() > c->worst.figures.total()) c->worst = r;
  if (c->json) {
    if (c->compared > 0) c->out.put(',');
    c->out.put("\n");
    putPictureJson(c->out, r);
  } else {
    c->out.putPadded(inspect::intText(display), 7);
    c->out.putPadded(inspect::intText(coded), 9);
    c->out.put("    ");
    c->out.put(pictureTypeLetter(type));
    for (int i = 0; i < PLANES; ++i) putPsnrText(c->out, r.figures.squaredError[i], r.figures.samples[i]);
    c->out.put('\n');
  }
  ++c->compared;
  return true;
}

bool finishReport(Comparison* c, bool checkLeftOver, std::string& error) {
  if (c->json) {
    c->out.put("\n],\"compared\":");
    c->out.putInt(c->compared);
    c->out.put(",\"identical\":");
    c->out.putInt(c->identical);
    c->out.put(",\"all\":{");
    putPsnrJson(c->out, c->all);
    c->out.put("},\"worst\":");
    if (c->compared > 0)
      putPictureJson(c->out, c->worst);
    else
      c->out.put("null");
    c->out.put("}\n");
  } else {
    c->out.put("compared ");
    c->out.putInt(c->compared);
    c->out.put(", identical ");
    c->out.putInt(c->identical);
    c->out.put("\nall     ");
    putFiguresText(c->out, c->all);
    c->out.put('\n');
    if (c->compared > 0) {
      c->out.put("worst    picture ");
      c->out.putInt(c->worst.display);
      c->out.put(" (coded ");
      c->out.putInt(c->worst.coded);
      c->out.put(", ");
      c->out.put(pictureTypeLetter(c->worst.type));
      c->out.put("):");
      putFiguresText(c->out, c->worst.figures);
      c->out.put('\n');
    }
  }
  // Flushed before the look for left-over frames, so the report is out even when false is
  // returned.
  c->out.flush();
  // Frames left over: the two decodes do not hold the same pictures.
  const int64_t read = c->frames;
  // readFrame advances c->frames, hence the count saved before: 10 frames read and 2 left over are
  // told as 12. A last frame cut short is not counted.
  if (checkLeftOver && readFrame(*c)) {
    int64_t more = 1;
    while (readFrame(*c)) ++more;
    error = c->path + " has " + std::to_string(read + more) + " frames, the stream " +
            std::to_string(c->compared) + " pictures";
    return false;
  }
  return true;
}

// A failure that left no errno is given as EIO, so that it cannot be taken for success.
int reportError(const Comparison* c) { return c->out.failed ? (c->out.error != 0 ? c->out.error : EIO) : 0; }

}  // namespace m1v::frames
