// Where m1vframes' pictures go, in display order: one YUV4MPEG2 file (or one per picture size
// with --split), PNG files in a folder, MD5 digests, or the comparison with a reference.
#pragma once
#include <cstdint>
#include <string>

#include "include/m1v/decoder.h"
#include "program/frames_options.h"

namespace m1v::frames {

// One picture to write, with the sequence header's facts in force for it.
struct FramePicture {
  const PlaneView* planes = nullptr;  // cropped to planes->width x planes->height when written
  int64_t display = 0;                // its number in display order, from 0
  int64_t coded = 0;                  // its coded picture number (picture headers before it)
  int type = 0;                       // picture_coding_type
  int aspectRatioCode = 0, pictureRateCode = 0;
};

struct FrameSink;

// The paths of the output are checked (nothing is created); nullptr with the message and the
// exit status when they cannot be written or the reference cannot be read. The digests of
// --framemd5 and the PNG files are made on `workers` threads (0: in turn), each holding about
// four pictures.
FrameSink* createFrameSink(const FramesOptions& options, int workers, std::string& error, int& status);
void destroyFrameSink(FrameSink* sink);

// Writes one picture. false: the run stops here, with the message and the exit status (a size
// change without --split, an output that cannot be written, a reference that does not match).
bool writePicture(FrameSink* sink, const FramePicture& picture, std::string& error, int& status);

// Completes what was written (the last file, the digest, the comparison's figures) and closes it;
// false with the message and the exit status when that fails. After a run that the sink stopped
// the files are closed as they are (no digest of part of the pictures).
bool finishFrameSink(FrameSink* sink, bool stopped, std::string& error, int& status);

int64_t picturesWritten(const FrameSink* sink);
// Where the pictures went, one line per file for --split; empty for a single output.
const std::string& fileSummary(const FrameSink* sink);

}  // namespace m1v::frames
