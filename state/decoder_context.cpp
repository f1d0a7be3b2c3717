/*
 * Delivers diagnostics to the client and ends runs by throwing. A failed assertion is formatted
 * into the decoder's record, then either passes through reportDiagnostic, which updates the damage
 * state before tellDiagnostic calls the client, or leaves through endRun.
 */
#include "state/decoder_context.h"

#include <cstdio>

namespace m1v {

void reportDiagnostic(DecoderContext& d, DiagnosticKind kind, DiagnosticCause cause, const char* text) {
  if (kind == DiagnosticKind::Error || kind == DiagnosticKind::Finding) {
    if (d.stream != nullptr && d.stream->pictureInProgress) d.pictureDamaged = true;
    // Between pictures neither the flag nor the count changes; the client is still told.
    if (d.stream != nullptr && d.stream->pictureInProgress) ++d.stats.picture.errors;
  }
  tellDiagnostic(d, kind, cause, text);
}

void tellDiagnostic(DecoderContext& d, DiagnosticKind kind, DiagnosticCause cause, const char* text) {
  if (d.events.diagnostic == nullptr) return;
  const bool inPicture = d.stream != nullptr && d.stream->pictureInProgress;
  // Outside a picture the index and address are -1 and the slice position is 0.
  Diagnostic diagnostic{kind,
                        cause,
                        text,
                        byteOffset(d),
                        inPicture ? d.pictureIndex : -1,
                        inPicture ? d.stream->slice.sliceVerticalPosition : 0,
                        inPicture ? d.stream->mbAddress : -1};
  d.events.diagnostic(d.events.user, diagnostic);
}

void endRun(DecoderContext&, EndKind kind) { throw DecodeEnd{kind}; }

void failAssertion(DecoderContext& d, const char* expression, int line, const char* unit,
                   DiagnosticCause cause) {
  // Text beyond 191 characters is cut, still terminated.
  std::snprintf(d.endMessage, sizeof d.endMessage, "Failed assertion %s at line %d of `%s'.\n", expression,
                line, unit);
  if (d.resilient) {
    reportDiagnostic(d, DiagnosticKind::Finding, cause, d.endMessage);
    return;
  }
  // Must precede endRun, which throws and never returns here.
  d.end.message = d.endMessage;
  endRun(d, EndKind::AssertionFailed);
}

}  // namespace m1v
