// RGB images and their PNG encoding (through libpng).
#pragma once
#include <cstdint>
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

// Writes the image as an 8-bit RGB PNG; false (errno set where the system gave one) on failure.
bool writePng(const RgbImage& image, const std::string& path);

}  // namespace m1v
