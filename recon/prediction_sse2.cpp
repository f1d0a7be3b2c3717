// The SSE2 kernel set of the analyzer's rules, the baseline of every x86-64 machine: the
// truncated mean is meanDown (recon/x86_simd.h), the residual added with saturation exactly
// for any residual, -32768 and 32767 included.
#include "recon/kernels.h"
#include "recon/x86_simd.h"

#if defined(M1V_HAVE_SSE2)

namespace m1v {

namespace {

using namespace x86;

template <int Width>
M1V_INLINE __m128i loadRow(const uint8_t* p) {
  if constexpr (Width == 8)
    return load8(p);
  else
    return load16(p);
}

// The prediction rows of one source area, one per register, asked for in order from the
// top. The vertical mean keeps the row below for the next call, so each source row is
// read once.
template <int Width, int Half>
struct PredictionRows {
  const uint8_t* src;
  ptrdiff_t stride;
  __m128i above;

  M1V_INLINE PredictionRows(const uint8_t* source, ptrdiff_t sourceStride)
      : src(source), stride(sourceStride) {
    above = Half == HalfDown ? loadRow<Width>(src) : _mm_setzero_si128();
  }

  M1V_INLINE __m128i next() {
    __m128i row;
    if constexpr (Half == FullSample) {
      row = loadRow<Width>(src);
    } else if constexpr (Half == HalfRight) {
      row = meanDown(loadRow<Width>(src), loadRow<Width>(src + 1));
    } else if constexpr (Half == HalfDown) {
      const __m128i below = loadRow<Width>(src + stride);
      row = meanDown(above, below);
      above = below;
    } else {
      row = meanDown(loadRow<Width>(src), loadRow<Width>(src + stride + 1));
    }
    src += stride;
    return row;
  }
};

template <int Width>
struct AverageRows {
  const uint8_t* f;
  ptrdiff_t fStride;
  const uint8_t* b;
  ptrdiff_t bStride;

  M1V_INLINE __m128i next() {
    const __m128i row = meanDown(loadRow<Width>(f), loadRow<Width>(b));
    f += fStride;
    b += bStride;
    return row;
  }
};

template <int Width, class Rows>
M1V_INLINE void storeRows(uint8_t* dst, ptrdiff_t dstStride, Rows rows) {
#pragma GCC unroll 16
  for (int y = 0; y < Width; ++y, dst += dstStride) {
    if constexpr (Width == 8)
      store8(dst, rows.next());
    else
      store16(dst, rows.next());
  }
}

template <int Width, int Half>
void predictSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  if constexpr (Width == 8 && Half != FullSample) {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
      storePair(dst, dstStride, truncatedPair<Half>(src, srcStride));
  } else {
    storeRows<Width>(dst, dstStride, PredictionRows<Width, Half>(src, srcStride));
  }
}

template <int Half>
void predictAddSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride, residual += 16)
    storePairWithResidual(dst, dstStride, truncatedPair<Half>(src, srcStride), residual);
}

template <int Width>
void averageSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                 ptrdiff_t bStride) {
  if constexpr (Width == 8) {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride)
      storePair(dst, dstStride, meanDown(loadPair8(f, f + fStride), loadPair8(b, b + bStride)));
  } else {
    storeRows<Width>(dst, dstStride, AverageRows<Width>{f, fStride, b, bStride});
  }
}

void averageAddSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* f, ptrdiff_t fStride, const uint8_t* b,
                    ptrdiff_t bStride, const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, f += 2 * fStride, b += 2 * bStride, residual += 16)
    storePairWithResidual(dst, dstStride, meanDown(loadPair8(f, f + fStride), loadPair8(b, b + bStride)),
                          residual);
}

// The range test (outOfRange) is one add and one saturating subtract per register. The rare
// block with a value out of range is handed to the scalar rule, which names the first one.
int storeIntraSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  __m128i rows[8];
  __m128i excess = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    rows[y] = loadWords(values + 8 * y);
    excess = _mm_or_si128(excess, outOfRange(rows[y]));
  }
  if (!allZero(excess)) return scalar::firstOutOfRange(values);
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride)
    storePair(dst, dstStride, _mm_packus_epi16(rows[y], rows[y + 1]));
  return -1;
}

}  // namespace

void addResidualSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, residual += 16)
    storePairWithResidual(dst, dstStride, loadPair8(dst, dst + dstStride), residual);
}

const ReconstructionKernels reportSse2Kernels = {
    {&predictSse2<8, FullSample>, &predictSse2<8, HalfRight>, &predictSse2<8, HalfDown>,
     &predictSse2<8, HalfDiagonal>},
    {&predictSse2<16, FullSample>, &predictSse2<16, HalfRight>, &predictSse2<16, HalfDown>,
     &predictSse2<16, HalfDiagonal>},
    {&predictAddSse2<FullSample>, &predictAddSse2<HalfRight>, &predictAddSse2<HalfDown>,
     &predictAddSse2<HalfDiagonal>},
    &averageSse2<8>,
    &averageSse2<16>,
    &averageAddSse2,
    &storeIntraSse2,
    &addResidualSse2,
    &inverseDctSse2,
};

}  // namespace m1v

#endif  // M1V_HAVE_SSE2
