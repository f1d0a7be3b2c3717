// Pixel kernels of the reconstruction, free of stream state: a size x size area (8 or 16)
// predicted from one or two source areas, with an optional residual added and saturated,
// and the store of intra samples.
//
// The scalar functions below are the rules. The reconstruction calls the dedicated kernels of
// the set its decoder chose at creation, one per size and kind of averaging; every set gives the
// rules' bits on every input (tests/unit/test_prediction_kernels.cpp holds each one to that).
#pragma once
#include <cstddef>
#include <cstdint>

#include "recon/cpu.h"
#include "state/stream_state.h"

namespace m1v {

namespace scalar {

inline uint8_t saturate(int32_t value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

// dst = p, or the truncated mean of p and q = p + qOffset; plus the residual when given.
// The mean is of two samples even when q is the diagonal neighbour (qOffset srcStride + 1).
inline void predictArea(uint8_t* dst, int dstStride, const uint8_t* p, int srcStride, int qOffset,
                        bool averaged, int size, const int16_t* residual) {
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
inline void averageAreas(uint8_t* dst, int dstStride, const uint8_t* f, int fStride, const uint8_t* b,
                         int bStride, int size, const int16_t* residual) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int prediction = (f[y * fStride + x] + b[y * bStride + x]) >> 1;
      dst[y * dstStride + x] =
          residual != nullptr ? saturate(prediction + residual[y * size + x]) : uint8_t(prediction);
    }
  }
}

inline void copyArea(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int size) {
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) dst[y * dstStride + x] = src[y * srcStride + x];
}

// dst += the residual (64 values, row-major), saturated to 0..255: the residual of a block added
// to the prediction already in place.
inline void addResidual(uint8_t* dst, int dstStride, const int16_t* residual) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * dstStride + x] = saturate(dst[y * dstStride + x] + residual[y * 8 + x]);
}

// The first of 64 intra values (row-major) outside -MAX_NEG_CROP..256+MAX_NEG_CROP, or -1.
inline int firstOutOfRange(const int16_t* values) {
  for (int i = 0; i < 64; ++i)
    if (values[i] < -MAX_NEG_CROP || values[i] > 256 + MAX_NEG_CROP) return i;
  return -1;
}

// Stores the 8x8 values saturated when all are in range and returns -1; otherwise stores
// nothing and returns firstOutOfRange.
inline int storeIntraBlock(uint8_t* dst, int dstStride, const int16_t* values) {
  const int bad = firstOutOfRange(values);
  if (bad >= 0) return bad;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstStride + x] = saturate(values[y * 8 + x]);
  return -1;
}

}  // namespace scalar

// Which neighbour a prediction averages with: the index is right half + 2 * down half.
// HalfDiagonal takes the sample one row down and one column right, and only that one.
enum HalfSample : uint8_t { FullSample = 0, HalfRight = 1, HalfDown = 2, HalfDiagonal = 3 };

inline HalfSample halfSample(int rightHalf, int downHalf) {
  return HalfSample((rightHalf & 1) | (downHalf & 1) << 1);
}

// Residuals are 64 values, row-major, 8 per row, for 8x8 areas only.
using PredictKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride);
using PredictAddKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                                  const int16_t* residual);
using AverageKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                               const uint8_t* b, ptrdiff_t bStride);
using AverageAddKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                                  const uint8_t* b, ptrdiff_t bStride, const int16_t* residual);
using AddResidualKernel = void (*)(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual);
// The result and the stores are those of scalar::storeIntraBlock.
using IntraStoreKernel = int (*)(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values);

struct PredictionKernels {
  PredictKernel predict8[4];  // by HalfSample; predict8[FullSample] is the copy
  PredictKernel predict16[4];
  PredictAddKernel predictAdd8[4];
  AverageKernel average8;
  AverageKernel average16;
  AverageAddKernel averageAdd8;
  IntraStoreKernel storeIntra8;
  AddResidualKernel addResidual8;  // scalar::addResidual, the same in both reconstructions
};

// The set of that level, or nullptr when the build or the machine lacks it.
const PredictionKernels* predictionKernelSet(Cpu cpu);
// The set a decoder at that level runs (a level the machine lacks gives the best one it has).
const PredictionKernels* predictionKernelsFor(Cpu cpu);

// The per-instruction-set tables, defined by their own translation units.
extern const PredictionKernels scalarPredictionKernels;
#if defined(M1V_HAVE_SSE2)
extern const PredictionKernels sse2PredictionKernels;
#endif
#if defined(M1V_HAVE_AVX2)
// Its entries use AVX2: only to be called when the machine has it.
extern const PredictionKernels avx2PredictionKernels;
#endif

}  // namespace m1v
