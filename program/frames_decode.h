// m1vframes' decoding: the library's resilient decoder (as m1vinspect decodes: errors named and
// passed over, lost macroblocks concealed, decoding from the first sequence header), with
// m1vinspect's collector naming the errors, and the pictures put in display order, selected and
// handed to the sink.
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

#include "include/m1v/decoder.h"
#include "program/frames_options.h"
#include "program/frames_sink.h"
#include "program/inspect_input.h"

namespace m1v::frames {

struct DecodeResult {
  EndKind end = EndKind::Running;
  int errorNumber = 0;  // a read error's errno
  int64_t bytesRead = 0;
  bool outOfMemory = false;
  bool interrupted = false;
  // The sink stopped the run, with its message and exit status.
  bool stopped = false;
  std::string stopMessage;
  int stopStatus = 0;
  // What the video held.
  int64_t pictures = 0;  // decoded, in display order (before --select)
  bool sawSequence = false;
  int64_t passedOver = 0;  // bytes before the first sequence header that are no zero stuffing
  bool mpeg2 = false;
  int64_t mpeg2Offset = -1;
  int64_t errors = 0;                 // errors in the video, as m1vinspect counts them
  int64_t concealed = 0;              // pictures with macroblocks concealed
  int64_t errorsNotShown = 0;         // errors counted but not printed one by one
  int64_t skippedBeforeSequence = 0;  // pictures before the first sequence header
  int64_t withoutReference = 0;       // P or B pictures whose references are not in the stream
};

// Decodes the input into the sink; messages about the video's errors go to standard error as
// they are found. interrupted is set by the caller's SIGINT handler.
DecodeResult decodeFrames(const FramesOptions& options, inspect::InputStream& input, FrameSink* sink, Cpu cpu,
                          int threads, volatile std::sig_atomic_t& interrupted);

// For the SIGINT handler: the decoder running now, or nullptr.
void interruptDecoding();

}  // namespace m1v::frames
