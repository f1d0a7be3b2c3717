// m1v's records, settings and enums: what a client hands the decoder and what the decoder hands
// back (events, totals, ends). Types only; the operations are in decoder.h, the standard's
// fixed facts in standard.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v {

// ------------------------------------------------------------------------------ settings

// Where the stream's bytes come from. read returns the number of bytes stored (at most size), 0 at
// the end of the input, or -1 on a read error with errno set. A short count is not the end: the
// decoder reads again until its buffer is full or read returns 0.
struct ByteSource {
  ptrdiff_t (*read)(void* opaque, uint8_t* buffer, size_t size) = nullptr;
  void* opaque = nullptr;
};

// Bytes held in memory, for memorySource(); the reader keeps the position and must outlive the
// decoder.
struct MemoryReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
};

// The instruction sets the inverse DCT and the prediction kernels may use. Every level gives the
// same samples, bit for bit; they differ only in speed.
enum class Cpu : uint8_t { Best, Scalar, Sse2, Avx2 };

// Which rules reconstruct the samples. Report: the analyzer's own fixed rules (even intra values,
// a scaled impulse response for a block of one coefficient, truncated averages, two-sample
// diagonal positions, whole samples only in bidirectional prediction, a failed check on intra
// values outside -384..640), on which m1vanalyze's report is defined. Standard: ISO/IEC 11172-2's
// (mismatch control, an IEEE 1180 accurate inverse DCT of every block, rounded averages,
// four-sample diagonal positions, half samples in bidirectional prediction), the pictures other
// decoders give; an intra value outside -384..640 is saturated and told as a Finding
// (IntraOutOfRange, with the picture and macroblock), and the run goes on. Every line of the
// analyzer's report but that check is the same under both.
enum class Reconstruction : uint8_t { Report, Standard };

// Every allocation the decoder makes goes through these (alignment handled by the decoder).
// allocate returns nullptr when there is no memory; the run then ends with OutOfMemory.
struct Allocator {
  void* (*allocate)(void* opaque, size_t bytes) = nullptr;  // nullptr: std::malloc
  void (*release)(void* opaque, void* memory) = nullptr;    // nullptr: std::free
  void* opaque = nullptr;
};

struct SequenceHeaderInfo;
struct GroupInfo;
struct PictureHeaderInfo;
struct SliceInfo;
struct MacroblockInfo;
struct PictureInfo;
struct Diagnostic;

// Callbacks in stream order; any may be nullptr. They must not call step() or destroyDecoder().
struct DecoderEvents {
  void* user = nullptr;
  void (*sequenceHeader)(void* user, const SequenceHeaderInfo& header) = nullptr;
  void (*groupOfPictures)(void* user, const GroupInfo& group) = nullptr;
  // As soon as a picture header's picture_coding_type is read, before the rest of the header.
  void (*pictureType)(void* user, int pictureCodingType) = nullptr;
  // After the whole picture header (or as much as was read of a skipped picture's).
  void (*pictureHeader)(void* user, const PictureHeaderInfo& header) = nullptr;
  void (*slice)(void* user, const SliceInfo& slice) = nullptr;
  // Each coded macroblock, after its header (costs a little; leave nullptr when not needed).
  void (*macroblock)(void* user, const MacroblockInfo& macroblock) = nullptr;
  void (*pictureEnd)(void* user, const PictureInfo& picture) = nullptr;
  void (*diagnostic)(void* user, const Diagnostic& diagnostic) = nullptr;
  // A sequence_end_code; with readPastSequenceEnd the run goes on behind it.
  void (*sequenceEnd)(void* user, int64_t offset) = nullptr;
};

