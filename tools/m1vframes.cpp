// m1vframes STREAM OUT.y4m: runs the analyzer's decoder and writes the reconstructed
// pictures in display order as YUV4MPEG2 (4:2:0), cropped to the sequence's size, so
// that the reconstruction can be compared with an independent decoder.
#include <cstdio>
#include <cstring>
#include <vector>

#include "program/run_control.h"
#include "stats/picture_log.h"
#include "syntax/dispatcher.h"

namespace {

struct FrameWriter {
  std::FILE* out = nullptr;
  int width = 0;
  int height = 0;
  bool headerWritten = false;
  std::vector<uint8_t> held;  // the last reference picture, shown after the pictures that follow it
  char heldType = 'I';
  bool holding = false;
  long written = 0;
};

FrameWriter writer;

const char* frameRate(int pictureRateCode) {
  static const char* const rates[16] = {"25:1",   "24000:1001", "24:1", "25:1", "30000:1001", "30:1",
                                        "50:1",   "60000:1001", "60:1", "25:1", "25:1",       "25:1",
                                        "25:1",   "25:1",       "25:1", "25:1"};
  return rates[pictureRateCode & 15];
}

// The cropped picture as one packed Y, Cb, Cr image.
std::vector<uint8_t> cropPicture(const StreamState* stream, const FrameStore* frame) {
  const int w = stream->horizontalSize, h = stream->verticalSize;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int lumaStride = 16 * stream->mbWidth, chromaStride = 8 * stream->mbWidth;
  std::vector<uint8_t> image(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* out = image.data();
  for (int y = 0; y < h; ++y, out += w) std::memcpy(out, frame->luminance + size_t(y) * lumaStride, size_t(w));
  for (const uint8_t* plane : {frame->cb, frame->cr})
    for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, plane + size_t(y) * chromaStride, size_t(cw));
  return image;
}

// Each frame header names the picture's coding type (an X parameter, which readers skip).
void writeImage(const std::vector<uint8_t>& image, char type) {
  std::fprintf(writer.out, "FRAME XPICTURE=%c\n", type);
  std::fwrite(image.data(), 1, image.size(), writer.out);
  ++writer.written;
}

void showPicture(const StreamState* stream, const FrameStore* frame, int type) {
  if (!writer.headerWritten) {
    writer.width = stream->horizontalSize;
    writer.height = stream->verticalSize;
    std::fprintf(writer.out, "YUV4MPEG2 W%d H%d F%s Ip A1:1 C420jpeg\n", writer.width, writer.height,
                 frameRate(stream->pictureRateCode));
    writer.headerWritten = true;
  }
  // One file holds one picture size: pictures after a size change are not written.
  if (stream->horizontalSize != writer.width || stream->verticalSize != writer.height) return;
  std::vector<uint8_t> image = cropPicture(stream, frame);
  const char letter = type == 1 ? 'I' : type == 2 ? 'P' : type == 3 ? 'B' : 'D';
  if (type == 1 || type == 2) {
    if (writer.holding) writeImage(writer.held, writer.heldType);
    writer.held = std::move(image);
    writer.heldType = letter;
    writer.holding = true;
  } else {
    writeImage(image, letter);
  }
}

void onPictureEnd(const StreamState* stream) {
  showPicture(stream, stream->currentFrame, stream->pictureCodingType);
}

// A picture still being decoded when the input ended is shown too, like other decoders do.
void onRunEnd(const StreamState* stream, int) {
  if (stream != nullptr && stream->pictureInProgress && stream->currentFrame != nullptr)
    showPicture(stream, stream->currentFrame, stream->pictureCodingType);
  if (writer.holding) writeImage(writer.held, writer.heldType);
  writer.holding = false;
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
  writer.out = std::strcmp(argv[2], "-") == 0 ? stdout : std::fopen(argv[2], "wb");
  if (writer.out == nullptr) {
    std::fprintf(stderr, "Could not create file %s\n", argv[2]);
    return 255;
  }
  reportOutput = std::fopen("/dev/null", "w");
  if (reportOutput == nullptr) reportOutput = stderr;
  pictureEndHook = onPictureEnd;
  const int status = decodeInput(input, onRunEnd);
  if (writer.out != stdout) std::fclose(writer.out);
  std::fprintf(stderr, "%ld pictures written\n", writer.written);
  return status;
}
