// The emitters writers/fields.h hands fields to: a JSON object (compact, one record per line),
// a CSV row, the CSV header row, and indented "name value" lines for the text form.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "inspect/records.h"
#include "writers/escape.h"
#include "writers/output.h"

namespace m1v::inspect {

// Commas depend on first[depth], which says whether the current level still waits for its first
// member. Only level 0 starts out true, because beginObject, beginArray and beginItem set the flag
// for the level they enter. Nothing checks depth against the sixteen slots, so objects may nest at
// most fifteen deep below the record.
struct JsonEmitter {
  Output& out;
  bool first[16] = {true};
  int depth = 0;

  explicit JsonEmitter(Output& o) : out(o) {}
  // Field names are plain lower-case ASCII, written as they are; cause names in the summary's
  // "causes" are too.
  void key(const char* name) {
    out.put(first[depth] ? "\"" : ",\"");
    first[depth] = false;
    out.put(std::string_view(name));
    out.put("\":");
  }
  // Starts a record at the current level without going deeper, so the flag is set again and one
  // emitter can write several records in turn.
  void open() {
    out.put('{');
    first[depth] = true;
  }
  // Writes the brace alone: depth stays as it is and no line break is added.
  void close() { out.put('}'); }
  void integer(const char* name, int64_t value) {
    key(name);
    out.putInt(value);
  }
  void real(const char* name, double value, int decimals) {
    key(name);
    out.putReal(value, decimals);
  }
  void text(const char* name, std::string_view value) {
    key(name);
    putJsonString(out, value);
  }
  void boolean(const char* name, bool value) {
    key(name);
    out.put(value ? "true" : "false");
  }
  void null(const char* name) {
    key(name);
    out.put("null");
  }
  // An absent block becomes null, while a present but empty one becomes an empty string. The bytes
  // are escaped twice: a zero byte turns into \x00 first, and the JSON literal then doubles its
  // backslash, so a JSON parser gives back the printable form, not the raw byte.
  void data(const char* name, const DataBlock& block) {
    if (!block.present) {
      null(name);
      return;
    }
    key(name);
    putJsonString(out, escapeData(block.bytes));
  }
  void matrix(const char* name, const uint8_t* m) {
    key(name);
    out.put('[');
    for (int row = 0; row < 8; ++row) {
      out.put(row == 0 ? "[" : ",[");
      for (int column = 0; column < 8; ++column) {
        if (column != 0) out.put(',');
        out.putInt(m[row * 8 + column]);
      }
      out.put(']');
    }
    out.put(']');
  }
  void beginObject(const char* name) {
    key(name);
    out.put('{');
    first[++depth] = true;
  }
  void endObject() {
    out.put('}');
    --depth;
  }
  void beginArray(const char* name) {
    key(name);
    out.put('[');
    first[++depth] = true;
  }
  void endArray() {
    out.put(']');
    --depth;
  }
  // An object in the array.
  void beginItem() {
    // An array element has no key, so the comma is decided here instead of in key(). The flag of
    // the array's level must be cleared before depth moves on to the element's own level.
    out.put(first[depth] ? "{" : ",{");
    first[depth] = false;
    first[++depth] = true;
  }
  void endItem() {
    out.put('}');
    --depth;
  }
  void histogram(const char* name, const std::vector<NCount>& bins) {
    key(name);
    out.put('[');
    for (size_t i = 0; i < bins.size(); ++i) {
      out.put(i == 0 ? "{\"n\":" : ",{\"n\":");
      out.putInt(bins[i].n);
      out.put(",\"count\":");
      out.putInt(bins[i].count);
      out.put('}');
    }
    out.put(']');
  }
};

// Writes one row. The names are ignored, so a value belongs to its column by position alone, and
// each field must take exactly one cell even when it has no value.
struct CsvEmitter {
  Output& out;
  bool first = true;

