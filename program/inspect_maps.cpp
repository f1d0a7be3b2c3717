/*
 * Draws two PNG maps for each selected picture while passing the decoder's events on to the
 * receiver behind it. Every handler forwards its event first, if the inner receiver has that
 * callback, and then does its own part. The sequence header gives the grid size, the picture
 * header starts an empty grid, the macroblocks fill it, and the picture's end draws and writes it.
 * The first failed write is remembered and ends the drawing, but not the forwarding.
 */
#include "program/inspect_maps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "maps/macroblock_map.h"

namespace m1v::inspect {

struct MapTee {
  std::string directory;
  Selection selection;
  DecoderEvents events;  // the collector's
  // Holds one picture at a time; ePictureHeader starts it anew.
  PictureMacroblocks macroblocks;
  int mbWidth = 0, mbHeight = 0;
  int64_t written = 0;
  bool failed = false;
  std::string failure;
};

namespace {

MapTee& tee(void* u) { return *static_cast<MapTee*>(u); }

void eSequence(void* u, const SequenceHeaderInfo& h) {
  if (tee(u).events.sequenceHeader != nullptr) tee(u).events.sequenceHeader(tee(u).events.user, h);
  // A rejected header leaves the last accepted grid size in force.
  if (!h.rejected) {
    tee(u).mbWidth = h.mbWidth;
    tee(u).mbHeight = h.mbHeight;
  }
}
void eGroup(void* u, const GroupInfo& g) {
  if (tee(u).events.groupOfPictures != nullptr) tee(u).events.groupOfPictures(tee(u).events.user, g);
}
void eType(void* u, int type) {
  if (tee(u).events.pictureType != nullptr) tee(u).events.pictureType(tee(u).events.user, type);
}
void ePictureHeader(void* u, const PictureHeaderInfo& p) {
  if (tee(u).events.pictureHeader != nullptr) tee(u).events.pictureHeader(tee(u).events.user, p);
  startPictureMacroblocks(tee(u).macroblocks, tee(u).mbWidth, tee(u).mbHeight);
}
void eSlice(void* u, const SliceInfo& s) {
  if (tee(u).events.slice != nullptr) tee(u).events.slice(tee(u).events.user, s);
}
void eMacroblock(void* u, const MacroblockInfo& m) {
  if (tee(u).events.macroblock != nullptr) tee(u).events.macroblock(tee(u).events.user, m);
  addMacroblock(tee(u).macroblocks, m);
}
void ePictureEnd(void* u, const PictureInfo& p) {
  MapTee& t = tee(u);
  if (t.events.pictureEnd != nullptr) t.events.pictureEnd(t.events.user, p);
  if (t.failed || !t.selection.matches(p.codedIndex, p.pictureCodingType) || p.planes.luminance == nullptr)
    return;
  // The grid must cover the picture, as the maps are drawn over its samples: 352x240 needs at
  // least 22 by 15 macroblocks.
  if (t.macroblocks.mbWidth * 16 < p.planes.width || t.macroblocks.mbHeight * 16 < p.planes.height) return;
  const char letter = pictureTypeLetter(p.pictureCodingType);
  char name[64];
  // Coded picture 42 with the letter B gives "/picture-000042-B", to which the suffixes are added.
  std::snprintf(name, sizeof name, "/picture-%06lld-%c", static_cast<long long>(p.codedIndex), letter);
  const int scale = mapScale(p.planes.width);
  const std::string base = t.directory + name;
  // Both images are drawn before the first is written.
  for (const auto& [suffix, image] :
       {std::pair<const char*, RgbImage>{"-kinds.png", kindMap(p.planes, t.macroblocks, scale)},
        std::pair<const char*, RgbImage>{"-quantizer.png", quantizerMap(p.planes, t.macroblocks, scale)}}) {
    if (!writePng(image, base + suffix)) {
      t.failed = true;
      // EIO stands in when errno is 0, so the message does not end in "Success".
      t.failure = "cannot write " + base + suffix + ": " + std::strerror(errno != 0 ? errno : EIO);
      return;
    }
    ++t.written;
  }
}
void eDiagnostic(void* u, const Diagnostic& d) {
  if (tee(u).events.diagnostic != nullptr) tee(u).events.diagnostic(tee(u).events.user, d);
}
void eSequenceEnd(void* u, int64_t offset) {
  if (tee(u).events.sequenceEnd != nullptr) tee(u).events.sequenceEnd(tee(u).events.user, offset);
}

}  // namespace

MapTee* createMapTee(const std::string& directory, const Selection& selection) {
  auto* t = new MapTee;
  t->directory = directory;
  t->selection = selection;
  return t;
}

DecoderEvents mapTeeEvents(MapTee* t, const DecoderEvents& inner) {
  t->events = inner;
  DecoderEvents e;
  e.user = t;
  e.sequenceHeader = eSequence;
  e.groupOfPictures = eGroup;
  e.pictureType = eType;
  e.pictureHeader = ePictureHeader;
  e.slice = eSlice;
  e.macroblock = eMacroblock;
  e.pictureEnd = ePictureEnd;
  e.diagnostic = eDiagnostic;
  e.sequenceEnd = eSequenceEnd;
  return e;
}

// The message is left untouched while nothing has failed, so it can be polled after each step.
bool mapTeeFailed(const MapTee* t, std::string& message) {
  if (t->failed) message = t->failure;
  return t->failed;
}

int64_t mapsWritten(const MapTee* t) { return t->written; }

void destroyMapTee(MapTee* t) { delete t; }

}  // namespace m1v::inspect
