#include "program/frames_options.h"

#include <cstdlib>
#include <vector>

namespace m1v::frames {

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
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// "0xE1", "E1" or "e1".
bool parseStreamId(std::string text, int& id) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 16);
  if (text.empty() || *end != '\0' || value < 0xE0 || value > 0xEF) return false;
  id = int(value);
  return true;
}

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

}  // namespace

bool parseFramesOptions(int argc, char** argv, FramesOptions& o, std::string& error) {
  std::vector<std::string> operands;
  bool optionsEnd = false, productGiven = false;
  auto choose = [&](Product product) {
    if (productGiven && o.product != product) {
      error = std::string(productOption(o.product)) + " and " + productOption(product) +
              " cannot be given together";
      return false;
    }
    o.product = product;
    productGiven = true;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string value;
    bool hasValue = false;
    if (!optionsEnd && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      hasValue = true;
    }
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (hasValue) {
        error = a + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    bool given = false;
    if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
      operands.push_back(argv[i]);
    } else if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help" || a == "-h") {
      if (!flag(o.help)) return false;
    } else if (a == "--version") {
      if (!flag(o.version)) return false;
    } else if (a == "--format") {
      if (!takeValue()) return false;
      if (value != "y4m" && value != "png") {
        error = "unknown format '" + value + "' (y4m or png)";
        return false;
      }
      if (!choose(value == "png" ? Product::Png : Product::Y4m)) return false;
    } else if (a == "--split") {
      if (!flag(o.split)) return false;
    } else if (a == "--md5") {
      if (!flag(given) || !choose(Product::Md5)) return false;
    } else if (a == "--framemd5") {
      if (!flag(given) || !choose(Product::FrameMd5)) return false;
    } else if (a == "--compare") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = "--compare needs a YUV4MPEG2 file";
        return false;
      }
      if (!choose(Product::Compare)) return false;
      o.reference = value;
    } else if (a == "--json") {
      if (!flag(o.json)) return false;
    } else if (a == "--select") {
      if (!takeValue()) return false;
      if (!m1v::inspect::parseSelection(value, o.selection)) {
        error = "bad --select '" + value + "' (e.g. 0-99,B or 0-/25)";
        return false;
      }
    } else if (a == "--stream") {
      if (!takeValue()) return false;
      if (!parseStreamId(value, o.streamId)) {
        error = "bad --stream '" + value + "' (a video stream id, E0 to EF)";
        return false;
      }
    } else if (a == "--threads") {
      if (!takeValue()) return false;
      int64_t n = 0;
      if (!parseCount(value, n) || n < 1 || n > 1024) {
        error = "bad --threads '" + value + "' (a number from 1 to 1024)";
        return false;
      }
      o.threads = int(n);
    } else if (a == "--reconstruction") {
      if (!takeValue()) return false;
      if (value == "standard")
        o.reconstruction = Reconstruction::Standard;
      else if (value == "report")
        o.reconstruction = Reconstruction::Report;
      else {
        error = "unknown reconstruction '" + value + "' (standard or report)";
        return false;
      }
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (o.help || o.version) return true;
  const bool report =
      o.product == Product::Md5 || o.product == Product::FrameMd5 || o.product == Product::Compare;
  if (operands.empty() || operands.size() > 2 || (operands.size() == 1 && !report)) {
    error = operands.empty() ? "no STREAM given" : operands.size() > 2 ? "too many operands" : "no OUT given";
    return false;
  }
  o.input = operands[0];
  o.output = operands.size() == 2 ? operands[1] : "-";
  if (o.split && o.product != Product::Y4m) {
    error = std::string("--split writes YUV4MPEG2 files: not with ") + productOption(o.product);
    return false;
  }
  if (o.json && o.product != Product::Compare) {
    error = "--json is for --compare";
    return false;
  }
  if ((o.split || o.product == Product::Png) && o.output == "-") {
    error = std::string(o.split ? "--split" : "--format png") + " writes files: OUT cannot be -";
    return false;
  }
  if (o.product == Product::Compare && o.reference == "-" && o.input == "-") {
    error = "STREAM and REF.y4m cannot both be standard input";
    return false;
  }
  return true;
}

}  // namespace m1v::frames
