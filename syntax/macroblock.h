// The macroblock layer: one coded macroblock (and the skipped ones before it) per call.
#pragma once
#include "state/decoder_context.h"

namespace m1v {

// 1 after one macroblock; -1 when its address runs past the picture or its block data lies
// outside the code tables (d.errorCause says which). STANDARD: the decoder's reconstruction is
// the standard's (chosen once per call of the caller, not per block).
template <bool STANDARD>
int parseMacroblock(DecoderContext& d);

// The forward and backward motion vectors of the current macroblock, in half samples.
void reconstructForwardVector(DecoderContext& d, int& right, int& down);
void reconstructBackwardVector(DecoderContext& d, int& right, int& down);

}  // namespace m1v
