// The block layer: one block's coefficients read, dequantized into a 32-byte aligned block buffer and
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
bool decodeBlockCoefficients(DecoderContext& d, int blockNumber, int16_t* block);

// The same into the stream's block buffer.
template <bool STANDARD>
bool decodeBlockCoefficients(DecoderContext& d, int blockNumber);

// The same, by the decoder's reconstruction.
bool decodeBlockCoefficients(DecoderContext& d, int blockNumber);

struct MacroblockPlace;

// The six blocks of the current (intra) macroblock, each stored in the picture after it is read, all
// read from one window over the word buffer with the same refill rule at each block's start and the
// reader where reading block by block would leave it wherever a client or another layer can look at
// it. false: a block outside the tables, or (the report's rules) an intra value out of range; the
// cause says which, the reader stands after the block.
template <bool STANDARD>
bool decodeIntraBlocks(DecoderContext& d, const MacroblockPlace& place, DiagnosticCause& cause);

// The coded blocks of the current non-intra macroblock into the stream's block buffers, the same way.
// `block` holds the number of the block being read, also when the run ends inside it. false: that
// block lies outside the tables.
template <bool STANDARD>
bool decodeCodedBlocks(DecoderContext& d, int& block);

}  // namespace m1v
