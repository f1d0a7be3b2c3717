// RGB images and their PNG encoding (through libpng).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace m1v {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height x 3, row by row
};

RgbImage makeImage(int width, int height);

inline uint8_t* pixelAt(RgbImage& image, int x, int y) {
  return &image.pixels[(size_t(y) * image.width + x) * 3];
}

// Writes the image as an 8-bit RGB PNG to path (through the output rules of
// output/output_file.h); false, with errno set, on failure.
bool writePng(const RgbImage& image, const std::string& path);
// The PNG to an open file; false on failure.
bool encodePng(const RgbImage& image, std::FILE* file);

}  // namespace m1v
