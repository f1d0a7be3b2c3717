#include "program/inspect_maps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inspect/fan_out.h"
#include "maps/macroblock_map.h"

namespace m1v::inspect {

struct MapTee {
  std::string directory;
  Selection selection;
  PictureMacroblocks macroblocks;
  int mbWidth = 0, mbHeight = 0;
  int64_t written = 0;
  bool failed = false;
  std::string failure;
};

// The events the maps are made of (found by name: see observerEvents).
static void sequenceHeader(MapTee& t, const SequenceHeaderInfo& h) {
  if (!h.rejected) {
    t.mbWidth = h.mbWidth;
    t.mbHeight = h.mbHeight;
  }
}
static void pictureHeader(MapTee& t, const PictureHeaderInfo&) {
  startPictureMacroblocks(t.macroblocks, t.mbWidth, t.mbHeight);
}
static void macroblock(MapTee& t, const MacroblockInfo& m) { addMacroblock(t.macroblocks, m); }
static void pictureEnd(MapTee& t, const PictureInfo& p) {
  if (t.failed || !t.selection.matches(p.codedIndex, p.pictureCodingType) || p.planes.luminance == nullptr)
    return;
  if (t.macroblocks.mbWidth * 16 < p.planes.width || t.macroblocks.mbHeight * 16 < p.planes.height) return;
  const char letter = pictureTypeLetter(p.pictureCodingType);
  char name[64];
  std::snprintf(name, sizeof name, "/picture-%06lld-%c", static_cast<long long>(p.codedIndex), letter);
  const int scale = mapScale(p.planes.width);
  const std::string base = t.directory + name;
  for (const auto& [suffix, image] :
       {std::pair<const char*, RgbImage>{"-kinds.png", kindMap(p.planes, t.macroblocks, scale)},
        std::pair<const char*, RgbImage>{"-quantizer.png", quantizerMap(p.planes, t.macroblocks, scale)}}) {
    if (!writePng(image, base + suffix)) {
      t.failed = true;
      t.failure = "cannot write " + base + suffix + ": " + std::strerror(errno != 0 ? errno : EIO);
      return;
    }
    ++t.written;
  }
}

MapTee* createMapTee(const std::string& directory, const Selection& selection) {
  auto* t = new MapTee;
  t->directory = directory;
  t->selection = selection;
  return t;
}

DecoderEvents mapTeeEvents(MapTee* t) { return observerEvents(*t); }

bool mapTeeFailed(const MapTee* t, std::string& message) {
  if (t->failed) message = t->failure;
  return t->failed;
}

int64_t mapsWritten(const MapTee* t) { return t->written; }

void destroyMapTee(MapTee* t) { delete t; }

}  // namespace m1v::inspect
