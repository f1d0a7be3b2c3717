// The analyzer's report as a client of the decoder's events: the parse-order line as picture
// headers are met, the lines of the errors and skipped pictures on the diagnostics' stream, and
// the letters the picture log cannot hold.
#pragma once
#include <cstdio>

#include "include/m1v/decoder.h"

namespace m1v {

struct ReportPrinter {
  std::FILE* out;  // the report
  std::FILE* err;  // diagnostics
  bool parsedTypesHeaderPending;
};

ReportPrinter makeReportPrinter(std::FILE* out, std::FILE* err);

// Events that print what the analyzer prints while it decodes; user is the printer.
DecoderEvents reportEvents(ReportPrinter& printer);

// The parse-order letter of one picture header (the line's heading before the first).
void printParsedPictureType(ReportPrinter& printer, int pictureCodingType);

// What the analyzer prints on standard error for a diagnostic: "Error!!!!\n", "Skipping
// picture..." and "Done.\n"; nullptr for a finding, which it does not print.
const char* diagnosticLine(DiagnosticKind kind);

}  // namespace m1v
