// The macroblock layer: one coded macroblock (and the skipped ones before it) per call.
#pragma once
#include "syntax/stream_state.h"

// 1 after one macroblock; -1 when its address runs past the picture or its block data
// lies outside the code tables.
int parseMacroblock(StreamState* stream);

// The forward and backward motion vectors of the current macroblock, in half samples.
void reconstructForwardVector(StreamState* stream, int& right, int& down);
void reconstructBackwardVector(StreamState* stream, int& right, int& down);
