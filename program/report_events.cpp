/*
 * Turns the decoder's callbacks into text on two streams: picture type letters go to the report,
 * diagnostic lines to the other stream. The callbacks share one ReportPrinter, reached through the
 * untyped user pointer, which also remembers whether the heading is still due.
 */
#include "program/report_events.h"

namespace m1v {

ReportPrinter makeReportPrinter(std::FILE* out, std::FILE* err) { return ReportPrinter{out, err, true}; }

void printParsedPictureType(ReportPrinter& printer, int pictureCodingType) {
  // The heading waits for the first picture header, so a run that meets none prints no heading.
  if (printer.parsedTypesHeaderPending) {
    std::fputs("Frame sequence as found while parsing:\n", printer.out);
    printer.parsedTypesHeaderPending = false;
  }
  if (pictureCodingType >= I_PICTURE && pictureCodingType <= B_PICTURE)
    std::fputc(pictureTypeLetter(pictureCodingType), printer.out);
  else
    std::fputs("-unknown-", printer.out);
  // Flushed after each picture, so the line grows while decoding goes on even when the stream is
  // buffered.
  std::fflush(printer.out);
}

const char* diagnosticLine(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::Error: return "Error!!!!\n";
    case DiagnosticKind::SkippingPicture: return "Skipping picture...";
    case DiagnosticKind::SkipDone: return "Done.\n";
    case DiagnosticKind::Finding: return nullptr;
  }
  return nullptr;
}

namespace {

void onPictureType(void* user, int pictureCodingType) {
  printParsedPictureType(*static_cast<ReportPrinter*>(user), pictureCodingType);
}

void onPictureEnd(void* user, const PictureInfo& picture) {
  if (picture.log == LogEntry::LoggedUnknown) std::fputs("-unknown-", static_cast<ReportPrinter*>(user)->out);
}

void onDiagnostic(void* user, const Diagnostic& diagnostic) {
  if (const char* line = diagnosticLine(diagnostic.kind))
    std::fputs(line, static_cast<ReportPrinter*>(user)->err);
}

}  // namespace

DecoderEvents reportEvents(ReportPrinter& printer) {
  DecoderEvents events;
  // Kept as a bare pointer: the printer must outlive every use of these events.
  events.user = &printer;
  events.pictureType = onPictureType;
  events.pictureEnd = onPictureEnd;
  events.diagnostic = onDiagnostic;
  return events;
}

}  // namespace m1v
