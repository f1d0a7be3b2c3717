// Lookup tables for the macroblock-level codes and the DC sizes, each indexed directly
// by the next N bits: one look, one read, one flush per code, whatever its length.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "vlc/code_list.h"

namespace m1v {

// One decoded code: its value and how many bits it takes. An index that starts with no code holds
// value -1 and length 0. In the motion table -1 is also a real value (code "011", length 3), so
// there length 0 is the sure mark of a bad code.
struct VlcEntry {
  int32_t value;
  int32_t length;
};

// The flags of one macroblock type, each 0 or 1, with the length of its code. In an entry for no
// code all five flags are -1, which counts as true in a plain condition, so test for the bad entry
// before using a flag.
struct MacroblockTypeEntry {
  int32_t quant;
  int32_t motionForward;
  int32_t motionBackward;
  int32_t pattern;
  int32_t intra;
  int32_t length;
};

// Stuffing and escape lie just past the largest real increment, 33, so they share the value field
// with the increments. A reader has to compare against both before adding the value to an address.
constexpr int32_t MACROBLOCK_STUFFING = 34;
constexpr int32_t MACROBLOCK_ESCAPE = 35;

// macroblock_quant of an I-picture macroblock by its next 2 bits; -1: 00 is no code.
inline constexpr int32_t iMacroblockQuantTable[4] = {-1, 1, 0, 0};

namespace macroblock_codes {
// A code as a string of binary digits, the first bit of the stream leftmost and grouped in fours
// for reading, with the value it stands for.
struct ValueCode {
  const char* bits;
  int32_t value;
};

// coded_block_pattern.
// clang-format off
inline constexpr ValueCode codedBlockPatternCodes[] = {
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},
    {"1010", 32},        {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},
    {"1000 0", 40},      {"0111 1", 28},      {"0111 0", 44},      {"0110 1", 52},
    {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},      {"0100 1", 2},
    {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},
    {"0010 100", 33},    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},
    {"0010 000", 34},    {"0001 1111", 7},    {"0001 1110", 11},   {"0001 1101", 19},
    {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},   {"0001 1001", 21},
    {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},
    {"0001 0000", 43},   {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},
    {"0000 1100", 38},   {"0000 1011", 29},   {"0000 1010", 45},   {"0000 1001", 53},
    {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},   {"0000 0101", 54},
    {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39},
};
// clang-format on

// dct_dc_size_luminance and dct_dc_size_chrominance.
inline constexpr ValueCode dcSizeLuminanceCodes[] = {
    {"100", 0},  {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},
    {"1110", 5}, {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8},
};
// One code runs to eight digits here, against seven for luminance, so the two tables need
// different index widths. In both lists the string of all ones at full width is left out and stays
// a bad code.
inline constexpr ValueCode dcSizeChrominanceCodes[] = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},
    {"1111 0", 5}, {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8},
};

// macroblock_address_increment, with macroblock_stuffing and macroblock_escape.
// clang-format off
inline constexpr ValueCode addressIncrementCodes[] = {
    {"1", 1},             {"011", 2},           {"010", 3},           {"0011", 4},
    {"0010", 5},          {"0001 1", 6},        {"0001 0", 7},        {"0000 111", 8},
    {"0000 110", 9},      {"0000 1011", 10},    {"0000 1010", 11},    {"0000 1001", 12},
    {"0000 1000", 13},    {"0000 0111", 14},    {"0000 0110", 15},    {"0000 0101 11", 16},
    {"0000 0101 10", 17}, {"0000 0101 01", 18}, {"0000 0101 00", 19}, {"0000 0100 11", 20},
    {"0000 0100 10", 21}, {"0000 0100 011", 22}, {"0000 0100 010", 23}, {"0000 0100 001", 24},
    {"0000 0100 000", 25}, {"0000 0011 111", 26}, {"0000 0011 110", 27}, {"0000 0011 101", 28},
    {"0000 0011 100", 29}, {"0000 0011 011", 30}, {"0000 0011 010", 31}, {"0000 0011 001", 32},
    {"0000 0011 000", 33}, {"0000 0001 111", MACROBLOCK_STUFFING},
    {"0000 0001 000", MACROBLOCK_ESCAPE},
};
// clang-format on

// motion codes by magnitude; the sign bit follows (0 positive).
// clang-format off
inline constexpr ValueCode motionMagnitudeCodes[] = {
    {"01", 1},           {"001", 2},          {"0001", 3},         {"0000 11", 4},
    {"0000 101", 5},     {"0000 100", 6},     {"0000 011", 7},     {"0000 0101 1", 8},
    {"0000 0101 0", 9},  {"0000 0100 1", 10}, {"0000 0100 01", 11}, {"0000 0100 00", 12},
    {"0000 0011 11", 13}, {"0000 0011 10", 14}, {"0000 0011 01", 15}, {"0000 0011 00", 16},
};
// clang-format on

struct TypeCode {
  const char* bits;
  MacroblockTypeEntry flags;  // length is taken from the bits
};

