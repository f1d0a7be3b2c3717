// Pictures of what a decoded picture is made of: its macroblocks tinted by kind with the motion
// vectors drawn as arrows, and a quantizer heat map, over the reconstructed samples.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "include/m1v/decoder.h"
#include "maps/png_writer.h"

namespace m1v {

struct MacroblockRecord {
  uint8_t kind = MB_SKIPPED;  // MacroblockKindIndex
  bool coded = false;         // false: skipped (or not reached)
  int quantizer = 0;
  bool forward = false, backward = false;
  int forwardRight = 0, forwardDown = 0, backwardRight = 0, backwardDown = 0;  // half samples
};

// The macroblocks of one picture, by address.
struct PictureMacroblocks {
  int mbWidth = 0, mbHeight = 0;
  int lastQuantizer = 0;
  std::vector<MacroblockRecord> records;
};

void startPictureMacroblocks(PictureMacroblocks& p, int mbWidth, int mbHeight);
// Records a coded macroblock and the skipped ones before it.
void addMacroblock(PictureMacroblocks& p, const MacroblockInfo& m);

// The colours of the kinds (intra, forward, backward, interpolated, skipped), used by every view.
// clang-format off
inline constexpr std::array<std::array<uint8_t, 3>, 5> kindColours = {{
    {214, 39, 40},    // intra: red
    {31, 119, 180},   // forward: blue
    {44, 160, 44},    // backward: green
    {148, 103, 189},  // interpolated: purple
    {127, 127, 127},  // skipped: grey
}};
// clang-format on
inline constexpr std::array<uint8_t, 3> forwardArrowColour = {255, 221, 0};   // yellow
inline constexpr std::array<uint8_t, 3> backwardArrowColour = {0, 229, 255};  // cyan

// The picture as RGB (ITU-R BT.601 studio range), cropped to its size, each sample scale x scale.
RgbImage pictureImage(const PlaneView& planes, int scale);
// The picture with each macroblock tinted by its kind, a grid between macroblocks, and an arrow
// from the centre of each macroblock with a vector to where the vector points.
RgbImage kindMap(const PlaneView& planes, const PictureMacroblocks& macroblocks, int scale);
// The picture in grey with each macroblock tinted from blue (quantizer_scale 1) to red (31).
RgbImage quantizerMap(const PlaneView& planes, const PictureMacroblocks& macroblocks, int scale);
std::array<uint8_t, 3> quantizerColour(int quantizerScale);

// A scale that makes small pictures readable: up to 4, so that the map is at least 640 wide.
int mapScale(int width);

}  // namespace m1v
