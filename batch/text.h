// How a catalogue carries text it did not write itself (file names, messages): JSON strings
// with a reversible escape for bytes that are not UTF-8, RFC 4180 CSV fields, and numbers in
// their shortest exact form.
//
// JSON: valid UTF-8 goes through as it is; '"', '\\' and control characters are escaped; each
// byte that is not part of a valid UTF-8 sequence (a lone continuation byte, an overlong form,
// an encoded surrogate, a cut sequence) becomes \udcXX, XX the byte in hex. That is Python's
// "surrogateescape": os.fsencode(json.loads(line)["path"]) gives back the bytes of the name, and
// decodeJsonString below does the same.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace m1v::batch {

// Appends the JSON string literal (with its quotes) for bytes.
void appendJsonString(std::string& out, std::string_view bytes);

// Appends one CSV field: quoted when it holds a comma, a quote, CR or LF, or begins or ends with
// a space, quotes doubled. Bytes are written as they are (a reader that wants the bytes back
// opens the file with errors="surrogateescape").
void appendCsvField(std::string& out, std::string_view bytes);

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

// The length of the valid UTF-8 sequence at the start of bytes, 0 when it does not begin one.
size_t utf8SequenceLength(std::string_view bytes);

}  // namespace m1v::batch