struct DecoderSettings {
  ByteSource input;
  Cpu cpu = Cpu::Best;  // a level the machine lacks falls back to the best one it has
  Reconstruction reconstruction = Reconstruction::Report;
  // Damage does not end the run: a failed check becomes a Diagnostic, the block is abandoned,
  // the macroblocks a picture lost are copied from the reference picture (concealed), and a
  // picture interrupted by a header or by the end of the input is still finished and counted.
  // Macroblocks lost to an error (from the error to the next macroblock decoded) and those
  // before a picture's first decoded macroblock are concealed, not reconstructed as skipped.
  // Damaged macroblock data, quantizer matrices or extra information that read on into a start
  // code (or end inside one) are cut there: the decoder goes back to the start code, so that no
  // start code is lost to damage before it (a matrix that held one is not loaded).
  // The input need not begin with a sequence header: picture headers before the first one are
  // told as pictures skipped for NoSequenceHeader, and the run never ends as NotMpeg. A picture
  // that is skipped ends at a sequence header too (otherwise only at a picture or GOP header or
  // a sequence_end_code), so no sequence header is passed over.
  bool resilient = false;
  // A sequence_end_code does not end the run; what follows it is decoded too.
  bool readPastSequenceEnd = false;
  DecoderEvents events;
  Allocator allocator;
  // Decoding threads. 1: one decoder in the calling thread, no thread started; 0: one per core
  // the process may run on; N: N threads, groups of pictures decoded at the same time (see
  // PARALLEL DECODING in decoder.h). The events, totals and end are the same for every value.
  int threads = 1;
  // With several threads, pictureEnd's planes: a picture decoded ahead of its turn is copied for
  // its event (time and memory); false: such pictures come with empty planes (nullptr, the sizes
  // still given). One thread always gives the planes.
  bool planes = true;
  // With several threads, groups are joined until a decoder has at least this many bytes to
  // decode (the stream's last ones excepted); 0: 48 KiB at first, growing by a quarter with each
  // segment up to 1 MiB (the first segments start every thread soon, the later ones decode few
  // reference pictures again). Small values cut at every group (tests do).
  int64_t groupBytes = 0;
};

// ------------------------------------------------------------------------------ events

// Captured free-form bytes (user data, extension data); at most 1 MiB of each block is kept.
struct DataView {
  const uint8_t* bytes = nullptr;  // nullptr when the block is absent
  size_t size = 0;                 // bytes kept
  uint64_t totalSize = 0;          // bytes the block had
};

struct SequenceHeaderInfo {
  int64_t offset;  // of its start code, in bytes from the start of the input
  int32_t horizontalSize, verticalSize;
  int32_t mbWidth, mbHeight;
  int aspectRatioCode, pictureRateCode;
  int32_t bitRate;        // in 400 bit/s units; 0x3FFFF: variable
  int32_t vbvBufferSize;  // in 16,384-bit units
  int constrainedParameters;
  bool markerBit;  // the marker bit after bit_rate, as found
  bool loadIntraMatrix, loadNonIntraMatrix;
  const uint8_t* intraQuantMatrix;     // 64 entries, row-major: the matrix in force
  const uint8_t* nonIntraQuantMatrix;  // 64 entries, row-major
  bool sizeChanged;                    // the macroblock size differs from the previous header's
  bool rejected;                       // a size of 0: the header took no effect (an error follows)
  DataView extensionData, userData;
};

struct GroupInfo {
  int64_t offset;
  int dropFrameFlag, hours, minutes, seconds, pictures;
  bool markerBit;
  int closedGop, brokenLink;
  DataView extensionData, userData;
};

// Why a picture is not decoded.
enum class SkipReason : uint8_t {
  None,               // decoded
  NoSequenceHeader,   // no sequence header took effect yet
  NoReference,        // a P picture without a reference, a B picture without two
  ReservedType,       // picture_coding_type 0, 5, 6 or 7
  ForwardFCodeZero,   // forward_f_code 0
  BackwardFCodeZero,  // backward_f_code 0
};