  explicit CsvEmitter(Output& o) : out(o) {}
  void cell() {
    if (!first) out.put(',');
    first = false;
  }
  void integer(const char*, int64_t value) {
    cell();
    out.putInt(value);
  }
  void real(const char*, double value, int decimals) {
    cell();
    out.putReal(value, decimals);
  }
  void text(const char*, std::string_view value) {
    cell();
    putCsvField(out, value);
  }
  void boolean(const char*, bool value) {
    cell();
    out.put(value ? "true" : "false");
  }
  // An empty cell, which is also what an empty text or a present block of no bytes gives; CSV does
  // not tell them apart.
  void null(const char*) { cell(); }
  void data(const char*, const DataBlock& block) {
    cell();
    if (block.present) putCsvField(out, escapeData(block.bytes));
  }
  // A matrix has no CSV form, but its cell is still taken, because the header emitter names the
  // column.
  void matrix(const char*, const uint8_t*) { cell(); }
  // Objects are flattened: their members become ordinary cells of the row.
  void beginObject(const char*) {}
  void endObject() {}
  void histogram(const char*, const std::vector<NCount>&) { cell(); }
  // first is not set again, so the next row needs a new emitter; otherwise it would begin with a
  // comma.
  void endRow() { out.put("\r\n"); }
};

// Run through the same field function as the rows, this writes the names in the order of the
// cells. Values are ignored, so the record passed in matters only where it changes which fields
// are handed on.
struct CsvHeaderEmitter {
  Output& out;
  bool first = true;

  explicit CsvHeaderEmitter(Output& o) : out(o) {}
  void name(const char* n) {
    if (!first) out.put(',');
    first = false;
    putCsvField(out, n);
  }
  void integer(const char* n, int64_t) { name(n); }
  void real(const char* n, double, int) { name(n); }
  void text(const char* n, std::string_view) { name(n); }
  void boolean(const char* n, bool) { name(n); }
  void null(const char* n) { name(n); }
  void data(const char* n, const DataBlock&) { name(n); }
  void matrix(const char* n, const uint8_t*) { name(n); }
  void beginObject(const char*) {}
  void endObject() {}
  void histogram(const char* n, const std::vector<NCount>&) { name(n); }
  void endRow() { out.put("\r\n"); }
};

// "  name            value" lines, objects as indented blocks; for people, not for parsing.
struct TextEmitter {
  Output& out;
  int indent = 1;
  static constexpr size_t MAX_DATA_SHOWN = 160;

  explicit TextEmitter(Output& o) : out(o) {}
  // The name's width shrinks by the two spaces that each indent level adds, so values line up at
  // any depth: 2 + 32 columns at indent 1, 6 + 28 at indent 3.
  void line(const char* name, std::string_view value) {
    for (int i = 0; i < indent; ++i) out.put("  ");
    out.putPaddedLeft(name, 34 - 2 * indent);
    out.put(' ');
    out.put(value);
    out.put('\n');
  }
  void integer(const char* name, int64_t value) { line(name, intText(value)); }
  void real(const char* name, double value, int decimals) { line(name, realText(value, decimals)); }
  void text(const char* name, std::string_view value) { line(name, value.empty() ? "-" : value); }
  void boolean(const char* name, bool value) { line(name, value ? "yes" : "no"); }
  void null(const char* name) { line(name, "-"); }
  void data(const char* name, const DataBlock& block) {
    if (!block.present) {
      null(name);
      return;
    }
    std::string text = escapeData(block.bytes);
    // The limit counts escaped characters, not stream bytes: a block of zero bytes takes four
    // characters for each, so 40 of them fill the 160.
    if (text.size() > MAX_DATA_SHOWN) text = text.substr(0, MAX_DATA_SHOWN) + "...";
    line(name, text);
  }
  void matrix(const char* name, const uint8_t* m) {
    for (int row = 0; row < 8; ++row) {
      std::string values;
      for (int column = 0; column < 8; ++column) {
        const std::string v = intText(m[row * 8 + column]);
        if (column != 0) values += ' ';
        // A byte has at most three digits, so the subtraction cannot go below zero.
        values += std::string(3 - v.size(), ' ') + v;
      }
      // Only the first row carries the name; the other seven leave it blank and keep their values
      // in the same column.
      line(row == 0 ? name : "", values);
    }
  }
  void beginObject(const char* name) {
    for (int i = 0; i < indent; ++i) out.put("  ");
    out.put(name);
    out.put('\n');
    ++indent;
  }
  void endObject() { --indent; }
  void histogram(const char* name, const std::vector<NCount>& bins) {
    std::string text;
    for (const NCount& bin : bins) {
      if (!text.empty()) text += ' ';
      text += "N=" + intText(bin.n) + ": " + intText(bin.count);
    }
    line(name, text.empty() ? "-" : text);
  }
};

}  // namespace m1v::inspect
