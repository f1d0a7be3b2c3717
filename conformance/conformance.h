// Conformance checks of an MPEG-1 video stream, fed with the decoder's events: the video
// buffering verifier (the input buffer a decoder of the stream's bit rate and buffer size must
// have), the constrained parameters, and the syntax and semantics rules a decoder may trip on.
//
//   ConformanceChecker checker;
//   initConformanceChecker(checker, sink);   // sink: where results go
//   ... forward each decoder event to the matching check...() function ...
//   finishChecks(checker, totalBytes);  // after the run: flushes the last picture's record
//
// Results are streamed through the sink as they become known (a picture's buffer record one
// picture later, when its data has ended); the checker keeps a bounded state whatever the
// stream's length. Nothing here changes what the decoder does.
#pragma once
#include <cstdint>
#include <string>

#include "conformance/buffer_model.h"
#include "include/m1v/decoder.h"

namespace m1v {

enum class FindingSeverity : uint8_t { Error, Warning };

enum class FindingKind : uint8_t {
  // errors
  BufferOverflow,
  BufferUnderflow,
  MarkerBit,
  ForbiddenAspectRatio,
  ForbiddenPictureRate,
  ZeroPictureSize,
  ReservedPictureType,
  ZeroQuantizerScale,
  ZeroFCode,
  MixedDPictures,
  GroupStartsWithoutI,
  TemporalReferences,
  ClosedGroupForwardPrediction,
  SliceOrder,
  MacroblockAddressOrder,
  ConstrainedBound,
  // warnings
  NoSequenceEnd,
  DataAfterSequenceEnd,
  TimeCodeJump,
  UnflaggedConstrainedBound,
};
constexpr int FINDING_KINDS = int(FindingKind::UnflaggedConstrainedBound) + 1;

const char* findingName(FindingKind kind);  // e.g. "buffer_underflow"
FindingSeverity findingSeverity(FindingKind kind);

struct Finding {
  FindingKind kind;
  int64_t offset;        // byte offset where it shows
  int64_t pictureIndex;  // coded index of the picture concerned, -1 if none
  std::string text;      // what is wrong, with the figures
};

struct ConformanceSink {
  void* user = nullptr;
  void (*finding)(void* user, const Finding& finding) = nullptr;
  void (*buffer)(void* user, const BufferRecord& record) = nullptr;
};

// A picture whose data is still arriving (its end is the next picture's data start).
struct PendingPicture {
  bool present = false;
  int64_t pictureIndex = -1;
  int64_t dataStart = 0;
  int64_t startCodeEnd = 0;  // the byte after its picture_start_code
  int vbvDelay = 0;
};

struct ConformanceChecker {
  ConformanceSink sink;
  int64_t suppliedRate = 0;  // bit/s supplied by the user for a variable-rate stream; 0: none

  // sequence in force
  bool haveSequence = false;
  int32_t width = 0, height = 0, mbWidth = 0, mbHeight = 0;
  int pictureRateCode = 0;
  int32_t bitRateCode = 0, vbvBufferSize = 0;
  int constrainedFlag = 0;
  bool constrainedMet = true;  // every bound kept so far (whatever the flag says)
  bool boundReported[8] = {};

  // buffer model
  BufferModel buffer;
  int64_t headerStart = -1;  // a sequence or GOP header met since the last picture header
  PendingPicture pending;

  // picture and GOP rules
  bool sawDPicture = false, sawOtherType = false, mixedReported = false;
  bool inGroup = false, firstInGroup = false;
  int groupClosed = 0;
  int64_t groupOffset = 0;
  int groupFirstTemporalReference = -1;
  uint8_t temporalSeen[1024] = {};
  int groupPictures = 0;
  int64_t lastTimeCodeFrames = -1;  // previous GOP's time code as a frame number
  int lastGroupPictures = 0;
  int64_t pictureIndex = -1;
  int pictureType = 0;
  int temporalReference = 0;
  bool leadingBInClosedGroup = false, forwardReported = false;
  int lastSliceRow = 0;
  int64_t sliceOffset = -1;
  int32_t lastAddress = -1;
  bool sliceOrderReported = false, addressOrderReported = false;

  // the end
  bool sawSequenceEnd = false;
  int64_t sequenceEndOffset = -1;
  bool afterEndReported = false;

  uint64_t counts[FINDING_KINDS] = {};
};

// suppliedRateBitsPerSecond: the rate to check a variable-rate stream's buffer at (0: none).
void initConformanceChecker(ConformanceChecker& c, const ConformanceSink& sink,
                            int64_t suppliedRateBitsPerSecond = 0);

void checkSequenceHeader(ConformanceChecker& c, const SequenceHeaderInfo& header);
void checkGroupOfPictures(ConformanceChecker& c, const GroupInfo& group);
void checkPictureHeader(ConformanceChecker& c, const PictureHeaderInfo& header);
void checkSlice(ConformanceChecker& c, const SliceInfo& slice);
void checkMacroblock(ConformanceChecker& c, const MacroblockInfo& macroblock);
void checkSequenceEnd(ConformanceChecker& c, int64_t offset);
// After the run: the last picture's data ends at totalBytes; the end-of-stream warnings.
void finishChecks(ConformanceChecker& c, int64_t totalBytes);

uint64_t errorCount(const ConformanceChecker& c);
uint64_t warningCount(const ConformanceChecker& c);

}  // namespace m1v
