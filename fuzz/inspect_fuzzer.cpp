// libFuzzer target: m1vinspect's decode path over the input bytes -- the resilient decoder
// reading past sequence_end_codes, the collector as its client, a writer as the collector's
// sink -- and the start-code scan of --headers-only over the same bytes.
//
// The form and options come from the content (so a finding replays): JSON, NDJSON, CSV or
// text, with or without --md5, --macroblocks and a --select. Besides the sanitizers' checks,
// each run is held to its form: a JSON document is one well-formed JSON value, every NDJSON
// line is one and the first and last are the program and summary lines, every CSV row has the
// header's number of fields (RFC 4180 quoting), and the text ends with the summary. An input
// that is not MPEG-1 video (no sequence header) gives no output at all.
//
// An input that ends with "RPT!" stands for the bytes before it repeated past two fills of the
// decoder's input buffer, as for decode_fuzzer. A decode stops after two million macroblocks'
// worth of pictures (a resilient decoder conceals every picture in full, however little of it
// the input holds).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/collector.h"
#include "inspect/scan.h"
#include "writers/writer.h"

namespace {

using namespace m1v::inspect;

#define M1V_UNTRACED __attribute__((no_sanitize("coverage")))

std::FILE* const realStderr = stderr;

[[noreturn]] void fail(const char* what, const std::string& output) {
  std::fprintf(realStderr, "\n*** inspect_fuzzer: %s\n--- output ---\n%s\n", what, output.c_str());
  std::fflush(realStderr);
  std::abort();
}

// A recursive check of one JSON value; false on anything that is not JSON.
struct JsonCheck {
  const std::string& s;
  size_t i = 0;
  M1V_UNTRACED void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  M1V_UNTRACED bool string() {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        const char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++i >= s.size() || std::strchr("0123456789abcdefABCDEF", s[i]) == nullptr) return false;
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
          return false;
        }
      }
    }
    return false;
  }
  M1V_UNTRACED bool value(int depth) {
    if (depth > 32) return false;
    space();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i;
      space();
      if (i < s.size() && s[i] == close) {
        ++i;
        return true;
      }
      for (;;) {
        if (c == '{') {
          space();
          if (!string()) return false;
          space();
          if (i >= s.size() || s[i++] != ':') return false;
        }
        if (!value(depth + 1)) return false;
        space();
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == close) {
          ++i;
          return true;
        }
        return false;
      }
    }
    if (c == '"') return string();
    for (const char* word : {"true", "false", "null"}) {
      const size_t n = std::strlen(word);
      if (s.compare(i, n, word) == 0) {
        i += n;
        return true;
      }
    }
    const size_t start = i;
    if (s[i] == '-') ++i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    return i > start && s[i - 1] >= '0' && s[i - 1] <= '9';
  }
};

M1V_UNTRACED bool oneJsonValue(const std::string& text) {
  JsonCheck check{text};
  if (!check.value(0)) return false;
  check.space();
  return check.i == text.size();
}

M1V_UNTRACED bool startsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

M1V_UNTRACED void checkNdjson(const std::string& out) {
  size_t at = 0;
  std::string first, last;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) fail("an NDJSON line without its line end", out);
    const std::string line = out.substr(at, end - at);
    if (!oneJsonValue(line)) fail("an NDJSON line that is not JSON", line);
    if (first.empty()) first = line;
    last = line;
    at = end + 1;
  }
  if (!startsWith(first, "{\"type\":\"program\""))
    fail("NDJSON that does not begin with the program line", out);
  if (!startsWith(last, "{\"type\":\"summary\"")) fail("NDJSON that does not end with the summary line", out);
}

// RFC 4180: fields separated by commas, quoted fields with doubled quotes, CR LF after a row.
M1V_UNTRACED void checkCsv(const std::string& out) {
  size_t fields = 0, expected = 0, rows = 0, i = 0;
  while (i < out.size()) {
    if (out[i] == '"') {
      for (++i;; ++i) {
        if (i >= out.size()) fail("a CSV field whose quote is not closed", out);
        if (out[i] == '"') {
          if (i + 1 < out.size() && out[i + 1] == '"') {
            ++i;
            continue;
          }
          ++i;
          break;
        }
      }
    } else {
      while (i < out.size() && out[i] != ',' && out[i] != '\r' && out[i] != '\n' && out[i] != '"') ++i;
      if (i < out.size() && out[i] == '"') fail("a quote inside an unquoted CSV field", out);
    }
    ++fields;
    if (i < out.size() && out[i] == ',') {
      ++i;
      continue;
    }
    if (out.compare(i, 2, "\r\n") != 0) fail("a CSV row that does not end with CR LF", out);
    i += 2;
    if (rows++ == 0) expected = fields;
    if (fields != expected) fail("a CSV row with another number of fields than the header", out);
    fields = 0;
  }
  if (rows == 0) fail("CSV without its header row", out);
}

