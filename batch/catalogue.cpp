/*
 * Reads a catalogue back so that a resumed run knows which files already have a record.
 * CatalogueReader::feed() cuts incoming bytes into complete lines, line() parses each as NDJSON or
 * CSV and stores its status under recordKey(), and finish() hands over the result. A line that
 * cannot be parsed is counted as ignored, while a catalogue of the wrong format sets an error that
 * finish() reports. The reader also tracks how many bytes belong to complete lines, which is where
 * the caller cuts the file.
 */
#include "batch/catalogue.h"

#include <charconv>
#include <cstring>

#include "batch/text.h"

namespace m1v::batch {

// The NUL separators keep the parts distinct, since a path cannot contain one: "a1" with size 2
// differs from "a" with size 12. The walk's lookup and the reader both build keys here, so a
// change applies to both.
std::string recordKey(std::string_view path, int64_t size, std::string_view mtime) {
  std::string key(path);
  key += '\0';
  appendInteger(key, size);
  key += '\0';
  key.append(mtime);
  return key;
}

namespace {

// The skip functions return the position after what they matched, or BAD. It must be tested before
// the position is used with substr(), which throws beyond the end.
constexpr size_t BAD = std::string_view::npos;

size_t skipSpace(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
    ++at;
  return at;
}

size_t skipLiteral(std::string_view text, size_t at, std::string_view word) {
  // substr() shortens at the end of the text, so a cut-off "tru" simply compares unequal.
  return text.substr(at, word.size()) == word ? at + word.size() : BAD;
}

// Each part present needs at least one digit, so "1." and "1e" are BAD. On "-12.5e3," the result
// is 7, the index of the comma.
size_t skipNumber(std::string_view text, size_t at) {
  const size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == digits) return BAD;
  if (at < text.size() && text[at] == '.') {
    const size_t fraction = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == fraction) return BAD;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t exponent = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == exponent) return BAD;
  }
  return at > start ? at : BAD;
}

// Any JSON value (objects and arrays nested at most a few levels: a record needs no more).
size_t skipValue(std::string_view text, size_t at, int depth) {
  at = skipSpace(text, at);
  // The depth limit bounds the recursion, so a line of endless opening brackets cannot exhaust the
  // stack.
  if (at >= text.size() || depth > 16) return BAD;
  std::string ignored;
  switch (text[at]) {
    case '"': return decodeJsonString(text, at, ignored);
    case 't': return skipLiteral(text, at, "true");
    case 'f': return skipLiteral(text, at, "false");
    case 'n': return skipLiteral(text, at, "null");
    case '[':
    case '{': {
      const char close = text[at] == '[' ? ']' : '}';
      const bool object = close == '}';
      at = skipSpace(text, at + 1);
      // An empty container is accepted only here. After a comma the loop demands another item, so
      // "[1,]" is BAD.
      if (at < text.size() && text[at] == close) return at + 1;
      for (;;) {
        if (object) {
          at = decodeJsonString(text, skipSpace(text, at), ignored);
          if (at == BAD) return BAD;
          at = skipSpace(text, at);
          if (at >= text.size() || text[at] != ':') return BAD;
          ++at;
        }
        at = skipValue(text, at, depth + 1);
        if (at == BAD) return BAD;
        at = skipSpace(text, at);
        if (at >= text.size()) return BAD;
        if (text[at] == close) return at + 1;
        if (text[at] != ',') return BAD;
        ++at;
      }
    }
    default: return skipNumber(text, at);
  }
}

