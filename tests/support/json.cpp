/*
 * Turns JSON text into a tree of JsonValue by recursive descent, strictly enough to reject
 * duplicate keys, trailing commas and text after the value. A single cursor moves through the
 * text, and the first error found is the one reported, with its position. Line-separated JSON goes
 * through the same parser, one line at a time. Looking up an absent key or index gives a shared
 * null value, so lookups can be chained without checks.
 */
#include "tests/support/json.h"

#include <cstdlib>

namespace {

// Keeps a reference to the text, which must outlive the parser.
struct Parser {
  const std::string& s;
  size_t i = 0;
  std::string error;

  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Keeps only the first message. When string() fails inside a key, value() then reports "key
  // expected" too, but the more exact cause stays.
  bool fail(const std::string& what) {
    if (error.empty()) error = what + " at " + std::to_string(i);
    return false;
  }
  // compare() stops at the end of the text, so a cut word such as "tru" is a mismatch and not an
  // overrun.
  bool literal(const char* word) {
    const std::string w(word);
    if (s.compare(i, w.size(), w) != 0) return fail("bad literal");
    i += w.size();
    return true;
  }
  // Picks the shortest UTF-8 form for the code point: 0xE9 takes two bytes, 0xC0 | 3 = C3 and 0x80
  // | 0x29 = A9.
  static void appendUtf8(std::string& out, unsigned point) {
    if (point < 0x80) {
      out += char(point);
    } else if (point < 0x800) {
      out += char(0xC0 | (point >> 6));
      out += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += char(0xE0 | (point >> 12));
      out += char(0x80 | ((point >> 6) & 0x3F));
      out += char(0x80 | (point & 0x3F));
    } else {
      out += char(0xF0 | (point >> 18));
      out += char(0x80 | ((point >> 12) & 0x3F));
      out += char(0x80 | ((point >> 6) & 0x3F));
      out += char(0x80 | (point & 0x3F));
    }
  }
  // The caller must make sure that i is inside the text. On success i is just past the closing
  // quote.
  bool string(std::string& out) {
    if (s[i] != '"') return fail("string expected");
    ++i;
    while (i < s.size() && s[i] != '"') {
      // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative and
      // fail the control character test.
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        out += char(c);
        ++i;
        continue;
      }
      if (++i >= s.size()) return fail("cut escape");
      const char e = s[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 > s.size()) return fail("cut \\u");
          unsigned point = unsigned(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
          i += 4;
          if (point >= 0xD800 && point < 0xDC00 && s.compare(i, 2, "\\u") == 0) {
            const unsigned low = unsigned(std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16));
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          appendUtf8(out, point);
          break;
        }
        default: return fail("bad escape");
      }
    }
    if (i >= s.size()) return fail("unterminated string");
    ++i;
    return true;
  }
  // v must be fresh, as null sets nothing in it. After a failure it holds whatever was read so
  // far.
  bool value(JsonValue& v, int depth) {
    // Bounds the recursion, and so the stack: the outermost value has depth 0, and depth 64 is the
    // last one read.
    if (depth > 64) return fail("too deep");
    space();
    if (i >= s.size()) return fail("value expected");
    const char c = s[i];
    if (c == '{') {
      v.kind = JsonValue::Object;
      ++i;
      space();
      // The empty object is settled here because the loop insists on a key, which is also what
      // refuses a comma before the closing brace.
      if (i < s.size() && s[i] == '}') {
        ++i;
        return true;
      }
      for (;;) {
        space();
        std::string key;
        if (i >= s.size() || !string(key)) return fail("key expected");
        space();
        if (i >= s.size() || s[i] != ':') return fail("':' expected");
        ++i;
        // Must come before members[key], which creates the entry.
        if (v.members.count(key) != 0) return fail("duplicate key " + key);
        if (!value(v.members[key], depth + 1)) return false;
        space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == '}') {
          ++i;
          return true;
        }
        return fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.kind = JsonValue::Array;
      ++i;
      space();
      if (i < s.size() && s[i] == ']') {
        ++i;
        return true;
      }
      for (;;) {
        v.items.emplace_back();
        if (!value(v.items.back(), depth + 1)) return false;
        space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') {
          ++i;
          return true;
        }
        return fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind = JsonValue::String;
      return string(v.text);
    }
    if (c == 't') {
      v.kind = JsonValue::Bool;
      v.boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v.kind = JsonValue::Bool;
      return literal("false");
    }
    if (c == 'n') return literal("null");
    const size_t start = i;
    if (s[i] == '-') ++i;
    // Gathers every character a number may hold and leaves the grammar to strtod, which has to use
    // them all: "1-2" stops after the 1 and is a bad number.
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                            s[i] == '+' || s[i] == '-'))
      ++i;
    if (i == start) return fail("unexpected character");
    v.kind = JsonValue::Number;
    v.text = s.substr(start, i - start);
    char* end = nullptr;
    v.number = std::strtod(v.text.c_str(), &end);
    if (end != v.text.c_str() + v.text.size()) return fail("bad number");
    return true;
  }
};

// Static, so the reference returned by a failed lookup stays valid.
const JsonValue& nullValue() {
  static const JsonValue none;
  return none;
}

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  const auto it = members.find(key);
  return it == members.end() ? nullValue() : it->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
  return index < items.size() ? items[index] : nullValue();
}

// error may be null. A failed parse can leave value partly filled.
bool parseJson(const std::string& text, JsonValue& value, std::string* error) {
  Parser p{text, 0, {}};
  value = JsonValue{};
  bool ok = p.value(value, 0);
  if (ok) {
    p.space();
    if (p.i != text.size()) ok = p.fail("text after the value");
  }
  if (!ok && error != nullptr) *error = p.error;
  return ok;
}

// Appends to values without clearing it. Parsing stops at the first bad line, whose partial value
// stays last, and the error's position counts from the start of that line.
bool parseJsonLines(const std::string& text, std::vector<JsonValue>& values, std::string* error) {
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // The last line needs no line break at its end.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (line.empty()) continue;
    values.emplace_back();
    if (!parseJson(line, values.back(), error)) return false;
  }
  return true;
}
