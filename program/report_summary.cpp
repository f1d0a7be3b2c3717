/*
 * Formats the decoder's totals as the closing text report. printSummary first prints the picture
 * log and the pattern verdict, then figures for the whole run, the vector lengths, and a section
 * for each picture type that occurred. Sizes and rates are derived here from raw bit, picture and
 * macroblock counts, and nothing is kept between calls.
 */
#include "program/report_summary.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace m1v {

// Adding one before the integer division does the rounding: 5 half samples give 3 pixels, 4 give
// 2.
long long vectorPixels(long long halfSamples) { return (halfSamples + 1) / 2; }

namespace {

// The mean stays in half samples and loses its fraction: a sum of 7 over 2 vectors gives 3,
// printed as 2 pixels. With no vectors counted it is 0.
int64_t vectorAverage(const VectorTotals& v, int component) {
  return v.count[component] > 0 ? v.sum[component] / v.count[component] : 0;
}

}  // namespace

void printSummary(std::FILE* out, const Totals& totals) {
  const TypeTotals* types = totals.types;
  const int32_t mbWidth = totals.mbWidth;
  const int32_t mbHeight = totals.mbHeight;
  // The area is that of whole macroblocks, not of the displayed size: 22 x 15 macroblocks give 352
  // x 240 = 84480 pixels.
  const int32_t pixels = (mbHeight * 16) * mbWidth * 16;
  const uint64_t totalBits = types[0].bits + types[1].bits + types[2].bits;
  const uint64_t frames = types[0].pictures + types[1].pictures + types[2].pictures;
  const double totalTime = types[0].decodeSeconds + types[1].decodeSeconds + types[2].decodeSeconds;
  // Average bytes per frame as a percentage of 3 bytes per pixel. One frame of 202752 bits is
  // 25344 bytes; against 84480 x 3 = 253440 bytes that is 10 %.
  const double rate =
      frames != 0 ? (double(totalBits) / (double(frames) * 8.0)) * 100.0 / (double(pixels) * 3.0) : 0.0;

  printPictureTypeLog(out, totals.pictureTypeLog);
  std::fputs("\nSUMMARY:\n\n", out);
  std::fprintf(out, "Total Bytes read: %lld. Total number of frames: %llu\n\n", (long long)totals.bytesRead,
               (unsigned long long)frames);
  std::fprintf(out, "Width: %d\tHeight: %d\n", totals.horizontalSize, totals.verticalSize);
  // The average is split into whole bytes and leftover bits: 1003 bits over 10 frames average 100
  // bits, printed as 12 bytes + 4 bits.
  std::fprintf(out, "Avg. Frame Size: %llu bytes + %llu bits\n\n",
               (unsigned long long)(frames != 0 ? totalBits / (8 * frames) : 0),
               (unsigned long long)(frames != 0 ? (totalBits / frames) % 8 : 0));
  std::fprintf(out, "Factor of quantization [scales quantization matrix]: %lld\n",
               (long long)totals.quantizerScaleMax);
  std::fprintf(out, "Total Compression Rate: %5.2f %% of uncompressed 24 bit images\n", rate);
  // 100 % stands for 24 bits per pixel, so each percent is 0.24 bits: 10 % prints as 2.40.
  std::fprintf(out, "                        = %5.2f bits per pixel\n\n", rate * 0.24);
  std::fputs("Number of Macroblocks", out);
  std::fprintf(out, " [width * height = sum]: %d x %d = %d per frame\n\n", mbWidth, mbHeight,
               mbWidth * mbHeight);
  std::fprintf(out, "Total Time Decoding: %g secs.\n\n", totalTime);
  std::fprintf(out, "Avg. Decoding Time/Frame: %g secs.\n", frames != 0 ? totalTime / double(frames) : 0.0);
  if (frames != 0)
    std::fprintf(out, "Avg. Decoding Frames/Sec: %g \n", double(frames) / totalTime);
  else
    std::fputs("Avg. Decoding Frames/Sec: 0 \n", out);
  std::fputs("\n", out);
  std::fputs("MPEG-Viewer requirements:\n\n", out);
  std::fprintf(out, "Required display speed: %d frames / second\n",
               roundedPictureRate(totals.pictureRateCode));
  std::fputs("Length of vectors in pixels:\n\n", out);
  // clang-format off
  static constexpr const char* vectorLines[4] = {
      "\tHorizontal forward vectors, maximum : %3lld\taverage: %3lld\n",
      "\tVertical forward vectors, maximum   : %3lld\taverage: %3lld\n\n",
      "\tHorizontal backward vectors, maximum: %3lld\taverage: %3lld\n",
      "\tVertical backward vectors, maximum  : %3lld\taverage: %3lld\n",
  };
  // clang-format on
  for (int component = 0; component < 4; ++component) {
    // The component index selects both the totals and the text, so vectorLines must keep the order
    // of the vector arrays.
    const long long average = vectorAverage(totals.vectors, component);
    const long long maximum = totals.vectors.maximum[component];
    std::fprintf(out, vectorLines[component], vectorPixels(maximum), vectorPixels(average));
  }
  std::fputs("\n\nFrame specific information:\n\n", out);
  for (int type = I_PICTURE; type <= B_PICTURE; ++type) {
    const TypeTotals& record = types[type - 1];
    const uint64_t n = record.pictures;
    // Skipping an absent type also keeps the divisions by n below from dividing by zero.
    if (n == 0) continue;
    const uint64_t bytes = record.bits / (8 * n);
    std::fprintf(out, "%-3llu %c FRAMES, average is:\n", (unsigned long long)n, pictureTypeLetter(type));
    std::fprintf(out, "\tSize: %llu bytes + %llu bits\n", (unsigned long long)bytes,
                 (unsigned long long)((record.bits / n) % 8));
    // Works from whole bytes, without the leftover bits, so it can come out slightly below a rate
    // taken from the exact bit count.
    std::fprintf(out, "\tCompression Rate: %5.2f%%\n", double(bytes) * 100.0 / (double(pixels) * 3.0));
    if (record.macroblocks[MB_INTERPOLATED] != 0) {
      const uint64_t coded =
          record.macroblocks[0] + record.macroblocks[1] + record.macroblocks[2] + record.macroblocks[3];
      std::fprintf(out, "\t%5.2f%% interpolated Macro Blocks\n",
                   double(record.macroblocks[MB_INTERPOLATED]) * 100.0 / double(coded));
    }
    std::fprintf(out, "\tTime to Decode: %f secs.\n", record.decodeSeconds / double(n));
    std::fputs("\n", out);
  }
}

