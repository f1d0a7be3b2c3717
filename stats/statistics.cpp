/*
 * Gathers the measurements of the picture in progress in record 0 and folds them into its type's
 * totals. The clock must be stopped before the fold, which adds the time and then clears the
 * record.
 */
#include "stats/statistics.h"

#include <ctime>

namespace m1v {

void clearPictureTypeStats(PictureTypeStats& record) { record = PictureTypeStats{}; }

void clearPictureFacts(PictureFacts& facts) { facts = PictureFacts{}; }

void resetStatistics(Statistics& stats, InputState& input) {
  for (uint32_t i = 0; i < 4; ++i) {
    clearPictureTypeStats(stats.pictureStats[i]);
    stats.pictureStats[i].pictureType = i;
  }
  // The running bit count restarts here: see the bit reader.
  input.bitCountBase = -int64_t(input.reader.wordPosition - input.bufferFront) * 32 - input.reader.bitOffset;
}

void foldPictureStats(Statistics& stats) {
  PictureTypeStats& accumulator = stats.pictureStats[0];
  const uint32_t type = accumulator.pictureType;
  // D pictures and anything else without a record of its own are discarded.
  if (type >= I_PICTURE && type <= B_PICTURE) {
    PictureTypeStats& total = stats.pictureStats[type];
    total.bits += accumulator.bits;
    total.pictures += accumulator.pictures;
    for (int kind = 0; kind < 4; ++kind) total.mbCounts[kind] += accumulator.mbCounts[kind];
    total.decodeTime += accumulator.decodeTime;
  }
  clearPictureTypeStats(accumulator);
}

double clockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_nsec / 1000) / 1000000.0 + double(now.tv_sec);
}

void startPictureClock(Statistics& stats) { stats.pictureStats[0].decodeTime = clockSeconds(); }

void stopPictureClock(Statistics& stats) {
  // decodeTime holds the start time until this subtraction, so one stop must follow each start.
  stats.pictureStats[0].decodeTime = clockSeconds() - stats.pictureStats[0].decodeTime;
}

}  // namespace m1v
