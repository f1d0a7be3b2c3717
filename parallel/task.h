// One segment decoded ahead by a decoder of its own: its input (the lead, then the segment's
// bytes), what its decoder started from, what it depended on of that, and what it found (the
// events, the block starts, whether it ended cleanly where the next segment begins).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "include/m1v/types.h"
#include "parallel/event_log.h"
#include "parallel/ring_model.h"
#include "parallel/segmenter.h"
#include "state/decoder_context.h"

namespace m1v {

// The sequence state a decoder carries from one group to the next.
struct SequenceState {
  int32_t horizontalSize = 0, verticalSize = 0, mbWidth = 0, mbHeight = 0;
  int32_t bitRate = 0, vbvBufferSize = 0, constrainedParameters = 0;
  uint8_t aspectRatioCode = 0, pictureRateCode = 0;
  bool frameStores = false;  // a sequence header took effect
  uint8_t intraQuantMatrix[64] = {}, nonIntraQuantMatrix[64] = {};
  bool operator==(const SequenceState&) const = default;
};

SequenceState sequenceStateOf(const StreamState& stream);

// Bytes of one picture in a frame store of the stream's size.
size_t frameBytes(const StreamState& stream);

struct Task {
  SegmentSpec plan;
  // The decoder's input: the lead, zero bytes, the segment (and the start code after it), read
  // from the window, which holds them until the task is done.
  std::vector<Piece> input;
  const InputWindow* window = nullptr;
  size_t piece = 0;           // the next byte read: in this piece,
  int64_t inPiece = 0;        // at this offset
  int64_t firstByte = 0;      // the first byte of the window the task reads
  int64_t segmentAt = 0;      // offset of the segment in the input; input offset - shift = stream offset
  int64_t shift = 0;          // a multiple of 4: the input's words are the stream's words
  bool planes = false;        // copy pictures for the events
  bool followStores = false;  // note what becomes of the frame stores (see RingModel)
  DecoderEvents client;       // which events the client wants

  std::atomic<bool> cancel{false};
  bool done = false;  // under the parallel decoder's lock
  DecoderContext* decoder = nullptr;

  // Results, for the parallel decoder once done.
  bool clean = false;              // stopped where the next segment begins, or ended the stream
  EndKind end = EndKind::Running;  // a final segment: how the stream ended
  SequenceState start;
  bool futureAtStart = false, pastAtStart = false;  // reference pictures held when it began
  bool dependsFuture = false, dependsPast = false;  // decoding used them
  std::vector<uint8_t> future, past;                // their samples then
  std::vector<uint64_t> markBits;
  WordMarks marks{};
  EventLog log;
  std::vector<RingStep> ring;  // End steps name their picture in the log by `bytes`
  int64_t firstIndex = 0;      // coded index of the segment's first picture in its decoder
  int64_t sequenceEndAt = -1;  // stream offset of a sequence_end_code met

  // While decoding.
  bool recording = false;
  bool failed = false;
  int irregular = 0;            // pictures cut short (not counted, or damaged, or incomplete)
  bool lastIncomplete = false;  // the last of them lacks macroblocks
  bool pristine = true;         // the reference pictures of the start may still be used
  int rotations = 0;
  const FrameStore* startFuture = nullptr;
  const FrameStore* startPast = nullptr;
};

// Makes the task's input of the window's ranges (which the window must hold until it is done).
void prepareTask(Task& task, const InputWindow& window);

// Decodes the task on decoder (reused) or a new one when nullptr, with the client's settings;
// the decoder is left in task.decoder, stopped where the segment ends.
void runTask(Task& task, DecoderContext* decoder, const DecoderSettings& settings);

// The run's totals of the pictures decoded: cleared (the numbering kept) and added up.
void clearTotals(Statistics& stats);
void addTotals(Statistics& to, const Statistics& from);

}  // namespace m1v
