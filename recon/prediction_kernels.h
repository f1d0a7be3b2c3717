// Pixel kernels of the reconstruction, free of stream state: a size x size area (8 or 16)
// predicted from one or two source areas, with an optional residual added and saturated.
#pragma once
#include <cstdint>

inline uint8_t saturate(int32_t value) {
  return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// dst = p, or the truncated mean of p and q = p + qOffset; plus the residual when given.
inline void predictArea(uint8_t* dst, int dstStride, const uint8_t* p, int srcStride, int qOffset, bool averaged,
                        int size, const int16_t* residual) {
  for (int y = 0; y < size; ++y) {
    const uint8_t* row = p + y * srcStride;
    uint8_t* out = dst + y * dstStride;
    for (int x = 0; x < size; ++x) {
      const int prediction = averaged ? (row[x] + row[x + qOffset]) >> 1 : row[x];
      out[x] = residual != nullptr ? saturate(prediction + residual[y * size + x]) : uint8_t(prediction);
    }
  }
}

// dst = truncated mean of two areas, plus the residual when given.
inline void averageAreas(uint8_t* dst, int dstStride, const uint8_t* f, int fStride, const uint8_t* b, int bStride,
                         int size, const int16_t* residual) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int prediction = (f[y * fStride + x] + b[y * bStride + x]) >> 1;
      dst[y * dstStride + x] = residual != nullptr ? saturate(prediction + residual[y * size + x])
                                                   : uint8_t(prediction);
    }
  }
}

inline void copyArea(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int size) {
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) dst[y * dstStride + x] = src[y * srcStride + x];
}
