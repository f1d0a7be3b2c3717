// m1vframes STREAM OUT.y4m: runs the analyzer's decoder and writes the reconstructed
// pictures in display order as YUV4MPEG2 (4:2:0), cropped to the sequence's size, so
// that the reconstruction can be compared with an independent decoder.
#include <cstdio>
#include <cstring>
#include <vector>

#include "include/m1v/decoder.h"
#include "program/run_control.h"

namespace {

struct FrameWriter {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  int width = 0;
  int height = 0;
  int pictureRateCode = 0;
  bool headerWritten = false;
  std::vector<uint8_t> held;  // the last reference picture, shown after the pictures that follow it
  char heldType = 'I';
  bool holding = false;
  long written = 0;
};

const char* frameRate(int pictureRateCode) {
  static constexpr const char* rates[16] = {"25:1", "24000:1001", "24:1", "25:1", "30000:1001", "30:1",
                                            "50:1", "60000:1001", "60:1", "25:1", "25:1",       "25:1",
                                            "25:1", "25:1",       "25:1", "25:1"};
  return rates[pictureRateCode & 15];
}

// The cropped picture as one packed Y, Cb, Cr image.
std::vector<uint8_t> cropPicture(const m1v::PlaneView& p) {
  const int w = p.width, h = p.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> image(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* out = image.data();
  for (int y = 0; y < h; ++y, out += w) std::memcpy(out, p.luminance + size_t(y) * p.lumaStride, size_t(w));
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, plane + size_t(y) * p.chromaStride, size_t(cw));
  return image;
}

// Each frame header names the picture's coding type (an X parameter, which readers skip).
void writeImage(FrameWriter& writer, const std::vector<uint8_t>& image, char type) {
  std::fprintf(writer.out, "FRAME XPICTURE=%c\n", type);
  std::fwrite(image.data(), 1, image.size(), writer.out);
  ++writer.written;
}

void onSequenceHeader(void* user, const m1v::SequenceHeaderInfo& header) {
  auto& writer = *static_cast<FrameWriter*>(user);
  if (!header.rejected && !writer.headerWritten) writer.pictureRateCode = header.pictureRateCode;
}

void onPictureEnd(void* user, const m1v::PictureInfo& picture) {
  auto& writer = *static_cast<FrameWriter*>(user);
  const m1v::PlaneView& planes = picture.planes;
  if (!writer.headerWritten) {
    writer.width = planes.width;
    writer.height = planes.height;
    std::fprintf(writer.out, "YUV4MPEG2 W%d H%d F%s Ip A1:1 C420jpeg\n", writer.width, writer.height,
                 frameRate(writer.pictureRateCode));
    writer.headerWritten = true;
  }
  // One file holds one picture size: pictures after a size change are not written.
  if (planes.width != writer.width || planes.height != writer.height) return;
  std::vector<uint8_t> image = cropPicture(planes);
  const int type = picture.pictureCodingType;
  const char letter = type == 1 ? 'I' : type == 2 ? 'P' : type == 3 ? 'B' : 'D';
  if (type == 1 || type == 2) {
    if (writer.holding) writeImage(writer, writer.held, writer.heldType);
    writer.held = std::move(image);
    writer.heldType = letter;
    writer.holding = true;
  } else {
    writeImage(writer, image, letter);
  }
}

void onDiagnostic(void* user, const m1v::Diagnostic& diagnostic) {
  auto& writer = *static_cast<FrameWriter*>(user);
  if (diagnostic.kind != m1v::DiagnosticKind::Finding) std::fputs(diagnostic.text, writer.err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s STREAM OUT.y4m (- for standard output)\n", argc > 0 ? argv[0] : "m1vframes");
    return 1;
  }
  std::FILE* input = std::strcmp(argv[1], "-") == 0 ? stdin : std::fopen(argv[1], "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "Could not open file %s\n", argv[1]);
    return 255;
  }
  FrameWriter writer;
  writer.err = stderr;
  writer.out = std::strcmp(argv[2], "-") == 0 ? stdout : std::fopen(argv[2], "wb");
  if (writer.out == nullptr) {
    std::fprintf(stderr, "Could not create file %s\n", argv[2]);
    return 255;
  }
  m1v::Cpu cpu = m1v::Cpu::Best;
  if (!m1v::cpuFromEnvironment(&cpu)) {
    std::fputs("M1V_CPU must be one of best, scalar, sse2, avx2.\n", stderr);
    return 1;
  }
  m1v::DecoderSettings settings;
  settings.input = m1v::fileSource(input);
  settings.cpu = cpu;
  settings.events.user = &writer;
  settings.events.sequenceHeader = onSequenceHeader;
  settings.events.pictureEnd = onPictureEnd;
  settings.events.diagnostic = onDiagnostic;
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  int status = 1;
  if (decoder == nullptr) {
    std::fputs("Out of memory.\n", stderr);
  } else {
    m1v::run(decoder);
    if (writer.holding) writeImage(writer, writer.held, writer.heldType);
    status = m1v::reportRunEnd(decoder, stderr, stderr, false);
    m1v::destroyDecoder(decoder);
  }
  if (writer.out != stdout && std::fclose(writer.out) != 0) {
    std::fprintf(stderr, "Could not write file %s\n", argv[2]);
    status = 1;
  }
  std::fprintf(stderr, "%ld pictures written\n", writer.written);
  return status;
}
