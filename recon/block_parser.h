// The block layer: one block's coefficients read, dequantized into the stream's block
// buffer and transformed in place to spatial values.
#pragma once
#include "syntax/stream_state.h"

// false: the block holds data outside the code tables and is abandoned (its macroblock
// is then reported as an error).
bool decodeBlockCoefficients(StreamState* stream, int blockNumber);
