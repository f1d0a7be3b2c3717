// Placing blocks into the picture being reconstructed: intra samples, and forward, backward and
// interpolated predictions of whole macroblocks written straight into the picture with the
// residuals added per coded block after them (and, block by block, the same predictions with the
// residual of the stream's block buffer); and the rebuilding of skipped macroblocks from the
// references.
#pragma once
#include <cstdint>

#include "state/decoder_context.h"

namespace m1v {

struct ReconstructionKernels;

// The operations that differ between the reconstructions take STANDARD, which must match the
// decoder's reconstruction (its kernels); the others follow the kernels alone.

// false: an intra value outside -384..640, in a resilient decoder (recorded as a finding; the
// caller abandons the macroblock). A decoder that is not resilient ends the run instead. The
// standard's reconstruction stores such a block saturated, tells it as a finding and goes on.
template <bool STANDARD>
bool storeIntraBlock(DecoderContext& d, int blockNumber);

// The current macroblock (d.stream->mbAddress) in the picture being reconstructed.
struct MacroblockPlace {
  int top, left;  // of its luminance area; its chrominance areas are at half of both
  int lumaStride, chromaStride;
  int lumaHeight, chromaHeight;
  uint8_t* luma;  // its areas in the current picture
  uint8_t* cb;
  uint8_t* cr;
};
MacroblockPlace placeMacroblock(StreamState* stream);
MacroblockPlace placeMacroblockAt(StreamState* stream, int address);

// The same as storeIntraBlock, for a block of the current macroblock held in `values`.
template <bool STANDARD>
bool storeIntraBlock(DecoderContext& d, const MacroblockPlace& place, int blockNumber, const int16_t* values);
// Its two halves: the store (the kernel's result: -1, or the first value out of range), and what
// follows a value out of range (true: the standard's, told and stored saturated).
int storeIntraSamples(const DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                      const int16_t* values);
template <bool STANDARD>
bool intraOutOfRange(DecoderContext& d, int blockNumber, const int16_t* values, int bad);

// The prediction of the whole macroblock from one reference with one vector, written into the
// picture: one 16 x 16 luminance area and two 8 x 8 chrominance ones, with one geometry and clamp.
// Where the vector moves the luminance area outside the plane, its four blocks are clamped one by
// one, as the block rule does; the samples are those of the per-block predictions.
void predictMacroblock(DecoderContext& d, const MacroblockPlace& place, const FrameStore* reference,
                       int right, int down);
// The same from both references (the report's whole samples, or the standard's half samples).
template <bool STANDARD>
void predictInterpolatedMacroblock(DecoderContext& d, const MacroblockPlace& place, int forwardRight,
                                   int forwardDown, int backwardRight, int backwardDown);
// A coded block's residual added to the prediction in place.
void addResidualBlock(const DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                      const int16_t* residual);
// Block by block, with the residual of the stream's block buffer unless noCoefficients.
void predictForwardBlock(DecoderContext& d, int blockNumber, int right, int down, bool noCoefficients);
void predictBackwardBlock(DecoderContext& d, int blockNumber, int right, int down, bool noCoefficients);
// The report's rules take whole samples only; the standard's each direction's half samples.
template <bool STANDARD>
void predictInterpolatedBlock(DecoderContext& d, int blockNumber, int forwardRight, int forwardDown,
                              int backwardRight, int backwardDown, bool noCoefficients);
// The same with the residual given (nullptr: none).
void predictBlockWith(DecoderContext& d, const FrameStore* reference, int blockNumber, int right, int down,
                      const int16_t* residual);
template <bool STANDARD>
void predictInterpolatedBlockWith(DecoderContext& d, int blockNumber, int forwardRight, int forwardDown,
                                  int backwardRight, int backwardDown, const int16_t* residual);

void copySkippedMacroblocksP(DecoderContext& d);
void predictSkippedMacroblocksB(DecoderContext& d);

// Copies the macroblocks of the picture in progress that were not reconstructed from the
// reference picture (the most recent one), and returns how many there were.
uint32_t concealLostMacroblocks(DecoderContext& d);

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
