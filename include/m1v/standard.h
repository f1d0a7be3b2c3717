// m1v's fixed facts of ISO/IEC 11172-2 video, each written once: the start codes, the picture
// types and their letters, the picture rates, the pel aspect ratios, the zig-zag scanning order
// and the default quantizer matrices. Everything here is constexpr and needs no library call.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace m1v {

// ------------------------------------------------------------------------------ start codes

// The byte after the 00 00 01 prefix of each start code of the video layer.
constexpr uint8_t PICTURE_START_VALUE = 0x00;
constexpr uint8_t SLICE_START_VALUE_FIRST = 0x01;
constexpr uint8_t SLICE_START_VALUE_LAST = 0xAF;
constexpr uint8_t USER_DATA_START_VALUE = 0xB2;
constexpr uint8_t SEQUENCE_HEADER_VALUE = 0xB3;
constexpr uint8_t EXTENSION_START_VALUE = 0xB5;
constexpr uint8_t SEQUENCE_END_VALUE = 0xB7;
constexpr uint8_t GROUP_START_VALUE = 0xB8;

// The whole 32-bit codes, as the bit reader shows them.
constexpr uint32_t startCode(uint8_t value) { return 0x00000100u | value; }
constexpr uint32_t PICTURE_START_CODE = startCode(PICTURE_START_VALUE);
constexpr uint32_t SLICE_START_CODE_FIRST = startCode(SLICE_START_VALUE_FIRST);
constexpr uint32_t SLICE_START_CODE_LAST = startCode(SLICE_START_VALUE_LAST);
constexpr uint32_t USER_DATA_START_CODE = startCode(USER_DATA_START_VALUE);
constexpr uint32_t SEQUENCE_HEADER_CODE = startCode(SEQUENCE_HEADER_VALUE);
constexpr uint32_t EXTENSION_START_CODE = startCode(EXTENSION_START_VALUE);
constexpr uint32_t SEQUENCE_END_CODE = startCode(SEQUENCE_END_VALUE);
constexpr uint32_t GROUP_START_CODE = startCode(GROUP_START_VALUE);

constexpr bool isSliceStartValue(uint8_t value) {
  return value >= SLICE_START_VALUE_FIRST && value <= SLICE_START_VALUE_LAST;
}
constexpr bool isSliceStartCode(uint32_t code) {
  return code >= SLICE_START_CODE_FIRST && code <= SLICE_START_CODE_LAST;
}

// ------------------------------------------------------------------------------ picture types

// picture_coding_type values (0 and 5..7 are reserved; such pictures are skipped).
constexpr int I_PICTURE = 1;
constexpr int P_PICTURE = 2;
constexpr int B_PICTURE = 3;
constexpr int D_PICTURE = 4;

// 'I', 'P', 'B', 'D', and '?' for the reserved types.
constexpr char pictureTypeLetter(int pictureCodingType) {
  return "?IPBD"[pictureCodingType >= I_PICTURE && pictureCodingType <= D_PICTURE ? pictureCodingType : 0];
}

// The type of a letter 'I', 'P', 'B' or 'D'; 0 for any other character.
constexpr int pictureTypeOfLetter(char letter) {
  for (int type = I_PICTURE; type <= D_PICTURE; ++type)
    if (pictureTypeLetter(type) == letter) return type;
  return 0;
}

// ------------------------------------------------------------------------------ picture rates

// A picture_rate code's pictures per second as a fraction; 0/1 for the forbidden code 0 and the
// reserved codes 9..15.
struct PictureRate {
  int numerator;
  int denominator;
};

// clang-format off
inline constexpr std::array<PictureRate, 16> pictureRates = {{
    {0, 1},                                  // forbidden
    {24000, 1001}, {24, 1}, {25, 1},         // 23.976, 24, 25
    {30000, 1001}, {30, 1}, {50, 1},         // 29.97, 30, 50
    {60000, 1001}, {60, 1},                  // 59.94, 60
    {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1},  // reserved
}};
// clang-format on

constexpr PictureRate pictureRate(int pictureRateCode) {
  return pictureRates[std::size_t(pictureRateCode & 15)];
}
constexpr bool pictureRateValid(int pictureRateCode) { return pictureRate(pictureRateCode).numerator != 0; }
// Pictures per second; 0 for a code without a rate.
constexpr double pictureRateValue(int pictureRateCode) {
  return double(pictureRate(pictureRateCode).numerator) / double(pictureRate(pictureRateCode).denominator);
}
// The rate rounded to whole pictures per second (23.976 -> 24, 29.97 -> 30, 59.94 -> 60); 0 for a
// code without a rate.
constexpr int roundedPictureRate(int pictureRateCode) {
  const PictureRate r = pictureRate(pictureRateCode);
  return (r.numerator + r.denominator / 2) / r.denominator;
}

// ------------------------------------------------------------------------------ aspect ratios

// pel_aspect_ratio: the height of a pel over its width; 0 for the forbidden code 0 and the
// reserved code 15.
// clang-format off
inline constexpr std::array<double, 16> pelAspectRatios = {
    0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
    0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015, 0,
};
// clang-format on

constexpr double pelAspectRatio(int aspectRatioCode) {
  return pelAspectRatios[std::size_t(aspectRatioCode & 15)];
}

// ------------------------------------------------------------------------------ coefficients

// zigzagScan[i]: the natural (row-major) index of the coefficient at zig-zag scan position i, the
// order in which coefficients and quantizer matrices are transmitted.
// clang-format off
inline constexpr std::array<uint8_t, 64> zigzagScan = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
};

// The default intra quantizer matrix, row-major: rows are vertical frequency, columns horizontal.
inline constexpr std::array<uint8_t, 64> defaultIntraQuantMatrix = {
     8, 16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

// Every weight of the default non-intra matrix.
constexpr uint8_t DEFAULT_NON_INTRA_QUANT = 16;

}  // namespace m1v
