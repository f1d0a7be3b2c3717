// The reconstruction of a macroblock's motion vector from its motion codes, residuals and the
// predictors, inline for the macroblock layer (syntax/macroblock.cpp).
#pragma once
#include "state/decoder_context.h"
#include "stats/statistics.h"

namespace m1v {

// One component from its motion code, residual and predictor; the predictor keeps the
// value before full-sample doubling.
[[gnu::always_inline]] inline int reconstructComponent(int f, int fullPel, int code, int residual,
                                                       int32_t& predictor) {
  const int complement = (f == 1 || code == 0) ? 0 : f - 1 - residual;
  int little = code * f;
  int big = 0;
  if (little > 0) {
    little -= complement;
    big = little - 32 * f;
  } else if (little < 0) {
    little += complement;
    big = little + 32 * f;
  }
  const int maximum = 16 * f - 1;
  const int minimum = -16 * f;
  const int candidate = predictor + little;
  const int result = (candidate >= minimum && candidate <= maximum) ? candidate : predictor + big;
  predictor = result;
  return fullPel == 1 ? result * 2 : result;
}

// The forward or backward vector of the current macroblock, in half samples, told to the statistics.
[[gnu::always_inline]] inline void reconstructVector(DecoderContext& d, bool forward, int& right, int& down) {
  StreamState* s = d.stream;
  if (forward) {
    right = reconstructComponent(s->forwardF, s->picture.fullPelForwardVector, s->motionHorizontalForwardCode,
                                 s->motionHorizontalForwardR, s->rightForPredictor);
    down = reconstructComponent(s->forwardF, s->picture.fullPelForwardVector, s->motionVerticalForwardCode,
                                s->motionVerticalForwardR, s->downForPredictor);
    recordVector(d.stats, right, RECORD_H_FORWARD);
    recordVector(d.stats, down, RECORD_V_FORWARD);
  } else {
    right =
        reconstructComponent(s->backwardF, s->picture.fullPelBackwardVector, s->motionHorizontalBackwardCode,
                             s->motionHorizontalBackwardR, s->rightBackPredictor);
    down = reconstructComponent(s->backwardF, s->picture.fullPelBackwardVector, s->motionVerticalBackwardCode,
                                s->motionVerticalBackwardR, s->downBackPredictor);
    recordVector(d.stats, right, RECORD_H_BACKWARD);
    recordVector(d.stats, down, RECORD_V_BACKWARD);
  }
}

}  // namespace m1v
