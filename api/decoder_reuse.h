// For decoders that run one after another on the same storage (the parallel decoder's pool).
#pragma once
#include "state/decoder_context.h"

namespace m1v {

// Makes d what createDecoder(settings) makes, with d's allocator (settings.allocator is not
// used), keeping its word buffer and frame stores; a store too small is replaced when a
// sequence header needs it, as after a size change.
void reuseDecoder(Decoder& d, const DecoderSettings& settings);

}  // namespace m1v
