// The portable kernel table of the analyzer's rules.
#include <cstring>

#include "recon/kernels.h"

namespace m1v {

namespace {

// Eight samples at a time in a 64-bit word: the truncated mean of each byte pair is the
// common bits plus half the differing ones, with no carry between the bytes.
uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
uint64_t meanDown(uint64_t a, uint64_t b) { return (a & b) + (((a ^ b) & 0xFEFEFEFEFEFEFEFEull) >> 1); }

// The kernels of the analyzer's rules (kernelTableOf): one function per size and kind of
// averaging, the choice made by the caller's table look-up, so the loops carry no test per sample.
struct ReportScalar {
  template <class, int Half, int Size>
  static void predict(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
    const ptrdiff_t q = ((Half & HalfRight) != 0 ? 1 : 0) + ((Half & HalfDown) != 0 ? srcStride : 0);
    for (int y = 0; y < Size; ++y, dst += dstStride, src += srcStride)
      for (int x = 0; x < Size; x += 8)
        store64(dst + x,
                Half == FullSample ? load64(src + x) : meanDown(load64(src + x), load64(src + x + q)));
  }

  template <class, int Half>
  static void predictAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                          const int16_t* residual) {
    const ptrdiff_t q = ((Half & HalfRight) != 0 ? 1 : 0) + ((Half & HalfDown) != 0 ? srcStride : 0);
    for (int y = 0; y < 8; ++y, dst += dstStride, src += srcStride, residual += 8)
      for (int x = 0; x < 8; ++x) {
        const int prediction = Half == FullSample ? src[x] : (src[x] + src[x + q]) >> 1;
        dst[x] = scalar::saturate(prediction + residual[x]);
      }
  }

  template <class, int Size>
  static void average(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                      const uint8_t* b, ptrdiff_t bStride) {
    for (int y = 0; y < Size; ++y, dst += dstStride, f += fStride, b += bStride)
      for (int x = 0; x < Size; x += 8) store64(dst + x, meanDown(load64(f + x), load64(b + x)));
  }

  template <class>
  static void averageAdd8(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride,
                          const uint8_t* b, ptrdiff_t bStride, const int16_t* residual) {
    for (int y = 0; y < 8; ++y, dst += dstStride, f += fStride, b += bStride, residual += 8)
      for (int x = 0; x < 8; ++x) dst[x] = scalar::saturate(((f[x] + b[x]) >> 1) + residual[x]);
  }
};

}  // namespace

void addResidualScalar(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
  for (int y = 0; y < 8; ++y, dst += dstStride, residual += 8)
    for (int x = 0; x < 8; ++x) dst[x] = scalar::saturate(dst[x] + residual[x]);
}

constinit const ReconstructionKernels reportScalarKernels =
    kernelTableOf<ReportScalar, void>(&scalar::storeIntraBlock, &addResidualScalar, &inverseDctScalar);

}  // namespace m1v
