/*
 * Checks the facts of a parsed MPEG-1 video stream against rules of the standard, counts breaches
 * by kind and hands them to the caller's sink. The check functions take headers, slices and
 * macroblocks in stream order and compare them with state kept in the ConformanceChecker. A
 * picture's data length is known only where the next picture's data begins, so a picture stays
 * pending until then before it enters the buffer model. initConformanceChecker must run first;
 * finishChecks must run last, since it closes the open group and the pending picture.
 */
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "conformance/conformance.h"
#include "conformance/constrained_parameters.h"

namespace m1v {

namespace {

// All 18 bits of bit_rate set: the header states no rate, so the caller's supplied rate feeds the
// buffer model and the bit-rate bound is skipped.
constexpr int32_t VARIABLE_BIT_RATE = 0x3FFFF;
// All 16 bits of vbv_delay set: the picture gives no delay, which selects the FillWhenFull mode.
constexpr int VARIABLE_DELAY = 0xFFFF;

struct KindInfo {
  const char* name;
  FindingSeverity severity;
};

// Indexed by int(FindingKind), so the rows must follow the enum's order. A missing row would still
// compile, leaving a null name at the end of the table.
constexpr KindInfo kinds[FINDING_KINDS] = {
    {"buffer_overflow", FindingSeverity::Error},
    {"buffer_underflow", FindingSeverity::Error},
    {"marker_bit", FindingSeverity::Error},
    {"forbidden_aspect_ratio", FindingSeverity::Error},
    {"forbidden_picture_rate", FindingSeverity::Error},
    {"zero_picture_size", FindingSeverity::Error},
    {"reserved_picture_type", FindingSeverity::Error},
    {"zero_quantizer_scale", FindingSeverity::Error},
    {"zero_f_code", FindingSeverity::Error},
    {"mixed_d_pictures", FindingSeverity::Error},
    {"group_starts_without_i", FindingSeverity::Error},
    {"temporal_references", FindingSeverity::Error},
    {"closed_group_forward_prediction", FindingSeverity::Error},
    {"slice_order", FindingSeverity::Error},
    {"macroblock_address_order", FindingSeverity::Error},
    {"constrained_bound", FindingSeverity::Error},
    {"no_sequence_end", FindingSeverity::Warning},
    {"data_after_sequence_end", FindingSeverity::Warning},
    {"time_code_jump", FindingSeverity::Warning},
    {"unflagged_constrained_bound", FindingSeverity::Warning},
};

// The arguments are all doubles, so patterns must use floating conversions such as %.0f even for
// integers; %d would be undefined behaviour. Whole numbers stay exact up to 2^53, and text beyond
// 255 characters is cut.
std::string format(const char* pattern, double a = 0, double b = 0, double c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

void report(ConformanceChecker& c, FindingKind kind, int64_t offset, int64_t picture, std::string text) {
  // Counted before the sink is looked at, so errorCount and warningCount are right even when no
  // finding callback is set.
  ++c.counts[int(kind)];
  if (c.sink.finding != nullptr) c.sink.finding(c.sink.user, Finding{kind, offset, picture, std::move(text)});
}

void emitBufferRecords(ConformanceChecker& c) {
  drainBuffer(c.buffer, [&c](const BufferRecord& record, int64_t overflow, int64_t missing) {
    // The record goes out before the findings about it, and one record can yield both an overflow
    // and an underflow.
    if (c.sink.buffer != nullptr) c.sink.buffer(c.sink.user, record);
    if (overflow > 0)
      report(c, FindingKind::BufferOverflow, record.offset, record.pictureIndex,
             format("buffer overflow: %.0f bits above the %.0f-bit buffer before picture %.0f is decoded",
                    double(overflow), c.buffer.bufferBits, double(record.pictureIndex)));
    if (missing > 0)
      report(
          c, FindingKind::BufferUnderflow, record.offset, record.pictureIndex,
          format("buffer underflow: %.0f bits of picture %.0f have not arrived at its decoding time (%.6f s)",
                 double(missing), double(record.pictureIndex), record.removalSeconds));
  });
}

// The data of the picture in progress ends where the next one's begins.
void endPendingPicture(ConformanceChecker& c, int64_t dataEnd) {
  if (!c.pending.present) return;
  // Cleared at once, so a second call before the next picture header does nothing.
  c.pending.present = false;
  // Only these two modes model the buffer. With NoRate or NotYet the picture is dropped here and
  // yields no buffer record.
  if (c.buffer.mode != BufferCheck::ConstantRate && c.buffer.mode != BufferCheck::FillWhenFull) return;
  addPictureData(c.buffer, PictureData{c.pending.pictureIndex, c.pending.dataStart, dataEnd,
                                       c.pending.startCodeEnd, c.pending.vbvDelay});
  emitBufferRecords(c);
}

void checkBound(ConformanceChecker& c, int bound, int64_t value, int64_t offset, int64_t picture) {
  const ConstrainedBound& b = constrainedBounds[bound];
  if (value <= b.limit) return;
  // Cleared on every excess, also when the bound was reported before; only the finding is limited
  // to one per bound. A value equal to the limit passes: a width of 768 is within bounds, 769 is
  // not.
  c.constrainedMet = false;
  if (c.boundReported[bound]) return;
  c.boundReported[bound] = true;
  // The flag decides between an error and a warning. checkSequenceHeader stores it before its
  // bound checks, so a header is judged by its own flag.
  const bool flagged = c.constrainedFlag != 0;
  std::string text =
      std::string(flagged ? "constrained parameters broken: " : "not within the constrained parameters: ") +
      b.name + " " + std::to_string(value) + " exceeds " + std::to_string(b.limit) +
      (b.unit[0] != '\0' ? std::string(" ") + b.unit : std::string());
  report(c, flagged ? FindingKind::ConstrainedBound : FindingKind::UnflaggedConstrainedBound, offset, picture,
         std::move(text));
}

// A time code as a count of pictures at the nominal rate (drop-frame numbering leaves out two
// numbers each minute but every tenth).
int64_t timeCodeFrames(const GroupInfo& g, int pictureRateCode) {
  const int fps = roundedPictureRate(pictureRateCode);
  // -1 stands for a count that can't be made; checkGroupOfPictures then skips the comparison.
  if (fps == 0) return -1;
  const int64_t minutes = int64_t(g.hours) * 60 + g.minutes;
  int64_t frames = (minutes * 60 + g.seconds) * fps + g.pictures;
  // Example at 30 pictures/s: 00:00:59:29 gives 1799 and the next code, 00:01:00:02, gives 1802 -
  // 2 = 1800, so the count runs on without a jump. At minute 10 the correction is 2 * (10 - 1) =
  // 18.
  if (g.dropFrameFlag != 0 && fps == 30) frames -= 2 * (minutes - minutes / 10);
  return frames;
}

void endGroup(ConformanceChecker& c) {
  if (!c.inGroup) return;
  c.inGroup = false;
  // temporal_reference counts the pictures of the group in display order: 0..n-1, each once.
  bool permutation = c.groupPictures <= 1024;
  // With n pictures counted, finding each of 0..n-1 exactly once leaves no room for a value
  // outside the range. Three pictures numbered 0, 2, 2 fail at 1, which was never seen. An empty
  // group passes, and one of more than 1024 pictures fails without the loop, as the 10-bit field
  // can't number it.
  for (int i = 0; permutation && i < c.groupPictures; ++i)
    if (c.temporalSeen[i] != 1) permutation = false;
  if (!permutation)
    report(c, FindingKind::TemporalReferences, c.groupOffset, -1,
           format("the temporal_reference values of the group at byte %.0f are not 0..%.0f, each once",
                  double(c.groupOffset), double(c.groupPictures - 1)));
  // Kept for the next group header, whose time code should have moved on by this many pictures.
  c.lastGroupPictures = c.groupPictures;
}

}  // namespace

const char* findingName(FindingKind kind) { return kinds[int(kind)].name; }
FindingSeverity findingSeverity(FindingKind kind) { return kinds[int(kind)].severity; }

void initConformanceChecker(ConformanceChecker& c, const ConformanceSink& sink,
                            int64_t suppliedRateBitsPerSecond) {
  // The whole state is reset first; doing it later would wipe out the sink and the rate.
  c = ConformanceChecker{};
  c.sink = sink;
  c.suppliedRate = suppliedRateBitsPerSecond;
}

void checkSequenceHeader(ConformanceChecker& c, const SequenceHeaderInfo& h) {
  // Headers ahead of a picture belong to that picture's data, so the earliest one since the last
  // picture header is kept. With a sequence header at byte 1000, a group header at 1012 and the
  // picture at 1020, the data starts at 1000.
  if (c.headerStart < 0) c.headerStart = h.offset;
  // finishChecks shares this flag, so the same trailing data isn't reported a second time there.
  if (c.sawSequenceEnd && !c.afterEndReported) {
    c.afterEndReported = true;
    report(c, FindingKind::DataAfterSequenceEnd, h.offset, -1,
           "a sequence header after the sequence_end_code");
  }
  if (h.rejected) {
    report(c, FindingKind::ZeroPictureSize, h.offset, -1,
           format("horizontal_size %.0f x vertical_size %.0f: a size of 0 is forbidden", h.horizontalSize,
                  h.verticalSize));
    // A rejected header leaves the sequence state alone: later checks still use the last accepted
    // header, and the next accepted one can still be the first.
    return;
  }
  if (!h.markerBit) report(c, FindingKind::MarkerBit, h.offset, -1, "the sequence header's marker bit is 0");
  if (h.aspectRatioCode == 0 || h.aspectRatioCode == 15)
    report(c, FindingKind::ForbiddenAspectRatio, h.offset, -1,
           format("pel_aspect_ratio %.0f is ", h.aspectRatioCode) +
               (h.aspectRatioCode == 0 ? "forbidden" : "reserved"));
  if (pictureRate(h.pictureRateCode).numerator == 0)
    report(c, FindingKind::ForbiddenPictureRate, h.offset, -1,
           format("picture_rate %.0f is ", h.pictureRateCode) +
               (h.pictureRateCode == 0 ? "forbidden" : "reserved"));
  const bool first = !c.haveSequence;
  c.haveSequence = true;
  c.width = h.horizontalSize;
  c.height = h.verticalSize;
  c.mbWidth = h.mbWidth;
  c.mbHeight = h.mbHeight;
  c.pictureRateCode = h.pictureRateCode;
  c.bitRateCode = h.bitRate;
  c.vbvBufferSize = h.vbvBufferSize;
  c.constrainedFlag = h.constrainedParameters;
  if (first) {
    // The buffer is set up from the first header; the mode comes with the first picture.
    const PictureRate rate = pictureRate(h.pictureRateCode);
    // bit_rate counts units of 400 bit/s: 2875 means 1150000 bit/s.
    const int64_t bitRate = h.bitRate == VARIABLE_BIT_RATE ? c.suppliedRate : int64_t(h.bitRate) * 400;
    // All three values must be positive, or the model would have no fill rate, no picture period
    // or no capacity.
    if (bitRate > 0 && rate.numerator > 0 && h.vbvBufferSize > 0) {
      c.buffer.rate = double(bitRate);
      // vbv_buffer_size counts units of 16384 bits: 20 gives 327680 bits.
      c.buffer.bufferBits = double(h.vbvBufferSize) * 16384;
      c.buffer.period = double(rate.denominator) / double(rate.numerator);
    } else {
      // checkPictureHeader replaces only NotYet, so this setting keeps the buffer model off.
      c.buffer.mode = BufferCheck::NoRate;
    }
  }
  const PictureRate rate = pictureRate(h.pictureRateCode);
  const int64_t macroblocks = int64_t(h.mbWidth) * h.mbHeight;
  checkBound(c, BOUND_WIDTH, h.horizontalSize, h.offset, -1);
  checkBound(c, BOUND_HEIGHT, h.verticalSize, h.offset, -1);
  checkBound(c, BOUND_MACROBLOCKS, macroblocks, h.offset, -1);
  if (rate.numerator > 0) {
    // Rounded up, so that a fraction above the limit isn't lost. 330 macroblocks at 30000/1001
    // pictures/s make 9890.1, taken as 9891, which is within 9900. The picture rate below rounds
    // to 30 in the same way and just meets its bound.
    checkBound(c, BOUND_MACROBLOCK_RATE,
               (macroblocks * rate.numerator + rate.denominator - 1) / rate.denominator, h.offset, -1);
    checkBound(c, BOUND_PICTURE_RATE, (rate.numerator + rate.denominator - 1) / rate.denominator, h.offset,
               -1);
  }
  // Taken as a number, the variable-rate code would be 262143 * 400 bit/s and break the bound
  // without cause.
  if (h.bitRate != VARIABLE_BIT_RATE) checkBound(c, BOUND_BIT_RATE, int64_t(h.bitRate) * 400, h.offset, -1);
  checkBound(c, BOUND_BUFFER_SIZE, int64_t(h.vbvBufferSize) * 16384, h.offset, -1);
}

void checkGroupOfPictures(ConformanceChecker& c, const GroupInfo& g) {
  if (c.headerStart < 0) c.headerStart = g.offset;
  // Must come before the rest: it reads the picture counts that are reset below and sets
  // lastGroupPictures for the time code comparison.
  endGroup(c);
  if (!g.markerBit) report(c, FindingKind::MarkerBit, g.offset, -1, "the time code's marker bit is 0");
  const int64_t frames = timeCodeFrames(g, c.pictureRateCode);
  // If the last group began at count 120 and held 12 pictures, this one must begin at 132. A
  // negative count on either side means there is nothing to compare.
  if (frames >= 0 && c.lastTimeCodeFrames >= 0 && frames != c.lastTimeCodeFrames + c.lastGroupPictures)
    report(c, FindingKind::TimeCodeJump, g.offset, -1,
           format("the time code moves by %.0f pictures where the group before holds %.0f",
                  double(frames - c.lastTimeCodeFrames), double(c.lastGroupPictures)));
  c.lastTimeCodeFrames = frames;
  c.inGroup = true;
  c.firstInGroup = true;
  c.groupClosed = g.closedGop;
  c.groupOffset = g.offset;
  c.groupPictures = 0;
  c.groupFirstTemporalReference = -1;
  std::fill(std::begin(c.temporalSeen), std::end(c.temporalSeen), uint8_t(0));
}

void checkPictureHeader(ConformanceChecker& c, const PictureHeaderInfo& p) {
  const int64_t dataStart = c.headerStart >= 0 ? c.headerStart : p.offset;
  c.headerStart = -1;
  // The previous picture ends where this one's headers begin. It must be closed before pending is
  // overwritten below, or its data would never reach the buffer model.
  endPendingPicture(c, dataStart);
  c.pictureIndex = p.codedIndex;
  c.pictureType = p.pictureCodingType;
  c.temporalReference = p.temporalReference;
  c.lastSliceRow = 0;
  // Address 0 must count as an advance for the first macroblock, hence -1.
  c.lastAddress = -1;
  // Slice order, address order and forward prediction are reported at most once per picture.
  c.sliceOrderReported = c.addressOrderReported = c.forwardReported = false;
  c.leadingBInClosedGroup = false;
  const int type = p.pictureCodingType;
  if (type < I_PICTURE || type > D_PICTURE) {
    report(c, FindingKind::ReservedPictureType, p.offset, p.codedIndex,
           format("picture_coding_type %.0f is ", type) + (type == 0 ? "forbidden" : "reserved"));
  } else {
    (type == D_PICTURE ? c.sawDPicture : c.sawOtherType) = true;
    if (c.sawDPicture && c.sawOtherType && !c.mixedReported) {
      c.mixedReported = true;
      report(c, FindingKind::MixedDPictures, p.offset, p.codedIndex,
             "D pictures in a sequence with other picture types");
    }
  }
  if (p.fieldsKnown) {
    const bool forward = type == P_PICTURE || type == B_PICTURE, backward = type == B_PICTURE;
    // One finding even when both codes are 0; the forward code is then the one named.
    if ((forward && p.forwardFCode == 0) || (backward && p.backwardFCode == 0))
      report(c, FindingKind::ZeroFCode, p.offset, p.codedIndex,
             forward && p.forwardFCode == 0 ? "forward_f_code 0" : "backward_f_code 0");
    if (forward) checkBound(c, BOUND_F_CODE, p.forwardFCode, p.offset, p.codedIndex);
    if (backward) checkBound(c, BOUND_F_CODE, p.backwardFCode, p.offset, p.codedIndex);
  }
  if (c.inGroup) {
    if (c.firstInGroup && type != I_PICTURE)
      report(c, FindingKind::GroupStartsWithoutI, p.offset, p.codedIndex,
             "the first picture after a group header is not an I picture");
    // Set before the leading-B test below, which compares with it.
    if (c.firstInGroup) c.groupFirstTemporalReference = p.temporalReference;
    c.firstInGroup = false;
    // The count stops at 2, enough to tell a repeat. Left running, the 8-bit counter would wrap,
    // and 257 repeats would look like one.
    if (p.temporalReference >= 0 && p.temporalReference < 1024 && c.temporalSeen[p.temporalReference] < 2)
      ++c.temporalSeen[p.temporalReference];
    ++c.groupPictures;
    c.leadingBInClosedGroup =
        c.groupClosed != 0 && type == B_PICTURE && p.temporalReference < c.groupFirstTemporalReference;
  }
  // The buffer: a picture's data runs from here to the next one's start.
  if (c.buffer.mode == BufferCheck::NotYet && c.haveSequence)
    c.buffer.mode = p.vbvDelay == VARIABLE_DELAY ? BufferCheck::FillWhenFull : BufferCheck::ConstantRate;
  // The picture waits here until its end is known. The 4 added to the offset is the length of its
  // start code.
  c.pending = PendingPicture{true, p.codedIndex, dataStart, p.offset + 4, p.vbvDelay};
}

void checkSlice(ConformanceChecker& c, const SliceInfo& s) {
  if (!s.decoded) return;
  // Macroblock findings use this as their position, so a slice must be checked before its
  // macroblocks.
  c.sliceOffset = s.offset;
  if (s.quantizerScale == 0)
    report(c, FindingKind::ZeroQuantizerScale, s.offset, s.pictureIndex, "a slice with quantizer_scale 0");
  // An equal row is allowed, since several slices may share one.
  if (s.verticalPosition < c.lastSliceRow && !c.sliceOrderReported) {
    c.sliceOrderReported = true;
    report(c, FindingKind::SliceOrder, s.offset, s.pictureIndex,
           format("slice at row %.0f after one at row %.0f", s.verticalPosition, c.lastSliceRow));
  }
  // The highest row is kept, so a slice that goes back doesn't lower the mark for those after it.
  if (s.verticalPosition > c.lastSliceRow) c.lastSliceRow = s.verticalPosition;
}

void checkMacroblock(ConformanceChecker& c, const MacroblockInfo& m) {
  // Tested only where the macroblock sets its own scale; otherwise a slice's 0 would be reported
  // again for its macroblocks.
  if (m.quant && m.quantizerScale == 0)
    report(c, FindingKind::ZeroQuantizerScale, c.sliceOffset, m.pictureIndex,
           format("macroblock %.0f sets quantizer_scale 0", m.address));
  // Unlike slice rows, a repeated address is a fault too.
  if (m.address <= c.lastAddress && !c.addressOrderReported) {
    c.addressOrderReported = true;
    report(c, FindingKind::MacroblockAddressOrder, c.sliceOffset, m.pictureIndex,
           format("macroblock address %.0f after %.0f", m.address, c.lastAddress));
  }
  if (m.address > c.lastAddress) c.lastAddress = m.address;
  if (c.leadingBInClosedGroup && m.motionForward && !c.forwardReported) {
    c.forwardReported = true;
    report(
        c, FindingKind::ClosedGroupForwardPrediction, c.sliceOffset, m.pictureIndex,
        format("a leading B picture of a closed group predicts from before it (macroblock %.0f)", m.address));
  }
}

void checkSequenceEnd(ConformanceChecker& c, int64_t offset) {
  // The first end code counts; later ones don't move the offset.
  if (!c.sawSequenceEnd) {
    c.sawSequenceEnd = true;
    c.sequenceEndOffset = offset;
  }
}

void finishChecks(ConformanceChecker& c, int64_t totalBytes) {
  endGroup(c);
  // The end code's 4 bytes belong to the last picture's data: with the code at byte 9996, the data
  // ends at 10000.
  const int64_t dataEnd = c.sawSequenceEnd && c.sequenceEndOffset >= 0 ? c.sequenceEndOffset + 4 : totalBytes;
  setKnownLength(c.buffer, totalBytes, false);
  // The last picture has no successor to close it, so it is added here, between the two length
  // calls, with its end held within the stream. The drain below then passes on its records.
  endPendingPicture(c, dataEnd < totalBytes ? dataEnd : totalBytes);
  setKnownLength(c.buffer, totalBytes, true);
  emitBufferRecords(c);
  // Without an accepted sequence header there is no sequence to end, so nothing is reported.
  if (!c.sawSequenceEnd && c.haveSequence)
    report(c, FindingKind::NoSequenceEnd, totalBytes, -1, "the stream ends without a sequence_end_code");
  if (c.sawSequenceEnd && totalBytes > c.sequenceEndOffset + 4 && !c.afterEndReported) {
    c.afterEndReported = true;
    report(c, FindingKind::DataAfterSequenceEnd, c.sequenceEndOffset + 4, -1,
           format("%.0f bytes after the sequence_end_code", double(totalBytes - c.sequenceEndOffset - 4)));
  }
}

uint64_t errorCount(const ConformanceChecker& c) {
  uint64_t n = 0;
  // Sums the counts kept by report, so breaches held back as repeats are not included.
  for (int k = 0; k < FINDING_KINDS; ++k)
    if (kinds[k].severity == FindingSeverity::Error) n += c.counts[k];
  return n;
}

uint64_t warningCount(const ConformanceChecker& c) {
  uint64_t n = 0;
  for (int k = 0; k < FINDING_KINDS; ++k)
    if (kinds[k].severity == FindingSeverity::Warning) n += c.counts[k];
  return n;
}

}  // namespace m1v
