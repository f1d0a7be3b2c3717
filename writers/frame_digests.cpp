/*
 * Turns decoded pictures into MD5 checksum text, either a header with one line per picture or a
 * single digest over many. Both ways hash the rows through addPictureMd5. For the single digest
 * the caller starts the Md5, adds the pictures in order and asks for the line last.
 */
#include "writers/frame_digests.h"

#include <cstdio>

#include "writers/y4m_writer.h"

namespace m1v::frames {

std::string frameMd5Header(const FrameMd5Format& f, const char* version) {
  const PictureRate rate = writtenPictureRate(f.pictureRateCode);
  int aspectNumerator = 0, aspectDenominator = 1;
  sampleAspectRatio(f.aspectRatioCode, aspectNumerator, aspectDenominator);
  // A ratio of 0 is written as 0/1, whatever denominator came back.
  if (aspectNumerator == 0) aspectDenominator = 1;
  char text[512];
  // The time base is seconds per picture, so the rate is printed upside down: 25/1 becomes 1/25.
  std::snprintf(text, sizeof text,
                "#format: frame checksums\n"
                "#version: 2\n"
                "#hash: MD5\n"
                "#software: m1vframes %s\n"
                "#tb 0: %d/%d\n"
                "#media_type 0: video\n"
                "#codec_id 0: rawvideo\n"
                "#dimensions 0: %dx%d\n"
                "#sar 0: %d/%d\n"
                "#stream#, dts,        pts, duration,     size, hash\n",
                version, rate.denominator, rate.numerator, f.width, f.height, aspectNumerator,
                aspectDenominator);
  return text;
}

std::string frameMd5Line(const PlaneView& planes, int64_t display) {
  inspect::Md5 md5;
  inspect::md5Start(md5);
  addPictureMd5(md5, planes);
  // Room for the 32 hex digits of an MD5 and the closing null.
  char hex[33];
  inspect::md5Finish(md5, hex);
  char line[128];
  std::snprintf(line, sizeof line, "0, %10lld, %10lld, %8d, %8zu, %s\n", static_cast<long long>(display),
                static_cast<long long>(display), 1, pictureBytes(planes.width, planes.height), hex);
  return line;
}

void addPictureMd5(inspect::Md5& md5, const PlaneView& planes) {
  forEachRow(planes, [&](const uint8_t* row, size_t size) {
    inspect::md5Add(md5, row, size);
    return true;
  });
}

std::string md5Line(inspect::Md5& md5) {
  char hex[33];
  inspect::md5Finish(md5, hex);
  return std::string("MD5=") + hex + "\n";
}

}  // namespace m1v::frames
