/*
 * Turns the command line into an InspectOptions and holds the usage text. Two tables describe the
 * options: flags point at the bool they set, and value options check their text and store it or
 * explain what is wrong. parseInspectOptions runs the shared parser over both tables, takes the
 * one input through a callback, and then refuses combinations that cannot work together. Nothing
 * is printed here; errors go back as text for the caller to show.
 */
#include "program/inspect_options.h"

#include <cerrno>
#include <cstdlib>

#include "program/option_table.h"

namespace m1v::inspect {

// Printed as it stands. The limits, defaults and exit statuses in it are written out by hand, so a
// change to the tables below or to the EXIT_ constants has to be repeated here.
const char INSPECT_USAGE[] =
    "Usage: m1vinspect [OPTIONS] [FILE | -]\n"
    "       m1vinspect --batch [BATCH OPTIONS] PATH...   (m1vinspect --batch --help)\n"
    "Reports every fact of MPEG-1 video: the sequence header, each GOP, each picture (and\n"
    "macroblock), the errors found, and a summary. FILE is a video elementary stream, an MPEG-1\n"
    "system stream, an MPEG-2 program stream or a Video CD .dat file, told apart by their content;\n"
    "- or none: standard input. Offsets are in the video elementary stream.\n"
    "\n"
    "  -f, --format FORM     text (default), csv, json or ndjson\n"
    "      --pictures        add a record per picture (text, json, ndjson); csv: the picture table\n"
    "      --gops            csv: the GOP table instead of the picture table (the other forms\n"
    "                        always have the GOPs)\n"
    "      --macroblocks     a record per macroblock of the selected pictures (ndjson, or the csv table)\n"
    "      --select LIST     which pictures get picture and macroblock records: coded picture\n"
    "                        numbers N, ranges N-M or N- (/K after a range: every Kth of it,\n"
    "                        0-/25), and types I P B D, comma-separated\n"
    "                        (a picture must match a number, if any, and a type, if any)\n"
    "      --headers-only    no decoding: headers, types, offsets, sizes, GOPs and user data from\n"
    "                        the start codes alone, at the speed of reading the input\n"
    "      --md5             the md5 of each decoded picture (cropped; Y, Cb, Cr), of each macroblock\n"
    "                        with --macroblocks, and of the whole sequence in display order\n"
    "      --reconstruction report|standard\n"
    "                        the pictures --md5 hashes: the standard's (default) or m1vanalyze's\n"
    "      --stream ID       a container's video stream, E0 to EF (default: the first)\n"
    "      --check           the conformance checks: the buffer verifier, the constrained\n"
    "                        parameters, the syntax rules; a verdict and the findings, and\n"
    "                        each picture's buffer figures (vbv_* fields; with --html a plot)\n"
    "      --rate BITS       with --check: the buffer's rate (bit/s) for a variable-rate stream\n"
    "      --mb-map DIR      PNG maps of the selected pictures (--select) in the folder DIR: the\n"
    "                        macroblocks tinted by kind with the vectors as arrows, and the\n"
    "                        quantizer as a heat map, over the decoded picture\n"
    "      --html FILE       also write the HTML report (plots of the sizes, rates, quantizer,\n"
    "                        GOPs, macroblock kinds and vectors; one self-contained page)\n"
    "      --threads N       decoding threads, 1 to 1024 (1: one decoder, no threads; default:\n"
    "                        M1V_THREADS, else one per core); the report is the same for every N\n"
    "  -q, --quiet           no progress line on standard error\n"
    "      --help, --version\n"
    "\n"
    "Environment: M1V_CPU=best|scalar|sse2|avx2 chooses the kernels (the results are the same);\n"
    "M1V_THREADS=N the threads when --threads is not given.\n"
    "Exit status: 0 decoded without errors; 1 decoded with errors (the report is complete);\n"
    "2 the input is not MPEG-1 video or cannot be read; 3 --check found an error (and nothing\n"
    "worse); 64 usage error; 70 out of memory;\n"
    "74 the output cannot be written; 130 interrupted; 141 the reader closed the output early.\n"
    "See also m1vanalyze(1), m1vframes(1), m1vinspect(1).\n";

namespace {

// Accepts digits only: no sign, space or suffix, though leading zeros pass. The limit of 18 digits
// keeps the largest value, 999999999999999999, below the int64_t maximum of 9223372036854775807,
// so strtoll cannot overflow. On failure value keeps what it had.
bool parseNumber(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// The names must match exactly, in lower case; an unknown one leaves format unchanged.
bool parseFormat(const std::string& text, Format& format) {
  if (text == "text")
    format = Format::Text;
  else if (text == "csv")
    format = Format::Csv;
  else if (text == "json")
    format = Format::Json;
  else if (text == "ndjson")
    format = Format::Ndjson;
  else
    return false;
  return true;
}

}  // namespace

namespace {

using Flag = FlagOption<InspectOptions>;
using Setting = ValueOption<InspectOptions>;

// Each row gives the long name, the short one or null, and a function that returns a reference to
// the field, so a new flag needs only its bool and a row here.
constexpr Flag FLAGS[] = {
    {"--help", "-h", [](InspectOptions& o) -> bool& { return o.help; }},
    {"--version", nullptr, [](InspectOptions& o) -> bool& { return o.version; }},
    {"--pictures", nullptr, [](InspectOptions& o) -> bool& { return o.pictures; }},
    {"--gops", nullptr, [](InspectOptions& o) -> bool& { return o.gops; }},
    {"--macroblocks", nullptr, [](InspectOptions& o) -> bool& { return o.macroblocks; }},
    {"--headers-only", nullptr, [](InspectOptions& o) -> bool& { return o.headersOnly; }},
    {"--md5", nullptr, [](InspectOptions& o) -> bool& { return o.md5; }},
    {"--quiet", "-q", [](InspectOptions& o) -> bool& { return o.quiet; }},
    {"--check", nullptr, [](InspectOptions& o) -> bool& { return o.check; }},
};

// clang-format off
constexpr Setting VALUE_OPTIONS[] = {
  {"--format", "-f", [](InspectOptions& o, const std::string& value, std::string& error) {
     if (parseFormat(value, o.format)) return true;
     error = "unknown format '" + value + "' (text, csv, json or ndjson)";
     return false; }},
  {"--select", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     if (parseSelection(value, o.selection)) return true;
     error = "bad --select '" + value + "' (e.g. 0-99,B)";
     return false; }},
  {"--stream", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     char* end = nullptr;
     const long id = std::strtol(value.c_str(), &end, 16);
     // Read as hexadecimal, so "E0", "e0" and "0xE0" all give 224. The test of end refuses
     // trailing characters such as "E0x", and the range refuses "1E0", which is 480.
     if (value.empty() || *end != '\0' || id < 0xE0 || id > 0xEF) {
       error = "bad --stream '" + value + "' (a video stream id, E0 to EF)";
       return false;
     }
     o.streamId = int(id);
     return true; }},
  {"--rate", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     // Zero is refused because 0 in the options stands for a rate that was not given.
     if (parseNumber(value, o.rate) && o.rate > 0) return true;
     error = "bad --rate '" + value + "' (bits per second)";
     return false; }},
  {"--threads", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     // Parsed into a local, so o.threads receives only a number in range and otherwise keeps -1,
     // which tells inspect() to read M1V_THREADS.
     int64_t n = 0;
     if (!parseNumber(value, n) || n < 1 || n > 1024) {
       error = "bad --threads '" + value + "' (a number from 1 to 1024)";
       return false;
     }
     o.threads = int(n);
     return true; }},
  {"--mb-map", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     o.mbMap = value;
     // An empty folder name has to be an error, as an empty mbMap is how inspect() knows that no
     // maps were asked for.
     if (value.empty()) error = "--mb-map needs a folder";
     return !value.empty(); }},
  {"--html", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     o.html = value;
     // Refused for the same reason: an empty html means no HTML report.
     if (value.empty()) error = "--html needs a file name";
     return !value.empty(); }},
  {"--reconstruction", nullptr, [](InspectOptions& o, const std::string& value, std::string& error) {
     if (value == "standard" || value == "report") {
       o.reconstruction = value == "standard" ? Reconstruction::Standard : Reconstruction::Report;
       return true;
     }
     error = "unknown reconstruction '" + value + "' (report or standard)";
     return false; }},
};
// clang-format on

}  // namespace

