// The SSE2 kernel set: the baseline of every x86-64 machine.
//
// The truncated mean (a + b) >> 1 is pavgb's rounded-up mean less the one it adds to odd
// sums, (a ^ b) & 1. The residual is added in 16-bit lanes with signed saturation, which
// keeps the sign of every true sum, so packuswb's limit to 0..255 gives the exact result
// for any residual, -32768 and 32767 included.
#include "recon/prediction_kernels.h"

#if defined(M1V_HAVE_SSE2)
#include <emmintrin.h>

namespace m1v {

namespace {

#define M1V_INLINE inline __attribute__((always_inline))

M1V_INLINE __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
M1V_INLINE __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
M1V_INLINE __m128i loadResidual(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
M1V_INLINE void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The upper eight bytes, with no shuffle. movhps rather than movhpd: GCC
// writes the latter as a plain double store, which claims an alignment rows lack.
M1V_INLINE void store8High(uint8_t* p, __m128i v) {
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}
M1V_INLINE void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

M1V_INLINE __m128i meanDown(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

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

// Rows of 8 go two to a register (movq, movhpd), so that one mean serves both; the rows
// come back out with movq and movhpd stores, which need no shuffle.
M1V_INLINE __m128i loadPair8(const uint8_t* p, const uint8_t* q) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double*>(q)));
}

template <int Half>
M1V_INLINE __m128i predictionPair(const uint8_t* row, ptrdiff_t stride) {
  const uint8_t* next = row + stride;
  if constexpr (Half == FullSample)
    return loadPair8(row, next);
  else if constexpr (Half == HalfRight)
    return meanDown(loadPair8(row, next), loadPair8(row + 1, next + 1));
  else if constexpr (Half == HalfDown)
    return meanDown(loadPair8(row, next), loadPair8(next, next + stride));
  else
    return meanDown(loadPair8(row, next), loadPair8(next + 1, next + stride + 1));
}

M1V_INLINE void storePair(uint8_t* dst, ptrdiff_t dstStride, __m128i rows) {
  store8(dst, rows);
  store8High(dst + dstStride, rows);
}

// Two rows of prediction widened, the residual added, packed back and stored.
M1V_INLINE void storePairWithResidual(uint8_t* dst, ptrdiff_t dstStride, __m128i rows,
                                      const int16_t* residual) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper = _mm_adds_epi16(_mm_unpacklo_epi8(rows, zero), loadResidual(residual));
  const __m128i lower = _mm_adds_epi16(_mm_unpackhi_epi8(rows, zero), loadResidual(residual + 8));
  storePair(dst, dstStride, _mm_packus_epi16(upper, lower));
}

template <int Width, int Half>
void predictSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride) {
  if constexpr (Width == 8 && Half != FullSample) {
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride)
      storePair(dst, dstStride, predictionPair<Half>(src, srcStride));
  } else {
    storeRows<Width>(dst, dstStride, PredictionRows<Width, Half>(src, srcStride));
  }
}

template <int Half>
void predictAddSse2(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
                    const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, src += 2 * srcStride, residual += 16)
    storePairWithResidual(dst, dstStride, predictionPair<Half>(src, srcStride), residual);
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

// A value is in range when value + MAX_NEG_CROP, read as unsigned, is at most
// 256 + 2 * MAX_NEG_CROP: one add and one saturating subtract per register, which leave
// zero exactly for the values in range. The rare block with a value out of range is
// handed to the scalar rule, which names the first one.
int storeIntraSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* values) {
  const __m128i bias = _mm_set1_epi16(MAX_NEG_CROP);
  const __m128i limit = _mm_set1_epi16(256 + 2 * MAX_NEG_CROP);
  __m128i rows[8];
  __m128i excess = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    rows[y] = loadResidual(values + 8 * y);
    excess = _mm_or_si128(excess, _mm_subs_epu16(_mm_add_epi16(rows[y], bias), limit));
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(excess, _mm_setzero_si128())) != 0xFFFF)
    return scalar::firstOutOfRange(values);
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride)
    storePair(dst, dstStride, _mm_packus_epi16(rows[y], rows[y + 1]));
  return -1;
}

void addResidualSse2(uint8_t* dst, ptrdiff_t dstStride, const int16_t* residual) {
#pragma GCC unroll 4
  for (int y = 0; y < 8; y += 2, dst += 2 * dstStride, residual += 16)
    storePairWithResidual(dst, dstStride, loadPair8(dst, dst + dstStride), residual);
}

}  // namespace

const PredictionKernels sse2PredictionKernels = {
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
};

}  // namespace m1v

#endif  // M1V_HAVE_SSE2
