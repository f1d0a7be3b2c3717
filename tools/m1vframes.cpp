// m1vframes STREAM OUT.y4m: runs the analyzer's decoder and writes the reconstructed
// pictures in display order as YUV4MPEG2 (4:2:0), cropped to the sequence's size, so
// that the reconstruction can be compared with an independent decoder. The pictures are the
// standard's reconstruction unless --reconstruction report asks for the analyzer's own. STREAM
// may be an elementary stream or a container (system stream, program stream, Video CD file):
// the demultiplexer hands the decoder the bytes of one video stream.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/m1v/decoder.h"
#include "include/m1v/demux.h"
#include "program/run_control.h"
#include "program/version.h"

namespace {

// The program's callbacks and main share this record, handed to the decoder as its user pointer.
// Main parses the options, opens the demultiplexer on the input and steps a decoder that pulls its
// bytes through it. Sequence headers supply the frame rate, and each finished picture is cropped
// and either written or held back so that the file comes out in display order. Main writes the
// last held picture after the final step, then reports the run's end and the container's damage
// before it settles the exit status.
struct FrameWriter {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  int width = 0;
  int height = 0;
  int pictureRateCode = 0;
  bool headerWritten = false;
  std::vector<uint8_t> held;  // the last reference picture, shown after the pictures that follow it
  char heldType = 'I';
  bool holding = false;
  long written = 0;
  bool closed = false;  // the output was closed by its reader (a pipe)
};

// What a shell reports for a program ended by SIGPIPE: the same status, without the signal.
constexpr int CLOSED_OUTPUT_STATUS = 141;
// The pictures are written, but packets of the container were found damaged and passed over.
constexpr int DAMAGED_CONTAINER_STATUS = 2;

// The stream header's picture rate; 25:1 for a code without one.
m1v::PictureRate frameRate(int pictureRateCode) {
  return m1v::pictureRateValid(pictureRateCode) ? m1v::pictureRate(pictureRateCode) : m1v::PictureRate{25, 1};
}

// The cropped picture as one packed Y, Cb, Cr image.
std::vector<uint8_t> cropPicture(const m1v::PlaneView& p) {
  const int w = p.width, h = p.height;
  // Chroma sizes round up, so an odd edge keeps its chroma sample: 35x17 has 18x9 chroma planes,
  // and the image takes 595 + 2 * 162 = 919 bytes.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> image(size_t(w) * h + 2 * size_t(cw) * ch);
  uint8_t* out = image.data();
  // Rows are copied one by one because the stride may exceed the visible width; the bytes past the
  // width are left out.
  for (int y = 0; y < h; ++y, out += w) std::memcpy(out, p.luminance + size_t(y) * p.lumaStride, size_t(w));
  // out runs on from the luminance rows, so the order of this list fixes the order in the file:
  // Cb, then Cr.
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < ch; ++y, out += cw) std::memcpy(out, plane + size_t(y) * p.chromaStride, size_t(cw));
  return image;
}

// Each frame header names the picture's coding type (an X parameter, which readers skip).
void writeImage(FrameWriter& writer, const std::vector<uint8_t>& image, char type) {
  if (writer.closed) return;
  std::fprintf(writer.out, "FRAME XPICTURE=%c\n", type);
  // Output is buffered, so a closed pipe may show here only some pictures after the reader left,
  // or not before main's final flush.
  if (std::fwrite(image.data(), 1, image.size(), writer.out) != image.size() && errno == EPIPE) {
    writer.closed = true;
    return;
  }
  ++writer.written;
}

void onSequenceHeader(void* user, const m1v::SequenceHeaderInfo& header) {
  auto& writer = *static_cast<FrameWriter*>(user);
  // Until the first picture is written, the latest accepted header wins; after that the rate
  // stands in the file header and can't change.
  if (!header.rejected && !writer.headerWritten) writer.pictureRateCode = header.pictureRateCode;
}

