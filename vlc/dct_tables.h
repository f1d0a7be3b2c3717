// The run/level codes of the block layer (dct_coeff_first, dct_coeff_next, end_of_block,
// escape) in packed 16-bit entries, and the rule that decodes one code from a 32-bit look.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "vlc/code_list.h"

namespace m1v {

// Bits 15..10 run, 9..4 level magnitude, 3..0 code length (without sign) minus one.
using CoeffEntry = uint16_t;

constexpr CoeffEntry packCoeff(int run, int level, int lengthField) {
  return CoeffEntry((run << 10) | (level << 4) | lengthField);
}
constexpr int coeffRun(CoeffEntry e) { return e >> 10; }
constexpr int coeffLevel(CoeffEntry e) { return (e >> 4) & 63; }
constexpr int coeffLengthField(CoeffEntry e) { return e & 15; }

constexpr CoeffEntry RUN_END_OF_BLOCK = packCoeff(62, 62, 1);
constexpr CoeffEntry RUN_ESCAPE = packCoeff(61, 61, 5);
constexpr CoeffEntry RUN_INVALID = 0xFFFF;

namespace dct_codes {
struct RunLevelCode {
  const char* bits;  // without the sign bit
  int run;
  int level;
};

// Every code but the first-coefficient "1", the next-coefficient "11", end_of_block and escape.
// clang-format off
inline constexpr RunLevelCode runLevelCodes[] = {
    {"011", 1, 1},
    {"0100", 0, 2},            {"0101", 2, 1},
    {"0010 1", 0, 3},          {"0011 1", 3, 1},          {"0011 0", 4, 1},
    {"0001 10", 1, 2},         {"0001 11", 5, 1},         {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},        {"0000 100", 2, 2},        {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0010 0110", 0, 5},       {"0010 0001", 0, 6},       {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},       {"0010 0111", 10, 1},      {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},      {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},    {"0000 0011 00", 1, 4},    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},    {"0000 0010 01", 5, 2},    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},   {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},  {"0000 0001 1000", 0, 9},  {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11}, {"0000 0001 1011", 1, 5},  {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},  {"0000 0001 0010", 4, 3},  {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},  {"0000 0001 0001", 8, 2},  {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1}, {"0000 0001 1001", 19, 1}, {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12}, {"0000 0000 1100 1", 0, 13}, {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15}, {"0000 0000 1011 0", 1, 6},  {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},  {"0000 0000 1001 1", 3, 4},  {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},  {"0000 0000 1000 0", 10, 2}, {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1}, {"0000 0000 1110 1", 24, 1}, {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16}, {"0000 0000 0111 10", 0, 17}, {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19}, {"0000 0000 0110 11", 0, 20}, {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22}, {"0000 0000 0110 00", 0, 23}, {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25}, {"0000 0000 0101 01", 0, 26}, {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28}, {"0000 0000 0100 10", 0, 29}, {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32}, {"0000 0000 0010 111", 0, 33}, {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35}, {"0000 0000 0010 100", 0, 36}, {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38}, {"0000 0000 0010 001", 0, 39}, {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},  {"0000 0000 0011 110", 1, 9},  {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11}, {"0000 0000 0011 011", 1, 12}, {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15}, {"0000 0000 0001 0010", 1, 16}, {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18}, {"0000 0000 0001 0100", 6, 3},  {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2}, {"0000 0000 0001 1000", 13, 2}, {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2}, {"0000 0000 0001 0101", 16, 2}, {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1}, {"0000 0000 0001 1101", 29, 1}, {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};
// clang-format on
}  // namespace dct_codes

struct DctTables {
  std::array<CoeffEntry, 256> first;
  std::array<CoeffEntry, 256> next;
  std::array<CoeffEntry, 4> prefix02;
  std::array<CoeffEntry, 4> prefix03;
  std::array<CoeffEntry, 16> prefix01;
  std::array<CoeffEntry, 256> prefix00;
};

constexpr DctTables buildDctTables() {
  DctTables t{};
  for (auto& e : t.first) e = RUN_INVALID;
  for (auto& e : t.next) e = RUN_INVALID;
  for (auto& e : t.prefix00) e = RUN_INVALID;
  for (auto& e : t.prefix01) e = RUN_INVALID;
  for (auto& e : t.prefix02) e = RUN_INVALID;
  for (auto& e : t.prefix03) e = RUN_INVALID;
  const auto fillBoth = [&t](CodeBits code, CoeffEntry entry) {
    fillCode(t.first, 8, code, entry);
    fillCode(t.next, 8, code, entry);
  };
  fillBoth(parseCode("0000 01"), RUN_ESCAPE);
  fillCode(t.first, 8, parseCode("1"), packCoeff(0, 1, 0));
  fillCode(t.next, 8, parseCode("10"), RUN_END_OF_BLOCK);
  fillCode(t.next, 8, parseCode("11"), packCoeff(0, 1, 1));
  for (const auto& c : dct_codes::runLevelCodes) {
    const CodeBits code = parseCode(c.bits);
    const CoeffEntry entry = packCoeff(c.run, c.level, code.length - 1);
    if (code.length <= 8) {
      fillBoth(code, entry);
      continue;
    }
    // Longer codes begin with 0000 00xx; the top byte chooses a small table for the rest.
    const uint32_t top = code.bits >> (code.length - 8);
    const CodeBits rest{code.bits & ((uint32_t(1) << (code.length - 8)) - 1), code.length - 8};
    switch (top) {
      case 0: fillCode(t.prefix00, 8, rest, entry); break;
      case 1: fillCode(t.prefix01, 4, rest, entry); break;
      case 2: fillCode(t.prefix02, 2, rest, entry); break;
      default: fillCode(t.prefix03, 2, rest, entry); break;
    }
  }
  return t;
}

inline constexpr DctTables dctTables = buildDctTables();
inline constexpr const std::array<CoeffEntry, 256>& dctCoeffFirstTable = dctTables.first;
inline constexpr const std::array<CoeffEntry, 256>& dctCoeffNextTable = dctTables.next;
inline constexpr const std::array<CoeffEntry, 4>& dctCoeffPrefix02Table = dctTables.prefix02;
inline constexpr const std::array<CoeffEntry, 4>& dctCoeffPrefix03Table = dctTables.prefix03;
inline constexpr const std::array<CoeffEntry, 16>& dctCoeffPrefix01Table = dctTables.prefix01;
inline constexpr const std::array<CoeffEntry, 256>& dctCoeffPrefix00Table = dctTables.prefix00;

// The four small tables side by side, indexed by the ten bits after the leading 000000
// (bits 7 to 16 of the look): one read for any code of 9 to 16 bits. Derived from the
// small tables above, so that the lookup below needs no branch on the top byte.
constexpr std::array<CoeffEntry, 1024> buildLongCodeTable() {
  std::array<CoeffEntry, 1024> table{};
  for (uint32_t index = 0; index < 1024; ++index) {
    const uint32_t w = index << 16;  // the look with its top six bits zero
    const uint32_t top = w >> 24;
    table[index] = top == 3   ? dctCoeffPrefix03Table[(w >> 22) & 3]
                   : top == 2 ? dctCoeffPrefix02Table[(w >> 22) & 3]
                   : top == 1 ? dctCoeffPrefix01Table[(w >> 20) & 15]
                              : dctCoeffPrefix00Table[(w >> 16) & 255];
  }
  return table;
}
inline constexpr std::array<CoeffEntry, 1024> dctCoeffLongTable = buildLongCodeTable();

// The entry for the code at the top of w, chosen through the variant's 256-entry table.
inline CoeffEntry lookupCoeffEntry(const std::array<CoeffEntry, 256>& mainTable, uint32_t w) {
  const CoeffEntry shortEntry = mainTable[w >> 24];
  const CoeffEntry longEntry = dctCoeffLongTable[(w >> 16) & 1023];
  return (w >> 24) >= 4 ? shortEntry : longEntry;
}

struct RunLevel {
  int run;    // END_OF_BLOCK_RUN with bits 0: end_of_block, nothing to consume
  int level;  // signed
  int bits;   // bits the code occupies, sign and escape fields included
};

constexpr int END_OF_BLOCK_RUN = 62;

// Decodes the entry found for w (the next 32 stream bits). An escape may carry any run,
// 62 included: only the entry tells end_of_block apart, and it alone consumes 0 bits here.
inline RunLevel decodeRunLevelEntry(CoeffEntry entry, uint32_t w) {
  const int run = coeffRun(entry);
  if (entry == RUN_END_OF_BLOCK) return RunLevel{END_OF_BLOCK_RUN, 0, 0};
  if (entry == RUN_ESCAPE) {
    const int escapedRun = int((w >> 20) & 63);
    const uint32_t f = (w >> 12) & 255;
    const int tail = int((w >> 4) & 255);
    if (f == 0) return RunLevel{escapedRun, tail, 28};
    if (f == 128) return RunLevel{escapedRun, tail - 256, 28};
    return RunLevel{escapedRun, int(int8_t(uint8_t(f))), 20};
  }
  const int n = coeffLengthField(entry) + 1;
  const int magnitude = coeffLevel(entry);
  const bool negative = ((w >> (31 - n)) & 1) != 0;
  return RunLevel{run, negative ? -magnitude : magnitude, n + 1};
}

inline RunLevel decodeRunLevelFirst(uint32_t w) {
  return decodeRunLevelEntry(lookupCoeffEntry(dctCoeffFirstTable, w), w);
}
inline RunLevel decodeRunLevelNext(uint32_t w) {
  return decodeRunLevelEntry(lookupCoeffEntry(dctCoeffNextTable, w), w);
}

}  // namespace m1v
