// Placing blocks into the picture being reconstructed: intra samples, and forward, backward and
// interpolated predictions with the residual added; and the rebuilding of skipped macroblocks from
// the references.
#pragma once
#include <cstdint>

#include "state/decoder_context.h"

namespace m1v {

struct PredictionKernels;

// The operations that differ between the reconstructions take STANDARD, which must match the
// decoder's reconstruction (its kernels); the others follow the kernels alone.

// false: an intra value outside -384..640, in a resilient decoder (recorded as a finding; the
// caller abandons the macroblock). A decoder that is not resilient ends the run instead. The
// standard's reconstruction stores such a block saturated, tells it as a finding and goes on.
template <bool STANDARD>
bool storeIntraBlock(Decoder& d, int blockNumber);
void predictForwardBlock(Decoder& d, int blockNumber, int right, int down, bool noCoefficients);
void predictBackwardBlock(Decoder& d, int blockNumber, int right, int down, bool noCoefficients);
// The report's rules take whole samples only; the standard's each direction's half samples.
template <bool STANDARD>
void predictInterpolatedBlock(Decoder& d, int blockNumber, int forwardRight, int forwardDown,
                              int backwardRight, int backwardDown, bool noCoefficients);

void copySkippedMacroblocksP(Decoder& d);
void predictSkippedMacroblocksB(Decoder& d);

// Copies the macroblocks of the picture in progress that were not reconstructed from the
// reference picture (the most recent one), and returns how many there were.
uint32_t concealLostMacroblocks(Decoder& d);

// A width x width prediction (width 8 or 16) of one area into a packed buffer. The area is moved
// inside the plane (planeWidth x planeHeight) if the vector points outside it.
void fetchPrediction(const PredictionKernels& kernels, const uint8_t* plane, uint8_t* buffer, int top,
                     int left, int stride, int planeHeight, int rightWhole, int downWhole, int rightHalf,
                     int downHalf, int width);

// The split of one vector component: whole samples (rounded down) and the half flag.
struct VectorSplit {
  int whole;
  int half;
};
inline VectorSplit splitLuminance(int v) { return VectorSplit{v >> 1, v & 1}; }
inline VectorSplit splitChrominance(int v) {
  const int c = v / 2;
  return VectorSplit{c >> 1, c & 1};
}

}  // namespace m1v