void onPictureEnd(void* user, const m1v::PictureInfo& picture) {
  auto& writer = *static_cast<FrameWriter*>(user);
  if (writer.closed) return;
  const m1v::PlaneView& planes = picture.planes;
  if (!writer.headerWritten) {
    writer.width = planes.width;
    writer.height = planes.height;
    const m1v::PictureRate rate = frameRate(writer.pictureRateCode);
    std::fprintf(writer.out, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", writer.width, writer.height,
                 rate.numerator, rate.denominator);
    writer.headerWritten = true;
  }
  // One file holds one picture size: pictures after a size change are not written.
  if (planes.width != writer.width || planes.height != writer.height) return;
  std::vector<uint8_t> image = cropPicture(planes);
  const int type = picture.pictureCodingType;
  const char letter = m1v::pictureTypeLetter(type);
  if (type == m1v::I_PICTURE || type == m1v::P_PICTURE) {
    if (writer.holding) writeImage(writer, writer.held, writer.heldType);
    writer.held = std::move(image);
    writer.heldType = letter;
    writer.holding = true;
  } else {
    writeImage(writer, image, letter);
  }
}

void onDiagnostic(void* user, const m1v::Diagnostic& diagnostic) {
  auto& writer = *static_cast<FrameWriter*>(user);
  // Findings are dropped; other kinds go to the error stream as they come, with no line break
  // added.
  if (diagnostic.kind != m1v::DiagnosticKind::Finding) std::fputs(diagnostic.text, writer.err);
}

// The ranges and exit statuses given here are repeated in parseStreamId, the --threads check and
// the status constants; change them together.
const char USAGE[] =
    "Usage: m1vframes [--help] [--version] [--reconstruction standard|report] [--stream ID]\n"
    "                 [--threads N] STREAM OUT.y4m\n"
    "Decodes MPEG-1 video and writes its pictures in display order as YUV4MPEG2 (4:2:0).\n"
    "STREAM is a video elementary stream, an MPEG-1 system stream, an MPEG-2 program stream or\n"
    "a Video CD .dat file (RIFF/CDXA), told apart by their content. STREAM or OUT.y4m may be -\n"
    "for standard input or output.\n"
    "--reconstruction standard (the default): the pictures as ISO/IEC 11172-2 reconstructs them;\n"
    "report: exactly the pictures m1vanalyze decodes, by its own rules.\n"
    "--stream ID: the video stream of a container to decode, 0xE0 to 0xEF (default: the first).\n"
    "--threads N: decode on N threads, 1 to 1024 (1: one decoder, no threads; default:\n"
    "M1V_THREADS, else one per core); the pictures are the same for every N. A container is\n"
    "decoded by one decoder: the damage listed depends on how far it is read.\n"
    "Environment: M1V_CPU=best|scalar|sse2|avx2 chooses the kernels (the pictures are the same);\n"
    "M1V_THREADS=N the threads when --threads is not given.\n"
    "Exit status: 0 written; 1 the stream ended in an error (the pictures before it are written),\n"
    "an input that holds no MPEG-1 video to decode, or a usage error; 2 written, but damage was\n"
    "found in the container and passed over; 141 the output was closed early (a pipe); 255 a\n"
    "file cannot be opened.\n"
    "See also m1vanalyze(1), the fixed report on the same decoder.\n";

// "0xE1", "E1" or "e1": a video stream id.
bool parseStreamId(const char* text, int* id) {
  // The second character is read only after a leading '0', so an empty string is not overrun. A
  // bare "0x" leaves nothing to convert and is refused below.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 16);
  // The whole text must be one number in range: "E1" gives 225, while "E1z" and "F0" are refused.
  // On refusal *id keeps its value.
  if (end == text || *end != '\0' || errno != 0 || value < 0xE0 || value > 0xEF) return false;
  *id = int(value);
  return true;
}

// The damage the demultiplexer passed over, after the run; true when there was any.
bool reportDamage(const m1v::Demuxer* demuxer) {
  // The demultiplexer may count more errors than it keeps: with 20 counted and 16 kept, 16 are
  // listed and the last line says 4 more.
  const size_t kept = m1v::errorsKept(demuxer);
  for (size_t i = 0; i < kept; ++i) {
    const m1v::DemuxError error = m1v::errorAt(demuxer, i);
    std::fprintf(stderr, "m1vframes: damaged container at byte %lld: %s\n",
                 static_cast<long long>(error.fileOffset), error.what);
  }
  const uint64_t count = m1v::errorCount(demuxer);
  if (count > kept)
    std::fprintf(stderr, "m1vframes: and %llu more stretches of damage\n",
                 static_cast<unsigned long long>(count - kept));
  return count != 0;
}

