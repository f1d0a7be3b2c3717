// The block layer's reading of run/level codes: a 64-bit window over the word buffer for the
// length of one block, and one code read from it through a 256-entry table.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "input/bit_reader.h"
#include "state/decoder_context.h"
#include "vlc/dct_tables.h"

namespace m1v {

// The reader's position held in a 64-bit window for the length of one block, so that each code
// costs one shift to look at and one to consume; written back once.
// After refill(): at least 32 valid bits, most significant first. The bits below the valid ones are
// zero or the stream's own next bits, so that or-ing the next words in again changes nothing and
// the refill needs no test: it always ors in two words and counts the first of them only when
// fewer than 32 bits are left.
struct BlockBits {
  uint64_t window;
  int valid;             // 0..63
  const uint32_t* next;  // the first word whose bits are not counted in valid

  explicit BlockBits(const BitReader& reader) {
    window = uint64_t(reader.currentWord) << 32;
    valid = 32 - reader.bitOffset;
    next = reader.wordPosition + 1;
    refill();
  }
  void refill() {
    uint64_t two;
    std::memcpy(&two, next, sizeof two);
    // The two words in stream order: the first one is the more significant.
    const uint64_t ahead = std::endian::native == std::endian::little ? (two << 32) | (two >> 32) : two;
    window |= ahead >> valid;
    next += valid < 32 ? 1 : 0;
    valid |= 32;  // + 32 below 32 bits
  }
  uint32_t peek32() const { return uint32_t(window >> 32); }
  // n <= valid; the next look after a skip comes after a refill().
  void skip(int n) {
    window <<= n;
    valid -= n;
  }
  void writeBack(BitReader& reader) const {
    const int wordsBack = (valid + 31) / 32;
    uint32_t* position = const_cast<uint32_t*>(next - wordsBack);
    reader.wordsLeft -= int32_t(position - reader.wordPosition);
    reader.wordPosition = position;
    reader.bitOffset = 32 * wordsBack - valid;
    reader.currentWord = *position << reader.bitOffset;
  }
};

enum class CodeKind { COEFFICIENT, END_OF_BLOCK, INVALID };

// The lines the escape checks are reported at: fixed, so that the messages stay the same
// whatever else changes in the block layer's files.
constexpr int ESCAPE_LOW_LINE = 69;
constexpr int ESCAPE_HIGH_LINE = 71;
constexpr int ESCAPE_LENGTH_LINE = 74;

// The escape: run, then a level byte (a level of 0 or -128 announces a second byte). A level in
// a form the checks reject ends the run, or, in a resilient decoder, makes the block invalid.
[[gnu::noinline]] inline CodeKind decodeEscape(DecoderContext& d, uint32_t w, RunLevel& code) {
  code = decodeRunLevelEntry(RUN_ESCAPE, w);
  if (code.bits == 28) {
    const int level = code.level;
    if (level >= 0) {
      if (!(level >= 128)) {
        failAssertion(d, "level >= 128", ESCAPE_LOW_LINE, "PARSEBLO", DiagnosticCause::EscapeLevel);
        return CodeKind::INVALID;
      }
    } else if (!(level <= -128 && level >= -255)) {
      failAssertion(d, "level <= -128 && level >= -255", ESCAPE_HIGH_LINE, "PARSEBLO",
                    DiagnosticCause::EscapeLevel);
      return CodeKind::INVALID;
    }
  }
  if (!(code.bits <= 32)) {
    failAssertion(d, "flushed <= 32", ESCAPE_LENGTH_LINE, "PARSEBLO", DiagnosticCause::EscapeLevel);
    return CodeKind::INVALID;
  }
  return CodeKind::COEFFICIENT;
}

// Every entry that is not a plain run/level code has run 61 or more.
constexpr CoeffEntry FIRST_SPECIAL_ENTRY = CoeffEntry(61 << 10);

// Reads one run/level code from a refilled window and consumes it (end_of_block and invalid
// patterns consume nothing).
inline CodeKind readCode(DecoderContext& d, BlockBits& bits, const std::array<CoeffEntry, 256>& table,
                         int& run, int& level) {
  const uint32_t w = bits.peek32();
  const CoeffEntry entry = lookupCoeffEntry(table, w);
  if (entry >= FIRST_SPECIAL_ENTRY) [[unlikely]] {
    if (entry == RUN_END_OF_BLOCK) return CodeKind::END_OF_BLOCK;
    if (entry != RUN_ESCAPE) return CodeKind::INVALID;
    RunLevel code;
    if (decodeEscape(d, w, code) != CodeKind::COEFFICIENT) return CodeKind::INVALID;
    run = code.run;
    level = code.level;
    bits.skip(code.bits);
    return CodeKind::COEFFICIENT;
  }
  const int n = coeffLengthField(entry) + 1;
  const int negative = -int((w >> (31 - n)) & 1);  // 0 or -1
  run = coeffRun(entry);
  level = (coeffLevel(entry) ^ negative) - negative;
  bits.skip(n + 1);
  return CodeKind::COEFFICIENT;
}

}  // namespace m1v
