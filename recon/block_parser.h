// The block layer: one block's coefficients read, dequantized into the stream's block buffer and
// transformed in place to spatial values.
#pragma once
#include "state/decoder_context.h"

namespace m1v {

// false: the block holds data outside the code tables (or, in a resilient decoder, data a check
// rejects) and is abandoned; its macroblock is then reported as an error.
bool decodeBlockCoefficients(Decoder& d, int blockNumber);

}  // namespace m1v