struct PictureHeaderInfo {
  int64_t codedIndex;  // 0 for the stream's first picture header, counting every header
  int64_t offset;      // of its picture_start_code
  int temporalReference;
  int pictureCodingType;  // 1 I, 2 P, 3 B, 4 D; others are reserved
  bool fieldsKnown;       // false only when a skipped picture's header was not read that far
  int vbvDelay;           // 0xFFFF: variable rate
  int fullPelForwardVector, forwardFCode, fullPelBackwardVector, backwardFCode;
  SkipReason skip;
  DataView extraInformation, extensionData, userData;
};

struct SliceInfo {
  int64_t offset;
  int64_t pictureIndex;  // coded index of the picture the slice belongs to
  int verticalPosition;  // slice_vertical_position (1..175)
  int quantizerScale;
  bool decoded;  // false: passed over (no picture in progress)
};

enum MacroblockKindIndex : uint8_t {
  MB_INTRA = 0,
  MB_FORWARD = 1,
  MB_BACKWARD = 2,
  MB_INTERPOLATED = 3,
  MB_SKIPPED = 4
};

struct MacroblockInfo {
  int64_t pictureIndex;
  int32_t address;        // mbAddress: row x mbWidth + column
  int32_t skippedBefore;  // skipped macroblocks between the previous one and this
  uint8_t kind;           // MacroblockKindIndex, never MB_SKIPPED
  int quantizerScale;     // in force for this macroblock
  bool quant;             // macroblock_quant: it set a new quantizer_scale
  int codedBlockPattern;  // 63 for intra macroblocks
  bool motionForward, motionBackward;
  // Vectors in half samples of the luminance (full-pel vectors doubled); 0 where not used.
  int forwardRight, forwardDown, backwardRight, backwardDown;
  // Its blocks could not be read and it was given up (an error follows): its vectors are 0 and
  // nothing of it is reconstructed. A resilient decoder counts it as concealed, not under its
  // kind; the skipped macroblocks before it were reconstructed all the same.
  bool abandoned;
};

// A read-only view of a reconstructed picture, planes of the coded (macroblock-aligned) size.
struct PlaneView {
  const uint8_t* luminance = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  int lumaStride = 0, chromaStride = 0;  // bytes per row
  int codedWidth = 0, codedHeight = 0;   // 16 x macroblocks
  int width = 0, height = 0;             // the sequence header's size (the picture to show)
};

enum class PictureStatus : uint8_t {
  Complete,   // every macroblock decoded
  Damaged,    // errors inside; the lost macroblocks were concealed (resilient decoders)
  Truncated,  // the input ended inside it
};

// How the picture entered the picture-type log (the report's displayed sequence).
enum class LogEntry : uint8_t { NotLogged, Logged, LoggedUnknown };

struct VectorTotals {
  // [0] horizontal forward, [1] vertical forward, [2] horizontal backward, [3] vertical backward;
  // magnitudes in half samples. sum and count take the non-zero components only.
  int32_t maximum[4] = {};
  int64_t sum[4] = {};
  int64_t count[4] = {};
};

struct PictureInfo {
  int64_t codedIndex;
  int64_t offset;     // of its picture_start_code
  int64_t endOffset;  // of the start code after its last slice (or the end of the input)
  int pictureCodingType;
  int temporalReference;
  uint64_t bits;  // its size as the report counts it: start code to the next non-slice start code
  // quantizer_scale over its decoded macroblocks
  int quantizerMin, quantizerMax;
  int64_t quantizerSum, quantizerCount;
  // The largest quantizer_scale of an intra block (0: none), what Totals::quantizerScaleMax
  // takes for the whole run; D pictures' blocks are not counted.
  int intraQuantizerMax;
  uint64_t macroblocks[5];  // by MacroblockKindIndex
  VectorTotals vectors;
  double decodeSeconds;
  PictureStatus status;
  bool counted;        // entered in the totals
  uint32_t errors;     // errors found inside it
  uint32_t concealed;  // macroblocks copied from a reference
  LogEntry log;
  PlaneView planes;
};

