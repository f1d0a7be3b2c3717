// The portable kernel table of the standard's reconstruction: its loops are the rules the vector
// tables are held to.
#include "recon/idct_standard.h"
#include "recon/kernels.h"

namespace m1v {

namespace {

// The prediction of sample x of a row: p points at the area's sample, stride at the next row.
template <int Half>
inline int predictedSample(const uint8_t* p, ptrdiff_t stride) {
  if constexpr (Half == FullSample)
    return p[0];
  else if constexpr (Half == HalfRight)
    return (p[0] + p[1] + 1) >> 1;
  else if constexpr (Half == HalfDown)
    return (p[0] + p[stride] + 1) >> 1;
  else
    return (p[0] + p[1] + p[stride] + p[stride + 1] + 2) >> 2;
}

template <int Size, int Half>
void predictStandard(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  for (int y = 0; y < Size; ++y, dst += dstStride, src += srcStride)
    for (int x = 0; x < Size; ++x) dst[x] = uint8_t(predictedSample<Half>(src + x, srcStride));
}

template <int Half>
void predictAddStandard(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                        const int16_t* residual) {
  for (int y = 0; y < 8; ++y, dst += dstStride, src += srcStride, residual += 8)
    for (int x = 0; x < 8; ++x)
      dst[x] = scalar::saturate(predictedSample<Half>(src + x, srcStride) + residual[x]);
}

template <int Size>
void averageStandard(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                     ptrdiff_t bStride) {
  for (int y = 0; y < Size; ++y, dst += dstStride, f += fStride, b += bStride)
    for (int x = 0; x < Size; ++x) dst[x] = uint8_t((f[x] + b[x] + 1) >> 1);
}

void averageAddStandard(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                        const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
  for (int y = 0; y < 8; ++y, dst += dstStride, f += fStride, b += bStride, residual += 8)
    for (int x = 0; x < 8; ++x) dst[x] = scalar::saturate(((f[x] + b[x] + 1) >> 1) + residual[x]);
}

int storeIntraStandard(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const int bad = scalar::firstOutOfRange(values);
  for (int y = 0; y < 8; ++y, dst += dstStride, values += 8)
    for (int x = 0; x < 8; ++x) dst[x] = scalar::saturate(values[x]);
  return bad;
}

}  // namespace

const ReconstructionKernels standardScalarKernels = {
    {&predictStandard<8, FullSample>, &predictStandard<8, HalfRight>, &predictStandard<8, HalfDown>,
     &predictStandard<8, HalfDiagonal>},
    {&predictStandard<16, FullSample>, &predictStandard<16, HalfRight>, &predictStandard<16, HalfDown>,
     &predictStandard<16, HalfDiagonal>},
    {&predictAddStandard<FullSample>, &predictAddStandard<HalfRight>, &predictAddStandard<HalfDown>,
     &predictAddStandard<HalfDiagonal>},
    &averageStandard<8>,
    &averageStandard<16>,
    &averageAddStandard,
    &storeIntraStandard,
    &addResidualScalar,
    &inverseDctStandardScalar,
};

}  // namespace m1v
