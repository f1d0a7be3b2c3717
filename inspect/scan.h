// The start-code scan behind --headers-only: reads the input once, at the speed of reading it,
// and tells the same events a resilient decoder reading past sequence_end_codes would tell for
// everything that needs no decoding -- sequence, GOP and picture headers with their extension and
// user data, slices, each picture's end (the first start code after its slices that is not a
// slice's) and the end codes. Pictures carry no decoding facts and are never skipped.
#pragma once
#include <cstdint>

#include "include/m1v/decoder.h"

namespace m1v::inspect {

struct ScanResult {
  EndKind end = EndKind::InputEnd;  // InputEnd, ReadError or Interrupted
  int64_t bytesRead = 0;
  int errorNumber = 0;
};

// keepGoing is asked after each block read (with the bytes read so far); false ends the scan as
// Interrupted.
ScanResult scanHeaders(const ByteSource& input, const DecoderEvents& events,
                       bool (*keepGoing)(void* user, int64_t bytesRead), void* user);

}  // namespace m1v::inspect
