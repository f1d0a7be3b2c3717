#include "writers/escape.h"

namespace m1v::inspect {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at text[i], 0 if there is none.
size_t utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t lead = byte(i);
  size_t length;
  uint32_t point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF))) return 0;
  if (point >= 0xD800 && point <= 0xDFFF) return 0;
  return length;
}

}  // namespace

std::string escapeData(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    const uint8_t c = uint8_t(ch);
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

void putJsonString(Output& out, std::string_view text) {
  out.put('"');
  size_t plainFrom = 0;
  auto flushPlain = [&](size_t to) {
    if (to > plainFrom) out.put(text.substr(plainFrom, to - plainFrom));
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = utf8Length(text, i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    flushPlain(i);
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default: {
        // A control character as \u00XX; a byte outside valid UTF-8 as \udcXX (the lone
        // surrogate Python's surrogateescape reads back as that byte), so that a name that is
        // not UTF-8 stays apart from the UTF-8 name of the same letters.
        const char escape[6] = {'\\',        'u',        c >= 0x80 ? 'd' : '0', c >= 0x80 ? 'c' : '0',
                                HEX[c >> 4], HEX[c & 15]};
        out.put(std::string_view(escape, 6));
      }
    }
    ++i;
    plainFrom = i;
  }
  flushPlain(text.size());
  out.put('"');
}

void putCsvField(Output& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.put(text);
    return;
  }
  out.put('"');
  for (char c : text) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

}  // namespace m1v::inspect
