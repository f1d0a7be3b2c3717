// MD5 digests of decoded pictures in the layouts of ffmpeg's md5 and framemd5 muxers, so that a
// user can diff them against `ffmpeg -f md5` and `ffmpeg -f framemd5` of another decoder.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/md5.h"

namespace m1v::frames {

struct FrameMd5Format {
  int width = 0, height = 0;  // of the first picture
  int aspectRatioCode = 0, pictureRateCode = 0;
};

// The "#format: frame checksums" lines down to the column names.
std::string frameMd5Header(const FrameMd5Format& format, const char* version);
// "0,         17,         17,        1,   460800, 5f1c...\n": the display number as dts and pts.
std::string frameMd5Line(const PlaneView& planes, int64_t display);

// The digest of every picture in turn, and its "MD5=..." line.
void addPictureMd5(inspect::Md5& md5, const PlaneView& planes);
std::string md5Line(inspect::Md5& md5);

}  // namespace m1v::frames
