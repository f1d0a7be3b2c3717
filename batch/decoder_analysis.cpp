/*
 * Runs one file through two pulling stages: the demultiplexer reads the file through readFile, and
 * the decoder reads its video from the demultiplexer. The decoder's events land in callbacks that
 * tally into one Counts on analyzeFile's stack, and the tallies become the column values once the
 * run is over. The Cancel object is shared by both stages: readFile polls it and reports progress
 * to it, and the decoder is attached to it while it runs. Failures leave through unusable, which
 * gives a reason code and a row of nulls.
 */
#include "batch/decoder_analysis.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "include/m1v/demux.h"

namespace m1v::batch {

namespace {

// The names pair by position with the values list at the end of analyzeFile, so a column added,
// removed or moved here needs the same change there.
const std::vector<std::string> COLUMNS = {"width",
                                          "height",
                                          "aspect_ratio_code",
                                          "frame_rate",
                                          "bit_rate",
                                          "vbv_buffer_size",
                                          "sequence_headers",
                                          "gops",
                                          "pictures",
                                          "decoded",
                                          "damaged",
                                          "skipped",
                                          "duration",
                                          "errors",
                                          "container_errors",
                                          "mux_rate",
                                          "video_stream",
                                          "end"};

// The state behind readFile's opaque pointer. It has to outlive the demultiplexer that holds the
// pointer, so analyzeFile declares it before the demultiplexer's closer.
struct FileReader {
  int fd = -1;
  Cancel* cancel = nullptr;
};

// Reads stop as soon as the file's analysis is cancelled: a long search through bytes that hold
// no start code is one step of the decoder, which an interrupt alone would not cut short.
ptrdiff_t readFile(void* opaque, uint8_t* buffer, size_t size) {
  FileReader& reader = *static_cast<FileReader*>(opaque);
  if (reader.cancel->requested()) {
    // The caller sees an ordinary failed read with this errno; analyzeFile asks the Cancel object
    // itself before it looks at read errors, so the file is reported as cancelled and not as
    // unreadable.
    errno = ECANCELED;
    return -1;
  }
  for (;;) {
    const ssize_t count = read(reader.fd, buffer, size);
    // Only bytes really read count as progress; the end of the file (0) and errors (-1) do not.
    if (count > 0) reader.cancel->advance(count);
    if (count >= 0 || errno != EINTR) return count;
  }
}

// picture_rate codes 1..8 as exact fractions.
bool frameRate(int code, int& numerator, int& denominator) {
  // Entry 0 is a filler, so that the code is the index: code 4 gives 30000/1001, about 29.97
  // pictures a second.
  static const int rates[9][2] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                  {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  // For other codes the outputs stay as the caller set them, and the frame rate and the duration
  // become null.
  if (code < 1 || code > 8) return false;
  numerator = rates[code][0];
  denominator = rates[code][1];
  return true;
}

// What the callbacks gather during one run. The settings need its address before the decoder
// exists, so the decoder pointer is filled in after createDecoder and before run.
struct Counts {
  bool haveSequence = false;
  SequenceHeaderInfo first{};
  bool mpeg2 = false;
  Decoder* decoder = nullptr;
  int64_t sequenceHeaders = 0, gops = 0, pictures = 0, decoded = 0, damaged = 0, skipped = 0, errors = 0;
};

void onSequenceHeader(void* user, const SequenceHeaderInfo& header) {
  Counts& counts = *static_cast<Counts*>(user);
  // An extension with identifier 1 right behind a sequence header is MPEG-2's sequence extension.
  if (header.extensionData.bytes != nullptr && header.extensionData.size > 0 &&
      (header.extensionData.bytes[0] >> 4) == 1) {
    // The identifier is the high half of the first byte: 0x14 >> 4 is 1. The interrupt ends the
    // run early, and it is this flag, not the way the run ended, that later gives the reason.
    counts.mpeg2 = true;
    requestInterrupt(counts.decoder);
    return;
  }
  // A rejected header neither counts nor supplies the file's facts, so a file with no other kind
  // ends as "not-mpeg1-video".
  if (header.rejected) return;
  ++counts.sequenceHeaders;
  if (!counts.haveSequence) {
    counts.haveSequence = true;
    counts.first = header;
    // The copy is read after the decoder has been destroyed, so it must not keep pointers or views
    // into the event's data.
    counts.first.intraQuantMatrix = counts.first.nonIntraQuantMatrix = nullptr;
    counts.first.extensionData = counts.first.userData = DataView{};
  }
}

void onGroup(void* user, const GroupInfo&) { ++static_cast<Counts*>(user)->gops; }

void onPictureHeader(void* user, const PictureHeaderInfo& header) {
  Counts& counts = *static_cast<Counts*>(user);
  ++counts.pictures;
  // A skipped picture is counted in pictures as well, so skipped is a part of that total and not
  // an addition to it.
  if (header.skip != SkipReason::None) ++counts.skipped;
}

void onPictureEnd(void* user, const PictureInfo& picture) {
  Counts& counts = *static_cast<Counts*>(user);
  if (picture.status == PictureStatus::Complete)
    ++counts.decoded;
  else
    ++counts.damaged;
}

// Errors and findings count alike, unless their cause is concealment; other kinds of diagnostic
// are left out.
void onDiagnostic(void* user, const Diagnostic& diagnostic) {
  Counts& counts = *static_cast<Counts*>(user);
  if ((diagnostic.kind == DiagnosticKind::Error || diagnostic.kind == DiagnosticKind::Finding) &&
      diagnostic.cause != DiagnosticCause::Concealed)
    ++counts.errors;
}

// The values are filled with nulls to the full number of columns, so that the row keeps its shape.
Analysis unusable(const char* reason, std::string message) {
  Analysis analysis;
  analysis.status = FileStatus::Unusable;
  analysis.reason = reason;
  analysis.message = std::move(message);
  analysis.values.assign(COLUMNS.size(), Value{});
  return analysis;
}

Analysis analyzeFile(const std::string& path, Cancel& cancel) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unusable("unreadable", std::strerror(errno));
  // Closes the file on each way out. Being declared before the demultiplexer's closer, it runs
  // after it, so the descriptor is still open while the demultiplexer is destroyed.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Only a hint for read-ahead; its result is ignored because the analysis works the same without
  // it.
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  FileReader reader{fd, &cancel};
  DemuxSettings demuxing;
  demuxing.input = ByteSource{readFile, &reader};
  Demuxer* demuxer = createDemuxer(demuxing);
  if (demuxer == nullptr) return unusable("out-of-memory", "no memory for a demultiplexer");
  struct DemuxerCloser {
    Demuxer* demuxer;
    ~DemuxerCloser() { destroyDemuxer(demuxer); }
  } demuxerCloser{demuxer};
  const ContainerKind container = containerKind(demuxer);
  // Comes before the container is judged: a cancelled read looks like a failed one to the
  // demultiplexer, whose verdict on the file then means nothing.
  if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");
  if (container == ContainerKind::Empty) return unusable("empty", "an empty file");
  if (const char* why = failure(demuxer)) {
    // The demultiplexer's own words become the message; the switch only picks the short code. A
    // container kind not named here was recognised but refused, which is put down to its video
    // stream.
    switch (container) {
      case ContainerKind::Mpeg2Video: return unusable("mpeg2-video", why);
      case ContainerKind::Transport: return unusable("transport-stream", why);
      case ContainerKind::OtherFormat: return unusable("other-format", why);
      case ContainerKind::Unknown: return unusable("not-mpeg1-video", why);
      default: return unusable("no-video-stream", why);
    }
  }

  Counts counts;
  DecoderSettings settings;
  settings.input = videoSource(demuxer);
  settings.resilient = true;
  settings.readPastSequenceEnd = true;
  settings.events.user = &counts;
  settings.events.sequenceHeader = onSequenceHeader;
  settings.events.groupOfPictures = onGroup;
  settings.events.pictureHeader = onPictureHeader;
  settings.events.pictureEnd = onPictureEnd;
  settings.events.diagnostic = onDiagnostic;
  Decoder* decoder = createDecoder(settings);
  if (decoder == nullptr) return unusable("out-of-memory", "no memory for a decoder");
  counts.decoder = decoder;
  // While attached, a cancellation can interrupt the decoder; detaching before destroyDecoder
  // keeps Cancel from holding a pointer to a destroyed decoder.
  cancel.attach(decoder);
  EndKind end = run(decoder);
  cancel.attach(nullptr);
  // The end's details have to be fetched while the decoder still exists.
  const EndInfo info = endInfo(decoder);
  int readError = info.errorNumber;
  destroyDecoder(decoder);
  // The container's damage and streams cover the whole file.
  if (end != EndKind::ReadError && !cancel.requested() && readToEnd(demuxer) != 0) {
    end = EndKind::ReadError;
    readError = errno;
  }
  // Read after the rest of the file has gone through the demultiplexer, so damage behind the point
  // where the decoder stopped is counted too.
  const int64_t containerErrors = int64_t(errorCount(demuxer));

  // The order of these checks matters. A cancelled read also ends the run as a read error, and an
  // MPEG-2 file ends by interrupt, so both are settled before the kind of end is looked at.
  if (cancel.requested()) return unusable("cancelled", "the analysis was stopped");
  if (counts.mpeg2)
    return unusable("mpeg2-video", "MPEG-2 video (a sequence extension follows the sequence header)");
  if (end == EndKind::ReadError) return unusable("unreadable", std::strerror(readError));
  if (end == EndKind::OutOfMemory) return unusable("out-of-memory", "the decoder ran out of memory");
  if (!counts.haveSequence) return unusable("not-mpeg1-video", "no MPEG-1 video sequence header found");

  Analysis analysis;
  analysis.kind =
      containerKindName(container == ContainerKind::Unknown ? ContainerKind::Elementary : container);
  // Decides whether the container columns hold values or null: a bare video stream has no
  // multiplex to report on.
  const bool multiplexed = container != ContainerKind::Elementary && container != ContainerKind::Unknown;
  const SequenceHeaderInfo& s = counts.first;
  int numerator = 0, denominator = 1;
  const bool rateKnown = frameRate(s.pictureRateCode, numerator, denominator);
  // In the order of COLUMNS. The bit rate is coded in units of 400 bits per second, so 2875 gives
  // 1150000; 0x3FFFF marks a variable rate and becomes null. A buffer size of 20 gives 20 * 16384
  // = 327680 bits. The duration counts decoded and damaged pictures but not skipped ones: 300 at
  // 30000/1001 last 300 * 1001 / 30000 = 10.01 seconds.
  analysis.values = {
      Value{int64_t(s.horizontalSize)},
      Value{int64_t(s.verticalSize)},
      Value{int64_t(s.aspectRatioCode)},
      rateKnown ? Value{std::to_string(numerator) + "/" + std::to_string(denominator)} : Value{},
      s.bitRate == 0x3FFFF ? Value{} : Value{int64_t(s.bitRate) * 400},
      Value{int64_t(s.vbvBufferSize) * 16384},
      Value{counts.sequenceHeaders},
      Value{counts.gops},
      Value{counts.pictures},
      Value{counts.decoded},
      Value{counts.damaged},
      Value{counts.skipped},
      rateKnown ? Value{double(counts.decoded + counts.damaged) * denominator / numerator} : Value{},
      Value{counts.errors},
      multiplexed ? Value{containerErrors} : Value{},
      multiplexed && muxRate(demuxer) >= 0 ? Value{muxRate(demuxer)} : Value{},
      multiplexed ? Value{int64_t(videoStreamId(demuxer))} : Value{},
      Value{std::string(endKindName(end))},
  };
  // Pictures skipped for want of a reference (the leading B pictures of an open GOP) are no damage.
  const bool damaged = counts.errors > 0 || counts.damaged > 0 || containerErrors > 0 ||
                       (end != EndKind::SequenceEnd && end != EndKind::InputEnd);
  // An unusual end is enough for Damaged even when nothing was counted; the message then reads "0
  // errors, 0 damaged pictures" and the "end" column tells what happened.
  analysis.status = damaged ? FileStatus::Damaged : FileStatus::Clean;
  if (damaged)
    analysis.message =
        std::to_string(counts.errors) + " errors, " + std::to_string(counts.damaged) + " damaged pictures" +
        (containerErrors > 0 ? ", " + std::to_string(containerErrors) + " damaged stretches of the container"
                             : "");
  return analysis;
}

}  // namespace

Analyzer decoderAnalyzer() { return Analyzer{COLUMNS, analyzeFile}; }

}  // namespace m1v::batch
