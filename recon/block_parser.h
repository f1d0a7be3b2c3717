// The block layer: one block's coefficients read, dequantized into the stream's block buffer and
// transformed in place to spatial values, by the rules of the decoder's reconstruction (the
// report's: even values, the single-coefficient shortcut; the standard's: mismatch control and
// its own transform for every block).
#pragma once
#include "state/decoder_context.h"

namespace m1v {

// false: the block holds data outside the code tables (or, in a resilient decoder, data a check
// rejects) and is abandoned; its macroblock is then reported as an error. STANDARD: the
// standard's reconstruction, which the decoder must have been created with (its transform).
template <bool STANDARD>
bool decodeBlockCoefficients(Decoder& d, int blockNumber);

// The same, by the decoder's reconstruction.
bool decodeBlockCoefficients(Decoder& d, int blockNumber);

}  // namespace m1v