int printPictureTypeLog(std::FILE* out, const char* log) {
  std::fprintf(out, "\n\nFrame sequence as to be displayed: \n%s\n\n", log);
  return searchTypePattern(out, log);
}

namespace {

// Compares n letters at position p with the candidate; the terminator matches no letter.
bool periodMatches(const char* log, const char* candidate, int n, int p) {
  // The bound and the terminator are tested before the letters are compared, so a period running
  // past the end of the log fails instead of reading on.
  for (int i = 0; i < n; ++i) {
    if (p + i >= PICTURE_TYPE_LOG_SIZE || log[p + i] == '\0') return false;
    if (log[p + i] != candidate[i]) return false;
  }
  return true;
}

}  // namespace

int searchTypePattern(std::FILE* out, const char* log) {
  std::fputs("\nSearching for constant frame type sequence...", out);
  const char* firstI = std::strchr(log, 'I');
  if (firstI != nullptr) {
    const char* nextI = std::strchr(firstI + 1, 'I');
    if (nextI != nullptr) {
      // The zero fill supplies the terminator that printing the candidate needs, as memcpy copies
      // only the letters.
      char candidate[PICTURE_TYPE_LOG_SIZE] = {};
      const int n = int(nextI - firstI);
      std::memcpy(candidate, firstI, size_t(n));
      const int p = int(nextI - log);
      if (periodMatches(log, candidate, n, p) && periodMatches(log, candidate, n, p + n) &&
          periodMatches(log, candidate, n, p + 2 * n)) {
        std::fprintf(out, "pattern detected: %s\n\n", candidate);
        return 1;
      }
    }
  }
  std::fputs("No constant frame type pattern found.\n", out);
  return 0;
}

}  // namespace m1v
