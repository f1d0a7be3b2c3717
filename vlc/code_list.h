// A variable-length code written the way the standard's tables print it ("0000 0011 000"),
// and the filling rule that turns code lists into directly indexed tables.
#pragma once
#include <cstdint>

namespace m1v {

struct CodeBits {
  uint32_t bits;
  int length;
};

constexpr CodeBits parseCode(const char* text) {
  CodeBits code{0, 0};
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ' ') continue;
    code.bits = (code.bits << 1) | uint32_t(*c == '1' ? 1 : 0);
    ++code.length;
  }
  return code;
}

// A code of length L in a table indexed by N bits fills the 2^(N-L) entries whose top L
// index bits are the code.
template <typename Table, typename Entry>
constexpr void fillCode(Table& table, int indexBits, CodeBits code, const Entry& entry) {
  const uint32_t first = code.bits << (indexBits - code.length);
  const uint32_t count = uint32_t(1) << (indexBits - code.length);
  for (uint32_t i = 0; i < count; ++i) table[first + i] = entry;
}

}  // namespace m1v
