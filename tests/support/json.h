// A small JSON reader for the tests: parses a document into a tree of values, for checking
// the inspector's output without trusting any of its code.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings; numbers also keep their text
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool isNull() const { return kind == Null; }
  const JsonValue& operator[](const std::string& key) const;  // a Null value when absent
  const JsonValue& operator[](size_t index) const;
  bool has(const std::string& key) const { return members.count(key) != 0; }
  long long integer() const { return static_cast<long long>(number); }
  size_t size() const { return kind == Array ? items.size() : members.size(); }
};

// false when the text is not one JSON value (whitespace around it allowed).
bool parseJson(const std::string& text, JsonValue& value, std::string* error = nullptr);

// Each non-empty line of NDJSON as one value; false if any line is not JSON.
bool parseJsonLines(const std::string& text, std::vector<JsonValue>& values, std::string* error = nullptr);
