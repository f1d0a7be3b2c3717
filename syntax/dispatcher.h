// The start-code dispatcher: one bounded step of the run per call -- a header, a skipped picture,
// or up to 100 macroblocks of the current slice.
#pragma once
#include "state/decoder_context.h"

namespace m1v {

constexpr int PICTURE_SKIPPED = -10;
constexpr int MACROBLOCKS_PER_STEP = 100;

void decodeStep(DecoderContext& d);

// The picture in progress when the run ended (the input ran out, a read failed, a check stopped
// the decoder): told to the client, and counted where the decoder's rules say so.
void finishPictureAtRunEnd(DecoderContext& d);

}  // namespace m1v
