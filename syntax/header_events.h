// What the events tell of a header record: its fields as read and the macroblock size that
// follows from a sequence header. The decoder and the header-only scan describe headers alike.
#pragma once
#include "include/m1v/types.h"
#include "state/headers.h"

namespace m1v {

// The size, the codes, the rates and the flags; the caller adds the offset, the matrices in force
// and what the header changed.
void describeSequenceHeader(const SequenceHeader& h, SequenceHeaderInfo& info);
// A sequence header whose picture size is 0, which takes no effect: its event, sizes alone.
void tellRejectedSequenceHeader(const DecoderEvents& events, const SequenceHeader& size,
                                SequenceHeaderInfo& info);
// The time code and the flags; the caller adds the offset and the data blocks.
void describeGroup(const GroupOfPicturesHeader& g, GroupInfo& info);
// Every field after the picture type, as a header read without a stop gives them.
void describePictureCodes(const PictureHeader& p, PictureHeaderInfo& info);

}  // namespace m1v
