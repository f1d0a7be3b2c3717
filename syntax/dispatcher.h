// The start-code dispatcher: one bounded step of the run per call -- a header, a
// skipped picture, or up to 100 macroblocks of the current slice.
#pragma once
#include "syntax/stream_state.h"

constexpr int PICTURE_SKIPPED = -10;
constexpr int MACROBLOCKS_PER_STEP = 100;

extern StreamState* currentStream;
extern bool firstCall;

// Called at the end of every decoded picture, before its references are rotated.
// Null for the analyzer; the frame writer uses it to see each finished picture.
extern void (*pictureEndHook)(const StreamState* stream);

void decodeStep(StreamState* stream);
void resetDispatcher();
