// m1vinspect --mb-map DIR: for the selected pictures, PNG maps of their macroblocks (kinds and
// vectors over the decoded picture, and a quantizer heat map), written as each picture ends.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"

namespace m1v::inspect {

struct MapTee;

MapTee* createMapTee(const std::string& directory, const Selection& selection);
// The decoder's events it needs: the macroblocks, and each picture's end with its samples.
DecoderEvents mapTeeEvents(MapTee* tee);
// false once a map could not be written (errno set); the message names the file.
bool mapTeeFailed(const MapTee* tee, std::string& message);
int64_t mapsWritten(const MapTee* tee);
void destroyMapTee(MapTee* tee);

}  // namespace m1v::inspect
