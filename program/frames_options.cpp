/*
 * Turns the command line into one FramesOptions and refuses combinations that cannot be carried
 * out. parseFramesOptions starts a Parse from the caller's values and hands it to parseOptions
 * with two tables, whose entries store into it. The options that pick an output go through choose,
 * so that two different ones cannot stand together. Operands are only collected on the way and
 * checked at the end, since whether OUT may be missing depends on the product finally chosen.
 * Failures come back as false with a message in error.
 */
#include "program/frames_options.h"

#include <cstdlib>
#include <vector>

#include "program/option_table.h"

namespace m1v::frames {

// A const array at namespace scope would be private to this source; the extern declaration in the
// header, included above, gives it external linkage. The limits it states (1 to 1024 threads, E0
// to EF) are enforced by the parsing code below and have to change together with it.
const char FRAMES_USAGE[] =
    "Usage: m1vframes [OPTIONS] STREAM OUT\n"
    "       m1vframes --md5 | --framemd5 | --compare REF.y4m [OPTIONS] STREAM [OUT]\n"
    "Decodes MPEG-1 video and writes its pictures in display order: as YUV4MPEG2 (4:2:0, the\n"
    "stream's size, picture rate and sample aspect ratio), as PNG files, as MD5 digests, or\n"
    "compared with a reference decode. STREAM is a video elementary stream, an MPEG-1 system\n"
    "stream, an MPEG-2 program stream or a Video CD .dat file, told apart by their content; -\n"
    "is standard input. OUT is a file (-: standard output, the default for the digests and the\n"
    "comparison) or, with --format png, a folder.\n"
    "Damage is passed over as m1vinspect passes it over: each error is named with its byte\n"
    "offset, picture and macroblock, the macroblocks lost are concealed from the reference\n"
    "picture, and every picture is written; a stream that does not begin with a sequence\n"
    "header is decoded from its first one.\n"
    "\n"
    "      --format y4m|png  y4m (the default): one YUV4MPEG2 file; png: one RGB file per picture\n"
    "                        in the existing folder OUT, named by display number and type\n"
    "                        (frame-000017-B.png)\n"
    "      --split           a new YUV4MPEG2 file at each change of the picture size: OUT-0001.y4m,\n"
    "                        OUT-0002.y4m, ... (without it the run stops there, status 3)\n"
    "      --select LIST     the pictures to write: coded picture numbers N, ranges N-M or N- (/K\n"
    "                        after a range: every Kth of it, 0-/25), and types I P B D,\n"
    "                        comma-separated (a picture must match a number, if any, and a type,\n"
    "                        if any)\n"
    "      --md5             one MD5 of every picture written, in ffmpeg -f md5's layout\n"
    "      --framemd5        one MD5 per picture, in ffmpeg -f framemd5's layout (compare the size\n"
    "                        and hash columns: ffmpeg numbers a raw stream's pictures by its clock)\n"
    "      --compare REF.y4m the PSNR of each picture (Y, Cb, Cr) against the frames of REF.y4m\n"
    "                        in turn, and the worst picture\n"
    "      --json            with --compare: the comparison as JSON\n"
    "      --reconstruction standard|report\n"
    "                        standard (the default): the pictures as ISO/IEC 11172-2 reconstructs\n"
    "                        them, those of other decoders; report: the samples by m1vanalyze's\n"
    "                        rules (on damage the concealment is m1vinspect's, which differs from\n"
    "                        what m1vanalyze does)\n"
    "      --stream ID       a container's video stream, E0 to EF (default: the first)\n"
    "      --threads N       decoding threads, 1 to 1024 (default: M1V_THREADS, else 1: one decoder;\n"
    "                        decoding ahead keeps a copy of each picture until its turn, about four\n"
    "                        a thread); the pictures are the same for every N\n"
    "      --help, --version\n"
    "\n"
    "Environment: M1V_CPU=best|scalar|sse2|avx2 chooses the kernels (the pictures are the same);\n"
    "M1V_THREADS=N the threads when --threads is not given.\n"
    "Exit status: 0 written, clean; 1 usage error, or nothing to write (empty, not MPEG video, no\n"
    "picture); 2 written, with damage passed over (container or video, concealed); 3 stopped at a\n"
    "size change (without --split); 70 out of memory; 74 an output cannot be written; 130\n"
    "interrupted; 141 the reader closed the output; 255 the input cannot be opened.\n"
    "See also m1vanalyze(1), m1vinspect(1), m1vframes(1).\n";

namespace {

bool parseCount(const std::string& text, int64_t& value) {
  // At most 18 digits keep the value below 10^18, inside int64_t, so strtoll cannot overflow; a
  // 19-digit number is refused even where it would fit.
  if (text.empty() || text.size() > 18) return false;
  // strtoll alone would take leading blanks, a sign and trailing text. With digits only, "-5" and
  // "5x" fail and value is left as it was.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// "0xE1", "E1" or "e1".
bool parseStreamId(std::string text, int& id) {
  // A bare "0x" is too short to lose its prefix; it reads as 0 and fails the range check.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 16);
  // The whole text must be used up: "E1" gives 225 and passes, "E1z" stops at the z, and "C0"
  // gives 192, below the range.
  if (text.empty() || *end != '\0' || value < 0xE0 || value > 0xEF) return false;
  id = int(value);
  return true;
}

// The option as the user types it, for the messages of choose and checkOperands.
const char* productOption(Product product) {
  switch (product) {
    case Product::Y4m: return "--format y4m";
    case Product::Png: return "--format png";
    case Product::Md5: return "--md5";
    case Product::FrameMd5: return "--framemd5";
    case Product::Compare: return "--compare";
  }
  return "";
}

// The options as they are read: the products already asked for, the operands in order.
struct Parse {
  FramesOptions o;
  // Tells a product asked for from a default: o.product holds a value before any option is read,
  // so it cannot show by itself that --format y4m was given.
  bool productGiven = false;
  bool flagSet = false;  // what --md5 and --framemd5 set: their meaning is the product
  std::vector<std::string> operands;
};

// Records the product unless a different one was asked for before. Repeating the same one passes,
// while --format y4m followed by --md5 fails although y4m is the default, because productGiven is
// already set. On failure p is unchanged.
bool choose(Parse& p, Product product, std::string& error) {
  if (p.productGiven && p.o.product != product) {
    error = std::string(productOption(p.o.product)) + " and " + productOption(product) +
            " cannot be given together";
    return false;
  }
  p.o.product = product;
  p.productGiven = true;
  return true;
}

using Flag = FlagOption<Parse>;
using Setting = ValueOption<Parse>;

// clang-format off
constexpr Flag FLAGS[] = {
  {"--help", "-h", [](Parse& p) -> bool& { return p.o.help; }},
  {"--version", nullptr, [](Parse& p) -> bool& { return p.o.version; }},
  {"--split", nullptr, [](Parse& p) -> bool& { return p.o.split; }},
  {"--json", nullptr, [](Parse& p) -> bool& { return p.o.json; }},
  {"--md5", nullptr, [](Parse& p) -> bool& { return p.flagSet; },
   [](Parse& p, std::string& error) { return choose(p, Product::Md5, error); }},
  {"--framemd5", nullptr, [](Parse& p) -> bool& { return p.flagSet; },
   [](Parse& p, std::string& error) { return choose(p, Product::FrameMd5, error); }},
};

// An entry that refuses its value sets error and returns false; otherwise it stores the converted
// value in p.o.
constexpr Setting VALUE_OPTIONS[] = {
  {"--format", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     if (value != "y4m" && value != "png") {
       error = "unknown format '" + value + "' (y4m or png)";
       return false;
     }
     return choose(p, value == "png" ? Product::Png : Product::Y4m, error); }},
  {"--compare", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     if (value.empty()) {
       error = "--compare needs a YUV4MPEG2 file";
       return false;
     }
     // The product is settled first, so a refused --compare leaves the reference alone. When
     // --compare is repeated, the last file wins.
     if (!choose(p, Product::Compare, error)) return false;
     p.o.reference = value;
     return true; }},
  {"--select", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     if (m1v::inspect::parseSelection(value, p.o.selection)) return true;
     error = "bad --select '" + value + "' (e.g. 0-99,B or 0-/25)";
     return false; }},
  {"--stream", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     if (parseStreamId(value, p.o.streamId)) return true;
     error = "bad --stream '" + value + "' (a video stream id, E0 to EF)";
     return false; }},
  {"--threads", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     int64_t n = 0;
     // The bounds are tested on the 64-bit value before the cast to int, so 4294967297 is refused
     // and does not wrap to 1.
     if (!parseCount(value, n) || n < 1 || n > 1024) {
       error = "bad --threads '" + value + "' (a number from 1 to 1024)";
       return false;
     }
     p.o.threads = int(n);
     return true; }},
  {"--reconstruction", nullptr, [](Parse& p, const std::string& value, std::string& error) {
     if (value == "standard" || value == "report") {
       p.o.reconstruction = value == "standard" ? Reconstruction::Standard : Reconstruction::Report;
       return true;
     }
     error = "unknown reconstruction '" + value + "' (standard or report)";
     return false; }},
};
// clang-format on