// Messages of the analyzer's run end, each ended with a line break here.
void reportEnd(const m1v::Decoder* decoder, int& status) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* messages = open_memstream(&text, &size);
  if (messages == nullptr) {
    status = m1v::reportRunEnd(decoder, stderr, stderr, false);
    return;
  }
  status = m1v::reportRunEnd(decoder, messages, messages, false);
  std::fclose(messages);
  if (size != 0) {
    std::fwrite(text, 1, size, stderr);
    if (text[size - 1] != '\n') std::fputc('\n', stderr);
  }
  std::free(text);
}

bool parseReconstruction(const char* name, m1v::Reconstruction* reconstruction) {
  if (std::strcmp(name, "standard") == 0) {
    *reconstruction = m1v::Reconstruction::Standard;
    return true;
  }
  if (std::strcmp(name, "report") == 0) {
    *reconstruction = m1v::Reconstruction::Report;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> operands;
  bool optionsEnd = false;
  int streamId = -1;
  int threads = -1;  // not given
  m1v::Reconstruction reconstruction = m1v::Reconstruction::Standard;
  constexpr char RECONSTRUCTION[] = "--reconstruction";
  constexpr size_t RECONSTRUCTION_LENGTH = sizeof RECONSTRUCTION - 1;
  constexpr char STREAM[] = "--stream";
  constexpr size_t STREAM_LENGTH = sizeof STREAM - 1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!optionsEnd && std::strncmp(a, RECONSTRUCTION, RECONSTRUCTION_LENGTH) == 0 &&
        (a[RECONSTRUCTION_LENGTH] == '\0' || a[RECONSTRUCTION_LENGTH] == '=')) {
      const char* value = a[RECONSTRUCTION_LENGTH] == '=' ? a + RECONSTRUCTION_LENGTH + 1
                          : i + 1 < argc                  ? argv[++i]
                                                          : nullptr;
      if (value == nullptr || !parseReconstruction(value, &reconstruction)) {
        std::fprintf(stderr, "m1vframes: --reconstruction takes standard or report\n%s", USAGE);
        return 1;
      }
      continue;
    }
    if (!optionsEnd && std::strncmp(a, STREAM, STREAM_LENGTH) == 0 &&
        (a[STREAM_LENGTH] == '\0' || a[STREAM_LENGTH] == '=')) {
      const char* value = a[STREAM_LENGTH] == '=' ? a + STREAM_LENGTH + 1
                          : i + 1 < argc          ? argv[++i]
                                                  : nullptr;
      if (value == nullptr || !parseStreamId(value, &streamId)) {
        std::fprintf(stderr, "m1vframes: --stream takes a video stream id, 0xE0 to 0xEF\n%s", USAGE);
        return 1;
      }
      continue;
    }
    if (!optionsEnd && std::strcmp(a, "--threads") == 0) {
      char* end = nullptr;
      const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || n < 1 || n > 1024) {
        std::fprintf(stderr, "m1vframes: --threads takes a number from 1 to 1024\n%s", USAGE);
        return 1;
      }
      threads = int(n);
      ++i;
      continue;
    }
    if (!optionsEnd && std::strcmp(a, "--help") == 0) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (!optionsEnd && std::strcmp(a, "--version") == 0) {
      std::printf("m1vframes %s\n", m1v::PROGRAM_VERSION);
      return 0;
    }
    if (!optionsEnd && std::strcmp(a, "--") == 0) {
      optionsEnd = true;
      continue;
    }
    if (!optionsEnd && a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "m1vframes: unknown option %s\n%s", a, USAGE);
      return 1;
    }
    operands.push_back(a);
  }
  if (operands.size() != 2) {
    std::fputs(USAGE, stderr);
    return 1;
  }
  const char* inputName = operands[0];
  const char* outputName = operands[1];
  std::FILE* input = std::strcmp(inputName, "-") == 0 ? stdin : std::fopen(inputName, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "Could not open file %s\n", inputName);
    return 255;
  }
  m1v::Cpu cpu = m1v::Cpu::Best;
  if (!m1v::cpuFromEnvironment(&cpu)) {
    std::fputs("M1V_CPU must be one of best, scalar, sse2, avx2.\n", stderr);
    return 1;
  }
  if (threads < 0 && !m1v::threadsFromEnvironment(&threads)) {
    std::fputs("M1V_THREADS must be a number from 1 to 1024.\n", stderr);
    return 1;
  }
  m1v::DemuxSettings demuxing;
  demuxing.input = m1v::fileSource(input);
  demuxing.streamId = streamId;
  m1v::Demuxer* demuxer = m1v::createDemuxer(demuxing);
  if (demuxer == nullptr || m1v::failure(demuxer) != nullptr) {
    if (demuxer == nullptr)
      std::fputs("Out of memory.\n", stderr);
    else
      std::fprintf(stderr, "m1vframes: %s: %s\n",
                   std::strcmp(inputName, "-") == 0 ? "standard input" : inputName, m1v::failure(demuxer));
    m1v::destroyDemuxer(demuxer);
    if (input != stdin) std::fclose(input);
    return 1;
  }
  const bool toStdout = std::strcmp(outputName, "-") == 0;
  FrameWriter writer;
  writer.err = stderr;
  writer.out = toStdout ? stdout : std::fopen(outputName, "wb");
  if (writer.out == nullptr) {
    std::fprintf(stderr, "Could not create file %s\n", outputName);
    m1v::destroyDemuxer(demuxer);
    if (input != stdin) std::fclose(input);
    return 255;
  }
  // A closed pipe shows as a failed write, not as a signal that would end the process mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  m1v::DecoderSettings settings;
  settings.input = m1v::videoSource(demuxer);
  settings.cpu = cpu;
  settings.reconstruction = reconstruction;
  settings.events.user = &writer;
  settings.events.sequenceHeader = onSequenceHeader;
  settings.events.pictureEnd = onPictureEnd;
  settings.events.diagnostic = onDiagnostic;
  settings.threads = threads;
  // Reading ahead would let the demultiplexer meet damage that one decoder never reads to.
  const m1v::ContainerKind kind = m1v::containerKind(demuxer);
  if (kind == m1v::ContainerKind::SystemStream || kind == m1v::ContainerKind::ProgramStream ||
      kind == m1v::ContainerKind::Cdxa)
    settings.threads = 1;
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  int status = 1;
  if (decoder == nullptr) {
    std::fputs("Out of memory.\n", stderr);
  } else {
    while (m1v::step(decoder) == m1v::EndKind::Running && !writer.closed) {
    }
    if (writer.holding && !writer.closed) writeImage(writer, writer.held, writer.heldType);
    if (writer.closed) {
      status = CLOSED_OUTPUT_STATUS;
    } else {
      reportEnd(decoder, status);
    }
    m1v::destroyDecoder(decoder);
  }
  const bool damaged = !writer.closed && reportDamage(demuxer);
  if (damaged && status == 0) status = DAMAGED_CONTAINER_STATUS;
  m1v::destroyDemuxer(demuxer);
  if (input != stdin) std::fclose(input);
  if (writer.closed) {
    if (!toStdout) std::fclose(writer.out);
    return status;
  }
  if ((std::fflush(writer.out) != 0 || std::ferror(writer.out) != 0) && errno == EPIPE)
    return CLOSED_OUTPUT_STATUS;
  if (!toStdout && std::fclose(writer.out) != 0) {
    std::fprintf(stderr, "Could not write file %s\n", outputName);
    status = 1;
  }
  // A file without a single picture is no YUV4MPEG2 file: it is not left behind.
  if (!toStdout && writer.written == 0) std::remove(outputName);
  std::fprintf(stderr, "%ld pictures written\n", writer.written);
  return status;
}
