// The portable kernel table of the standard's reconstruction: its loops are the rules the vector
// tables are held to.
#include "recon/idct_standard.h"
#include "recon/kernels.h"

namespace m1v {

namespace {

// The prediction of sample x of a row: p points at the area's sample, stride at the next row.
template <int Half>
inline int predictedSample(const uint8_t* p, ptrdiff_t stride) {
  // Neighbours are read only in the branches that use them. The four-sample case is one sum with
  // one rounding: 10, 10, 10, 11 give (41 + 2) >> 2 = 10, whereas averaging two rounded averages
  // would give 11.
  if constexpr (Half == FullSample)
    return p[0];
  else if constexpr (Half == HalfRight)
    return (p[0] + p[1] + 1) >> 1;
  else if constexpr (Half == HalfDown)
    return (p[0] + p[stride] + 1) >> 1;
  else
    return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

// The kernels of the standard's rounding (kernelTableOf).
struct StandardScalar {
  template <class, int Half, int Size>
  static void predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
    for (int y = 0; y < Size; ++y, dst += dstStride, src += srcStride)
      for (int x = 0; x < Size; ++x) dst[x] = uint8_t(predictedSample<Half>(src + x, srcStride));
  }

  template <class, int Half>
  static void predictAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                          const int16_t* residual) {
    for (int y = 0; y < 8; ++y, dst += dstStride, src += srcStride, residual += 8)
      for (int x = 0; x < 8; ++x)
        dst[x] = scalar::saturate(predictedSample<Half>(src + x, srcStride) + residual[x]);
  }

  template <class, int Size>
  static void average(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                      const uint8_t* b, ptrdiff_t bStride) {
    for (int y = 0; y < Size; ++y, dst += dstStride, f += fStride, b += bStride)
      for (int x = 0; x < Size; ++x) dst[x] = uint8_t((f[x] + b[x] + 1) >> 1);
  }

  template <class>
  static void averageAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                          const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
    for (int y = 0; y < 8; ++y, dst += dstStride, f += fStride, b += bStride, residual += 8)
      for (int x = 0; x < 8; ++x) dst[x] = scalar::saturate(((f[x] + b[x] + 1) >> 1) + residual[x]);
  }
};

// Stored saturated whatever the values.
int storeIntraStandard(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  scalar::storeSaturated(dst, dstStride, values);
  return scalar::firstOutOfRange(values);
}

}  // namespace

constinit const ReconstructionKernels standardScalarKernels =
    kernelTableOf<StandardScalar, void>(&storeIntraStandard, &addResidualScalar, &inverseDctStandardScalar);

}  // namespace m1v
