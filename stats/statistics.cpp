#include "stats/statistics.h"

#include <cstdint>
#include <ctime>

#include "input/bit_reader.h"

PictureTypeStats pictureStats[4];
VectorStats vectorStats;
int64_t byteTotal;
int64_t pictureStartBits;

void clearPictureTypeStats(PictureTypeStats& record) { record = PictureTypeStats{}; }

void resetStatistics() {
  for (uint32_t i = 0; i < 4; ++i) {
    clearPictureTypeStats(pictureStats[i]);
    pictureStats[i].pictureType = i;
  }
  // The running bit count restarts with the input: see the bit reader.
  bitCountBase = -int64_t(bitReader.wordPosition - bitBufferFront) * 32 - bitReader.bitOffset;
}

void resetAllStatistics() {
  resetStatistics();
  vectorStats = VectorStats{};
  byteTotal = 0;
  pictureStartBits = 0;
}

void foldPictureStats() {
  PictureTypeStats& accumulator = pictureStats[0];
  const uint32_t type = accumulator.pictureType;
  // D pictures and anything else without a record of its own are discarded.
  if (type >= 1 && type <= 3) {
    PictureTypeStats& total = pictureStats[type];
    total.bits += accumulator.bits;
    total.pictures += accumulator.pictures;
    for (int kind = 0; kind < 4; ++kind) total.mbCounts[kind] += accumulator.mbCounts[kind];
    total.decodeTime += accumulator.decodeTime;
  }
  clearPictureTypeStats(accumulator);
}

void addInputBytes(int64_t count) { byteTotal += count; }
int64_t inputByteTotal() { return byteTotal; }

double clockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_nsec / 1000) / 1000000.0 + double(now.tv_sec);
}

void startPictureClock() { pictureStats[0].decodeTime = clockSeconds(); }

void stopPictureClock() { pictureStats[0].decodeTime = clockSeconds() - pictureStats[0].decodeTime; }
