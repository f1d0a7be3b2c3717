/*
 * Turns motion vectors, residuals and intra values into samples of the current frame. A macroblock
 * address becomes a position in the planes, a vector becomes a source area moved inside the
 * reference plane, and the kernel table in the decoder context does the sample arithmetic. Work
 * goes by 8 x 8 block (prediction and residual in one pass), by whole macroblock, or by runs of
 * skipped and lost macroblocks. The stream state caches the row and column of the last placed
 * address, shared by the block and macroblock paths. The STANDARD template flag selects half
 * samples in bidirectional prediction and tolerance of intra values out of range.
 */
#include "recon/reconstruct.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "recon/kernels.h"

namespace m1v {

namespace {

// Where one 8 x 8 block lies in its plane. Planes have no padding, so stride is also the plane's
// width and serves as the right-hand limit when source areas are clamped.
struct BlockGeometry {
  int plane;  // 0 luminance, 1 cb, 2 cr
  int stride;
  int planeHeight;
  int top;
  int left;
};

// Blocks 0 to 3 are the luminance quarters, 4 is cb and 5 is cr. With mbWidth 22, address 47 is
// row 2, column 3: block 3 starts at top 40, left 56 of the luminance, and block 4 at top 16, left
// 24 of cb.
[[gnu::always_inline]] inline BlockGeometry blockGeometry(StreamState* stream, int blockNumber) {
  // The cached row and column hold for one address at one width, so both are compared. The four
  // placed fields must change together, because placeMacroblockAt steps on from them. The width
  // must not be zero.
  if (stream->placedAddress != stream->mbAddress || stream->placedWidth != stream->mbWidth) {
    stream->placedAddress = stream->mbAddress;
    stream->placedWidth = stream->mbWidth;
    stream->placedRow = unsigned(stream->mbAddress) / unsigned(stream->mbWidth);
    stream->placedColumn = unsigned(stream->mbAddress) % unsigned(stream->mbWidth);
  }
  const unsigned row = stream->placedRow;
  const unsigned column = stream->placedColumn;
  if (blockNumber < 4)
    return BlockGeometry{0, 16 * stream->mbWidth, 16 * stream->mbHeight,
                         int(16 * row) + ((blockNumber & 2) != 0 ? 8 : 0),
                         int(16 * column) + ((blockNumber & 1) != 0 ? 8 : 0)};
  // Block 4 gives plane 1 and block 5 plane 2, the numbers planeOf expects.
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
  // The flags go before the clamp because they enter its upper bound. In a chrominance plane 8
  // rows high, a half flag kept would make that bound 8 - 8 - 1 = -1, below the lower one, which
  // std::clamp does not allow.
  if (size + v.half > planeHeight) v.half = 0;
  if (size + h.half > stride) h.half = 0;
  const int y = std::clamp(top + v.whole, 0, planeHeight - size - v.half);
  // With stride 352, left 344, whole 5 and a half flag, 349 is moved to 343: eight samples and the
  // extra column then end at 351, the last one. The half flag survives the move.
  const int x = std::clamp(left + h.whole, 0, stride - size - h.half);
  return plane + y * stride + x;
}

// Takes one vector component at a time. The same component is passed for luminance and chrominance
// blocks, and the scaling to the smaller planes is left to splitChrominance.
VectorSplit split(int blockNumber, int component) {
  return blockNumber < 4 ? splitLuminance(component) : splitChrominance(component);
}

// Predicts one block of the stream's current macroblock. A null residual means prediction alone;
// otherwise one kernel adds the residual as it predicts, so no intermediate block is written. The
// reference must have the current frame's dimensions, since one stride serves both.
void predictFrom(DecoderContext& d, const FrameStore* reference, int blockNumber, int right, int down,
                 const int16_t* residual) {
  StreamState* stream = d.stream;
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  VectorSplit h = split(blockNumber, right);
  VectorSplit v = split(blockNumber, down);
  const uint8_t* p = sourceArea(planeOf(reference, g.plane), g.stride, g.planeHeight, g.top, g.left, h, v, 8);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  // Taken after sourceArea, which may have cleared a half flag. A kernel chosen from the earlier
  // flags would read a row or column the plane does not have.
  const HalfSample half = halfSample(h.half, v.half);
  if (residual == nullptr)
    d.kernels->predict8[half](dst, g.stride, p, g.stride);
  else
    d.kernels->predictAdd8[half](dst, g.stride, p, g.stride, residual);
}

// The standard's bidirectional prediction: each direction's prediction with its own half
// samples, then their mean (both rounded by the standard's kernels).
void predictInterpolatedStandard(DecoderContext& d, int blockNumber, int forwardRight, int forwardDown,
                                 int backwardRight, int backwardDown, const int16_t* residual) {
  StreamState* stream = d.stream;
  const ReconstructionKernels& k = *d.kernels;
  const BlockGeometry g = blockGeometry(stream, blockNumber);
  VectorSplit fh = split(blockNumber, forwardRight), fv = split(blockNumber, forwardDown);
  VectorSplit bh = split(blockNumber, backwardRight), bv = split(blockNumber, backwardDown);
  const uint8_t* f =
      sourceArea(planeOf(stream->pastFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, fh, fv, 8);
  const uint8_t* b =
      sourceArea(planeOf(stream->futureFrame, g.plane), g.stride, g.planeHeight, g.top, g.left, bh, bv, 8);
  // Each direction is interpolated into its own packed block of stride 8, because the mean must be
  // taken from two already rounded predictions. For example, samples 10 and 11 give 11 at the half
  // position, and the mean with 10 from the other side is (11 + 10 + 1) >> 1 = 11.
  alignas(16) uint8_t forward[64];
  alignas(16) uint8_t backward[64];
  k.predict8[halfSample(fh.half, fv.half)](forward, 8, f, g.stride);
  k.predict8[halfSample(bh.half, bv.half)](backward, 8, b, g.stride);
  uint8_t* dst = planeOf(stream->currentFrame, g.plane) + g.top * g.stride + g.left;
  if (residual == nullptr)
    k.average8(dst, g.stride, forward, 8, backward, 8);
  else
    k.averageAdd8(dst, g.stride, forward, 8, backward, 8, residual);
}

// The sample checks are made per pass of two rows, and the message names the sample's place in
// the pass and its line: the first row's at line 72, the second's at 73 (fixed, so that the
// messages stay the same whatever else changes in this file).
constexpr int FIRST_ROW_TEST_LINE = 72;
constexpr int SECOND_ROW_TEST_LINE = 73;

// A value the analyzer's rules stop at: told as a finding of the picture and macroblock.
void noteSaturatedIntra(DecoderContext& d, int blockNumber, int value) {
  // The text is formatted into the decoder context rather than a local array, so it outlives this
  // call until another text overwrites it. A longer text would be cut at the array's size.
  std::snprintf(d.findingText, sizeof d.findingText, "intra value %d in block %d saturated", value,
                blockNumber);
  tellDiagnostic(d, DiagnosticKind::Finding, DiagnosticCause::IntraOutOfRange, d.findingText);
}

// k is the place within a pass of two rows, 0 to 15, not within the block: 0 to 7 lie in the first
// row and 8 to 15 in the second, which decides the line number reported.
void failIntraTest(DecoderContext& d, int k) {
  char expression[96];
  std::snprintf(expression, sizeof expression,
                "((sp[%d]) >= -MAX_NEG_CROP) && ((sp[%d]) <= 256+MAX_NEG_CROP)", k, k);
  failAssertion(d, expression, k < 8 ? FIRST_ROW_TEST_LINE : SECOND_ROW_TEST_LINE, "VIDEO",
                DiagnosticCause::IntraOutOfRange);
}

}  // namespace

// The short form for the current macroblock: it takes the place from the stream's address and the
// values from the stream's own block, then uses the overload that is given both.
template <bool STANDARD>
bool storeIntraBlock(DecoderContext& d, int blockNumber) {
  StreamState* stream = d.stream;
  return storeIntraBlock<STANDARD>(d, placeMacroblock(stream), blockNumber, stream->block);
}

// The template bodies are in this source file, so both variants are instantiated here for callers
// in other translation units. The same holds for the other instantiations below.
template bool storeIntraBlock<false>(DecoderContext& d, int blockNumber);
template bool storeIntraBlock<true>(DecoderContext& d, int blockNumber);

// Returns the kernel's verdict: negative when the values are in range, otherwise the index in the
// block of a value that is not. Deciding what that means is left to intraOutOfRange, so a caller
// can store first and judge later.
int storeIntraSamples(const DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                      const int16_t* values) {
  int stride = place.chromaStride;
  uint8_t* dst = blockNumber == 4 ? place.cb : place.cr;
  if (blockNumber < 4) {
    stride = place.lumaStride;
    // Bit 1 of the block number selects the lower half and bit 0 the right half, so block 2 starts
    // 8 rows down and block 3 also 8 samples to the right.
    dst = place.luma + ((blockNumber & 2) != 0 ? 8 * stride : 0) + ((blockNumber & 1) != 0 ? 8 : 0);
  }
  return d.kernels->storeIntra8(dst, stride, values);
}

// Call it only with an index from 0 to 63, as it reads values[bad] or reports its place. The
// result tells the caller whether to go on: true after a mere finding, false after a failed
// assertion.
template <bool STANDARD>
bool intraOutOfRange(DecoderContext& d, int blockNumber, const int16_t* values, int bad) {
  if constexpr (STANDARD) {
    // The standard's kernels have stored the block saturated, as the standard reconstructs it.
    noteSaturatedIntra(d, blockNumber, values[bad]);
    return true;
  }
  // Reduces the block index to its place in the two-row pass. Index 43 is row 5, column 3; 43 % 16
  // = 11 puts it in the second row of its pass.
  failIntraTest(d, bad % 16);
  return false;
}

template bool intraOutOfRange<false>(DecoderContext& d, int blockNumber, const int16_t* values, int bad);
template bool intraOutOfRange<true>(DecoderContext& d, int blockNumber, const int16_t* values, int bad);

// True means decoding may continue. The range handling runs only when the kernel reported an
// index, so the usual block costs one comparison.
template <bool STANDARD>
bool storeIntraBlock(DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                     const int16_t* values) {
  const int bad = storeIntraSamples(d, place, blockNumber, values);
  return bad < 0 || intraOutOfRange<STANDARD>(d, blockNumber, values, bad);
}

template bool storeIntraBlock<false>(DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                                     const int16_t* values);
template bool storeIntraBlock<true>(DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                                    const int16_t* values);

// Gives callers the block prediction with a reference and residual of their own choice, without
// the stream's block or picture type being consulted. The residual may be null.
void predictBlockWith(DecoderContext& d, const FrameStore* reference, int blockNumber, int right, int down,
                      const int16_t* residual) {
  predictFrom(d, reference, blockNumber, right, down, residual);
}

void predictForwardBlock(DecoderContext& d, int blockNumber, int right, int down, bool noCoefficients) {
  const StreamState* stream = d.stream;
  // In a P picture the latest anchor is the frame held as future, so forward prediction reads that
  // one. In other pictures the forward reference is the past frame.
  const FrameStore* reference =
      stream->picture.pictureCodingType == P_PICTURE ? stream->futureFrame : stream->pastFrame;
  predictFrom(d, reference, blockNumber, right, down, noCoefficients ? nullptr : stream->block);
}

// Backward prediction reads the future frame whatever the picture type. With noCoefficients set,
// the stream's block is not read, so it may hold stale values.
void predictBackwardBlock(DecoderContext& d, int blockNumber, int right, int down, bool noCoefficients) {
  predictFrom(d, d.stream->futureFrame, blockNumber, right, down, noCoefficients ? nullptr : d.stream->block);
}

template <bool STANDARD>
void predictInterpolatedBlock(DecoderContext& d, int blockNumber, int forwardRight, int forwardDown,
                              int backwardRight, int backwardDown, bool noCoefficients) {
  predictInterpolatedBlockWith<STANDARD>(d, blockNumber, forwardRight, forwardDown, backwardRight,
                                         backwardDown, noCoefficients ? nullptr : d.stream->block);
}

template void predictInterpolatedBlock<false>(DecoderContext& d, int blockNumber, int forwardRight,
                                              int forwardDown, int backwardRight, int backwardDown,
                                              bool noCoefficients);
template void predictInterpolatedBlock<true>(DecoderContext& d, int blockNumber, int forwardRight,
                                             int forwardDown, int backwardRight, int backwardDown,
                                             bool noCoefficients);

// The standard's path interpolates each direction before averaging. The other path drops the half
// flags first and averages straight from the two reference planes, needing no intermediate blocks.
template <bool STANDARD>
void predictInterpolatedBlockWith(DecoderContext& d, int blockNumber, int forwardRight, int forwardDown,
                                  int backwardRight, int backwardDown, const int16_t* residual) {
  StreamState* stream = d.stream;
  if constexpr (STANDARD) {
    predictInterpolatedStandard(d, blockNumber, forwardRight, forwardDown, backwardRight, backwardDown,
                                residual);
    return;
  }
  // The flags are zeroed before sourceArea sees them, so they do not tighten its limits: an area
  // may then reach the last row and column of the plane exactly.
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
  if (residual == nullptr)
    d.kernels->average8(dst, g.stride, f, g.stride, b, g.stride);
  else
    d.kernels->averageAdd8(dst, g.stride, f, g.stride, b, g.stride, residual);
}

template void predictInterpolatedBlockWith<false>(DecoderContext& d, int blockNumber, int forwardRight,
                                                  int forwardDown, int backwardRight, int backwardDown,
                                                  const int16_t* residual);
template void predictInterpolatedBlockWith<true>(DecoderContext& d, int blockNumber, int forwardRight,
                                                 int forwardDown, int backwardRight, int backwardDown,
                                                 const int16_t* residual);

MacroblockPlace placeMacroblock(StreamState* stream) { return placeMacroblockAt(stream, stream->mbAddress); }

// Finds the top left sample of a macroblock in the three planes of the current frame. The pointers
// belong to that frame and go stale when currentFrame changes.
MacroblockPlace placeMacroblockAt(StreamState* stream, int address) {
  // Macroblocks mostly follow one another: the row and column of the one before save a division.
  if (stream->placedWidth == stream->mbWidth && address == stream->placedAddress + 1) {
    stream->placedAddress = address;
    // The step to the next address wraps at the row's end: with mbWidth 22, address 21 is row 0,
    // column 21, and address 22 becomes row 1, column 0.
    if (++stream->placedColumn == unsigned(stream->mbWidth)) {
      stream->placedColumn = 0;
      ++stream->placedRow;
    }
  } else if (stream->placedWidth != stream->mbWidth || address != stream->placedAddress) {
    // Any other jump, or a changed width, is placed by division. When the address and width are
    // the cached ones, neither branch runs and the row and column stand.
    stream->placedAddress = address;
    stream->placedWidth = stream->mbWidth;
    stream->placedRow = unsigned(address) / unsigned(stream->mbWidth);
    stream->placedColumn = unsigned(address) % unsigned(stream->mbWidth);
  }
  MacroblockPlace place;
  place.top = int(16 * stream->placedRow);
  place.left = int(16 * stream->placedColumn);
  place.lumaStride = 16 * stream->mbWidth;
  place.chromaStride = 8 * stream->mbWidth;
  place.lumaHeight = 16 * stream->mbHeight;
  place.chromaHeight = 8 * stream->mbHeight;
  const FrameStore* frame = stream->currentFrame;
  place.luma = frame->luminance + place.top * place.lumaStride + place.left;
  // Top and left are multiples of 16, so the halves are exact. For top 32, left 48 and a
  // chrominance stride of 176 the offset is 16 * 176 + 24 = 2840, the same in cb and cr.
  const int chroma = place.top / 2 * place.chromaStride + place.left / 2;
  place.cb = frame->cb + chroma;
  place.cr = frame->cr + chroma;
  return place;
}

namespace {

// Where an area of size x size samples (plus the row and column its half samples read) lies
// inside a plane of stride x height samples.
inline bool inside(int x, int y, VectorSplit h, VectorSplit v, int size, int stride, int height) {
  // The extra half-sample column and row count towards the limits. In a plane 352 wide a 16-wide
  // area at x = 336 fits with whole samples, but with a half flag it would need 353 columns and
  // fails.
  return x >= 0 && y >= 0 && x + size + h.half <= stride && y + size + v.half <= height;
}

// An area inside its plane needs no clamp (the clamp would leave it as it is).
inline const uint8_t* areaOf(const uint8_t* plane, int stride, int height, int top, int left, VectorSplit& h,
                             VectorSplit& v, int size) {
  const int x = left + h.whole, y = top + v.whole;
  if (inside(x, y, h, v, size, stride, height)) [[likely]]
    return plane + y * stride + x;
  // Here h and v may come back with a half flag cleared, which is why they are references and why
  // callers choose their kernel only after this call.
  return sourceArea(plane, stride, height, top, left, h, v, size);
}

// The chrominance areas of both planes from one vector: the same clamp serves both.
inline ptrdiff_t chromaSource(const FrameStore* reference, const MacroblockPlace& place, int right, int down,
                              HalfSample& half, bool wholeOnly) {
  VectorSplit h = splitChrominance(right), v = splitChrominance(down);
  // Cleared before the area is sought, so the dropped flags affect neither the bounds nor the
  // kernel chosen.
  if (wholeOnly) h.half = v.half = 0;
  const uint8_t* p =
      areaOf(reference->cb, place.chromaStride, place.chromaHeight, place.top / 2, place.left / 2, h, v, 8);
  half = halfSample(h.half, v.half);
  // An offset instead of a pointer, so that the caller can apply it to cr as well; this relies on
  // both chrominance planes having the same stride and height.
  return p - reference->cb;
}

}  // namespace

// Writes the prediction without a residual; addResidualBlock can add that afterwards. The place
// must be that of the stream's current macroblock, because the block-by-block branch finds its
// position from the stream's address and not from place.
void predictMacroblock(DecoderContext& d, const MacroblockPlace& place, const FrameStore* reference,
                       int right, int down) {
  const ReconstructionKernels& k = *d.kernels;
  const VectorSplit h = splitLuminance(right), v = splitLuminance(down);
  const int x = place.left + h.whole, y = place.top + v.whole;
  const int stride = place.lumaStride;
  if (inside(x, y, h, v, 16, stride, place.lumaHeight)) [[likely]] {
    k.predict16[halfSample(h.half, v.half)](place.luma, stride, reference->luminance + y * stride + x,
                                            stride);
  } else {
    // Each quarter is clamped by itself, which is not the same as moving the 16 x 16 area. At the
    // left edge with a whole displacement of -8, blocks 0 and 1 both read columns 0 to 7, whereas
    // a moved area would read 0 to 15.
    for (int blockNumber = 0; blockNumber < 4; ++blockNumber)
      predictFrom(d, reference, blockNumber, right, down, nullptr);
  }
  HalfSample half;
  const ptrdiff_t offset = chromaSource(reference, place, right, down, half, false);
  k.predict8[half](place.cb, place.chromaStride, reference->cb + offset, place.chromaStride);
  k.predict8[half](place.cr, place.chromaStride, reference->cr + offset, place.chromaStride);
}

// Predicts from both references without a residual. As in predictMacroblock, the place must be the
// stream's current macroblock, since the block-by-block branch looks up its own position.
template <bool STANDARD>
void predictInterpolatedMacroblock(DecoderContext& d, const MacroblockPlace& place, int forwardRight,
                                   int forwardDown, int backwardRight, int backwardDown) {
  const StreamState* stream = d.stream;
  const ReconstructionKernels& k = *d.kernels;
  const FrameStore* past = stream->pastFrame;
  const FrameStore* future = stream->futureFrame;
  // The report's rules take whole samples only.
  VectorSplit fh = splitLuminance(forwardRight), fv = splitLuminance(forwardDown);
  VectorSplit bh = splitLuminance(backwardRight), bv = splitLuminance(backwardDown);
  // Must precede the tests below: a flag left set could send an area that fits with whole samples
  // to the slower branch, and would select an interpolating kernel.
  if (!STANDARD) fh.half = fv.half = bh.half = bv.half = 0;
  const int stride = place.lumaStride;
  const int fx = place.left + fh.whole, fy = place.top + fv.whole;
  const int bx = place.left + bh.whole, by = place.top + bv.whole;
  // Both areas have to fit. If one does not, both directions go block by block, because the mean
  // needs the two predictions of a block together.
  if (inside(fx, fy, fh, fv, 16, stride, place.lumaHeight) &&
      inside(bx, by, bh, bv, 16, stride, place.lumaHeight)) [[likely]] {
    const uint8_t* f = past->luminance + fy * stride + fx;
    const uint8_t* b = future->luminance + by * stride + bx;
    const HalfSample forwardHalf = halfSample(fh.half, fv.half), backwardHalf = halfSample(bh.half, bv.half);
    // Without half samples the mean can read both references in place. If either direction has
    // one, both are first written to packed 16 x 16 buffers, the full-sample one as a plain copy.
    if (forwardHalf == FullSample && backwardHalf == FullSample) {
      k.average16(place.luma, stride, f, stride, b, stride);
    } else {
      alignas(32) uint8_t forward[256];
      alignas(32) uint8_t backward[256];
      k.predict16[forwardHalf](forward, 16, f, stride);
      k.predict16[backwardHalf](backward, 16, b, stride);
      k.average16(place.luma, stride, forward, 16, backward, 16);
    }
  } else {
    for (int blockNumber = 0; blockNumber < 4; ++blockNumber)
      predictInterpolatedBlockWith<STANDARD>(d, blockNumber, forwardRight, forwardDown, backwardRight,
                                             backwardDown, nullptr);
  }
  HalfSample forwardHalf, backwardHalf;
  const ptrdiff_t f = chromaSource(past, place, forwardRight, forwardDown, forwardHalf, !STANDARD);
  const ptrdiff_t b = chromaSource(future, place, backwardRight, backwardDown, backwardHalf, !STANDARD);
  const int chromaStride = place.chromaStride;
  if (forwardHalf == FullSample && backwardHalf == FullSample) {
    k.average8(place.cb, chromaStride, past->cb + f, chromaStride, future->cb + b, chromaStride);
    k.average8(place.cr, chromaStride, past->cr + f, chromaStride, future->cr + b, chromaStride);
  } else {
    // The two buffers serve cb first and then cr, so the cb mean must be written before the cr
    // predictions overwrite them.
    alignas(16) uint8_t forward[64];
    alignas(16) uint8_t backward[64];
    k.predict8[forwardHalf](forward, 8, past->cb + f, chromaStride);
    k.predict8[backwardHalf](backward, 8, future->cb + b, chromaStride);
    k.average8(place.cb, chromaStride, forward, 8, backward, 8);
    k.predict8[forwardHalf](forward, 8, past->cr + f, chromaStride);
    k.predict8[backwardHalf](backward, 8, future->cr + b, chromaStride);
    k.average8(place.cr, chromaStride, forward, 8, backward, 8);
  }
}

template void predictInterpolatedMacroblock<false>(DecoderContext& d, const MacroblockPlace& place,
                                                   int forwardRight, int forwardDown, int backwardRight,
                                                   int backwardDown);
template void predictInterpolatedMacroblock<true>(DecoderContext& d, const MacroblockPlace& place,
                                                  int forwardRight, int forwardDown, int backwardRight,
                                                  int backwardDown);

// The kernel gets just the destination and the residual, so the prediction must already be in the
// current frame when this is called.
void addResidualBlock(const DecoderContext& d, const MacroblockPlace& place, int blockNumber,
                      const int16_t* residual) {
  if (blockNumber < 4) {
    const int stride = place.lumaStride;
    uint8_t* dst = place.luma + ((blockNumber & 2) != 0 ? 8 * stride : 0) + ((blockNumber & 1) != 0 ? 8 : 0);
    d.kernels->addResidual8(dst, stride, residual);
  } else {
    d.kernels->addResidual8(blockNumber == 4 ? place.cb : place.cr, place.chromaStride, residual);
  }
}

// Copies the area of macroblocks first..last of one macroblock row, height rows of
// width samples per macroblock: one contiguous copy per sample row.
static void copyMacroblockRun(uint8_t* current, const uint8_t* reference, int stride, int row, int first,
                              int last, int size) {
  // One macroblock row is size sample rows high. With size 16, stride 352, row 2 and first 3, the
  // copy starts at 16 * 2 * 352 + 48 = 11312; last is inclusive, so 3 to 5 copies 48 bytes per
  // sample row.
  const size_t offset = size_t(size) * size_t(row) * size_t(stride) + size_t(size) * size_t(first);
  const size_t bytes = size_t(size) * size_t(last - first + 1);
  // memcpy forbids overlap, so current and reference must be different frames.
  for (int y = 0; y < size; ++y)
    std::memcpy(current + offset + size_t(y) * size_t(stride),
                reference + offset + size_t(y) * size_t(stride), bytes);
}

// Fills the macroblocks strictly between pastMbAddress and mbAddress with the co-located ones of
// the reference, as a P picture's skipped macroblocks have no motion and no residual.
void copySkippedMacroblocksP(DecoderContext& d) {
  StreamState* stream = d.stream;
  const int width = stream->mbWidth;
  const FrameStore* reference = stream->futureFrame;
  const FrameStore* current = stream->currentFrame;
  // The skipped macroblocks, taken as runs within one macroblock row.
  for (int a = stream->pastMbAddress + 1; a < stream->mbAddress;) {
    const int row = a / width;
    // Full rows are counted only from the start of a row. With width 22, pastMbAddress 19 and
    // mbAddress 70, the loop copies 20 to 21 as a run, then two full rows from 22, then 66 to 69
    // as a run.
    const int fullRows = a % width == 0 ? (stream->mbAddress - a) / width : 0;
    if (fullRows > 0) {  // whole macroblock rows are contiguous in every plane
      // A macroblock has 256 luminance samples and 64 in each chrominance plane. With no padding
      // between rows, the rows above take 256 * width * row samples, and a quarter of that in cb
      // and cr.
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
    // The run stops at the row's end or just before mbAddress, whichever comes first.
    const int last = std::min(width - 1, first + (stream->mbAddress - 1 - a));
    copyMacroblockRun(current->luminance, reference->luminance, 16 * width, row, first, last, 16);
    copyMacroblockRun(current->cb, reference->cb, 8 * width, row, first, last, 8);
    copyMacroblockRun(current->cr, reference->cr, 8 * width, row, first, last, 8);
    a += last - first + 1;
  }
  // A skipped macroblock in a P picture resets the forward motion predictors, so the next vector
  // is decoded from zero. This happens even if the range above was empty.
  stream->rightForPredictor = 0;
  stream->downForPredictor = 0;
}

namespace {

// One direction's displacement, split once for both plane sizes and then reused for the whole run
// of skipped macroblocks.
struct SkipVector {
  VectorSplit lumaRight, lumaDown, chromaRight, chromaDown;
};

SkipVector skipVector(int right, int down, int fullPel) {
  // Full-pel predictors count whole samples, while the split functions take half-sample units.
  // Doubling makes 3 into 6, which has no half part in luminance.
  if (fullPel != 0) {
    right *= 2;
    down *= 2;
  }
  return SkipVector{splitLuminance(right), splitLuminance(down), splitChrominance(right),
                    splitChrominance(down)};
}

// One direction of a skipped macroblock: its luminance area moved inside the plane as a 16 x 16
// area, its chrominance areas (the same place in both planes) as 8 x 8 ones, and their half flags.
struct SkipSource {
  const uint8_t* luma;
  // An offset from the start of cb, which the caller adds to cr too.
  ptrdiff_t chroma;
  HalfSample lumaHalf, chromaHalf;
};

SkipSource skipSource(const FrameStore* reference, const MacroblockPlace& place, const SkipVector& vector) {
  // Copies, because areaOf may clear half flags at a plane's edge, and the shared vector must stay
  // intact for the next macroblock.
  VectorSplit h = vector.lumaRight, v = vector.lumaDown;
  // The luminance is moved inside the plane as one 16 x 16 area, unlike the four separate blocks
  // of predictMacroblock; at an edge the two give different samples for the same vector.
  const uint8_t* luma =
      areaOf(reference->luminance, place.lumaStride, place.lumaHeight, place.top, place.left, h, v, 16);
  VectorSplit ch = vector.chromaRight, cv = vector.chromaDown;
  const uint8_t* cb =
      areaOf(reference->cb, place.chromaStride, place.chromaHeight, place.top / 2, place.left / 2, ch, cv, 8);
  return SkipSource{luma, cb - reference->cb, halfSample(h.half, v.half), halfSample(ch.half, cv.half)};
}

// The truncated (report) or rounded (standard) mean of two predictions of size x size, written into
// the picture; straight from the references when neither has a half sample.
void averagePredictions(const ReconstructionKernels& k, int size, uint8_t* dst, int stride, const uint8_t* f,
                        HalfSample forwardHalf, const uint8_t* b, HalfSample backwardHalf) {
  const AverageKernel average = size == 16 ? k.average16 : k.average8;
  if (forwardHalf == FullSample && backwardHalf == FullSample) {
    average(dst, stride, f, stride, b, stride);
    return;
  }
  const PredictKernel* predict = size == 16 ? k.predict16 : k.predict8;
  // Sized for 16 x 16. For size 8 the predictions are packed with stride 8 and use the first 64
  // bytes.
  alignas(32) uint8_t forward[256];
  alignas(32) uint8_t backward[256];
  predict[forwardHalf](forward, size, f, stride);
  predict[backwardHalf](backward, size, b, stride);
  average(dst, stride, forward, size, backward, size);
}

}  // namespace

// Repeats the previous macroblock's directions and vectors for the skipped ones of a B picture.
// Unlike copySkippedMacroblocksP, it leaves the motion predictors as they are.
void predictSkippedMacroblocksB(DecoderContext& d) {
  StreamState* stream = d.stream;
  const ReconstructionKernels& k = *d.kernels;
  bool forward = stream->pastMotionForward != 0;
  bool backward = stream->pastMotionBackward != 0;
  // Before the first non-intra macroblock of any B picture there is no direction to
  // repeat: such a macroblock is predicted from both references, as an interpolated one.
  if (!forward && !backward) forward = backward = true;
  // Computed before the loop, since the predictors do not change within a run. Each direction has
  // its own full-pel flag.
  const SkipVector forwardVector =
      skipVector(stream->rightForPredictor, stream->downForPredictor, stream->picture.fullPelForwardVector);
  const SkipVector backwardVector = skipVector(stream->rightBackPredictor, stream->downBackPredictor,
                                               stream->picture.fullPelBackwardVector);
  const FrameStore* past = stream->pastFrame;
  const FrameStore* future = stream->futureFrame;
  for (int a = stream->pastMbAddress + 1; a < stream->mbAddress; ++a) {
    // Consecutive addresses take the cheap step in placeMacroblockAt. The cached position then
    // stays at the last skipped macroblock, and a later lookup of mbAddress moves it on.
    const MacroblockPlace place = placeMacroblockAt(stream, a);
    const int chromaStride = place.chromaStride;
    if (forward && backward) {
      const SkipSource f = skipSource(past, place, forwardVector);
      const SkipSource b = skipSource(future, place, backwardVector);
      averagePredictions(k, 16, place.luma, place.lumaStride, f.luma, f.lumaHalf, b.luma, b.lumaHalf);
      averagePredictions(k, 8, place.cb, chromaStride, past->cb + f.chroma, f.chromaHalf,
                         future->cb + b.chroma, b.chromaHalf);
      averagePredictions(k, 8, place.cr, chromaStride, past->cr + f.chroma, f.chromaHalf,
                         future->cr + b.chroma, b.chromaHalf);
    } else {
      // Exactly one direction is set here, so the forward flag alone selects both the reference
      // and its vector.
      const FrameStore* reference = forward ? past : future;
      const SkipSource only = skipSource(reference, place, forward ? forwardVector : backwardVector);
      k.predict16[only.lumaHalf](place.luma, place.lumaStride, only.luma, place.lumaStride);
      k.predict8[only.chromaHalf](place.cb, chromaStride, reference->cb + only.chroma, chromaStride);
      k.predict8[only.chromaHalf](place.cr, chromaStride, reference->cr + only.chroma, chromaStride);
    }
  }
}

// Replaces macroblocks not marked as done by the co-located ones of a reference, without motion,
// and returns how many were missing.
uint32_t concealLostMacroblocks(DecoderContext& d) {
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
    // Counted before the reference is checked, so the total includes macroblocks that cannot be
    // filled; their samples stay as they were.
    ++lost;
    // Without a reference there is nothing to copy, and a frame copied onto itself would give
    // memcpy overlapping areas.
    if (reference == nullptr || reference == current) continue;
    const int row = a / width;
    const int column = a % width;
    // First and last are the same column, so the run is a single macroblock.
    copyMacroblockRun(current->luminance, reference->luminance, 16 * width, row, column, column, 16);
    copyMacroblockRun(current->cb, reference->cb, 8 * width, row, column, column, 8);
    copyMacroblockRun(current->cr, reference->cr, 8 * width, row, column, column, 8);
  }
  // The done marks are not updated, so a second call would count and copy the same macroblocks
  // again.
  return lost;
}

}  // namespace m1v
