/*
 * Turns arbitrary bytes into text for four kinds of output: printable ASCII, JSON strings, CSV
 * fields and HTML. The JSON and HTML writers walk the input by index and share utf8SequenceLength,
 * which decides whether a byte of 0x80 or more begins a sequence to copy whole or is replaced on
 * its own. The other two work byte by byte and take no notice of UTF-8. No state is kept between
 * calls; the append functions add to the end of the caller's string.
 */
#include "writers/escape.h"

#include <cstdint>

namespace m1v {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

}  // namespace

std::string escapeData(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    const uint8_t c = uint8_t(ch);
    // The backslash is itself printable, so it has to be tested before the range below; left
    // single, it could not be told from the start of an escape.
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      text += char(c);
    } else {
      text += "\\x";
      text += HEX[c >> 4];
      text += HEX[c & 15];
    }
  }
  return text;
}

size_t utf8SequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto byte = [&](size_t i) { return uint8_t(bytes[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;  // a continuation byte, an overlong two-byte lead, or beyond U+10FFFF
  }
  // Must come before the loop, which reads up to bytes[length - 1]; a sequence cut off by the end
  // of the input stops here.
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
  if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
  // F0 and F4 are valid leads only with some second bytes: F4 90 80 80 decodes to 0x110000 and is
  // refused here.
  if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
  return length;
}

void appendJsonString(std::string& out, std::string_view bytes) {
  out += '"';
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t c = uint8_t(bytes[at]);
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(bytes.substr(at));
      if (length == 0) {
        appendEscape(out, 0xDC00u + c);
        ++at;
      } else {
        out.append(bytes.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          appendEscape(out, c);
        else
          out += char(c);
    }
    ++at;
  }
  out += '"';
}

void appendCsvField(std::string& out, std::string_view bytes) {
  // The emptiness test guards front() and back(), which need at least one byte. An empty field is
  // written as nothing, without quotes.
  const bool quote = bytes.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!bytes.empty() && (bytes.front() == ' ' || bytes.back() == ' '));
  if (!quote) {
    out.append(bytes);
    return;
  }
  out += '"';
  for (const char c : bytes) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop header has no increment: each branch advances i itself, by one byte or by a whole
  // sequence.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = uint8_t(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x80) {
      // Control characters other than tab and line breaks cannot stand in HTML text.
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        out += "\uFFFD";
      else
        out += char(c);
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence is kept; anything else becomes U+FFFD.
    const size_t length = utf8SequenceLength(text.substr(i));
    const bool valid = length > 0;
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

}  // namespace m1v
