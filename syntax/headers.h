// The sequence, group-of-pictures, picture and slice headers. Each parse starts at its start code
// (not yet consumed) and returns 1 on success.
#pragma once
#include "state/decoder_context.h"

namespace m1v {

int parseSequenceHeader(DecoderContext& d);
int parseGroupOfPictures(DecoderContext& d);
// 1: decode the picture; PICTURE_SKIPPED: it cannot be decoded.
int parsePictureHeader(DecoderContext& d);
int parseSliceHeader(DecoderContext& d);

// The extra-information bytes behind a flag bit each; no buffer when the first flag is 0.
DataBuffer* readExtraInformation(InputState& in, const Allocator& allocator);

// What a client sees of a captured block of bytes.
DataView dataView(const DataBuffer* buffer);

}  // namespace m1v
