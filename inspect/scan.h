// The start-code scan behind --headers-only: the library's header-only scan (scanHeaders in
// decoder.h), which reads each header with the decoder's own readers.
#pragma once
#include "include/m1v/decoder.h"

namespace m1v::inspect {

using ScanResult = HeaderScanResult;
using m1v::scanHeaders;

}  // namespace m1v::inspect
