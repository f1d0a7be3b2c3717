/*
 * Gathers facts about each macroblock of a picture and paints them over its reconstructed samples.
 * startPictureMacroblocks comes first for a picture, since it sizes the records that addMacroblock
 * then fills by address. kindMap and quantizerMap both start from pictureImage, blend one colour
 * per macroblock over it with tint and then draw the grid, so the grid is not tinted; kindMap adds
 * its arrows on top. The maps index the records by mbWidth and mbHeight, and every drawing step
 * must use the scale that enlarged the samples.
 */
#include "maps/macroblock_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace m1v {

void startPictureMacroblocks(PictureMacroblocks& p, int mbWidth, int mbHeight) {
  p.mbWidth = mbWidth;
  p.mbHeight = mbHeight;
  p.lastQuantizer = 0;
  // Records that are never reached keep these defaults and are drawn as skipped ones.
  p.records.assign(size_t(mbWidth) * size_t(mbHeight), MacroblockRecord{});
}

void addMacroblock(PictureMacroblocks& p, const MacroblockInfo& m) {
  const int64_t count = int64_t(p.records.size());
  // Address 7 with skippedBefore 3 rewrites records 4, 5 and 6 with the quantizer of the last
  // coded macroblock, which is why lastQuantizer changes only at the end. Addresses outside the
  // picture are ignored.
  for (int64_t a = int64_t(m.address) - m.skippedBefore; a < m.address; ++a)
    if (a >= 0 && a < count) {
      MacroblockRecord& skipped = p.records[size_t(a)];
      skipped = MacroblockRecord{};
      skipped.quantizer = p.lastQuantizer;
    }
  if (m.address < 0 || m.address >= count) return;
  MacroblockRecord& r = p.records[size_t(m.address)];
  r.kind = m.kind;
  r.coded = true;
  r.quantizer = m.quantizerScale;
  r.forward = m.motionForward;
  r.backward = m.motionBackward;
  r.forwardRight = m.forwardRight;
  r.forwardDown = m.forwardDown;
  r.backwardRight = m.backwardRight;
  r.backwardDown = m.backwardDown;
  p.lastQuantizer = m.quantizerScale;
}

int mapScale(int width) {
  if (width <= 0) return 1;
  // The quotient rounds down: 160 gives 4, 176 gives 3, 352 gives 1. Above 640 it is 0, raised to
  // 1.
  return std::clamp(640 / width, 1, 4);
}

namespace {

uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

void blend(uint8_t* pixel, const std::array<uint8_t, 3>& colour, double share) {
  for (int c = 0; c < 3; ++c) pixel[c] = clampByte(pixel[c] * (1 - share) + colour[size_t(c)] * share);
}

void put(RgbImage& image, int x, int y, const std::array<uint8_t, 3>& colour) {
  // Clipping here lets arrows and grid lines run past the edge.
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  uint8_t* p = pixelAt(image, x, y);
  p[0] = colour[0];
  p[1] = colour[1];
  p[2] = colour[2];
}

// Bresenham's line, with dy kept negative so one error term serves both axes: (0, 0) to (2, 1)
// puts (0, 0), (1, 1) and (2, 1).
void line(RgbImage& image, int x0, int y0, int x1, int y1, const std::array<uint8_t, 3>& colour) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    put(image, x0, y0, colour);
    if (x0 == x1 && y0 == y1) return;
    const int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

// From (x0, y0) to (x1, y1) with a head of two strokes at the end.
void arrow(RgbImage& image, int x0, int y0, int x1, int y1, const std::array<uint8_t, 3>& colour, int scale) {
  line(image, x0, y0, x1, y1, colour);
  const double length = std::hypot(double(x1 - x0), double(y1 - y0));
  if (length < 1) {
    put(image, x0, y0, colour);
    return;
  }
  const double head = std::min(length / 2, 3.0 * scale);
  const double angle = std::atan2(double(y1 - y0), double(x1 - x0));
  for (double side : {-0.5, 0.5}) {
    // Turns back along the shaft, half a radian to either side.
    const double a = angle + 3.14159265358979 + side;
    line(image, x1, y1, int(std::lround(x1 + head * std::cos(a))), int(std::lround(y1 + head * std::sin(a))),
         colour);
  }
}

void grid(RgbImage& image, const PictureMacroblocks& m, int scale) {
  const std::array<uint8_t, 3> dark = {40, 40, 40};
  for (int col = 1; col < m.mbWidth; ++col)
    for (int y = 0; y < image.height; y += 2) put(image, col * 16 * scale, y, dark);
  for (int row = 1; row < m.mbHeight; ++row)
    for (int x = 0; x < image.width; x += 2) put(image, x, row * 16 * scale, dark);
}

template <typename Colour>
void tint(RgbImage& image, const PictureMacroblocks& m, int scale, double share, Colour&& colourOf) {
  for (int row = 0; row < m.mbHeight; ++row)
    for (int col = 0; col < m.mbWidth; ++col) {
      const std::array<uint8_t, 3> colour = colourOf(m.records[size_t(row) * m.mbWidth + col]);
      // The last row and column may reach beyond the cropped image: 68 rows cover 1088 lines of a
      // 1080-line picture.
      for (int y = row * 16 * scale; y < std::min(image.height, (row + 1) * 16 * scale); ++y)
        for (int x = col * 16 * scale; x < std::min(image.width, (col + 1) * 16 * scale); ++x)
          blend(pixelAt(image, x, y), colour, share);
    }
}

}  // namespace

