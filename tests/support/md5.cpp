/*
 * Hashes a byte range in 64-byte chunks: whole chunks are read straight from the caller's buffer,
 * and the remainder is copied into a padded tail of one or two chunks. Both passes update the same
 * four-word state, so they must run in that order. The state is then written as hex, low byte of
 * each word first.
 */
#include "tests/support/md5.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr std::array<int, 64> shifts = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// K[i] = floor(2^32 * |sin(i + 1)|), as the RFC defines them.
std::array<uint32_t, 64> sineTable() {
  std::array<uint32_t, 64> k{};
  for (int i = 0; i < 64; ++i) k[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  return k;
}

// c must stay within 1..31, as a shift by 32 would be undefined; the shift table holds 4..23.
uint32_t rotateLeft(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void compress(uint32_t state[4], const uint8_t* chunk, const std::array<uint32_t, 64>& k) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(chunk[4 * i]) | uint32_t(chunk[4 * i + 1]) << 8 | uint32_t(chunk[4 * i + 2]) << 16 |
           uint32_t(chunk[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Keeps the old d, which is overwritten before a takes it.
    const uint32_t next = d;
    d = c;
    c = b;
    b = b + rotateLeft(a + f + k[i] + m[g], shifts[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string md5Hex(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 64> k = sineTable();
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t whole = size - size % 64;
  for (size_t at = 0; at < whole; at += 64) compress(state, data + at, k);
  uint8_t tail[128] = {};
  const size_t rest = size - whole;
  // Skipped when nothing is left over, so a null pointer with size 0 never reaches memcpy.
  if (rest != 0) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length take 9 bytes: 55 left over still fit one chunk (55 + 9 =
  // 64), 56 need a second.
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(size) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = uint8_t(bits >> (8 * i));
  for (size_t at = 0; at < tailSize; at += 64) compress(state, tail + at, k);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : state)
    for (int i = 0; i < 4; ++i) {
      const uint8_t byte = uint8_t(word >> (8 * i));
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
  return hex;
}
