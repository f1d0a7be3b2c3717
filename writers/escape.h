// How text that the programs did not write themselves (stream bytes, file names, messages) is
// written, in one place for every output: the single-file forms, the batch's catalogue and the
// HTML page. Free-form stream bytes become printable text with the rest escaped; JSON strings
// keep valid UTF-8 and escape every other byte reversibly; CSV fields are quoted as RFC 4180
// says; HTML text has its markup characters as entities and no byte that is not UTF-8.
//
// JSON: valid UTF-8 goes through as it is; '"', '\\' and control characters (and DEL) are
// escaped; each byte that is not part of a valid UTF-8 sequence (a lone continuation byte, an
// overlong form, an encoded surrogate, a cut sequence) becomes \udcXX, XX the byte in hex. That is
// Python's "surrogateescape": os.fsencode(json.loads(line)["path"]) gives back the bytes of a
// name, so a name that is not UTF-8 stays apart from the UTF-8 name of the same letters.
#pragma once
#include <string>
#include <string_view>

#include "writers/output.h"

namespace m1v {

// Printable ASCII (0x20..0x7E) as it is, a backslash as \\, every other byte as \xHH.
std::string escapeData(std::string_view bytes);

// Appends the JSON string literal (with its quotes) for the bytes.
void appendJsonString(std::string& out, std::string_view bytes);

// Appends one CSV field: quoted when it holds a comma, a quote, CR or LF, or begins or ends with
// a space, quotes doubled. Bytes are written as they are (a reader that wants the bytes back
// opens the file with errors="surrogateescape").
void appendCsvField(std::string& out, std::string_view bytes);

// The text with & < > " ' as entities, control characters other than tab and line breaks and
// every byte that is not part of valid UTF-8 as U+FFFD.
std::string htmlEscape(std::string_view text);

// The length of the valid UTF-8 sequence at the start of bytes, 0 when it does not begin one.
size_t utf8SequenceLength(std::string_view bytes);

namespace inspect {

inline void putJsonString(Output& out, std::string_view text) {
  appendJsonString(out.buffer, text);
  out.put(std::string_view());
}

inline void putCsvField(Output& out, std::string_view text) {
  appendCsvField(out.buffer, text);
  out.put(std::string_view());
}

}  // namespace inspect

}  // namespace m1v
