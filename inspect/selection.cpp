/*
 * Turns a comma-separated list into number ranges and a bit mask of picture types, and tests
 * pictures against both. A failed parse can leave the selection partly filled, so the result has
 * to be checked before it is used.
 */
#include "inspect/selection.h"

#include <cstdlib>
#include <limits>

#include "include/m1v/standard.h"

namespace m1v::inspect {

namespace {

bool parseNumber(const std::string& text, int64_t& value) {
  // Eighteen digits always fit in int64_t, so strtoll cannot overflow. Signs and blanks are
  // refused by the digit check.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool Selection::matches(int64_t coded, int type) const {
  // The range check comes before the shift, which a negative type would make undefined.
  if (types != 0 && (type < 0 || type > 7 || (types & (1u << type)) == 0)) return false;
  if (ranges.empty()) return true;
  for (const Range& r : ranges)
    if (coded >= r.first && coded <= r.last && (coded - r.first) % r.step == 0) return true;
  return false;
}

bool parseSelection(const std::string& text, Selection& selection) {
  selection = Selection{};
  size_t from = 0;
  // The <= lets an empty text or a trailing comma yield an empty item, which parseNumber then
  // refuses.
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    from = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (item.size() == 1 && pictureTypeOfLetter(item[0]) != 0) {
      selection.types |= 1u << pictureTypeOfLetter(item[0]);
      continue;
    }
    Selection::Range range{};
    const size_t slash = item.find('/');
    if (slash != std::string::npos) {
      // The step is cut off first: "0-/25" leaves "0-", an open range matching 0, 25, 50 and so
      // on.
      if (!parseNumber(item.substr(slash + 1), range.step) || range.step < 1) return false;
      item.resize(slash);
    }
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      // Every Kth of one number is no selection anyone means.
      if (slash != std::string::npos || !parseNumber(item, range.first)) return false;
      range.last = range.first;
    } else {
      if (!parseNumber(item.substr(0, dash), range.first)) return false;
      const std::string last = item.substr(dash + 1);
      if (last.empty())
        range.last = std::numeric_limits<int64_t>::max();
      else if (!parseNumber(last, range.last) || range.last < range.first)
        return false;
    }
    selection.ranges.push_back(range);
  }
  return true;
}

}  // namespace m1v::inspect
