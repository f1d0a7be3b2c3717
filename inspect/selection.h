// Which pictures a run shows: coded picture numbers (N, N-M, N-, each optionally every Kth as
// N-M/K or N-/K) and picture types (I P B D), as the programs' --select LIST takes them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace m1v::inspect {

struct Selection {
  struct Range {
    int64_t first, last;  // inclusive
    int64_t step = 1;     // every step-th number from first on
  };
  std::vector<Range> ranges;  // empty: every number
  unsigned types = 0;         // bit (1 << picture_coding_type); 0: every type
  // A picture must match a range, if any, and a type, if any.
  bool matches(int64_t coded, int type) const;
};

// "3-10,20-,0-/25,B,P" (comma-separated); false when any item is none of these forms.
bool parseSelection(const std::string& text, Selection& selection);

}  // namespace m1v::inspect