M1V_UNTRACED uint32_t contentHash(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

constexpr size_t REPEAT_UNTIL_BYTES = 2 * 80000 + 4096;
constexpr int64_t MACROBLOCK_BUDGET = 2000000;

M1V_UNTRACED std::string streamBytes(const uint8_t* data, size_t size) {
  const bool repeat = size > 4 && std::memcmp(data + size - 4, "RPT!", 4) == 0;
  if (!repeat) return std::string(reinterpret_cast<const char*>(data), size);
  const std::string payload(reinterpret_cast<const char*>(data), size - 4);
  std::string bytes;
  while (bytes.size() < REPEAT_UNTIL_BYTES) bytes += payload;
  return bytes;
}

// One run as m1vinspect makes it, the output in memory.
std::string inspectOnce(const std::string& stream, Format format, bool headersOnly, bool md5,
                        bool macroblocks, bool select, bool& started) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) std::abort();
  WriterSettings ws;
  ws.format = format;
  ws.pictures = true;
  ws.macroblocks = macroblocks;
  ws.table = macroblocks && format == Format::Csv ? Table::Macroblocks : Table::Pictures;
  ws.headersOnly = headersOnly;
  ws.input = "fuzz \"input\"\n";
  ws.version = m1v::version();
  ws.out = out;
  Writer* writer = createWriter(ws);
  if (writer == nullptr) std::abort();
  CollectorSettings cs;
  cs.headersOnly = headersOnly;
  cs.md5 = md5;
  cs.macroblocks = macroblocks;
  if (select) {
    cs.selection.ranges.push_back({1, 3});
    cs.selection.types = 1u << m1v::P_PICTURE | 1u << m1v::B_PICTURE;
  }
  Collector* collector = createCollector(cs, writerSink(writer));
  const m1v::DecoderEvents events = collectorEvents(collector, macroblocks);
  m1v::MemoryReader reader{reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), 0};
  m1v::EndKind end;
  int64_t bytes;
  if (headersOnly) {
    const ScanResult result = scanHeaders(m1v::memorySource(&reader), events, nullptr, nullptr);
    end = result.end;
    bytes = result.bytesRead;
  } else {
    m1v::DecoderSettings settings;
    settings.input = m1v::memorySource(&reader);
    settings.resilient = true;
    settings.readPastSequenceEnd = true;
    settings.reconstruction = m1v::Reconstruction::Standard;
    settings.events = events;
    m1v::Decoder* decoder = m1v::createDecoder(settings);
    if (decoder == nullptr) std::abort();
    while ((end = m1v::step(decoder)) == m1v::EndKind::Running && !collectorStopped(collector)) {
      // A few bytes can ask for thousands of 4095 x 4095 pictures, each concealed in full: the
      // run is cut (as an interrupt) after a budget of macroblocks, as large as any test stream.
      const Summary& sofar = collectorSummary(collector);
      const int64_t perPicture =
          int64_t(sofar.mbWidth > 0 ? sofar.mbWidth : 1) * (sofar.mbHeight > 0 ? sofar.mbHeight : 1);
      if (collectorPictures(collector) * perPicture > MACROBLOCK_BUDGET) m1v::requestInterrupt(decoder);
    }
    bytes = m1v::totals(decoder).bytesRead;
    m1v::destroyDecoder(decoder);
  }
  started = collectorStarted(collector);
  if (started) {
    finishCollector(collector, end, bytes, 0);
    finishWriter(writer, collectorSummary(collector));
  }
  destroyCollector(collector);
  destroyWriter(writer);
  std::fclose(out);
  std::string output(text, size);
  std::free(text);
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = streamBytes(data, size);
  const uint32_t hash = contentHash(data, size);
  static const Format formats[4] = {Format::Json, Format::Ndjson, Format::Csv, Format::Text};
  const Format format = formats[hash % 4];
  // Digests of the repeated inputs' pictures (thousands, up to 4095 lines each) would take the
  // fuzzer's time for nothing the other inputs do not reach.
  const bool md5 = (hash >> 2) % 2 == 1 && stream.size() == size;
  const bool macroblocks = (format == Format::Ndjson || format == Format::Csv) && (hash >> 3) % 2 == 1;
  const bool select = (hash >> 4) % 2 == 1;
  for (const bool headersOnly : {false, true}) {
    bool started = false;
    const std::string out = inspectOnce(stream, format, headersOnly, md5 && !headersOnly,
                                        macroblocks && !headersOnly, select, started);
    // Nothing comes out for an input without a sequence header (or that begins with an MPEG-2
    // one), unless too much came first; what did come out is a whole document.
    if (!started) {
      if (!out.empty()) fail("output for an input without a sequence header", out);
      continue;
    }
    switch (format) {
      case Format::Json:
        if (!oneJsonValue(out)) fail("a JSON document that is not one JSON value", out);
        break;
      case Format::Ndjson: checkNdjson(out); break;
      case Format::Csv: checkCsv(out); break;
      case Format::Text:
        if (out.find("\nSummary\n") == std::string::npos) fail("text without its summary", out);
        break;
    }
  }
  return 0;
}
