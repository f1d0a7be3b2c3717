#include "writers/y4m_writer.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace m1v::frames {

namespace {

// The fraction p/q nearest to n/d with 1 <= p, q <= limit (n, d > 0).
void nearestFraction(int64_t n, int64_t d, int64_t limit, int& numerator, int& denominator) {
  int64_t bestP = 1, bestQ = 1;
  // |p/q - n/d| compared as |p*d - n*q| / (q*d): exact in 64 bits for these sizes.
  auto closer = [&](int64_t p, int64_t q) {
    const int64_t error = std::llabs(p * d - n * q), best = std::llabs(bestP * d - n * bestQ);
    return error * bestQ < best * q;
  };
  for (int64_t q = 1; q <= limit; ++q) {
    const int64_t p = (n * q * 2 + d) / (d * 2);  // n*q/d rounded
    if (p >= 1 && p <= limit && closer(p, q)) {
      bestP = p;
      bestQ = q;
    }
  }
  numerator = int(bestP);
  denominator = int(bestQ);
}

}  // namespace

void sampleAspectRatio(int code, int& numerator, int& denominator) {
  // The table gives a pel's height over its width to four decimals.
  const double ratio = pelAspectRatio(code);
  if (ratio <= 0) {
    numerator = denominator = 0;
    return;
  }
  nearestFraction(10000, std::llround(ratio * 10000), 255, numerator, denominator);
}

PictureRate writtenPictureRate(int code) {
  return pictureRateValid(code) ? pictureRate(code) : PictureRate{25, 1};
}

std::string y4mHeader(const Y4mFormat& f) {
  const PictureRate rate = writtenPictureRate(f.pictureRateCode);
  int aspectNumerator = 0, aspectDenominator = 0;
  sampleAspectRatio(f.aspectRatioCode, aspectNumerator, aspectDenominator);
  char header[160];
  std::snprintf(header, sizeof header,
                "YUV4MPEG2 W%d H%d F%d:%d Ip A%d:%d C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n", f.width,
                f.height, rate.numerator, rate.denominator, aspectNumerator, aspectDenominator);
  return header;
}

bool writeY4mFrame(OutputFile& out, const PlaneView& planes, char type) {
  const char header[] = {'F', 'R', 'A', 'M', 'E', ' ', 'X',  'P', 'I',
                         'C', 'T', 'U', 'R', 'E', '=', type, '\n'};
  if (!writeOutput(out, header, sizeof header)) return false;
  // The rows go to the system straight from the planes: a picture is not copied on its way out.
  std::vector<OutputPiece> rows;
  rows.reserve(size_t(planes.height) * 2);
  forEachRow(planes, [&](const uint8_t* row, size_t size) {
    if (!rows.empty() && static_cast<const uint8_t*>(rows.back().data) + rows.back().size == row)
      rows.back().size += size;  // rows that follow each other in memory go as one
    else
      rows.push_back(OutputPiece{row, size});
    return true;
  });
  return writeOutputPieces(out, rows.data(), rows.size());
}

}  // namespace m1v::frames
