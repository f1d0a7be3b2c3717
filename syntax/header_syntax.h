// The fixed fields of the video headers, each read in exactly one place: a plain record per
// header and the readers that fill it in stream order. A reader starts where the one before it
// stopped, after the start code, and stops where the decoder must act before reading on (a
// picture size decides whether the header is taken, the picture type whether the picture is
// decoded, an f_code of 0 ends the picture header). Each field is stored in the record as soon as
// it is read: a header cut short leaves the fields read before the cut.
//
// Two bit sources read them: the decoder's input, with the refill rule before every field, and a
// bare bit reader over bytes already held: one header's unit with zero words behind it (the
// header-only scan, which so reads zeros past a unit's end), or a copy of the decoder's reader for
// a look ahead at a skipped picture's fields in the words its buffer holds.
//
// Further headers (the extensions of later video standards) are further records with readers of
// their own beside these.
#pragma once
#include <cstdint>

#include "include/m1v/standard.h"
#include "input/bit_reader.h"
#include "state/headers.h"

namespace m1v {

// A field of n bits (1..31).
inline uint32_t readField(InputState& in, int n) { return getBits(in, n); }
inline uint32_t readField(BitReader& reader, int n) { return readBits(reader, n); }

// ------------------------------------------------------------------------------ sequence header

// horizontal_size and vertical_size. A size of 0 rejects the header: nothing of it takes effect.
template <typename Bits>
void readPictureSize(Bits& bits, SequenceHeader& h) {
  h.horizontalSize = int32_t(readField(bits, 12));
  h.verticalSize = int32_t(readField(bits, 12));
}
constexpr bool pictureSizeValid(const SequenceHeader& h) {
  return h.horizontalSize != 0 && h.verticalSize != 0;
}
constexpr int32_t macroblocksFor(int32_t samples) { return (samples + 15) >> 4; }

// pel_aspect_ratio up to constrained_parameters_flag.
template <typename Bits>
void readSequenceParameters(Bits& bits, SequenceHeader& h) {
  h.aspectRatioCode = uint8_t(readField(bits, 4));
  h.pictureRateCode = uint8_t(readField(bits, 4));
  h.bitRate = int32_t(readField(bits, 18));
  h.markerBit = readField(bits, 1) != 0;
  h.vbvBufferSize = int32_t(readField(bits, 10));
  h.constrainedParameters = int32_t(readField(bits, 1));
}

// load_*_quantizer_matrix and, when it is 1, the 64 weights in zig-zag order into matrix
// (row-major); returns the flag. A matrix that is not loaded keeps what it held.
template <typename Bits>
bool readQuantizerMatrix(Bits& bits, uint8_t* matrix) {
  if (readField(bits, 1) == 0) return false;
  for (const uint8_t position : zigzagScan) matrix[position] = uint8_t(readField(bits, 8));
  return true;
}

// ------------------------------------------------------------------------------ group of pictures

template <typename Bits>
void readGroupOfPicturesHeader(Bits& bits, GroupOfPicturesHeader& g) {
  g.dropFrameFlag = int32_t(readField(bits, 1));
  g.timeCodeHours = int32_t(readField(bits, 5));
  g.timeCodeMinutes = int32_t(readField(bits, 6));
  g.markerBit = readField(bits, 1) != 0;
  g.timeCodeSeconds = int32_t(readField(bits, 6));
  g.timeCodePictures = int32_t(readField(bits, 6));
  g.closedGop = int32_t(readField(bits, 1));
  g.brokenLink = int32_t(readField(bits, 1));
}

// ------------------------------------------------------------------------------ picture header

template <typename Bits>
void readPictureType(Bits& bits, PictureHeader& p) {
  p.temporalReference = int32_t(readField(bits, 10));
  p.pictureCodingType = int32_t(readField(bits, 3));
}

template <typename Bits>
void readVbvDelay(Bits& bits, PictureHeader& p) {
  p.vbvDelay = int32_t(readField(bits, 16));
}

// P and B pictures: full_pel_forward_vector and forward_f_code.
template <typename Bits>
void readForwardCode(Bits& bits, PictureHeader& p) {
  p.fullPelForwardVector = int32_t(readField(bits, 1));
  p.forwardFCode = int32_t(readField(bits, 3));
}

// B pictures: full_pel_backward_vector and backward_f_code.
template <typename Bits>
void readBackwardCode(Bits& bits, PictureHeader& p) {
  p.fullPelBackwardVector = int32_t(readField(bits, 1));
  p.backwardFCode = int32_t(readField(bits, 3));
}

constexpr bool hasForwardCode(int pictureCodingType) {
  return pictureCodingType == P_PICTURE || pictureCodingType == B_PICTURE;
}
constexpr bool hasBackwardCode(int pictureCodingType) { return pictureCodingType == B_PICTURE; }

// Everything after the picture type, without a stop: what the header says, whether or not the
// decoder could use it.
template <typename Bits>
void readPictureCodes(Bits& bits, PictureHeader& p) {
  readVbvDelay(bits, p);
  if (hasForwardCode(p.pictureCodingType)) readForwardCode(bits, p);
  if (hasBackwardCode(p.pictureCodingType)) readBackwardCode(bits, p);
}

// extra_bit_picture (or extra_bit_slice) and the bytes behind each 1: sink.begin() before the
// first byte, sink.keep(byte) for each; false when there is none.
template <typename Bits, typename Sink>
bool readExtraInformationInto(Bits& bits, Sink& sink) {
  if (readField(bits, 1) == 0) return false;
  sink.begin();
  do sink.keep(readField(bits, 8));
  while (readField(bits, 1) == 1);
  return true;
}

// ------------------------------------------------------------------------------ slice header

// After the 24-bit start code prefix.
template <typename Bits>
void readSliceHeader(Bits& bits, SliceHeader& s) {
  s.sliceVerticalPosition = int32_t(readField(bits, 8));
  s.quantizerScale = int32_t(readField(bits, 5));
}

}  // namespace m1v
