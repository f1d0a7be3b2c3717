// m1vframes' command line: the options, their checks, the usage text and the exit statuses.
#pragma once
#include <string>

#include "include/m1v/decoder.h"
#include "inspect/selection.h"

namespace m1v::frames {

// The exit statuses, as the README, --help and m1vframes(1) give them.
constexpr int EXIT_WRITTEN = 0;          // every picture written, no damage
constexpr int EXIT_NOTHING = 1;          // a usage error, or nothing to write (empty, not MPEG video)
constexpr int EXIT_DAMAGED = 2;          // written, with damage passed over (container or video)
constexpr int EXIT_SIZE_CHANGE = 3;      // stopped at a change of picture size (no --split)
constexpr int EXIT_NO_MEMORY = 70;       // out of memory
constexpr int EXIT_OUTPUT = 74;          // an output cannot be written
constexpr int EXIT_INTERRUPTED = 130;    // SIGINT
constexpr int EXIT_CLOSED_OUTPUT = 141;  // the reader closed the output (a pipe)
constexpr int EXIT_NO_INPUT = 255;       // an input cannot be opened (or read)

// What goes to OUT.
enum class Product : uint8_t {
  Y4m,       // the pictures as YUV4MPEG2 (one file, or one per size with --split)
  Png,       // one PNG per picture in the folder OUT
  Md5,       // one MD5 of every picture written, in ffmpeg's md5 layout
  FrameMd5,  // one line per picture, in ffmpeg's framemd5 layout
  Compare,   // PSNR against a reference YUV4MPEG2 file
};

struct FramesOptions {
  Product product = Product::Y4m;
  bool split = false;     // --split: a Y4M file per run of pictures of one size
  bool json = false;      // --json: the comparison as JSON
  std::string reference;  // --compare REF.y4m
  Reconstruction reconstruction = Reconstruction::Standard;
  inspect::Selection selection;
  int streamId = -1;  // --stream: a container's video stream, 0xE0..0xEF
  int threads = -1;   // --threads N (-1: not given)
  std::string input, output;
  bool help = false, version = false;
};

// false with the reason for a usage error.
bool parseFramesOptions(int argc, char** argv, FramesOptions& options, std::string& error);

extern const char FRAMES_USAGE[];

}  // namespace m1v::frames
