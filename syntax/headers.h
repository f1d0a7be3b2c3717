// The sequence, group-of-pictures, picture and slice headers. Each parse starts at its
// start code (not yet consumed) and returns 1 on success.
#pragma once
#include "syntax/stream_state.h"

int parseSequenceHeader(StreamState* stream);
int parseGroupOfPictures(StreamState* stream);
// 1: decode the picture; PICTURE_SKIPPED: it cannot be decoded.
int parsePictureHeader(StreamState* stream);
int parseSliceHeader(StreamState* stream);