bool parseInteger(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12.5" and "12 " fail, as does a number too large for
  // int64_t.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

// Accepts the fields in whatever order they come and skips unknown names. A null size becomes -1
// and a null mtime an empty string, so that keys match those of the CSV form. The outputs may be
// partly filled when it returns false.
bool parseNdjsonRecord(std::string_view line, std::string& path, int64_t& size, std::string& mtime,
                       FileStatus& status) {
  size_t at = skipSpace(line, 0);
  if (at >= line.size() || line[at] != '{') return false;
  bool havePath = false, haveSize = false, haveMtime = false, haveStatus = false;
  size = -1;
  mtime.clear();
  at = skipSpace(line, at + 1);
  if (at < line.size() && line[at] == '}') return false;
  std::string name, text;
  for (;;) {
    at = decodeJsonString(line, skipSpace(line, at), name);
    if (at == BAD) return false;
    at = skipSpace(line, at);
    if (at >= line.size() || line[at] != ':') return false;
    at = skipSpace(line, at + 1);
    const size_t start = at;
    // The value is skipped first to find its end and check its syntax; only the wanted fields are
    // then decoded from start.
    at = skipValue(line, at, 0);
    if (at == BAD) return false;
    const std::string_view value = line.substr(start, at - start);
    const bool isNull = value == "null";
    const bool isString = !value.empty() && value[0] == '"';
    if (name == "path" && isString) {
      decodeJsonString(line, start, path);
      havePath = true;
    } else if (name == "size") {
      haveSize = isNull || parseInteger(value, size);
      if (isNull) size = -1;
    } else if (name == "mtime" && (isString || isNull)) {
      if (isString) decodeJsonString(line, start, mtime);
      haveMtime = true;
    } else if (name == "status" && isString) {
      decodeJsonString(line, start, text);
      haveStatus = parseStatus(text, status);
    }
    at = skipSpace(line, at);
    if (at >= line.size()) return false;
    if (line[at] == '}') break;
    if (line[at] != ',') return false;
    ++at;
  }
  return skipSpace(line, at + 1) == line.size() && havePath && haveSize && haveMtime && haveStatus;
}

// Turns a,"b,""c""" into the two fields a and b,"c". An empty record yields one empty field, and a
// trailing comma adds an empty one.
bool splitCsvRecord(std::string_view record, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  size_t at = 0;
  while (at < record.size()) {
    const char c = record[at];
    if (c == ',') {
      fields.emplace_back();
      ++at;
    } else if (c == '"' && fields.back().empty()) {
      // A quote opens a quoted part only while the field is empty; later in an unquoted field it
      // is kept as an ordinary character.
      ++at;
      for (;;) {
        if (at >= record.size()) return false;
        if (record[at] == '"') {
          if (at + 1 < record.size() && record[at + 1] == '"') {
            fields.back() += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        fields.back() += record[at++];
      }
      // After the closing quote only a comma or the end may follow.
      if (at < record.size() && record[at] != ',') return false;
    } else {
      fields.back() += c;
      ++at;
    }
  }
  return true;
}

void CatalogueReader::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string path, mtime;
  int64_t size = -1;
  FileStatus status = FileStatus::Unusable;
  if (format_ == Format::Ndjson) {
    // Only the first line can raise this error; once a record or an ignored line has been counted,
    // a bad line is merely ignored.
    if (!text.empty() && text[0] != '{' && error_.empty() && catalogue_.records.empty() &&
        catalogue_.ignored == 0)
      error_ = "it is not an NDJSON catalogue (is it CSV?)";
    if (!parseNdjsonRecord(text, path, size, mtime, status)) {
      ++catalogue_.ignored;
      return;
    }
  } else {
    if (!catalogue_.hasHeader && !text.empty() && text[0] == '{') {
      if (error_.empty()) error_ = "it is not a CSV catalogue (is it NDJSON?)";
      return;
    }
    std::vector<std::string> fields;
    if (!splitCsvRecord(text, fields)) {
      ++catalogue_.ignored;
      return;
    }
    if (!catalogue_.hasHeader) {
      // Maps the four needed columns to their places, so their order is free and extra columns do
      // no harm: the header status,path,size,mtime gives 1, 2, 3, 0.
      columns_.assign(4, -1);
      const char* wanted[4] = {"path", "size", "mtime", "status"};
      for (size_t i = 0; i < fields.size(); ++i)
        for (int w = 0; w < 4; ++w)
          if (fields[i] == wanted[w]) columns_[w] = int(i);
      for (const int column : columns_)
        if (column < 0 && error_.empty()) error_ = "its first row is not the header of a catalogue";
      catalogue_.hasHeader = true;
      return;
    }
    for (const int column : columns_) {
      if (column < 0 || size_t(column) >= fields.size()) {
        ++catalogue_.ignored;
        return;
      }
    }
    path = fields[columns_[0]];
    mtime = fields[columns_[2]];
    // An empty size leaves -1, just as null does in NDJSON.
    if (!(fields[columns_[1]].empty() || parseInteger(fields[columns_[1]], size)) ||
        !parseStatus(fields[columns_[3]], status)) {
      ++catalogue_.ignored;
      return;
    }
  }
  // When a key occurs twice, the later record wins.
  catalogue_.records[recordKey(path, size, mtime)] = status;
}

void CatalogueReader::feed(std::string_view bytes) {
  // Bytes kept from earlier calls were already scanned. Going over them again would flip quoted_ a
  // second time for their quotes.
  const size_t scan = pending_.size();
  pending_.append(bytes);
  size_t lineStart = 0;
  for (size_t at = scan; at < pending_.size(); ++at) {
    const char c = pending_[at];
    // A doubled quote flips the state twice and so leaves it as it was. A newline inside a quoted
    // CSV field does not end the record.
    if (format_ == Format::Csv && c == '"') quoted_ = !quoted_;
    if (c != '\n' || quoted_) continue;
    line(std::string_view(pending_).substr(lineStart, at - lineStart));
    lineStart = at + 1;
  }
  // Counts whole lines only: "ab\ncd" gives 3 and keeps "cd"; a following "e\n" completes "cde"
  // and gives 7.
  offset_ += int64_t(lineStart);
  catalogue_.completeBytes = offset_;
  pending_.erase(0, lineStart);
}

// Call once, after the last feed(), as it moves the records out. A tail without its newline is not
// parsed and lies beyond completeBytes.
bool CatalogueReader::finish(Catalogue& catalogue, std::string& error) {
  catalogue = std::move(catalogue_);
  error = error_;
  return error.empty();
}

}  // namespace m1v::batch
