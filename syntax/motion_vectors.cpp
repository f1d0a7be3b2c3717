/*
 * Out-of-line entries to the inline vector reconstruction; a repeated call would add the motion
 * code to the predictors twice.
 */
#include "syntax/motion_vectors.h"

#include "syntax/macroblock.h"

namespace m1v {

void reconstructForwardVector(DecoderContext& d, int& right, int& down) {
  reconstructVector(d, true, right, down);
}

void reconstructBackwardVector(DecoderContext& d, int& right, int& down) {
  reconstructVector(d, false, right, down);
}

}  // namespace m1v
