// The ways a run can end. Every end unwinds to the entry point with its exit status
// (messages are written before the unwinding starts), so that callers of the decoder
// other than the command line -- the fuzz target, the frame writer -- get control back.
#pragma once
#include <cstddef>

struct ProcessEnd {
  int status;
};

[[noreturn]] void endProcess(int status);

// A failed consistency check: "Failed assertion EXPR at line N of `UNIT'.", then "Abort!".
[[noreturn]] void failAssertion(const char* expression, int line, const char* unit);

// Zeroed heap memory; an allocation failure ends the run ("Out of memory.", status 1).
void* allocateZeroed(std::size_t bytes);
