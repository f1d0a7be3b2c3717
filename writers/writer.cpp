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
  int64_t pictures = 0, gopCount = 0, changeCount = 0, errorCount = 0, rows = 0;
  bool sequenceWritten = false;
  bool tableHeaderDue = true;  // text: the streamed table's heading comes before its next row
  bool checked = false;        // the --check section came
  CheckRecord check;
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
  if (w.settings.format == Format::Ndjson) {
    e.close();
    out.put('\n');
    return;
  }
  out.put(",\"sequence\":");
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

template <class Record, class Fields>
void jsonLine(Output& out, const char* type, const Record& record, Fields fields) {
  JsonEmitter e(out);
  e.open();
  if (type != nullptr) e.text("type", type);
  fields(e, record);
  e.close();
}

void spooledJson(Spool& spool, int64_t& count, auto write) {
  spool.output.put(count++ == 0 ? "\n" : ",\n");
  write(spool.output);
}

// ------------------------------------------------------------------------------ text

// The text picture table, a column a row: its heading, its width (right-aligned; negative:
// left-aligned after a space) and its cell, "-" where the picture has no value.
struct TextColumn {
  const char* heading;
  int width;
  std::string (*cell)(const PictureRecord& p);
};

std::string orDash(bool present, const std::string& text) { return present ? text : "-"; }

std::string statusCell(const PictureRecord& p) {
  std::string status = p.status == PictureStatus::Skipped ? skipReasonName(p.skip) : statusName(p.status);
  if (p.status == PictureStatus::Truncated) status += "(cut)";
  return status;
}

bool quantized(const PictureRecord& p) { return decodedPicture(p) && p.quantizerCount > 0; }

template <int KIND>
std::string kindCell(const PictureRecord& p) {
  return orDash(decodedPicture(p), intText(int64_t(p.macroblocks[KIND])));
}

// clang-format off
constexpr TextColumn PICTURE_COLUMNS[] = {
  {"coded", 7, [](const PictureRecord& p) { return intText(p.coded); }},
  {"disp", 7, [](const PictureRecord& p) { return intText(p.display); }},
  {"type", 5, [](const PictureRecord& p) { return std::string(1, pictureTypeLetter(p.type)); }},
  {"tr", 5, [](const PictureRecord& p) { return intText(p.temporalReference); }},
  {"offset", 12, [](const PictureRecord& p) { return intText(p.offset); }},
  {"pkt_pos", 12, [](const PictureRecord& p) { return intText(p.pktPos); }},
  {"pkt_size", 9, [](const PictureRecord& p) { return intText(p.pktSize); }},
  {"size", 9, [](const PictureRecord& p) { return intText(p.size); }},
  {"vbv", 6, [](const PictureRecord& p) { return orDash(p.fieldsKnown, intText(p.vbvDelay)); }},
  {"f_codes", 10, [](const PictureRecord& p) {
     return orDash(p.forwardFCode >= 0, intText(p.forwardFCode)) + "/" +
            orDash(p.backwardFCode >= 0, intText(p.backwardFCode)); }},
  {"status", -12, statusCell},
  {"slices", 7, [](const PictureRecord& p) { return intText(p.slices); }},
  // A picture without decoding facts has had its dashes one place to the right from the first.
  {"qmin", 5, [](const PictureRecord& p) {
     return decodedPicture(p) ? orDash(quantized(p), intText(p.quantizerMin)) : "     -"; }},
  {"qmean", 7, [](const PictureRecord& p) {
     return quantized(p) ? realText(double(p.quantizerSum) / double(p.quantizerCount), 2) : "-"; }},
  {"qmax", 5, [](const PictureRecord& p) { return orDash(quantized(p), intText(p.quantizerMax)); }},
  {"intra", 6, kindCell<MB_INTRA>},
  {"fwd", 6, kindCell<MB_FORWARD>},
  {"bwd", 6, kindCell<MB_BACKWARD>},
  {"intp", 6, kindCell<MB_INTERPOLATED>},
  {"skip", 6, kindCell<MB_SKIPPED>},
  {"conc", 6, kindCell<MB_CONCEALED>},
  {"err", 5, [](const PictureRecord& p) { return intText(p.errors); }},
  {"time_ms", 9, [](const PictureRecord& p) {
     return orDash(decodedPicture(p), realText(p.decodeSeconds * 1000.0, 3)); }},
};

