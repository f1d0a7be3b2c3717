// The kernels of the reconstruction, free of stream state: a size x size area (8 or 16)
// predicted from one or two source areas, with an optional residual added and saturated, the
// store of intra samples, and the inverse DCT; one table of them per reconstruction and CPU
// level, chosen once, here, for a decoder at its creation.
//
// The scalar functions below are the analyzer's rules. The reconstruction calls the dedicated
// kernels of its decoder's table, one per size and kind of averaging; every table of a
// reconstruction gives its scalar table's bits on every input (tests/unit/test_prediction_kernels.cpp
// and test_prediction_standard.cpp hold each one to that).
//
// The standard's tables (ISO/IEC 11172-2 rounding): predict8/predict16 by HalfSample: the copy;
// (a + b + 1) >> 1 of the sample and its right or lower neighbour; (a + b + c + d + 2) >> 2 of
// the four samples around a diagonal position. predictAdd8: that prediction plus the residual,
// saturated to 0..255. average8/average16/averageAdd8: (f + b + 1) >> 1 of two predictions
// already formed (a bidirectional area is each direction's prediction with its own half-sample
// rule, then this mean), plus the residual when given. storeIntra8 stores every value saturated
// and returns the index of the first one outside -MAX_NEG_CROP..256+MAX_NEG_CROP, or -1, so that
// the caller can note it without losing the block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "recon/cpu.h"
#include "recon/idct.h"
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

// The 8x8 values (row-major) stored saturated to 0..255.
inline void storeSaturated(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * dstStride + x] = saturate(values[y * 8 + x]);
}

// Stores the 8x8 values saturated when all are in range and returns -1; otherwise stores
// nothing and returns firstOutOfRange.
inline int storeIntraBlock(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const int bad = firstOutOfRange(values);
  if (bad < 0) storeSaturated(dst, dstStride, values);
  return bad;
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

struct ReconstructionKernels {
  PredictKernel predict8[4];  // by HalfSample; predict8[FullSample] is the copy
  PredictKernel predict16[4];
  PredictAddKernel predictAdd8[4];
  AverageKernel average8;
  AverageKernel average16;
  AverageAddKernel averageAdd8;
  IntraStoreKernel storeIntra8;
  AddResidualKernel addResidual8;  // scalar::addResidual, the same in both reconstructions
  InverseDctKernel inverseDct;     // in place, 64 coefficients row-major to 64 spatial values
};

// The table of that reconstruction and level, or nullptr when the build or the machine lacks
// the level.
const ReconstructionKernels* kernelTable(Reconstruction reconstruction, Cpu cpu);
// The table a decoder at that level runs (a level the machine lacks gives the best one it has).
const ReconstructionKernels& kernelsFor(Reconstruction reconstruction, Cpu cpu);

// The tables, each defined by the translation unit of its prediction kernels.
extern const ReconstructionKernels reportScalarKernels;
extern const ReconstructionKernels standardScalarKernels;
#if defined(M1V_HAVE_SSE2)
extern const ReconstructionKernels reportSse2Kernels;
extern const ReconstructionKernels standardSse2Kernels;
#endif
#if defined(M1V_HAVE_AVX2)
// Their entries use AVX2: only to be called when the machine has it.
extern const ReconstructionKernels reportAvx2Kernels;
extern const ReconstructionKernels standardAvx2Kernels;
#endif

// The table of one level's kernels: Level holds the templates predict <Rounding, HalfSample,
// size>, predictAdd8 <Rounding, HalfSample>, average <Rounding, size> and averageAdd8 <Rounding>
// (the vector levels write them once for both roundings); the rest of the table is given.
template <class Level, class Rounding>
constexpr ReconstructionKernels kernelTableOf(IntraStoreKernel storeIntra, AddResidualKernel addResidual,
                                              InverseDctKernel inverseDct) {
  ReconstructionKernels k{};
  const auto halves = [&]<int... Half>(std::integer_sequence<int, Half...>) {
    ((k.predict8[Half] = &Level::template predict<Rounding, Half, 8>), ...);
    ((k.predict16[Half] = &Level::template predict<Rounding, Half, 16>), ...);
    ((k.predictAdd8[Half] = &Level::template predictAdd8<Rounding, Half>), ...);
  };
  halves(std::integer_sequence<int, FullSample, HalfRight, HalfDown, HalfDiagonal>{});
  k.average8 = &Level::template average<Rounding, 8>;
  k.average16 = &Level::template average<Rounding, 16>;
  k.averageAdd8 = &Level::template averageAdd8<Rounding>;
  k.storeIntra8 = storeIntra;
  k.addResidual8 = addResidual;
  k.inverseDct = inverseDct;
  return k;
}

// The portable addResidual8, which both scalar tables hold.
void addResidualScalar(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual);

// The vector kernels the tables of another file hold: the inverse DCTs of both reconstructions
// and addResidual8, the same in both. Only to be called where the level is available.
#if defined(M1V_HAVE_SSE2)
void inverseDctSse2(int16_t* block);
void inverseDctStandardSse2(int16_t* block);
#endif
#if defined(M1V_HAVE_AVX2)
__attribute__((target("avx2"))) void inverseDctAvx2(int16_t* block);
__attribute__((target("avx2"))) void inverseDctStandardAvx2(int16_t* block);
#endif

}  // namespace m1v