// The checks on combinations come after the whole line has been read, so the order in which the
// options are given does not matter to them.
bool parseInspectOptions(int argc, char** argv, InspectOptions& o, std::string& error) {
  bool haveInput = false;
  // Called for the input word. A separate flag is needed because "-" is both the default and a
  // name the user may give, so the stored value cannot show whether an input was already named.
  const auto input = [&haveInput](InspectOptions& options, const char* word, std::string& e) {
    if (haveInput) {
      e = "only one input may be given";
      return false;
    }
    options.input = word;
    haveInput = true;
    return true;
  };
  if (!parseOptions(argc, argv, o, FLAGS, VALUE_OPTIONS, input, error)) return false;
  // A request for help or the version skips the checks below, so "--help --macroblocks" shows the
  // help although the text format has no macroblock records.
  if (o.help || o.version) return true;
  if (o.macroblocks && o.format != Format::Csv && o.format != Format::Ndjson) {
    error = "--macroblocks needs --format csv or ndjson";
    return false;
  }
  // Adds the flags as 0 or 1: --gops with --macroblocks makes 2 and is refused, while none at all
  // makes 0 and passes, which later selects the picture table. The other formats are not limited
  // this way.
  if (o.format == Format::Csv && int(o.pictures) + int(o.gops) + int(o.macroblocks) > 1) {
    error = "csv writes one table: give one of --pictures, --gops, --macroblocks";
    return false;
  }
  // Macroblock records and digests both need decoded pictures, which the start-code scan does not
  // produce.
  if (o.headersOnly && (o.macroblocks || o.md5)) {
    error = "--headers-only decodes nothing: no --macroblocks or --md5";
    return false;
  }
  return true;
}

}  // namespace m1v::inspect
