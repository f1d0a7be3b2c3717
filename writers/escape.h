// How text from the stream and from the command line is written: free-form stream bytes as
// printable text with the rest escaped, JSON string escaping, and RFC 4180 quoting for CSV.
#pragma once
#include <string>
#include <string_view>

#include "writers/output.h"

namespace m1v::inspect {

// Printable ASCII (0x20..0x7E) as it is, a backslash as \\, every other byte as \xHH.
std::string escapeData(std::string_view bytes);

// A JSON string with its quotes. Valid UTF-8 passes as it is; control characters, quotes and
// backslashes are escaped, and a byte that is not part of valid UTF-8 becomes \udcHH (the
// surrogateescape form: the bytes can be had back).
void putJsonString(Output& out, std::string_view text);

// A CSV field: quoted (quotes doubled) when it holds a comma, a quote, CR or LF.
void putCsvField(Output& out, std::string_view text);

}  // namespace m1v::inspect
