// The fixed fields of the video headers as plain records, one per header, field for field in
// stream order; the readers that fill them are in syntax/header_syntax.h. The stream record holds
// the ones in force.
#pragma once
#include <cstdint>

namespace m1v {

struct SequenceHeader {
  int32_t horizontalSize;
  int32_t verticalSize;
  uint8_t aspectRatioCode;
  uint8_t pictureRateCode;
  int32_t bitRate;  // in 400 bit/s units; 0x3FFFF: variable
  bool markerBit;
  int32_t vbvBufferSize;  // in 16,384-bit units
  int32_t constrainedParameters;
};

struct GroupOfPicturesHeader {
  int32_t dropFrameFlag;
  int32_t timeCodeHours;
  int32_t timeCodeMinutes;
  bool markerBit;
  int32_t timeCodeSeconds;
  int32_t timeCodePictures;
  int32_t closedGop;
  int32_t brokenLink;
};

struct PictureHeader {
  int32_t temporalReference;
  int32_t pictureCodingType;
  int32_t vbvDelay;  // 0xFFFF: variable rate
  int32_t fullPelForwardVector;
  int32_t forwardFCode;
  int32_t fullPelBackwardVector;
  int32_t backwardFCode;
};

struct SliceHeader {
  int32_t sliceVerticalPosition;  // the last byte of the slice start code
  int32_t quantizerScale;
};

}  // namespace m1v