// With --check: the buffer verifier's figures.
constexpr TextColumn BUFFER_COLUMNS[] = {
  {"decode_s", 10, [](const PictureRecord& p) { return orDash(p.buffer.known, realText(p.buffer.removalSeconds, 3)); }},
  {"vbv_before", 12, [](const PictureRecord& p) { return orDash(p.buffer.known, intText(p.buffer.occupancyBefore)); }},
  {"vbv_after", 12, [](const PictureRecord& p) { return orDash(p.buffer.known, intText(p.buffer.occupancyAfter)); }},
  {"vbv_model", 10, [](const PictureRecord& p) {
     return orDash(p.buffer.known && p.buffer.modelVbvDelay >= 0, realText(p.buffer.modelVbvDelay, 1)); }},
  {"overflow", 10, [](const PictureRecord& p) { return orDash(p.buffer.known, intText(p.buffer.overflowBits)); }},
  {"underflow", 10, [](const PictureRecord& p) { return orDash(p.buffer.known, intText(p.buffer.underflowBits)); }},
};
// clang-format on

void putCell(Output& out, int width, std::string_view text) {
  if (width < 0) {
    out.put(' ');
    out.putPaddedLeft(text, -width);
  } else {
    out.putPadded(text, width);
  }
}

// One line of the table: the headings (p nullptr), or a picture's cells.
void textPictureLine(Output& out, const PictureRecord* p, bool buffer) {
  for (const TextColumn& c : PICTURE_COLUMNS) putCell(out, c.width, p != nullptr ? c.cell(*p) : c.heading);
  if (buffer)
    for (const TextColumn& c : BUFFER_COLUMNS) putCell(out, c.width, p != nullptr ? c.cell(*p) : c.heading);
  out.put('\n');
}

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

// The --check section after the summary: the verdict, the count of each kind found, the
// buffer verifier's figures, then the findings themselves.
void textCheck(Output& out, const CheckRecord& c) {
  out.put("\nConformance\n");
  TextEmitter e(out);
  std::string verdict = c.errors == 0 ? std::string("conforms")
                                      : intText(int64_t(c.errors)) + (c.errors == 1 ? " error" : " errors");
  verdict += ", " + intText(int64_t(c.warnings)) + (c.warnings == 1 ? " warning" : " warnings");
  e.line("verdict", verdict);
  for (const CheckCount& count : c.counts)
    e.line(count.kind, intText(int64_t(count.count)) + " (" + severityName(count.severity) + ")");
  e.line("buffer check", std::string_view(c.bufferCheck) == "no_rate"
                             ? "none: the bit rate is variable and no --rate was given"
                             : c.bufferCheck);
  if (c.bufferKnown) {
    e.line("buffer size", intText(int64_t(c.bufferBits)) + " bits");
    e.line("occupancy before removal max", intText(c.occupancyMax) + " bits");
    e.line("occupancy after removal min", intText(c.occupancyMin) + " bits");
    if (c.delayDifferenceMax >= 0)
      e.line("vbv_delay model - coded, max", realText(c.delayDifferenceMax, 3) + " ticks of 90 kHz");
  }
  for (const CheckFinding& f : c.findings) {
    out.put(f.severity == Severity::Error ? "  error   at byte " : "  warning at byte ");
    out.putInt(f.offset);
    if (f.picture >= 0) {
      out.put(", picture ");
      out.putInt(f.picture);
    }
    out.put(": ");
    out.put(escapeData(f.message));
    out.put('\n');
  }
}

