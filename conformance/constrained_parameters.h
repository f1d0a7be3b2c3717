// The constrained parameters (ISO/IEC 11172-2, 2.4.3.2): the bounds a stream that sets
// constrained_parameters_flag keeps, and that every decoder of the standard must handle.
#pragma once
#include <cstdint>

namespace m1v {

struct ConstrainedBound {
  const char* name;  // e.g. "horizontal_size"
  int64_t limit;
  const char* unit;
};

enum ConstrainedBoundIndex : uint8_t {
  BOUND_WIDTH,
  BOUND_HEIGHT,
  BOUND_MACROBLOCKS,
  BOUND_MACROBLOCK_RATE,
  BOUND_PICTURE_RATE,
  BOUND_BIT_RATE,
  BOUND_BUFFER_SIZE,
  BOUND_F_CODE,
  CONSTRAINED_BOUNDS,
};

inline constexpr ConstrainedBound constrainedBounds[CONSTRAINED_BOUNDS] = {
    {"horizontal_size", 768, "samples"},
    {"vertical_size", 576, "lines"},
    {"macroblocks per picture", 396, "macroblocks"},
    {"macroblock rate", 396 * 25, "macroblocks/s"},
    {"picture rate", 30, "pictures/s"},
    {"bit_rate", 1856000, "bit/s"},
    {"vbv_buffer_size", 20 * 16384, "bits"},
    {"f_code", 4, ""},
};

}  // namespace m1v
