// The facts m1vinspect reports, as plain records: one per sequence header that changes
// something, per GOP, per picture, per macroblock and per error, and the summary of the run.
// The collector fills them from the decoder's events; the writers only format them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"

namespace m1v::inspect {

// A block of free-form bytes (user data, extension data, extra information) as it was found.
struct DataBlock {
  bool present = false;
  uint64_t length = 0;  // bytes the block had
  std::string bytes;    // the bytes kept (the decoder keeps at most 1 MiB)
};

struct SequenceRecord {
  int64_t index = 0;     // among the sequence headers that took effect
  int64_t sequence = 0;  // 0 for the first sequence, + 1 after each sequence_end_code
  int64_t offset = 0;
  bool newSequence = true;  // the first header of a sequence (the stream's, or after an end code)
  uint32_t changed = 0;     // SequenceField bits that differ from the previous header in force
  int32_t width = 0, height = 0, mbWidth = 0, mbHeight = 0;
  int aspectRatioCode = 0;
  int pictureRateCode = 0;
  int32_t bitRateCode = 0;  // 400 bit/s units; 0x3FFFF: variable
  int32_t vbvBufferSizeCode = 0;
  int constrainedParameters = 0;
  bool markerBit = true;
  bool loadIntraMatrix = false, loadNonIntraMatrix = false;
  uint8_t intraMatrix[64] = {};     // in force, row-major
  uint8_t nonIntraMatrix[64] = {};  // in force, row-major
  DataBlock userData, extensionData;
};

enum SequenceField : uint32_t {
  FIELD_SIZE = 1,
  FIELD_ASPECT_RATIO = 2,
  FIELD_PICTURE_RATE = 4,
  FIELD_BIT_RATE = 8,
  FIELD_VBV_BUFFER_SIZE = 16,
  FIELD_CONSTRAINED = 32,
  FIELD_INTRA_MATRIX = 64,
  FIELD_NON_INTRA_MATRIX = 128,
  FIELD_USER_DATA = 256,
  FIELD_EXTENSION_DATA = 512,
};

// The GOP's picture types are kept up to this many letters (the count is always exact).
constexpr size_t MAX_GOP_LETTERS = 4096;

struct GopRecord {
  int64_t index = 0;
  int64_t sequence = 0;
  int64_t offset = 0;
  int dropFrameFlag = 0, hours = 0, minutes = 0, seconds = 0, pictures = 0;  // the time code
  bool markerBit = true;
  int closedGop = 0, brokenLink = 0;
  int64_t firstPicture = -1;  // coded_picture_number of its first picture, -1 without pictures
  int64_t pictureCount = 0;   // N
  std::string types;          // display order, e.g. BBIBBPBBPBBP
  std::string codedTypes;     // stream order, e.g. IBBPBBPBBPBB
  bool typesTruncated = false;
  int m = 0;            // distance between anchor pictures; 0: it varies
  int64_t bytes = 0;    // the sum of its pictures' packets
  double duration = 0;  // seconds its pictures show for
  DataBlock userData, extensionData;
};

enum class PictureStatus : uint8_t {
  Decoded,     // every macroblock decoded
  Damaged,     // errors inside, or cut short; what was lost was concealed
  Skipped,     // not decoded (skipReason says why)
  NotDecoded,  // --headers-only
};

enum MacroblockKindColumn : uint8_t {
  KIND_INTRA_COLUMN = 0,
  KIND_FORWARD_COLUMN = 1,
  KIND_BACKWARD_COLUMN = 2,
  KIND_INTERPOLATED_COLUMN = 3,
  KIND_SKIPPED_COLUMN = 4,
  KIND_CONCEALED_COLUMN = 5,
  KIND_COLUMNS = 6,
};

// What the buffer verifier (m1vinspect --check) found around the picture's removal from the
// decoder's input buffer.
struct PictureBuffer {
  bool known = false;           // the verifier gave figures for it
  double removalSeconds = 0;    // its decoding time, from the first bit of the stream
  int64_t occupancyBefore = 0;  // bits in the buffer just before the removal
  int64_t occupancyAfter = 0;   // and just after (below 0: bits that had not arrived)
  double modelVbvDelay = -1;    // 90 kHz ticks; < 0: not defined (vbv_delay 0xFFFF)
  int64_t overflowBits = 0, underflowBits = 0;
};

struct PictureRecord {
  int64_t coded = 0;    // coded_picture_number: every picture header counts, from 0
  int64_t display = 0;  // display_picture_number: its place in display order
  int type = 0;         // picture_coding_type
  int temporalReference = 0;
  int64_t gop = -1;  // index of its GOP, -1 before any GOP header of its sequence
  int64_t sequence = 0;
  int64_t offset = 0;  // of its picture_start_code
  int64_t pktPos = 0;  // its packet, as a raw-stream parser cuts it
  int64_t pktSize = 0;
  int64_t size = 0;  // picture_start_code to the first start code after its slices
  bool fieldsKnown = true;
  int vbvDelay = 0;
  int fullPelForward = -1, forwardFCode = -1, fullPelBackward = -1, backwardFCode = -1;  // -1: absent
  PictureStatus status = PictureStatus::Decoded;
  SkipReason skip = SkipReason::None;
  bool truncated = false;  // the input ended inside it
  uint32_t errors = 0;
  int slices = 0;
  // Decoding facts (status Decoded or Damaged only).
  int quantizerMin = 0, quantizerMax = 0, intraQuantizerMax = 0;
  int64_t quantizerSum = 0, quantizerCount = 0;
  uint64_t macroblocks[KIND_COLUMNS] = {};
  VectorTotals vectors;
  double decodeSeconds = 0;
  double frameRate = 0;  // of its sequence, for the presentation time; 0 when the code is invalid
  bool hasMd5 = false;
  char md5[33] = {};
  DataBlock userData, extensionData, extraInformation;
  PictureBuffer buffer;
};

constexpr int KIND_CONCEALED = 5;  // a MacroblockRecord::kind beyond MacroblockKindIndex

struct MacroblockRecord {
  int64_t picture = 0;
  int type = 0;
  int32_t address = 0, row = 0, column = 0;
  int kind = 0;        // MacroblockKindIndex, or KIND_CONCEALED
  int quantizer = -1;  // -1: not coded
  bool quant = false;
  int codedBlockPattern = 0;
  bool motionForward = false, motionBackward = false;  // macroblock_motion_forward/backward as coded
  // The predictions it is made of, with their vectors in half samples (a P macroblock without
  // motion vectors, and a skipped one, is predicted forward with vector 0).
  bool forward = false, backward = false;
  int forwardX = 0, forwardY = 0, backwardX = 0, backwardY = 0;
  int32_t skippedBefore = 0;
  bool hasMd5 = false;
  char md5[33] = {};
  // How the groups of pictures were decoded (a decoding run only): by decoders of their own at
  // the same time, or in turn (before the first one decoded ahead, and after a fallback).
  bool hasDecoding = false;
  ParallelCounts decoding;
};

enum class Severity : uint8_t { Error, Warning };

struct ErrorRecord {
  Severity severity = Severity::Error;
  const char* cause = "";
  std::string message;
  int64_t offset = 0;
  int64_t picture = -1;
  int sliceRow = 0;        // slice_vertical_position, 0: none
  int32_t mbAddress = -1;  // -1: none
  int32_t mbWidth = 0;     // for the row and column of mbAddress
};

// Running figures over a set of values: count, mean, standard deviation, extremes and where
// they were (Welford's update keeps the deviation exact over long runs).
struct Moments {
  int64_t count = 0;
  double mean = 0, m2 = 0;
  int64_t minimum = 0, maximum = 0;
  int64_t minimumAt = -1, maximumAt = -1;
  void add(int64_t value, int64_t at) {
    ++count;
    const double delta = double(value) - mean;
    mean += delta / double(count);
    m2 += delta * (double(value) - mean);
    if (count == 1 || value < minimum) {
      minimum = value;
      minimumAt = at;
    }
    if (count == 1 || value > maximum) {
      maximum = value;
      maximumAt = at;
    }
  }
  double deviation() const;  // population standard deviation
};

struct TypeSummary {
  Moments sizes;      // pkt_size
  uint64_t bits = 0;  // sizes as m1vanalyze counts them (picture start code to end)
  uint64_t macroblocks[KIND_COLUMNS] = {};
  double decodeSeconds = 0;
  int64_t decoded = 0;  // Decoded or Damaged
};

struct NCount {
  int64_t n;
  int64_t count;
};

struct Summary {
  bool headersOnly = false;
  EndKind end = EndKind::Running;
  int64_t bytesRead = 0;
  int64_t sequences = 0, sequenceHeaders = 0, sequenceEndCodes = 0;
  int64_t pictures = 0, decoded = 0, damaged = 0, skipped = 0;
  int32_t width = 0, height = 0, mbWidth = 0, mbHeight = 0;  // of the last sequence header
  int pictureRateCode = 0;
  double duration = 0;
  double bitRate = 0, bitRateMaxOneSecond = 0;
  std::string displayOrder;  // picture types in display order, at most MAX_DISPLAY_LETTERS
  bool displayOrderTruncated = false;
  // GOPs
  int64_t gops = 0, closedGops = 0, openGops = 0, brokenLinks = 0;
  bool gopFixed = false;
  int64_t gopN = 0;
  int gopM = 0;
  std::string gopPattern;
  int64_t irregularGops = 0;
  std::vector<NCount> nHistogram;  // by N, ascending; at most MAX_HISTOGRAM_BINS
  int64_t nHistogramOther = 0;     // GOPs whose N did not fit the histogram
  // Pictures: [0] all, [1..4] I, P, B, D
  TypeSummary types[5];
  int64_t quantizerSum = 0, quantizerCount = 0;
  int quantizerMin = 0, quantizerMax = 0, intraQuantizerMax = 0;
  VectorTotals vectors;
  double decodeSeconds = 0;
  int64_t errors = 0, warnings = 0;
  std::vector<std::pair<std::string, int64_t>> errorsByCause;
  bool hasMd5 = false;
  char md5[33] = {};
  // How the groups of pictures were decoded (a decoding run only): by decoders of their own at
  // the same time, or in turn (before the first one decoded ahead, and after a fallback).
  bool hasDecoding = false;
  ParallelCounts decoding;
};

constexpr size_t MAX_DISPLAY_LETTERS = 4096;
constexpr size_t MAX_HISTOGRAM_BINS = 64;

// ------------------------------------------------------------------------------ names

const char* statusName(PictureStatus status);
const char* skipReasonName(SkipReason reason);
const char* kindName(int kind);  // intra, forward, backward, interpolated, skipped, concealed
const char* endName(EndKind kind);

}  // namespace m1v::inspect
