/*
 * Numbers become text through std::to_chars, and a JSON string literal becomes bytes in a single
 * pass. The two number functions add to what out already holds, whereas decodeJsonString empties
 * bytes first. A failed decode can leave the part read so far in bytes, so the returned index has
 * to be checked before they are used. No state is kept between calls.
 */
#include "batch/text.h"

#include <charconv>
#include <cmath>

namespace m1v::batch {

namespace {

// Does no range check: decodeJsonString keeps surrogates out, and a joined pair ends at 0x10FFFF,
// which fits four bytes. For example, 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at text[at]; -1 when they are not there.
long readHex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < 4; ++i) {
    const int digit = hexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

void appendInteger(std::string& out, int64_t value) {
  // The longest int64_t takes 20 characters with its sign; to_chars writes no terminator, so
  // result.ptr marks the end.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void appendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[64];
  // Plain notation for the magnitudes a catalogue holds; the shortest round-trip form else.
  const double magnitude = std::fabs(value);
  // Zero is tested apart, as it would otherwise count as tiny and take the general form.
  const auto format = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e15) ? std::chars_format::general
                                                                                : std::chars_format::fixed;
  const auto result = std::to_chars(text, text + sizeof text, value, format);
  out.append(text, result.ptr);
}

size_t decodeJsonString(std::string_view text, size_t at, std::string& bytes) {
  constexpr size_t BAD = std::string_view::npos;
  bytes.clear();
  if (at >= text.size() || text[at] != '"') return BAD;
  ++at;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') return at + 1;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and refused
    // here.
    if (uint8_t(c) < 0x20) return BAD;
    if (c != '\\') {
      bytes += c;
      ++at;
      continue;
    }
    if (at + 1 >= text.size()) return BAD;
    const char e = text[at + 1];
    at += 2;
    switch (e) {
      case '"': bytes += '"'; break;
      case '\\': bytes += '\\'; break;
      case '/': bytes += '/'; break;
      case 'b': bytes += '\b'; break;
      case 'f': bytes += '\f'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'u': {
        const long unit = readHex4(text, at);
        if (unit < 0) return BAD;
        at += 4;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long low =
              at + 1 < text.size() && text[at] == '\\' && text[at + 1] == 'u' ? readHex4(text, at + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return BAD;
          at += 6;
          appendUtf8(bytes, 0x10000u + ((uint32_t(unit) - 0xD800u) << 10) + (uint32_t(low) - 0xDC00u));
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
          bytes += char(unit - 0xDC00);  // an escaped byte that is not UTF-8
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return BAD;
        } else {
          appendUtf8(bytes, uint32_t(unit));
        }
        break;
      }
      default: return BAD;
    }
  }
  // The text ended before a closing quote.
  return BAD;
}

}  // namespace m1v::batch