void openText(Writer& w) {
  Output& out = w.out;
  out.put("m1vinspect ");
  out.put(w.settings.version);
  out.put(": ");
  out.put(w.settings.input);
  if (w.settings.videoStream >= 0) {
    char stream[64];
    std::snprintf(stream, sizeof stream, " (%s, video stream 0x%X)", w.settings.container.c_str(),
                  unsigned(w.settings.videoStream));
    out.put(stream);
  }
  out.put(w.settings.headersOnly ? " (headers only)\n" : "\n");
}

// ------------------------------------------------------------------------------ CSV

void openCsv(Writer& w) {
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
  const bool firstOfAll = !w.opened;
  open(w, &s);
  switch (w.settings.format) {
    case Format::Text:
      textSequence(w, s);
      w.tableHeaderDue = true;
      break;
    case Format::Csv: break;
    case Format::Json:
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
      if (!w.settings.pictures) return;
      if (w.tableHeaderDue) {
        w.out.put("\nPictures\n");
        textPictureLine(w.out, nullptr, w.settings.buffer);
      }
      w.tableHeaderDue = false;
      textPictureLine(w.out, &p, w.settings.buffer);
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

void onCheck(void* user, const CheckRecord& r) {
  Writer& w = self(user);
  w.checked = true;
  w.check = r;
}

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
  const bool spools = settings.format == Format::Json || settings.format == Format::Text;
  if (spools && (!w->gops.open() || !w->changes.open() || !w->errors.open())) {
    destroyWriter(w);
    return nullptr;
  }
  return w;
}

RecordSink writerSink(Writer* writer) {
  RecordSink sink;
  sink.user = writer;
  sink.sequence = onSequence;
  sink.gop = onGop;
  sink.picture = onPicture;
  sink.macroblock = onMacroblock;
  sink.error = onError;
  sink.check = onCheck;
  return sink;
}

bool finishWriter(Writer* writer, const Summary& summary) {
  Writer& w = *writer;
  open(w, nullptr);
  Output& out = w.out;
  bool ok = true;
  switch (w.settings.format) {
    case Format::Text: {
      if (w.settings.pictures) {
        textGopHeader(out);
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
      if (w.checked) textCheck(out, w.check);
      break;
    }
    case Format::Csv:
      if (w.checked) {
        // The findings' table after a blank line.
        out.put("\r\n");
        CsvHeaderEmitter header(out);
        findingFields(header, CheckFinding{}, "check_kind");
        header.endRow();
        for (const CheckFinding& f : w.check.findings) {
          CsvEmitter row(out);
          findingFields(row, f, "check_kind");
          row.endRow();
        }
      }
      break;
    case Format::Json: {
      if (w.settings.pictures) out.put(w.pictures > 0 ? "\n]" : "]");
      ok = jsonArray(w, "gops", w.gops, w.gopCount) && ok;
      ok = jsonArray(w, "sequence_changes", w.changes, w.changeCount) && ok;
      ok = jsonArray(w, "errors", w.errors, w.errorCount) && ok;
      out.put(",\"summary\":");
      JsonEmitter e(out);
      e.open();
      summaryFields(e, summary, w.settings.input);
      e.close();
      if (w.checked) {
        out.put(",\"check\":");
        jsonLine(out, nullptr, w.check, [](JsonEmitter& c, const CheckRecord& r) { checkFields(c, r); });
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
      if (w.checked) {
        jsonLine(out, "check", w.check, [](JsonEmitter& c, const CheckRecord& r) { checkFields(c, r); });
        out.put('\n');
      }
      break;
    }
  }
  ok = out.flush() && ok;
  if (std::fflush(w.settings.out) != 0 && !out.failed) {
    out.failed = true;
    out.error = errno;
  }
  return ok && !out.failed;
}

bool writerFailed(const Writer* writer) { return writer->out.failed; }
int writerError(const Writer* writer) { return writer->out.error; }

void destroyWriter(Writer* writer) {
  if (writer == nullptr) return;
  writer->gops.close();
  writer->changes.close();
  writer->errors.close();
  delete writer;
}

}  // namespace m1v::inspect
