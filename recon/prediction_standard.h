// The prediction kernels of the standard's reconstruction (ISO/IEC 11172-2 rounding), in the
// PredictionKernels shape of the analyzer's own rules, one table per instruction set.
//
// predict8/predict16 by HalfSample: the copy; (a + b + 1) >> 1 of the sample and its right
// or lower neighbour; (a + b + c + d + 2) >> 2 of the four samples around a diagonal
// position. predictAdd8: that prediction plus the residual, saturated to 0..255.
// average8/average16/averageAdd8: (f + b + 1) >> 1 of two predictions already formed (a
// bidirectional area is each direction's prediction with its own half-sample rule, then
// this mean), plus the residual when given. storeIntra8 stores every value saturated and
// returns the index of the first one outside -MAX_NEG_CROP..256+MAX_NEG_CROP, or -1, so
// that the caller can note it without losing the block.
#pragma once
#include "recon/prediction_kernels.h"

namespace m1v {

extern const PredictionKernels standardScalarPredictionKernels;
#if defined(M1V_HAVE_SSE2)
extern const PredictionKernels standardSse2PredictionKernels;
#endif
#if defined(M1V_HAVE_AVX2)
// Its entries use AVX2: only to be called when the machine has it.
extern const PredictionKernels standardAvx2PredictionKernels;
#endif

// The standard set of that level, or nullptr when the build or the machine lacks it.
const PredictionKernels* standardPredictionKernelSet(Cpu cpu);
// The standard set a decoder at that level runs (a level the machine lacks gives the best one
// it has).
const PredictionKernels* standardPredictionKernelsFor(Cpu cpu);

}  // namespace m1v
