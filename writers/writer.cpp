/*
 * Writes the records of an inspection run as text, CSV, JSON or NDJSON. createWriter prepares a
 * Writer, writerSink wraps it in callbacks, finishWriter completes the document and destroyWriter
 * frees it, in that order. Each callback first calls open, so whichever record comes first
 * triggers the document's beginning. Records that belong where the document has got to go straight
 * to the output; those that must come later wait in spools until finishWriter copies them in. The
 * field lists are shared: one function per record kind drives the emitter of whichever format is
 * in use.
 */
#include "writers/writer.h"

#include <cerrno>

#include "writers/emitters.h"
#include "writers/fields.h"
#include "writers/output.h"

namespace m1v::inspect {

struct Writer {
  WriterSettings settings;
  Output out;
  bool opened = false;
  // JSON: the arrays that follow the pictures. Text: the GOP table when pictures come first,
  // and the errors.
  Spool gops, changes, errors;
  // In JSON a count of zero means the next element is the first of its array and takes no comma,
  // so each count must rise exactly once per element written. In text, gopCount and errorCount
  // tell finishWriter whether a heading is still needed.
  int64_t pictures = 0, gopCount = 0, changeCount = 0, errorCount = 0, rows = 0;
  // Set when the JSON beginning already holds the first sequence header, so that onSequence does
  // not list it again as a change.
  bool sequenceWritten = false;
  bool tableHeaderDue = true;  // text: the streamed table's heading comes before its next row
};

namespace {

// ------------------------------------------------------------------------------ JSON, NDJSON

void openJson(Writer& w, const SequenceRecord* first) {
  Output& out = w.out;
  JsonEmitter e(out);
  e.open();
  if (w.settings.format == Format::Ndjson) e.text("type", "program");
  e.text("program", "m1vinspect");
  e.text("version", w.settings.version);
  e.integer("schema_version", SCHEMA_VERSION);
  e.text("input", w.settings.input);
  e.text("container", w.settings.container);
  optionalInteger(e, "video_stream", w.settings.videoStream >= 0, w.settings.videoStream);
  e.boolean("headers_only", w.settings.headersOnly);
  // An NDJSON line must be a complete object, so it is closed here; sequences and pictures follow
  // as lines of their own.
  if (w.settings.format == Format::Ndjson) {
    e.close();
    out.put('\n');
    return;
  }
  // For JSON the outer object stays open past this function, with later members added by hand
  // behind a comma; finishWriter writes the closing brace.
  out.put(",\"sequence\":");
  // Null when a picture, GOP, macroblock or error came before any sequence header, or when nothing
  // came at all. "sequence" is then null and headers arriving later go to "sequence_changes".
  if (first != nullptr) {
    JsonEmitter s(out);
    s.open();
    sequenceFields(s, *first);
    s.close();
    w.sequenceWritten = true;
  } else {
    out.put("null");
  }
  if (w.settings.pictures) out.put(",\"pictures\":[");
}

// Writes one object without newline or comma; the caller adds whichever its format needs. A null
// type leaves the "type" member out, for elements whose array already tells what they are.
template <class Record, class Fields>
void jsonLine(Output& out, const char* type, const Record& record, Fields fields) {
  JsonEmitter e(out);
  e.open();
  if (type != nullptr) e.text("type", type);
  fields(e, record);
  e.close();
}

// The separator goes before the element, because nobody knows yet whether another will follow: the
// first gets a bare newline, the second sees a count of 1 and gets a comma. The count rises here,
// so callers must not raise it again.
void spooledJson(Spool& spool, int64_t& count, auto write) {
  spool.output.put(count++ == 0 ? "\n" : ",\n");
  write(spool.output);
}

// ------------------------------------------------------------------------------ text

void textPictureHeader(Output& out, bool buffer) {
  out.put("\nPictures\n");
  // The spacing follows the field widths used for a decoded picture in textPictureRow and
  // textBufferColumns; change a width there and the heading must change too.
  out.put(
      "  coded   disp type   tr      offset     pkt_pos pkt_size     size   vbv   f_codes status       "
      "slices qmin  qmean qmax intra   fwd   bwd  intp  skip  conc  err  time_ms");
  out.put(buffer ? "  decode_s  vbv_before   vbv_after vbv_model  overflow underflow\n" : "\n");
}

// The buffer verifier's columns; a dash where it gave no figure.
void textBufferColumns(Output& out, const PictureBuffer& b) {
  out.putPadded(b.known ? realText(b.removalSeconds, 3) : "-", 10);
  out.putPadded(b.known ? intText(b.occupancyBefore) : "-", 12);
  out.putPadded(b.known ? intText(b.occupancyAfter) : "-", 12);
  // The model's delay can be missing even when the other figures are known; a negative value marks
  // that.
  out.putPadded(b.known && b.modelVbvDelay >= 0 ? realText(b.modelVbvDelay, 1) : "-", 10);
  out.putPadded(b.known ? intText(b.overflowBits) : "-", 10);
  out.putPadded(b.known ? intText(b.underflowBits) : "-", 10);
}

void textPictureRow(Output& out, const PictureRecord& p, bool buffer) {
  out.putPadded(intText(p.coded), 7);
  out.putPadded(intText(p.display), 7);
  out.putPadded(std::string(1, pictureTypeLetter(p.type)), 5);
  out.putPadded(intText(p.temporalReference), 5);
  out.putPadded(intText(p.offset), 12);
  out.putPadded(intText(p.pktPos), 12);
  out.putPadded(intText(p.pktSize), 9);
  out.putPadded(intText(p.size), 9);
  out.putPadded(p.fieldsKnown ? intText(p.vbvDelay) : "-", 6);
  // Each negative code shows as a dash, so a forward code of 3 without a backward one reads "3/-".
  std::string f = p.forwardFCode >= 0 ? intText(p.forwardFCode) : "-";
  f += "/";
  f += p.backwardFCode >= 0 ? intText(p.backwardFCode) : "-";
  out.putPadded(f, 10);
  out.put(' ');
  std::string status = statusName(p.status);
  // The reason replaces the bare status, since it tells the reader more in the same column.
  if (p.status == PictureStatus::Skipped) status = skipReasonName(p.skip);
  if (p.truncated) status += "(cut)";
  out.putPaddedLeft(status, 12);
  out.putPadded(intText(p.slices), 7);
  if (decodedPicture(p)) {
    // Without any quantizer the mean would divide by zero, so all three columns get dashes. A sum
    // of 50 over 4 values shows a mean of 12.50.
    const bool q = p.quantizerCount > 0;
    out.putPadded(q ? intText(p.quantizerMin) : "-", 5);
    out.putPadded(q ? realText(double(p.quantizerSum) / double(p.quantizerCount), 2) : "-", 7);
    out.putPadded(q ? intText(p.quantizerMax) : "-", 5);
    for (int k = 0; k < KIND_COLUMNS; ++k) out.putPadded(intText(int64_t(p.macroblocks[k])), 6);
    out.putPadded(intText(p.errors), 5);
    out.putPadded(realText(p.decodeSeconds * 1000.0, 3), 9);
  } else {
    out.put("     -      -    -     -     -     -     -     -     -");
    // Errors are shown for a picture that was not decoded as well.
    out.putPadded(intText(p.errors), 5);
    out.put("        -");
  }
  if (buffer) textBufferColumns(out, p.buffer);
  out.put('\n');
}

// Called from onGop when GOP rows are streamed, and from finishWriter when they were spooled or
// when there were none.
void textGopHeader(Output& out) {
  out.put("\nGOPs\n");
  out.put("    gop      offset time_code   closed broken     n   m       size     kbit/s types\n");
}

void textGopRow(Output& out, const GopRecord& g) {
  out.putPadded(intText(g.index), 7);
  out.putPadded(intText(g.offset), 12);
  out.put(' ');
  out.putPaddedLeft(timeCode(g), 11);
  out.putPadded(g.closedGop != 0 ? "yes" : "no", 7);
  out.putPadded(g.brokenLink != 0 ? "yes" : "no", 7);
  out.putPadded(intText(g.pictureCount), 6);
  out.putPadded(g.m != 0 ? intText(g.m) : "-", 4);
  out.putPadded(intText(g.bytes), 11);
  // Bytes to kbit/s: 75000 bytes over 0.5 s give 1200.0. A duration of zero has no rate and shows
  // a dash.
  out.putPadded(g.duration > 0 ? realText(double(g.bytes) * 8.0 / g.duration / 1000.0, 1) : "-", 11);
  out.put(' ');
  out.put(g.types);
  if (g.typesTruncated) out.put("...");
  out.put('\n');
}

void textErrorRow(Output& out, const ErrorRecord& r) {
  out.put("  ");
  out.putPaddedLeft(r.severity == Severity::Error ? "error" : "warning", 8);
  out.putPadded(intText(r.offset), 11);
  out.put("  picture ");
  // Picture numbers and macroblock addresses start at 0, so a negative value means unknown; slice
  // rows start at 1, so there 0 means unknown too.
  out.putPaddedLeft(r.picture >= 0 ? intText(r.picture) : "-", 6);
  out.put(" slice ");
  out.putPaddedLeft(r.sliceRow > 0 ? intText(r.sliceRow) : "-", 4);
  out.put(" mb ");
  out.putPaddedLeft(r.mbAddress >= 0 ? intText(r.mbAddress) : "-", 6);
  out.put(' ');
  out.put(r.cause);
  out.put(": ");
  out.put(r.message);
  out.put('\n');
}

void textSequence(Writer& w, const SequenceRecord& s) {
  Output& out = w.out;
  out.put("\nSequence header ");
  out.putInt(s.index);
  out.put(" at byte ");
  out.putInt(s.offset);
  // The very first header gets no remark, a later one that starts a new sequence says so, and the
  // rest name the fields that changed.
  if (s.newSequence) {
    out.put(s.index == 0 ? "" : " (a new sequence)");
  } else {
    out.put(" changes ");
    out.put(changedFieldNames(s.changed));
  }
  out.put('\n');
  TextEmitter e(out);
  sequenceFields(e, s);
}

void openText(Writer& w) {
  Output& out = w.out;
  out.put("m1vinspect ");
  out.put(w.settings.version);
  out.put(": ");
  out.put(w.settings.input);
  if (w.settings.videoStream >= 0) {
    char stream[64];
    // The stream number is shown in hexadecimal, 224 as 0xE0; snprintf cuts the text to the buffer
    // if the container's name is long.
    std::snprintf(stream, sizeof stream, " (%s, video stream 0x%X)", w.settings.container.c_str(),
                  unsigned(w.settings.videoStream));
    out.put(stream);
  }
  out.put(w.settings.headersOnly ? " (headers only)\n" : "\n");
}

// ------------------------------------------------------------------------------ CSV

void openCsv(Writer& w) {
  // The header row comes from running the same field functions over an empty record, so column
  // names and data cells cannot drift apart in order or number.
  CsvHeaderEmitter e(w.out);
  switch (w.settings.table) {
    case Table::Pictures: pictureFields(e, PictureRecord{}, w.settings.buffer); break;
    case Table::Gops: gopFields(e, GopRecord{}); break;
    case Table::Macroblocks: macroblockFields(e, MacroblockRecord{}); break;
  }
  e.endRow();
}

// ------------------------------------------------------------------------------ the sink

void open(Writer& w, const SequenceRecord* first) {
  // Later calls do nothing, so the sequence passed in counts on the first call alone.
  if (w.opened) return;
  w.opened = true;
  switch (w.settings.format) {
    case Format::Text: openText(w); break;
    case Format::Csv: openCsv(w); break;
    case Format::Json:
    case Format::Ndjson: openJson(w, first); break;
  }
}

Writer& self(void* user) { return *static_cast<Writer*>(user); }

void onSequence(void* user, const SequenceRecord& s) {
  Writer& w = self(user);
  // Must be read before open, which sets the flag.
  const bool firstOfAll = !w.opened;
  open(w, &s);
  switch (w.settings.format) {
    case Format::Text:
      textSequence(w, s);
      // The header's text breaks into the streamed table, so the next row needs its heading again.
      w.tableHeaderDue = true;
      break;
    case Format::Csv: break;
    case Format::Json:
      // Both conditions matter: sequenceWritten stays true for the rest of the run, and testing it
      // alone would drop every later change.
      if (firstOfAll && w.sequenceWritten) break;
      spooledJson(w.changes, w.changeCount, [&](Output& out) {
        jsonLine(out, nullptr, s, [](JsonEmitter& e, const SequenceRecord& r) { sequenceFields(e, r); });
      });
      break;
    case Format::Ndjson:
      jsonLine(w.out, "sequence", s, [](JsonEmitter& e, const SequenceRecord& r) { sequenceFields(e, r); });
      w.out.put('\n');
      break;
  }
}

void onPicture(void* user, const PictureRecord& p) {
  Writer& w = self(user);
  open(w, nullptr);
  switch (w.settings.format) {
    case Format::Text:
      // Returning here also skips the count below, which stands for pictures actually written.
      if (!w.settings.pictures) return;
      if (w.tableHeaderDue) textPictureHeader(w.out, w.settings.buffer);
      w.tableHeaderDue = false;
      textPictureRow(w.out, p, w.settings.buffer);
      break;
    case Format::Csv: {
      if (w.settings.table != Table::Pictures) return;
      CsvEmitter e(w.out);
      pictureFields(e, p, w.settings.buffer);
      e.endRow();
      break;
    }
    case Format::Json:
      if (!w.settings.pictures) return;
      w.out.put(w.pictures == 0 ? "\n" : ",\n");
      jsonLine(w.out, nullptr, p,
               [&w](JsonEmitter& e, const PictureRecord& r) { pictureFields(e, r, w.settings.buffer); });
      break;
    case Format::Ndjson:
      if (!w.settings.pictures) return;
      jsonLine(w.out, "picture", p,
               [&w](JsonEmitter& e, const PictureRecord& r) { pictureFields(e, r, w.settings.buffer); });
      w.out.put('\n');
      break;
  }
  ++w.pictures;
}

void onGop(void* user, const GopRecord& g) {
  Writer& w = self(user);
  open(w, nullptr);
  switch (w.settings.format) {
    case Format::Text:
      if (w.settings.pictures) {
        // The picture table is still being streamed, so GOP rows wait until finishWriter can print
        // them under their own heading.
        textGopRow(w.gops.output, g);
      } else {
        if (w.tableHeaderDue) textGopHeader(w.out);
        w.tableHeaderDue = false;
        textGopRow(w.out, g);
      }
      break;
    case Format::Csv: {
      if (w.settings.table != Table::Gops) return;
      CsvEmitter e(w.out);
      gopFields(e, g);
      e.endRow();
      break;
    }
    case Format::Json:
      spooledJson(w.gops, w.gopCount, [&](Output& out) {
        jsonLine(out, nullptr, g, [](JsonEmitter& e, const GopRecord& r) { gopFields(e, r); });
      });
      // spooledJson has already counted this GOP; falling through would count it twice.
      return;
    case Format::Ndjson:
      jsonLine(w.out, "gop", g, [](JsonEmitter& e, const GopRecord& r) { gopFields(e, r); });
      w.out.put('\n');
      break;
  }
  ++w.gopCount;
}

void onMacroblock(void* user, const MacroblockRecord& m) {
  Writer& w = self(user);
  open(w, nullptr);
  // Macroblocks appear in two places, the CSV macroblock table and NDJSON when asked for; text and
  // JSON drop them.
  if (w.settings.format == Format::Csv && w.settings.table == Table::Macroblocks) {
    CsvEmitter e(w.out);
    macroblockFields(e, m);
    e.endRow();
  } else if (w.settings.format == Format::Ndjson && w.settings.macroblocks) {
    jsonLine(w.out, "macroblock", m,
             [](JsonEmitter& e, const MacroblockRecord& r) { macroblockFields(e, r); });
    w.out.put('\n');
  }
}

void onError(void* user, const ErrorRecord& r) {
  Writer& w = self(user);
  open(w, nullptr);
  switch (w.settings.format) {
    // Spooled so that errors do not interrupt the table being streamed.
    case Format::Text: textErrorRow(w.errors.output, r); break;
    case Format::Csv: return;
    case Format::Json:
      spooledJson(w.errors, w.errorCount, [&](Output& out) {
        jsonLine(out, nullptr, r, [](JsonEmitter& e, const ErrorRecord& x) { errorFields(e, x); });
      });
      return;
    case Format::Ndjson:
      jsonLine(w.out, "error", r, [](JsonEmitter& e, const ErrorRecord& x) { errorFields(e, x); });
      w.out.put('\n');
      break;
  }
  ++w.errorCount;
}

// The leading comma relies on earlier members, which openJson has written. An empty array comes
// out as "[]", and the brackets are closed even if the copy fails, with the failure passed back.
bool jsonArray(Writer& w, const char* name, Spool& spool, int64_t count) {
  Output& out = w.out;
  out.put(",\"");
  out.put(name);
  out.put("\":[");
  const bool ok = spool.copyTo(out);
  out.put(count > 0 ? "\n]" : "]");
  return ok;
}

}  // namespace

Writer* createWriter(const WriterSettings& settings) {
  auto* w = new Writer;
  w->settings = settings;
  w->out.file = settings.out;
  // CSV and NDJSON write each record as it comes and need no temporary files.
  const bool spools = settings.format == Format::Json || settings.format == Format::Text;
  if (spools && (!w->gops.open() || !w->changes.open() || !w->errors.open())) {
    // The test stops at the first spool that fails to open, so destroyWriter also closes spools
    // that were never opened, as it does for CSV and NDJSON.
    destroyWriter(w);
    return nullptr;
  }
  return w;
}

// The sink keeps a plain pointer to the writer, which must therefore outlive every callback.
RecordSink writerSink(Writer* writer) {
  RecordSink sink;
  sink.user = writer;
  sink.sequence = onSequence;
  sink.gop = onGop;
  sink.picture = onPicture;
  sink.macroblock = onMacroblock;
  sink.error = onError;
  return sink;
}

bool finishWriter(Writer* writer, const Summary& summary, const WriterExtra* extra) {
  Writer& w = *writer;
  // A run without records still gets its beginning, such as the CSV header row.
  open(w, nullptr);
  Output& out = w.out;
  bool ok = true;
  switch (w.settings.format) {
    case Format::Text: {
      if (w.settings.pictures) {
        textGopHeader(out);
        // The copy stands left of && so that it runs even after an earlier failure.
        ok = w.gops.copyTo(out) && ok;
      } else if (w.gopCount == 0) {
        textGopHeader(out);
      }
      if (w.errorCount > 0) {
        out.put("\nErrors and warnings\n");
        ok = w.errors.copyTo(out) && ok;
      }
      out.put("\nSummary\n");
      TextEmitter e(out);
      summaryFields(e, summary, w.settings.input);
      if (extra != nullptr) out.put(extra->text);
      break;
    }
    case Format::Csv:
      if (extra != nullptr && !extra->csv.empty()) {
        out.put("\r\n");
        out.put(extra->csv);
      }
      break;
    case Format::Json: {
      // Closes the array openJson left open, under the same setting.
      if (w.settings.pictures) out.put(w.pictures > 0 ? "\n]" : "]");
      ok = jsonArray(w, "gops", w.gops, w.gopCount) && ok;
      ok = jsonArray(w, "sequence_changes", w.changes, w.changeCount) && ok;
      ok = jsonArray(w, "errors", w.errors, w.errorCount) && ok;
      out.put(",\"summary\":");
      JsonEmitter e(out);
      e.open();
      summaryFields(e, summary, w.settings.input);
      e.close();
      if (extra != nullptr) {
        out.put(",");
        putJsonString(out, extra->key);
        out.put(":");
        out.put(extra->json);
      }
      out.put("}\n");
      break;
    }
    case Format::Ndjson: {
      JsonEmitter e(out);
      e.open();
      e.text("type", "summary");
      summaryFields(e, summary, w.settings.input);
      e.close();
      out.put('\n');
      if (extra != nullptr) {
        // The section's object with "type" first.
        out.put("{\"type\":");
        putJsonString(out, extra->key);
        // Splices "type" into a ready-made object by dropping its opening brace: {"a":1} becomes
        // {"type":"key","a":1}. An empty {} has no member to follow, so a comma would be invalid
        // and the brace is simply closed.
        if (extra->json.size() > 2) {
          out.put(",");
          out.put(std::string_view(extra->json).substr(1));
        } else {
          out.put("}");
        }
        out.put('\n');
      }
      break;
    }
  }
  ok = out.flush() && ok;
  // The flush above hands the text to the C library, which may hold it back, so a full disk can
  // show up as late as here. An error recorded earlier is kept.
  if (std::fflush(w.settings.out) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  return ok && !out.failed;
}

// Output is buffered, so a failure may be reported some records after the one that caused it.
bool writerFailed(const Writer* writer) { return writer->out.failed; }
int writerError(const Writer* writer) { return writer->out.error; }

// Accepts null. Nothing is flushed here, so finishWriter must come first, and the caller's output
// file stays open.
void destroyWriter(Writer* writer) {
  if (writer == nullptr) return;
  writer->gops.close();
  writer->changes.close();
  writer->errors.close();
  delete writer;
}

}  // namespace m1v::inspect
