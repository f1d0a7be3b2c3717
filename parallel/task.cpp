/*
 * Decodes one segment of the stream ahead of the run and records what is needed to judge whether
 * the result can stand in for the run's own. prepareTask lays out the input as lead, padding and
 * segment; runTask then hands the decoder readPieces as its source and the recorder's callbacks as
 * its events. decode steps through the lead with recording off, notes the state it starts from,
 * and only then lets the callbacks log events and dependences. The callbacks share the Task as
 * their state: they set failed or count irregular, and decode reads both between steps. Every
 * early return leaves task.clean false, so a segment counts only when decode reached the expected
 * end.
 */
#include "parallel/task.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "context/context.h"
#include "state/stream_state.h"

namespace m1v {

// SequenceState is compared field by field, so a field left out here would keep its default and a
// difference in it would go unnoticed.
SequenceState sequenceStateOf(const StreamState& s) {
  SequenceState state;
  state.horizontalSize = s.sequence.horizontalSize;
  state.verticalSize = s.sequence.verticalSize;
  state.mbWidth = s.mbWidth;
  state.mbHeight = s.mbHeight;
  state.bitRate = s.sequence.bitRate;
  state.vbvBufferSize = s.sequence.vbvBufferSize;
  state.constrainedParameters = s.sequence.constrainedParameters;
  state.aspectRatioCode = s.sequence.aspectRatioCode;
  state.pictureRateCode = s.sequence.pictureRateCode;
  state.frameStores = s.frameRing[0] != nullptr;
  std::memcpy(state.intraQuantMatrix, s.intraQuantMatrix, 64);
  std::memcpy(state.nonIntraQuantMatrix, s.nonIntraQuantMatrix, 64);
  return state;
}

// A macroblock has 256 luminance and 2 x 64 chrominance samples, 384 bytes: 22 x 18 macroblocks
// give 152064. keepReference copies that many bytes from the luminance pointer on, so it relies on
// the chrominance lying right behind.
size_t frameBytes(const StreamState& s) { return size_t(s.mbWidth) * size_t(s.mbHeight) * 384; }

void clearTotals(Statistics& stats) {
  for (uint32_t type = 1; type <= 3; ++type) {
    clearPictureTypeStats(stats.pictureStats[type]);
    stats.pictureStats[type].pictureType = type;
  }
  stats.vectorStats = VectorStats{};
}

// Counts and times add up, but maxima do not: 5 and 9 give 9, not 14. The labels in pictureType
// are left as they are in the target.
void addTotals(Statistics& to, const Statistics& from) {
  for (int type = 1; type <= 3; ++type) {
    PictureTypeStats& t = to.pictureStats[type];
    const PictureTypeStats& f = from.pictureStats[type];
    t.bits += f.bits;
    t.pictures += f.pictures;
    for (int kind = 0; kind < 4; ++kind) t.mbCounts[kind] += f.mbCounts[kind];
    t.decodeTime += f.decodeTime;
  }
  VectorStats& t = to.vectorStats;
  const VectorStats& f = from.vectorStats;
  for (int c = 0; c < 4; ++c) {
    t.maximum[c] = std::max(t.maximum[c], f.maximum[c]);
    t.sum[c] += f.sum[c];
    t.count[c] += f.count[c];
  }
  t.quantizerScaleMax = std::max(t.quantizerScaleMax, f.quantizerScaleMax);
}

void prepareTask(Task& task, const InputWindow& window) {
  const SegmentSpec& plan = task.plan;
  int64_t lead = 0;
  task.firstByte = plan.start;
  for (const Piece& p : plan.lead) {
    task.input.push_back(p);
    lead += p.size;
    // Pieces that carry their own bytes do not touch the window, so they must not pull firstByte
    // back and hold old blocks.
    if (p.bytes == nullptr) task.firstByte = std::min(task.firstByte, p.offset);
  }
  // Zero bytes (stuffing before a start code) put the segment on the stream's word boundaries.
  static const auto zeros = std::make_shared<const std::vector<uint8_t>>(3, 0);
  // With start 1001 and a lead of 10 bytes, 991 & 3 gives 3 zero bytes: the segment lies at 13 and
  // shift is -988, a multiple of 4. The mask gives 0 to 3 for a negative difference too.
  const int64_t padding = (plan.start - lead) & 3;
  if (padding != 0) task.input.push_back(Piece{0, padding, zeros});
  // A segment that is not final also gets the 4 bytes of the next start code, so the input does
  // not run out at the very place where decode expects to stop.
  const int64_t segment = (plan.final ? plan.stop : plan.stop + 4) - plan.start;
  task.input.push_back(Piece{plan.start, segment, nullptr});
  task.window = &window;
  task.segmentAt = lead + padding;
  task.shift = task.segmentAt - plan.start;
  const int64_t words = segment / 4 + 3;
  // One bit for each word, rounded up to whole 64-bit units: 1000 bytes make 253 words and 4
  // units.
  task.markBits.assign(size_t(words + 63) / 64, 0);
  task.marks = WordMarks{task.markBits.data(), task.segmentAt / 4, words};
  task.log.setShift(task.shift);
}

namespace {

Task& taskOf(void* user) { return *static_cast<Task*>(user); }

// The samples are copied at once, since later pictures may overwrite the store. Without a frame
// the vector stays empty although the caller sets its flag.
void keepReference(const Task& task, const FrameStore* frame, std::vector<uint8_t>& to) {
  if (frame != nullptr) to.assign(frame->luminance, frame->luminance + frameBytes(*task.decoder->stream));
}

void onSequenceHeader(void* user, const SequenceHeaderInfo& header) {
  Task& t = taskOf(user);
  if (!t.recording) return;
  // A header of another size drops the reference pictures the segment started with.
  if (header.sizeChanged) {
    t.pristine = false;
    if (t.followStores) t.ring.push_back(RingStep{RingStep::Refit, header.mbWidth, header.mbHeight});
  }
  if (t.client.sequenceHeader != nullptr) t.log.sequenceHeader(header);
}

void onGroup(void* user, const GroupInfo& group) {
  Task& t = taskOf(user);
  if (t.recording) t.log.groupOfPictures(group);
}

void onPictureType(void* user, int type) {
  Task& t = taskOf(user);
  if (!t.recording) return;
  // The pictures that predict from references held at the start: a P picture before any new
  // reference, a B picture before two.
  if (t.pristine) {
    const bool future = (type == P_PICTURE && t.rotations == 0) || (type == B_PICTURE && t.rotations <= 1);
    const bool past = type == B_PICTURE && t.rotations == 0;
    if (future && !t.dependsFuture) {
      t.dependsFuture = true;
      keepReference(t, t.startFuture, t.future);
    }
    if (past && !t.dependsPast) {
      t.dependsPast = true;
      keepReference(t, t.startPast, t.past);
    }
  }
  if (t.client.pictureType != nullptr) t.log.pictureType(type);
}

void onPictureHeader(void* user, const PictureHeaderInfo& header) {
  Task& t = taskOf(user);
  if (!t.recording) return;
  // What a skipped picture's event holds depends on where the run's buffer ends.
  if (header.skip != SkipReason::None) t.failed = true;
  if (t.followStores) t.ring.push_back(RingStep{RingStep::Picture});
  if (t.client.pictureHeader != nullptr) t.log.pictureHeader(header);
}

void onSlice(void* user, const SliceInfo& slice) {
  Task& t = taskOf(user);
  if (t.recording && t.client.slice != nullptr) t.log.slice(slice);
}

void onMacroblock(void* user, const MacroblockInfo& macroblock) {
  Task& t = taskOf(user);
  if (t.recording) t.log.macroblock(macroblock);
}

bool everyMacroblockDone(const StreamState& s) {
  const size_t n = size_t(s.mbWidth) * size_t(s.mbHeight);
  return std::find(s.macroblockDone, s.macroblockDone + n, uint8_t(0)) == s.macroblockDone + n;
}

void onPictureEnd(void* user, const PictureInfo& picture) {
  Task& t = taskOf(user);
  if (!t.recording) return;
  // A picture that lacks macroblocks keeps what its store held before, which differs from the
  // run's; one that was not counted was cut short. Only the picture the end of the input cuts
  // may be so (see decode).
  const bool complete = everyMacroblockDone(*t.decoder->stream);
  if (picture.status != PictureStatus::Complete || !picture.counted || !complete) {
    ++t.irregular;
    t.lastIncomplete = !complete;
  }
  // The segment's log must never fill up: its entries stand for the run's.
  if (t.decoder->log.length > PICTURE_TYPE_LOG_SIZE - 3) t.failed = true;
  if (picture.pictureCodingType == I_PICTURE || picture.pictureCodingType == P_PICTURE) {
    // Two new reference pictures have displaced both of those held at the start, so later pictures
    // cannot depend on them.
    if (++t.rotations >= 2) t.pristine = false;
  }
  if (t.followStores) {
    RingStep end{RingStep::End};
    end.type = picture.pictureCodingType;
    end.counted = picture.counted;
    // Read before the log takes this picture below, because the step names the picture by this
    // value.
    end.bytes = t.log.pictures();
    t.ring.push_back(end);
  }
  if (t.client.pictureEnd != nullptr) t.log.pictureEnd(picture, t.planes);
}

// A diagnostic is not logged: it gives the segment up, and decode stops before its next step.
void onDiagnostic(void* user, const Diagnostic&) {
  Task& t = taskOf(user);
  if (t.recording) t.failed = true;
}

void onSequenceEnd(void* user, int64_t offset) {
  Task& t = taskOf(user);
  if (!t.recording) return;
  // The decoder counts in input offsets; subtracting shift gives the stream offset, which decode
  // compares with the plan. The log gets the input offset, having been told the shift in
  // prepareTask.
  t.sequenceEndAt = offset - t.shift;
  if (t.client.sequenceEnd != nullptr) t.log.sequenceEnd(offset);
}

// Callbacks that also serve the task's own checks are set whatever the client wants, and ask for
// themselves whether to log. Those for groups and macroblocks only log, so they are left out when
// the client has no use for them.
DecoderEvents recorder(Task& task) {
  DecoderEvents e;
  e.user = &task;
  e.sequenceHeader = onSequenceHeader;
  e.groupOfPictures = task.client.groupOfPictures != nullptr ? onGroup : nullptr;
  e.pictureType = onPictureType;
  e.pictureHeader = onPictureHeader;
  e.slice = onSlice;
  e.macroblock = task.client.macroblock != nullptr ? onMacroblock : nullptr;
  e.pictureEnd = onPictureEnd;
  e.diagnostic = onDiagnostic;
  e.sequenceEnd = onSequenceEnd;
  return e;
}

// A free store held as the future reference: where the run holds a reference picture that no
// lead decodes, because the segment never predicts from it (which the results confirm).
void holdPlaceholder(StreamState& s) {
  // Takes the first store without a lock. If none is free, futureFrame stays null and
  // futureAtStart will say so.
  for (FrameStore* frame : s.frameRing) {
    if (frame != nullptr && frame->lockFlags == 0) {
      frame->lockFlags |= HELD_AS_FUTURE;
      s.futureFrame = frame;
      return;
    }
  }
}

int64_t bitPosition(const DecoderContext& d) { return readBitCount(d.input); }

void decode(Task& t, DecoderContext& d) {
  const int64_t segmentBits = t.segmentAt * 8;
  // The lead: its events are not the client's.
  while (bitPosition(d) < segmentBits) {
    if (t.cancel.load(std::memory_order_relaxed)) return;
    if (stepContext(&d) != EndKind::Running) return;
  }
  StreamState& s = *d.stream;
  // The lead must end exactly at the segment, between pictures. A decoder that overshot or is
  // inside a picture does not stand where the segment can begin.
  if (bitPosition(d) != segmentBits || s.pictureInProgress) return;
  // This comes before the references are noted below, so that startFuture is the placeholder and a
  // picture that does predict from it is recorded as dependent.
  if (t.plan.placeholderFuture && s.futureFrame == nullptr) holdPlaceholder(s);
  t.start = sequenceStateOf(s);
  t.startFuture = s.futureFrame;
  t.startPast = s.pastFrame;
  t.futureAtStart = s.futureFrame != nullptr;
  t.pastAtStart = s.pastFrame != nullptr;
  // Drops what the lead added to totals and type log, so that both cover the segment alone.
  // Recording is switched on last, once the starting state is complete.
  clearTotals(d.stats);
  d.log = PictureTypeLog{};
  t.firstIndex = d.pictureHeaders;
  t.recording = true;

  // With shift -988 and stop 9001 the segment ends at input byte 8013, bit 64104.
  const int64_t stopBits = (t.plan.stop + t.shift) * 8;
  for (;;) {
    if (t.failed || t.cancel.load(std::memory_order_relaxed)) return;
    const int64_t at = bitPosition(d);
    if (!t.plan.final) {
      if (at == stopBits) {
        t.clean = !s.pictureInProgress;
        return;
      }
      if (at > stopBits) return;
    }
    const EndKind end = stepContext(&d);
    if (end == EndKind::Running) {
      // Decoding went on after an irregular picture, so it was not the one cut by the end of the
      // input.
      if (t.irregular != 0) return;
      continue;
    }
    if (!t.plan.final || t.failed) return;
    const bool byEndCode = t.plan.sequenceEnd >= 0;
    // The picture in progress when the input ends is told uncounted; its samples are the run's
    // only if it has every macroblock.
    const bool cutPicture =
        t.irregular == 0 || (t.irregular == 1 && end == EndKind::InputEnd &&
                             (!t.lastIncomplete || !t.planes || t.client.pictureEnd == nullptr));
    // The stream must end the way the plan foretold: at the sequence_end_code at that very offset,
    // or, when none was planned, by running out of input.
    if (cutPicture && ((byEndCode && end == EndKind::SequenceEnd && t.sequenceEndAt == t.plan.sequenceEnd) ||
                       (!byEndCode && end == EndKind::InputEnd))) {
      t.clean = true;
      t.end = end;
    }
    return;
  }
}

// Fills the buffer across piece borders: 8 bytes wanted from pieces of 5 and 10 take 5 and then 3,
// leaving inPiece at 3. A short count therefore means that the input is used up, and 0 follows. An
// empty piece is stepped over.
ptrdiff_t readPieces(void* opaque, uint8_t* buffer, size_t size) {
  Task& t = taskOf(opaque);
  size_t done = 0;
  while (done < size && t.piece < t.input.size()) {
    const Piece& p = t.input[t.piece];
    const size_t n = size_t(std::min<int64_t>(int64_t(size - done), p.size - t.inPiece));
    if (p.bytes != nullptr)
      std::memcpy(buffer + done, p.bytes->data() + t.inPiece, n);
    else
      t.window->copy(p.offset + t.inPiece, n, buffer + done);
    done += n;
    t.inPiece += int64_t(n);
    if (t.inPiece == p.size) {
      ++t.piece;
      t.inPiece = 0;
    }
  }
  return ptrdiff_t(done);
}

}  // namespace

void runTask(Task& task, DecoderContext* decoder, const DecoderSettings& settings) {
  DecoderSettings mine = settings;
  mine.input = ByteSource{readPieces, &task};
  mine.events = recorder(task);
  if (decoder != nullptr) {
    reuseContext(*decoder, mine);
  } else {
    decoder = createContext(mine);
    // Without a decoder the task ends with clean still false and task.decoder null.
    if (decoder == nullptr) return;
  }
  task.decoder = decoder;
  decoder->blockStarts = &task.marks;
  try {
    decode(task, *decoder);
  } catch (const std::bad_alloc&) {
    task.clean = false;
  }
  // The marks belong to this task while the decoder may be reused for another, so the pointer is
  // taken back even after a failed allocation.
  decoder->blockStarts = nullptr;
  if (task.failed) task.clean = false;
}

}  // namespace m1v
