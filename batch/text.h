// How a catalogue carries numbers (their shortest exact form) and reads back the JSON strings
// it wrote (writers/escape.h writes them, with the text of every other output).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "writers/escape.h"

namespace m1v::batch {

// Numbers as JSON and CSV write them: integers in full, doubles in the shortest form that reads
// back to the same value (no exponent for ordinary magnitudes); NaN and infinities have no JSON
// form and are written as null by the record writer.
void appendInteger(std::string& out, int64_t value);
void appendDouble(std::string& out, double value);

// Reads a JSON string literal starting at text[at] (the opening quote) and stores its value as
// bytes: \uXXXX escapes as UTF-8, surrogate pairs joined, a lone \udc80..\udcff as the byte it
// stands for. Returns the index after the closing quote, or std::string_view::npos when the
// literal is malformed.
size_t decodeJsonString(std::string_view text, size_t at, std::string& bytes);

}  // namespace m1v::batch