// macroblock_type: quant, forward, backward, pattern, intra.
// clang-format off
inline constexpr TypeCode pTypeCodes[] = {
    {"1", {0, 1, 0, 1, 0, 0}},      {"01", {0, 0, 0, 1, 0, 0}},     {"001", {0, 1, 0, 0, 0, 0}},
    {"0001 1", {0, 0, 0, 0, 1, 0}}, {"0001 0", {1, 1, 0, 1, 0, 0}}, {"0000 1", {1, 0, 0, 1, 0, 0}},
    {"0000 01", {1, 0, 0, 0, 1, 0}},
};
// clang-format on
inline constexpr TypeCode bTypeCodes[] = {
    {"10", {0, 1, 1, 0, 0, 0}},      {"11", {0, 1, 1, 1, 0, 0}},      {"010", {0, 0, 1, 0, 0, 0}},
    {"011", {0, 0, 1, 1, 0, 0}},     {"0010", {0, 1, 0, 0, 0, 0}},    {"0011", {0, 1, 0, 1, 0, 0}},
    {"0001 1", {0, 0, 0, 0, 1, 0}},  {"0001 0", {1, 1, 1, 1, 0, 0}},  {"0000 11", {1, 1, 0, 1, 0, 0}},
    {"0000 10", {1, 0, 1, 1, 0, 0}}, {"0000 01", {1, 0, 0, 0, 1, 0}},
};
}  // namespace macroblock_codes

// Builds a table at compile time with one slot for each value of the next IndexBits bits.
// IndexBits must be no smaller than the longest code in the list. A shorter code owns every slot
// it is a prefix of: "1101" in a 9-bit table leaves 5 free bits and so takes the 32 slots 416 to
// 447.
template <int IndexBits, std::size_t Count>
constexpr std::array<VlcEntry, std::size_t(1) << IndexBits> buildValueTable(
    const macroblock_codes::ValueCode (&codes)[Count]) {
  std::array<VlcEntry, std::size_t(1) << IndexBits> table{};
  // The zeros from the line above would not do as a mark for no code, since 0 is a real value, for
  // example a DC size.
  for (auto& entry : table) entry = VlcEntry{-1, 0};
  for (const auto& code : codes) {
    const CodeBits bits = parseCode(code.bits);
    fillCode(table, IndexBits, bits, VlcEntry{code.value, bits.length});
  }
  return table;
}

// The longest pattern code has 9 digits. Pattern 0 has no code in the list, and indexes 0 and 1
// (eight zero bits) stay marked as bad.
inline constexpr auto codedBlockPatternTable = buildValueTable<9>(macroblock_codes::codedBlockPatternCodes);
inline constexpr auto dcSizeLuminanceTable = buildValueTable<7>(macroblock_codes::dcSizeLuminanceCodes);
inline constexpr auto dcSizeChrominanceTable = buildValueTable<8>(macroblock_codes::dcSizeChrominanceCodes);

// The same scheme for macroblock types, whose longest code in either list has 6 digits, hence 64
// slots.
template <std::size_t Count>
constexpr std::array<MacroblockTypeEntry, 64> buildTypeTable(
    const macroblock_codes::TypeCode (&codes)[Count]) {
  std::array<MacroblockTypeEntry, 64> table{};
  for (auto& entry : table) entry = MacroblockTypeEntry{-1, -1, -1, -1, -1, 0};
  for (const auto& code : codes) {
    const CodeBits bits = parseCode(code.bits);
    MacroblockTypeEntry entry = code.flags;
    // The list carries 0 as a placeholder length. For "0001 1" the length becomes 5, and the entry
    // takes slots 6 and 7.
    entry.length = bits.length;
    fillCode(table, 6, bits, entry);
  }
  return table;
}

// Motion codes carry their sign as a last bit: each magnitude fills two codes.
constexpr std::array<VlcEntry, 2048> buildMotionCodeTable() {
  std::array<VlcEntry, 2048> table{};
  for (auto& entry : table) entry = VlcEntry{-1, 0};
  // Zero motion is the single code without a sign bit, so it is entered on its own; it covers the
  // upper half of the table, 1024 to 2047.
  fillCode(table, 11, parseCode("1"), VlcEntry{0, 1});
  for (const auto& code : macroblock_codes::motionMagnitudeCodes) {
    const CodeBits bits = parseCode(code.bits);
    // The sign is appended as the lowest bit. Magnitude 3, "0001", gives 00010 for 3 and 00011 for
    // -3, both of length 5, in slots 128 to 191 and 192 to 255. The longest magnitude has 10
    // digits, so with its sign it just fits the 11-bit index.
    const CodeBits positive{bits.bits << 1, bits.length + 1};
    const CodeBits negative{(bits.bits << 1) | 1, bits.length + 1};
    fillCode(table, 11, positive, VlcEntry{code.value, positive.length});
    fillCode(table, 11, negative, VlcEntry{-code.value, negative.length});
  }
  return table;
}

// Stuffing and escape are full 11-bit codes and take one slot each, 15 and 8. Indexes below 8,
// which begin with eight zero bits, remain bad codes.
inline constexpr auto mbAddressIncrementTable = buildValueTable<11>(macroblock_codes::addressIncrementCodes);
inline constexpr auto pMacroblockTypeTable = buildTypeTable(macroblock_codes::pTypeCodes);
inline constexpr auto bMacroblockTypeTable = buildTypeTable(macroblock_codes::bTypeCodes);
inline constexpr auto motionCodeTable = buildMotionCodeTable();

}  // namespace m1v
