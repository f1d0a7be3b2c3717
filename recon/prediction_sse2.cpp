// The SSE2 kernel tables of both reconstructions, the baseline of every x86-64 machine: the
// prediction kernels of recon/prediction_sse2.h, the intra stores of each reconstruction, and
// the residual added with saturation exactly for any residual, -32768 and 32767 included.
#include "recon/prediction_sse2.h"

#include "recon/idct_standard.h"
#include "recon/kernels.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_SSE2)

namespace m1v {

namespace {

using namespace x86;

// The analyzer's intra store: nothing is stored when a value is out of range (outOfRange, one
// add and one saturating subtract per register); the rare such block goes to the scalar rule,
// which names the first.
int storeIntraSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  __m128i rows[8];
  __m128i excess = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    rows[y] = loadWords(values + 8 * y);
    excess = _mm_or_si128(excess, outOfRange(rows[y]));
  }
  if (!allZero(excess)) return scalar::firstOutOfRange(values);
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride)
    storePair8(dst, dstStride, _mm_packus_epi16(rows[y], rows[y + 1]));
  return -1;
}

// The standard's: the block is stored saturated either way.
int storeIntraStandardSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  __m128i excess = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, values += 16) {
    const __m128i upper = loadWords(values), lower = loadWords(values + 8);
    excess = _mm_or_si128(excess, _mm_or_si128(outOfRange(upper), outOfRange(lower)));
    storePair8(dst, dstStride, _mm_packus_epi16(upper, lower));
  }
  return allZero(excess) ? -1 : scalar::firstOutOfRange(values - 64);
}

void addResidualSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, residual += 16)
    storePairWithResidual(dst, dstStride, loadPair8(dst, dst + dstStride), residual);
}

}  // namespace

constinit const ReconstructionKernels reportSse2Kernels =
    kernelTableOf<Sse2, Truncated>(&storeIntraSse2, &addResidualSse2, &inverseDctSse2);
constinit const ReconstructionKernels standardSse2Kernels =
    kernelTableOf<Sse2, Rounded>(&storeIntraStandardSse2, &addResidualSse2, &inverseDctStandardSse2);

}  // namespace m1v

#endif  // M1V_HAVE_SSE2
