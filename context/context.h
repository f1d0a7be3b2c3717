// One decoder context, the decoding in the calling thread: created from the settings (their
// thread settings aside), stepped with every end caught and turned into a value, its totals, and
// the release of everything it owns. The decoder handle of decoder.h is built on these.
#pragma once
#include "state/decoder_context.h"

namespace m1v {

// nullptr: out of memory.
DecoderContext* createContext(const DecoderSettings& settings);

// Makes d what createContext(settings) makes, with d's allocator (settings.allocator is not
// used), keeping its word buffer and frame stores; a store too small is replaced when a
// sequence header needs it, as after a size change. For contexts that run one after another
// on the same storage (the parallel decoder's pool).
void reuseContext(DecoderContext& d, const DecoderSettings& settings);

EndKind stepContext(DecoderContext* d);
Totals contextTotals(const DecoderContext* d);
void destroyContext(DecoderContext* d);  // nullptr is ignored

}  // namespace m1v
