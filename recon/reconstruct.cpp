/*
 * Builds the samples of the current frame: intra blocks are stored directly, predicted blocks are
 * fetched from reference frames with or without a residual, and skipped or lost macroblocks are
 * filled from a reference. For a predicted block, the macroblock address gives its place in a
 * plane, the vector is split into whole and half parts, the source area is moved inside the plane,
 * and a kernel from d.kernels writes the result. The shared state is StreamState: its addresses,
 * frame pointers, motion predictors and residual block must be set before these functions run.
 * Skipped macroblocks are those strictly between pastMbAddress and mbAddress.
 */
#include "recon/reconstruct.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "recon/prediction_kernels.h"

namespace m1v {

namespace {

// Where an 8x8 block lies in its plane, in samples of that plane. The stride is also the plane's
// width, as rows have no padding, and sourceArea uses it as the right-hand limit.
struct BlockGeometry {
  int plane;  // 0 luminance, 1 cb, 2 cr
  int stride;
  int planeHeight;
  int top;
  int left;
};

// The row and column are cached in the stream, so the blocks of one macroblock share a single
// division. The cache is keyed on address and width together, because a new picture width changes
// the position of the same address.
[[gnu::always_inline]] inline BlockGeometry blockGeometry(StreamState* stream, int blockNumber) {
  if (stream->placedAddress != stream->mbAddress || stream->placedWidth != stream->mbWidth) {
    stream->placedAddress = stream->mbAddress;
    stream->placedWidth = stream->mbWidth;
    // Unsigned division needs an address that is not negative and a width that is not zero.
    stream->placedRow = unsigned(stream->mbAddress) / unsigned(stream->mbWidth);
    stream->placedColumn = unsigned(stream->mbAddress) % unsigned(stream->mbWidth);
  }
  const unsigned row = stream->placedRow;
  const unsigned column = stream->placedColumn;
  // Blocks 0 to 3 are the quarters of the 16x16 luminance area: bit 1 selects the lower half, bit
  // 0 the right half. With mbWidth 22 and address 25 the macroblock is at row 1, column 3, so
  // block 3 starts at top 24, left 56, while block 4 is in plane 1 at top 8, left 24.
  if (blockNumber < 4)
    return BlockGeometry{0, 16 * stream->mbWidth, 16 * stream->mbHeight,
                         int(16 * row) + ((blockNumber & 2) != 0 ? 8 : 0),
                         int(16 * column) + ((blockNumber & 1) != 0 ? 8 : 0)};
  return BlockGeometry{blockNumber - 3, 8 * stream->mbWidth, 8 * stream->mbHeight, int(8 * row),
                       int(8 * column)};
}

uint8_t* planeOf(const FrameStore* frame, int plane) {
  return plane == 0 ? frame->luminance : plane == 1 ? frame->cb : frame->cr;
}

// The source area (size samples plus the row or column a half-sample average reads) is
// moved inside the plane when a vector points outside it; a half flag the plane has no
// room for is dropped. Areas of valid streams are inside and unchanged.
const uint8_t* sourceArea(const uint8_t* plane, int stride, int planeHeight, int top, int left,
                          VectorSplit& h, VectorSplit& v, int size) {
  // The flags are settled before the clamps, whose upper bounds depend on them. They are changed
  // in the caller's variables, so the kernel must be chosen after this call, or it could read a
  // row or column outside the plane.
  if (size + v.half > planeHeight) v.half = 0;
  if (size + h.half > stride) h.half = 0;
  // With planeHeight 240, size 8, top 232, a whole part of 5 and a half flag of 1, row 237 is
  // clamped to 231 and rows 231 to 239 are read. The plane must be at least size samples each way,
  // since std::clamp is undefined when its bounds cross.
  const int y = std::clamp(top + v.whole, 0, planeHeight - size - v.half);
  const int x = std::clamp(left + h.whole, 0, stride - size - h.half);
  return plane + y * stride + x;
}

// Luminance and chrominance blocks receive the same vector component; the split depends on which
// kind of plane the block is in.
VectorSplit split(int blockNumber, int component) {
  return blockNumber < 4 ? splitLuminance(component) : splitChrominance(component);
}

// Prediction from a single reference, shared by the forward and backward entry points. With
// noCoefficients set, stream->block is not read, so it may hold anything.
void predictFrom(Decoder& d, const FrameStore* reference, int blockNumber, int right, int down,
                 bool noCoefficients) {
  StreamState* stream = d.stream;
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  VectorSplit h = split(blockNumber, right);
  VectorSplit v = split(blockNumber, down);
  const uint8_t* p = sourceArea(planeOf(reference, g.plane), g.stride, g.planeHeight, g.top, g.left, h, v, 8);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  // Taken after sourceArea, which may have cleared a half flag.
  const HalfSample half = halfSample(h.half, v.half);
  if (noCoefficients)
    d.kernels->predict8[half](dst, g.stride, p, g.stride);
  else
    d.kernels->predictAdd8[half](dst, g.stride, p, g.stride, stream->block);
}

// The standard's bidirectional prediction: each direction's prediction with its own half
// samples, then their mean (both rounded by the standard's kernels).
void predictInterpolatedStandard(Decoder& d, int blockNumber, int forwardRight, int forwardDown,
                                 int backwardRight, int backwardDown, bool noCoefficients) {
  StreamState* stream = d.stream;
  const PredictionKernels& k = *d.kernels;
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  VectorSplit fh = split(blockNumber, forwardRight), fv = split(blockNumber, forwardDown);
  VectorSplit bh = split(blockNumber, backwardRight), bv = split(blockNumber, backwardDown);
  const uint8_t* f =
      sourceArea(planeOf(stream->pastFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, fh, fv, 8);
  const uint8_t* b =
      sourceArea(planeOf(stream->futureFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, bh, bv, 8);
  // Each direction is interpolated into a packed buffer with a stride of 8, because the averaging
  // kernels take finished samples and apply no half-sample rule. Both buffers are filled
  // completely before they are read.
  alignas(16) uint8_t forward[64];
  alignas(16) uint8_t backward[64];
  k.predict8[halfSample(fh.half, fv.half)](forward, 8, f, g.stride);
  k.predict8[halfSample(bh.half, bv.half)](backward, 8, b, g.stride);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  if (noCoefficients)
    k.average8(dst, g.stride, forward, 8, backward, 8);
  else
    k.averageAdd8(dst, g.stride, forward, 8, backward, 8, stream->block);
}

// The sample checks are made per pass of two rows, and the message names the sample's place in
// the pass and its line: the first row's at line 72, the second's at 73 (fixed, so that the
// messages stay the same whatever else changes in this file).
constexpr int FIRST_ROW_TEST_LINE = 72;
constexpr int SECOND_ROW_TEST_LINE = 73;

// A value the analyzer's rules stop at: told as a finding of the picture and macroblock.
void noteSaturatedIntra(Decoder& d, int blockNumber, int value) {
  // The text is built in the decoder's own buffer and cut to its size; the next finding overwrites
  // it.
  std::snprintf(d.findingText, sizeof d.findingText, "intra value %d in block %d saturated", value,
                blockNumber);
  tellDiagnostic(d, DiagnosticKind::Finding, DiagnosticCause::IntraOutOfRange, d.findingText);
}

// Here k is the sample's place within a pass of two rows, 0 to 15, so values below 8 belong to the
// first row.
void failIntraTest(Decoder& d, int k) {
  char expression[96];
  std::snprintf(expression, sizeof expression,
                "((sp[%d]) >= -MAX_NEG_CROP) && ((sp[%d]) <= 256+MAX_NEG_CROP)", k, k);
  failAssertion(d, expression, k < 8 ? FIRST_ROW_TEST_LINE : SECOND_ROW_TEST_LINE, "VIDEO",
                DiagnosticCause::IntraOutOfRange);
}

}  // namespace

// Returns false only under the analyzer's rules, when a value is out of range and the assertion
// has been reported. Under the standard's rules the value is noted and decoding goes on.
template <bool STANDARD>
bool storeIntraBlock(Decoder& d, int blockNumber) {
  StreamState* stream = d.stream;
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  // A negative result means that all 64 values were in range; otherwise it is the index of the
  // first that was not.
  const int bad = d.kernels->storeIntra8(dst, g.stride, stream->block);
  if (bad < 0) return true;
  if constexpr (STANDARD) {
    // The standard's kernels have stored the block saturated, as the standard reconstructs it.
    noteSaturatedIntra(d, blockNumber, stream->block[bad]);
    return true;
  }
  failIntraTest(d, bad % 16);
  return false;
}

// The template is defined in this source file, so both variants are instantiated here for other
// files to link to.
template bool storeIntraBlock<false>(Decoder& d, int blockNumber);
template bool storeIntraBlock<true>(Decoder& d, int blockNumber);

// In a P picture the preceding anchor is the frame held as future, so forward prediction reads
// that one. Other picture types read pastFrame.
void predictForwardBlock(Decoder& d, int blockNumber, int right, int down, bool noCoefficients) {
  const StreamState* stream = d.stream;
  const FrameStore* reference =
      stream->pictureCodingType == P_PICTURE ? stream->futureFrame : stream->pastFrame;
  predictFrom(d, reference, blockNumber, right, down, noCoefficients);
}

void predictBackwardBlock(Decoder& d, int blockNumber, int right, int down, bool noCoefficients) {
  predictFrom(d, d.stream->futureFrame, blockNumber, right, down, noCoefficients);
}

// The two variants give different samples whenever a vector has a half part: the standard one
// interpolates each direction first, the other averages whole-sample areas.
template <bool STANDARD>
void predictInterpolatedBlock(Decoder& d, int blockNumber, int forwardRight, int forwardDown,
                              int backwardRight, int backwardDown, bool noCoefficients) {
  StreamState* stream = d.stream;
  if constexpr (STANDARD) {
    predictInterpolatedStandard(d, blockNumber, forwardRight, forwardDown, backwardRight, backwardDown,
                                noCoefficients);
    return;
  }
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  // Bidirectional prediction uses whole samples only: the half flags are ignored.
  VectorSplit fh{split(blockNumber, forwardRight).whole, 0};
  VectorSplit fv{split(blockNumber, forwardDown).whole, 0};
  VectorSplit bh{split(blockNumber, backwardRight).whole, 0};
  VectorSplit bv{split(blockNumber, backwardDown).whole, 0};
  const uint8_t* f =
      sourceArea(planeOf(stream->pastFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, fh, fv, 8);
  const uint8_t* b =
      sourceArea(planeOf(stream->futureFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, bh, bv, 8);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  // Without interpolation the reference areas can be averaged in place, so no intermediate buffers
  // are needed.
  if (noCoefficients)
    d.kernels->average8(dst, g.stride, f, g.stride, b, g.stride);
  else
    d.kernels->averageAdd8(dst, g.stride, f, g.stride, b, g.stride, stream->block);
}

template void predictInterpolatedBlock<false>(Decoder& d, int blockNumber, int forwardRight, int forwardDown,
                                              int backwardRight, int backwardDown, bool noCoefficients);
template void predictInterpolatedBlock<true>(Decoder& d, int blockNumber, int forwardRight, int forwardDown,
                                             int backwardRight, int backwardDown, bool noCoefficients);

// Writes a width by width area into buffer, packed with a stride equal to width. The half flags
// are passed by value, so an adjustment by sourceArea affects the kernel choice here but is not
// seen by the caller.
void fetchPrediction(const PredictionKernels& kernels, const uint8_t* plane, uint8_t* buffer, int top,
                     int left, int stride, int planeHeight, int rightWhole, int downWhole, int rightHalf,
                     int downHalf, int width) {
  // Only the skipped-macroblock reconstruction calls this, with 16 or 8.
  VectorSplit h{rightWhole, rightHalf};
  VectorSplit v{downWhole, downHalf};
  const uint8_t* p = sourceArea(plane, stride, planeHeight, top, left, h, v, width);
  const HalfSample half = halfSample(h.half, v.half);
  (width == 8 ? kernels.predict8 : kernels.predict16)[half](buffer, width, p, stride);
}

// Copies the area of macroblocks first..last of one macroblock row, height rows of
// width samples per macroblock: one contiguous copy per sample row.
static void copyMacroblockRun(uint8_t* current, const uint8_t* reference, int stride, int row, int first,
                              int last, int size) {
  // The first sample of the run, the same in both frames because they share one layout: size 16,
  // stride 352, row 1 and first 3 give 16 * 352 + 48 = 5680. The frames must be distinct, as
  // memcpy does not allow overlap.
  const size_t offset = size_t(size) * size_t(row) * size_t(stride) + size_t(size) * size_t(first);
  const size_t bytes = size_t(size) * size_t(last - first + 1);
  for (int y = 0; y < size; ++y)
    std::memcpy(current + offset + size_t(y) * size_t(stride),
                reference + offset + size_t(y) * size_t(stride), bytes);
}

// A skipped macroblock of a P picture has a zero vector and no residual, so its samples are copied
// from the same place in the reference.
void copySkippedMacroblocksP(Decoder& d) {
  StreamState* stream = d.stream;
  const int width = stream->mbWidth;
  const FrameStore* reference = stream->futureFrame;
  const FrameStore* current = stream->currentFrame;
  // The skipped macroblocks, taken as runs within one macroblock row.
  for (int a = stream->pastMbAddress + 1; a < stream->mbAddress;) {
    const int row = a / width;
    // Whole rows are taken only from the start of a row. With width 22, pastMbAddress 20 and
    // mbAddress 70, address 21 is copied as a run of one, 22 to 65 as two full rows, and 66 to 69
    // as a last partial run.
    const int fullRows = a % width == 0 ? (stream->mbAddress - a) / width : 0;
    if (fullRows > 0) {  // whole macroblock rows are contiguous in every plane
      // A macroblock has 256 luminance samples and 64 in each chrominance plane, hence the quarter
      // offset below.
      const size_t luma = size_t(256) * size_t(width) * size_t(row);
      const size_t chroma = luma / 4;
      std::memcpy(current->luminance + luma, reference->luminance + luma,
                  size_t(256) * size_t(width) * size_t(fullRows));
      std::memcpy(current->cb + chroma, reference->cb + chroma,
                  size_t(64) * size_t(width) * size_t(fullRows));
      std::memcpy(current->cr + chroma, reference->cr + chroma,
                  size_t(64) * size_t(width) * size_t(fullRows));
      a += fullRows * width;
      continue;
    }
    const int first = a % width;
    // The run ends at the row's last column or at the macroblock before mbAddress, whichever comes
    // first. It holds at least one macroblock, so the loop advances.
    const int last = std::min(width - 1, first + (stream->mbAddress - 1 - a));
    copyMacroblockRun(current->luminance, reference->luminance, 16 * width, row, first, last, 16);
    copyMacroblockRun(current->cb, reference->cb, 8 * width, row, first, last, 8);
    copyMacroblockRun(current->cr, reference->cr, 8 * width, row, first, last, 8);
    a += last - first + 1;
  }
  // Skipping in a P picture resets the forward motion predictors, so the next coded vector is
  // decoded relative to zero. The reset does not depend on how many macroblocks were copied.
  stream->rightForPredictor = 0;
  stream->downForPredictor = 0;
}

namespace {

// One direction's prediction of a whole macroblock, packed with strides of 16 for luminance and 8
// for chrominance.
struct MacroblockPrediction {
  uint8_t luminance[256];
  uint8_t cb[64];
  uint8_t cr[64];
};

// The vector already split for both kinds of plane, so a run of skipped macroblocks splits it just
// once.
struct SkipVector {
  VectorSplit lumaRight, lumaDown, chromaRight, chromaDown;
};

SkipVector skipVector(int right, int down, int fullPel) {
  // Full-pel vectors count whole samples, while the split functions take half-sample units, so
  // they are doubled first: 3 becomes 6. Chrominance is derived from the doubled value too.
  if (fullPel != 0) {
    right *= 2;
    down *= 2;
  }
  return SkipVector{splitLuminance(right), splitLuminance(down), splitChrominance(right),
                    splitChrominance(down)};
}

// The position comes from the address argument and not from blockGeometry, because the macroblock
// being filled is not the stream's current one.
void fetchMacroblock(const Decoder& d, const FrameStore* reference, int address, const SkipVector& vector,
                     MacroblockPrediction& prediction) {
  const StreamState* stream = d.stream;
  const PredictionKernels& k = *d.kernels;
  const int row = address / stream->mbWidth;
  const int column = address % stream->mbWidth;
  const int lumaStride = 16 * stream->mbWidth;
  const int chromaStride = 8 * stream->mbWidth;
  fetchPrediction(k, reference->luminance, prediction.luminance, 16 * row, 16 * column, lumaStride,
                  16 * stream->mbHeight, vector.lumaRight.whole, vector.lumaDown.whole, vector.lumaRight.half,
                  vector.lumaDown.half, 16);
  fetchPrediction(k, reference->cb, prediction.cb, 8 * row, 8 * column, chromaStride, 8 * stream->mbHeight,
                  vector.chromaRight.whole, vector.chromaDown.whole, vector.chromaRight.half,
                  vector.chromaDown.half, 8);
  fetchPrediction(k, reference->cr, prediction.cr, 8 * row, 8 * column, chromaStride, 8 * stream->mbHeight,
                  vector.chromaRight.whole, vector.chromaDown.whole, vector.chromaRight.half,
                  vector.chromaDown.half, 8);
}

}  // namespace

// In a B picture a skipped macroblock repeats the previous one's directions and vectors without a
// residual. The predictors are therefore read and left unchanged, unlike in the P case.
void predictSkippedMacroblocksB(Decoder& d) {
  StreamState* stream = d.stream;
  bool forward = stream->pastMotionForward != 0;
  bool backward = stream->pastMotionBackward != 0;
  // Before the first non-intra macroblock of any B picture there is no direction to
  // repeat: such a macroblock is predicted from both references, as an interpolated one.
  if (!forward && !backward) forward = backward = true;
  // Nothing in the loop changes the predictors, so each vector is prepared once for the whole run.
  const SkipVector forwardVector =
      skipVector(stream->rightForPredictor, stream->downForPredictor, stream->fullPelForwardVector);
  const SkipVector backwardVector =
      skipVector(stream->rightBackPredictor, stream->downBackPredictor, stream->fullPelBackwardVector);
  const int lumaStride = 16 * stream->mbWidth;
  const int chromaStride = 8 * stream->mbWidth;
  // Only the buffers of the directions in use are filled; the other stays uninitialised and must
  // not be read.
  MacroblockPrediction forwardPrediction;
  MacroblockPrediction backwardPrediction;
  for (int a = stream->pastMbAddress + 1; a < stream->mbAddress; ++a) {
    if (forward) fetchMacroblock(d, stream->pastFrame, a, forwardVector, forwardPrediction);
    if (backward) fetchMacroblock(d, stream->futureFrame, a, backwardVector, backwardPrediction);
    const int row = a / stream->mbWidth;
    const int column = a % stream->mbWidth;
    uint8_t* luma = stream->currentFrame->luminance + 16 * row * lumaStride + 16 * column;
    uint8_t* cb = stream->currentFrame->cb + 8 * row * chromaStride + 8 * column;
    uint8_t* cr = stream->currentFrame->cr + 8 * row * chromaStride + 8 * column;
    // Half-sample interpolation was done during the fetch, so only the mean remains to be formed
    // here.
    if (forward && backward) {
      const PredictionKernels& k = *d.kernels;
      k.average16(luma, lumaStride, forwardPrediction.luminance, 16, backwardPrediction.luminance, 16);
      k.average8(cb, chromaStride, forwardPrediction.cb, 8, backwardPrediction.cb, 8);
      k.average8(cr, chromaStride, forwardPrediction.cr, 8, backwardPrediction.cr, 8);
    } else {
      const MacroblockPrediction& only = forward ? forwardPrediction : backwardPrediction;
      const PredictionKernels& k = *d.kernels;
      // The FullSample kernels act as plain copies from the packed buffer into the frame; applying
      // a half-sample rule here would interpolate twice.
      k.predict16[FullSample](luma, lumaStride, only.luminance, 16);
      k.predict8[FullSample](cb, chromaStride, only.cb, 8);
      k.predict8[FullSample](cr, chromaStride, only.cr, 8);
    }
  }
}

// Fills each macroblock not marked as done from the same place in a reference, and returns how
// many there were. It belongs after the picture's macroblocks have been decoded, since one decoded
// later would still be counted as lost. The marks are left as they are.
uint32_t concealLostMacroblocks(Decoder& d) {
  StreamState* stream = d.stream;
  const FrameStore* current = stream->currentFrame;
  // The nearest reference in decoding order: the one held as future (the previous anchor for a P
  // picture, the later one for a B picture); for an I picture, whatever reference there is.
  const FrameStore* reference = stream->futureFrame != current ? stream->futureFrame : stream->pastFrame;
  const int width = stream->mbWidth;
  const int macroblocks = stream->mbWidth * stream->mbHeight;
  uint32_t lost = 0;
  for (int a = 0; a < macroblocks; ++a) {
    if (stream->macroblockDone[a] != 0) continue;
    ++lost;
    // Without a separate reference the macroblock still counts as lost, but its samples stay as
    // they were; copying a frame onto itself would gain nothing and break memcpy's rule against
    // overlap.
    if (reference == nullptr || reference == current) continue;
    const int row = a / width;
    const int column = a % width;
    // First and last are the same column, so each call copies one macroblock.
    copyMacroblockRun(current->luminance, reference->luminance, 16 * width, row, column, column, 16);
    copyMacroblockRun(current->cb, reference->cb, 8 * width, row, column, column, 8);
    copyMacroblockRun(current->cr, reference->cr, 8 * width, row, column, column, 8);
  }
  return lost;
}

}  // namespace m1v