enum class DiagnosticKind : uint8_t {
  Error,            // the rest of the slice or header is passed over (m1vanalyze: "Error!!!!")
  SkippingPicture,  // a picture that cannot be decoded (then SkipDone; "Skipping picture...")
  SkipDone,         // the skipped picture's end ("Done.")
  Finding,          // resilient decoders: a check that would have ended the run, and what was done;
                    // the standard's reconstruction: an intra value it saturated
};

enum class DiagnosticCause : uint8_t {
  None,
  ZeroPictureSize,     // a sequence header with horizontal_size or vertical_size 0
  AddressPastPicture,  // a macroblock address beyond the picture's last macroblock
  InvalidBlockCode,    // block data that is no code of the tables, or a run past 63
  EscapeLevel,         // an escape whose level has a forbidden form
  IntraOutOfRange,     // an intra value outside -384..640
  Concealed,           // macroblocks of a picture copied from the reference
  PictureCut,          // a picture ended by a header before its last macroblock
  StartCodeInData,     // resilient decoders: a macroblock, quantizer matrix or extra
                       // information read on into a start code; the reading ends there
};

struct Diagnostic {
  DiagnosticKind kind;
  DiagnosticCause cause;
  const char* text;      // a description: for a finding, what was found and done
  int64_t offset;        // byte offset where it was found
  int64_t pictureIndex;  // coded index of the picture in progress, -1 if none
  int sliceRow;          // slice_vertical_position in force, 0 if none
  int32_t mbAddress;     // -1 if none
};

// ------------------------------------------------------------------------------ results

enum class EndKind : uint8_t {
  Running,          // not ended
  SequenceEnd,      // sequence_end_code
  InputEnd,         // the input ended without a sequence_end_code
  NotMpeg,          // the input does not begin (after any bytes) with a sequence header
  ReadError,        // EndInfo::errorNumber holds errno
  AssertionFailed,  // EndInfo::message: "Failed assertion ... at line N of `UNIT'.\n"
  RingFull,         // no free frame store for a new picture
  OutOfMemory,
  Interrupted,  // requestInterrupt()
};

struct EndInfo {
  EndKind kind = EndKind::Running;
  int errorNumber = 0;
  const char* message = "";
};

struct TypeTotals {
  uint64_t pictures = 0;
  uint64_t bits = 0;
  uint64_t macroblocks[4] = {};  // intra, forward, backward, interpolated
  double decodeSeconds = 0;
};

// The picture-type log holds at most this many letters less one (its terminator).
constexpr int PICTURE_TYPE_LOG_SIZE = 2000;

// What m1vanalyze's report prints, as counted by the decoder (pictures counted only when their
// decoding finished normally: the report's rules).
struct Totals {
  int64_t bytesRead = 0;
  TypeTotals types[3];  // I, P, B
  VectorTotals vectors;
  int32_t quantizerScaleMax = 0;  // the largest quantizer_scale of an intra block
  int32_t horizontalSize = 0, verticalSize = 0, mbWidth = 0, mbHeight = 0;
  int pictureRateCode = 0;
  const char* pictureTypeLog = "";  // letters of the logged pictures
};

// How a header-only scan (scanHeaders) ended: InputEnd, ReadError (errorNumber: errno) or
// Interrupted, and the bytes it read.
struct HeaderScanResult {
  EndKind end = EndKind::InputEnd;
  int64_t bytesRead = 0;
  int errorNumber = 0;
};

// How the groups of pictures were decoded (group headers counted): a fallback must not hide a
// parallel decoding that never runs.
struct ParallelCounts {
  int threads = 1;             // decoding threads (1: in turn only)
  int64_t leadingGroups = 0;   // decoded in turn before the first group decoded ahead was used
  int64_t groupsAhead = 0;     // decoded ahead, by a decoder of their own, and used
  int64_t fallbackGroups = 0;  // decoded in turn after a group decoded ahead could not be used
  int64_t fallbacks = 0;       // times decoding went on in turn from a group boundary
};

}  // namespace m1v
