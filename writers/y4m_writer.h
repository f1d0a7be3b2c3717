// YUV4MPEG2 files of decoded pictures: the stream header (size, picture rate, sample aspect
// ratio, MPEG-1's 4:2:0 siting and studio range) and one frame per picture, its coding type in an
// X parameter that readers pass over.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "output/output_file.h"

namespace m1v::frames {

struct Y4mFormat {
  int width = 0, height = 0;
  int pictureRateCode = 0;  // picture_rate; a forbidden or reserved code is written as 25:1
  int aspectRatioCode = 0;  // pel_aspect_ratio; a forbidden or reserved code is written as 0:0
};

// The picture rate written for a picture_rate code: its own, or 25:1 for a forbidden or reserved
// code (a YUV4MPEG2 header must name one).
PictureRate writtenPictureRate(int pictureRateCode);

// The sample aspect ratio (a pel's width over its height) of a pel_aspect_ratio code as the
// nearest fraction of terms up to 255 (code 12: 200:219); 0:0 for code 0 and 15.
void sampleAspectRatio(int aspectRatioCode, int& numerator, int& denominator);

// "YUV4MPEG2 W720 H480 F30000:1001 Ip A200:219 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n"
std::string y4mHeader(const Y4mFormat& format);

// "FRAME XPICTURE=B" and the picture's planes, cropped to its size; false on a write failure.
bool writeY4mFrame(OutputFile& out, const PlaneView& planes, char type);

// The cropped planes, Y then Cb then Cr, row by row: what a frame holds, what the digests hash.
template <typename Take>
bool forEachRow(const PlaneView& p, Take&& take) {
  const int chromaWidth = (p.width + 1) / 2, chromaHeight = (p.height + 1) / 2;
  for (int y = 0; y < p.height; ++y)
    if (!take(p.luminance + size_t(y) * size_t(p.lumaStride), size_t(p.width))) return false;
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < chromaHeight; ++y)
      if (!take(plane + size_t(y) * size_t(p.chromaStride), size_t(chromaWidth))) return false;
  return true;
}

// Bytes of one cropped picture.
inline size_t pictureBytes(int width, int height) {
  return size_t(width) * size_t(height) + 2 * size_t((width + 1) / 2) * size_t((height + 1) / 2);
}

}  // namespace m1v::frames
