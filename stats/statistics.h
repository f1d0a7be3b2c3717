// The measurements of a run: per picture type, per motion-vector component, the intra
// quantizer, and the picture clock; and the facts of the picture in progress that clients see
// when it ends. Only counted here; nothing on the decoding path reads them back.
#pragma once
#include <cstdint>

#include "include/m1v/standard.h"
#include "include/m1v/types.h"
#include "input/bit_reader.h"

namespace m1v {

enum MacroblockKind { KIND_INTRA = 0, KIND_FORWARD = 1, KIND_BACKWARD = 2, KIND_INTERPOLATED = 3 };

struct PictureTypeStats {
  uint32_t pictureType;
  uint64_t bits;
  uint64_t pictures;
  uint64_t mbCounts[4];
  double decodeTime;
};

struct VectorStats {
  int32_t maximum[4];
  int64_t sum[4];
  int64_t count[4];
  int32_t quantizerScaleMax;
};

// What a finished picture tells its client beyond the report's records: the quantizer over its
// macroblocks, its skipped macroblocks and its own vector statistics.
struct PictureFacts {
  int32_t quantizerMin;
  int32_t quantizerMax;
  int64_t quantizerSum;
  int64_t quantizerCount;
  uint64_t skipped;
  VectorStats vectors;
  uint32_t errors;
  int32_t intraQuantizerMax;  // the largest quantizer_scale of an intra block (0: none)
};

struct Statistics {
  // [0]: the accumulator of the picture in progress; [1..3]: totals of I, P, B pictures.
  PictureTypeStats pictureStats[4];
  VectorStats vectorStats;
  int64_t pictureStartBits;
  PictureFacts picture;
};

enum VectorStatisticOperation {
  RECORD_H_FORWARD = 0,
  RECORD_V_FORWARD = 1,
  RECORD_H_BACKWARD = 2,
  RECORD_V_BACKWARD = 3,
  RECORD_QUANTIZER = 4,
  MAX_H_FORWARD = 5,
  MAX_V_FORWARD = 6,
  MAX_H_BACKWARD = 7,
  MAX_V_BACKWARD = 8,
  MAX_QUANTIZER = 9,
  AVG_H_FORWARD = 10,
  AVG_V_FORWARD = 11,
  AVG_H_BACKWARD = 12,
  AVG_V_BACKWARD = 13,
};

// Clears the per-type records and numbers them, and restarts the running bit count at the
// reader's current position (the vector statistics start zeroed with the decoder).
void resetStatistics(Statistics& stats, InputState& input);
void clearPictureTypeStats(PictureTypeStats& record);
void foldPictureStats(Statistics& stats);
void clearPictureFacts(PictureFacts& facts);

// Records a value or answers a query by operation code. Inline: the callers pass the codes as
// constants, so each call reduces to its one case.
inline int64_t recordVectorStatistic(VectorStats& vectorStats, int32_t value, int operation) {
  // |INT32_MIN| does not fit 32 bits; such a value cannot come from the stream anyway.
  const int32_t magnitude = value == INT32_MIN ? INT32_MAX : value < 0 ? -value : value;
  switch (operation) {
    case RECORD_H_FORWARD:
    case RECORD_V_FORWARD:
    case RECORD_H_BACKWARD:
    case RECORD_V_BACKWARD:
      if (value != 0) {
        ++vectorStats.count[operation];
        vectorStats.sum[operation] += magnitude;
      }
      if (magnitude > vectorStats.maximum[operation]) vectorStats.maximum[operation] = magnitude;
      return 0;
    case RECORD_QUANTIZER:
      if (magnitude > vectorStats.quantizerScaleMax) vectorStats.quantizerScaleMax = magnitude;
      return 0;
    case MAX_H_FORWARD:
    case MAX_V_FORWARD:
    case MAX_H_BACKWARD:
    case MAX_V_BACKWARD: return vectorStats.maximum[operation - MAX_H_FORWARD];
    case MAX_QUANTIZER: return vectorStats.quantizerScaleMax;
    case AVG_H_FORWARD:
    case AVG_V_FORWARD:
    case AVG_H_BACKWARD:
    case AVG_V_BACKWARD: {
      const int component = operation - AVG_H_FORWARD;
      return vectorStats.count[component] > 0 ? vectorStats.sum[component] / vectorStats.count[component] : 0;
    }
    default: return 0;
  }
}

// A vector component of the current macroblock: into the run's statistics and the picture's.
inline void recordVector(Statistics& stats, int32_t value, int operation) {
  recordVectorStatistic(stats.vectorStats, value, operation);
  recordVectorStatistic(stats.picture.vectors, value, operation);
}

// The RECORD_QUANTIZER operation, for the block layer's once-per-intra-block call.
inline void recordQuantizerScale(Statistics& stats, int32_t scale) {
  const int32_t magnitude = scale < 0 ? -scale : scale;
  if (magnitude > stats.vectorStats.quantizerScaleMax) stats.vectorStats.quantizerScaleMax = magnitude;
  if (magnitude > stats.picture.intraQuantizerMax) stats.picture.intraQuantizerMax = magnitude;
}

// The quantizer_scale a decoded macroblock used.
inline void recordMacroblockQuantizer(PictureFacts& facts, int32_t scale) {
  if (facts.quantizerCount == 0 || scale < facts.quantizerMin) facts.quantizerMin = scale;
  if (scale > facts.quantizerMax) facts.quantizerMax = scale;
  facts.quantizerSum += scale;
  ++facts.quantizerCount;
}

double clockSeconds();
void startPictureClock(Statistics& stats);
void stopPictureClock(Statistics& stats);

}  // namespace m1v
