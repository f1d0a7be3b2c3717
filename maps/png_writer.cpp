/*
 * Creates black RGB images and encodes them as PNG through libpng, either to an open stream or, by
 * way of writeOutputFile, to a path that is discarded on failure.
 */
#include "maps/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "output/output_file.h"

namespace m1v {

RgbImage makeImage(int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  // The cast comes first so that the product is computed in size_t, not int.
  image.pixels.assign(size_t(width) * height * 3, 0);
  return image;
}

namespace {

// libpng reports errors by longjmp; everything that needs releasing lives outside that frame.
bool encode(std::FILE* file, const RgbImage& image, std::vector<png_bytep>& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // A libpng error in any call below lands here. The row vector belongs to encodePng, so the jump
  // skips no destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool encodeTo(std::FILE* file, void* image) { return encodePng(*static_cast<const RgbImage*>(image), file); }

}  // namespace

bool encodePng(const RgbImage& image, std::FILE* file) {
  if (image.width <= 0 || image.height <= 0) return false;
  // The rows point into the image's own pixels; the const is cast away only to suit libpng's type.
  std::vector<png_bytep> rows(size_t(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * image.width * 3);
  return encode(file, image, rows) && std::ferror(file) == 0;
}

bool writePng(const RgbImage& image, const std::string& path) {
  std::string error;
  // The message is dropped; the caller learns the reason from errno.
  return writeOutputFile(path, encodeTo, const_cast<RgbImage*>(&image), error);
}

}  // namespace m1v