// The two operands and the options that do not go together.
bool checkOperands(FramesOptions& o, const std::vector<std::string>& operands, std::string& error) {
  const bool report =
      o.product == Product::Md5 || o.product == Product::FrameMd5 || o.product == Product::Compare;
  // The digests and the comparison may go without OUT, the picture files may not: with STREAM
  // alone, --md5 passes and --format png ends in "no OUT given".
  if (operands.empty() || operands.size() > 2 || (operands.size() == 1 && !report)) {
    error = operands.empty() ? "no STREAM given" : operands.size() > 2 ? "too many operands" : "no OUT given";
    return false;
  }
  o.input = operands[0];
  // A missing OUT becomes -, so the later checks and the sink meet one spelling of standard
  // output.
  o.output = operands.size() == 2 ? operands[1] : "-";
  if (o.split && o.product != Product::Y4m) {
    error = std::string("--split writes YUV4MPEG2 files: not with ") + productOption(o.product);
    return false;
  }
  if (o.json && o.product != Product::Compare) {
    error = "--json is for --compare";
    return false;
  }
  // For these products only a - typed by the user gets here, as a missing OUT was refused above.
  // With split set the product is Y4m by now, so the message names the right option.
  if ((o.split || o.product == Product::Png) && o.output == "-") {
    error = std::string(o.split ? "--split" : "--format png") + " writes files: OUT cannot be -";
    return false;
  }
  // Two readers of one standard input would each take bytes the other needs.
  if (o.product == Product::Compare && o.reference == "-" && o.input == "-") {
    error = "STREAM and REF.y4m cannot both be standard input";
    return false;
  }
  return true;
}

}  // namespace

bool parseFramesOptions(int argc, char** argv, FramesOptions& options, std::string& error) {
  Parse p;
  // The caller's values stay in force for every option that is not given.
  p.o = options;
  const auto operand = [](Parse& parse, const char* word, std::string&) {
    parse.operands.push_back(word);
    return true;
  };
  if (!parseOptions(argc, argv, p, FLAGS, VALUE_OPTIONS, operand, error)) return false;
  // Copied only once parsing has passed, so a bad option leaves the caller's options untouched; a
  // failure in checkOperands comes after the copy and leaves them changed.
  options = p.o;
  // Help and version need no STREAM, so the operand checks are passed over and input and output
  // keep their earlier values.
  if (options.help || options.version) return true;
  return checkOperands(options, p.operands, error);
}

}  // namespace m1v::frames