RgbImage pictureImage(const PlaneView& p, int scale) {
  RgbImage image = makeImage(p.width * scale, p.height * scale);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const double luma = 1.164 * (p.luminance[size_t(y) * p.lumaStride + x] - 16);
      // One chroma sample serves a 2 x 2 group of luma samples.
      const double cb = p.cb[size_t(y / 2) * p.chromaStride + x / 2] - 128;
      const double cr = p.cr[size_t(y / 2) * p.chromaStride + x / 2] - 128;
      const uint8_t rgb[3] = {clampByte(luma + 1.596 * cr), clampByte(luma - 0.392 * cb - 0.813 * cr),
                              clampByte(luma + 2.017 * cb)};
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          uint8_t* out = pixelAt(image, x * scale + dx, y * scale + dy);
          out[0] = rgb[0];
          out[1] = rgb[1];
          out[2] = rgb[2];
        }
    }
  return image;
}

RgbImage kindMap(const PlaneView& planes, const PictureMacroblocks& m, int scale) {
  RgbImage image = pictureImage(planes, scale);
  // A kind outside the table takes the colour of skipped.
  tint(image, m, scale, 0.45, [](const MacroblockRecord& r) { return kindColours[r.kind < 5 ? r.kind : 4]; });
  grid(image, m, scale);
  // A pass of its own after all tinting, so no macroblock is blended over an arrow that crosses
  // it.
  for (int row = 0; row < m.mbHeight; ++row)
    for (int col = 0; col < m.mbWidth; ++col) {
      const MacroblockRecord& r = m.records[size_t(row) * m.mbWidth + col];
      const int cx = (col * 16 + 8) * scale, cy = (row * 16 + 8) * scale;
      // A vector in half samples points from the macroblock to its prediction.
      if (r.forward)
        arrow(image, cx, cy, cx + r.forwardRight * scale / 2, cy + r.forwardDown * scale / 2,
              forwardArrowColour, scale);
      if (r.backward)
        arrow(image, cx, cy, cx + r.backwardRight * scale / 2, cy + r.backwardDown * scale / 2,
              backwardArrowColour, scale);
    }
  return image;
}

std::array<uint8_t, 3> quantizerColour(int q) {
  // 1 gives t = 0, pure blue; 16 gives 0.5, (128, 80, 128); 31 gives 1, pure red. Values outside
  // are held at the ends.
  const double t = std::clamp((q - 1) / 30.0, 0.0, 1.0);
  return {clampByte(255 * t), clampByte(80 * (1 - std::fabs(2 * t - 1))), clampByte(255 * (1 - t))};
}

RgbImage quantizerMap(const PlaneView& planes, const PictureMacroblocks& m, int scale) {
  RgbImage image = pictureImage(planes, scale);
  // Removes the picture's own colour first, so that hue in the map comes from the quantizer alone.
  for (size_t i = 0; i < image.pixels.size(); i += 3) {
    const uint8_t grey =
        clampByte(0.299 * image.pixels[i] + 0.587 * image.pixels[i + 1] + 0.114 * image.pixels[i + 2]);
    image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = grey;
  }
  tint(image, m, scale, 0.6, [](const MacroblockRecord& r) { return quantizerColour(r.quantizer); });
  grid(image, m, scale);
  return image;
}

}  // namespace m1v
