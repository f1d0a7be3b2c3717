#include "stats/statistics.h"
#include "syntax/macroblock.h"

namespace m1v {

namespace {

// One component from its motion code, residual and predictor; the predictor keeps the
// value before full-sample doubling.
int reconstructComponent(int f, int fullPel, int code, int residual, int32_t& predictor) {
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

}  // namespace

void reconstructForwardVector(Decoder& d, int& right, int& down) {
  StreamState* s = d.stream;
  right = reconstructComponent(s->forwardF, s->fullPelForwardVector, s->motionHorizontalForwardCode,
                               s->motionHorizontalForwardR, s->rightForPredictor);
  down = reconstructComponent(s->forwardF, s->fullPelForwardVector, s->motionVerticalForwardCode,
                              s->motionVerticalForwardR, s->downForPredictor);
  recordVector(d.stats, right, RECORD_H_FORWARD);
  recordVector(d.stats, down, RECORD_V_FORWARD);
}

void reconstructBackwardVector(Decoder& d, int& right, int& down) {
  StreamState* s = d.stream;
  right = reconstructComponent(s->backwardF, s->fullPelBackwardVector, s->motionHorizontalBackwardCode,
                               s->motionHorizontalBackwardR, s->rightBackPredictor);
  down = reconstructComponent(s->backwardF, s->fullPelBackwardVector, s->motionVerticalBackwardCode,
                              s->motionVerticalBackwardR, s->downBackPredictor);
  recordVector(d.stats, right, RECORD_H_BACKWARD);
  recordVector(d.stats, down, RECORD_V_BACKWARD);
}

}  // namespace m1v
