// m1vframes: the decoded pictures of MPEG-1 video in display order, as YUV4MPEG2 or PNG files,
// as MD5 digests, or compared with a reference decode. Here: the command line's checks, the
// input, the run, and how each end of it is told and what exit status it gives.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/m1v/decoder.h"
#include "include/m1v/demux.h"
#include "output/output_file.h"
#include "program/frames_decode.h"
#include "program/frames_options.h"
#include "program/frames_sink.h"
#include "program/inspect_input.h"
#include "program/version.h"

namespace {

using namespace m1v::frames;

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t inputDescriptor = -1;  // once the input is open

// The run ends with what it has: the decoder stops at its next step, and an input that waits
// for more (a pipe, a terminal) reads as ended from now on, so that no read waits past this.
void onInterrupt(int) {
  interrupted = 1;
  interruptDecoding();
  if (inputDescriptor >= 0) {
    const int ended = open("/dev/null", O_RDONLY);
    if (ended >= 0) {
      dup2(ended, inputDescriptor);
      close(ended);
    }
  }
}

void say(const std::string& text) { std::fprintf(stderr, "m1vframes: %s\n", text.c_str()); }

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The damage the demultiplexer passed over, after the run; true when there was any.
bool reportContainerDamage(const m1v::Demuxer* demuxer) {
  const size_t kept = m1v::errorsKept(demuxer);
  for (size_t i = 0; i < kept; ++i) {
    const m1v::DemuxError error = m1v::errorAt(demuxer, i);
    say("damaged container at byte " + std::to_string(error.fileOffset) + ": " + error.what);
  }
  const uint64_t count = m1v::errorCount(demuxer);
  if (count > kept) say("and " + std::to_string(count - kept) + " more stretches of damage");
  return count != 0;
}

const char* verb(Product product) {
  switch (product) {
    case Product::Y4m:
    case Product::Png: return "written";
    case Product::Md5:
    case Product::FrameMd5: return "hashed";
    case Product::Compare: return "compared";
  }
  return "written";
}

// The threads of a run: the decoder's, and those that make the digests and PNG files.
struct Threads {
  int decoding = 1;
  int workers = 0;  // threads for the digests and PNG files (0: none)
};

bool chooseSettings(const FramesOptions& options, m1v::Cpu& cpu, Threads& t) {
  if (!m1v::cpuFromEnvironment(&cpu)) {
    say("M1V_CPU must be one of best, scalar, sse2, avx2");
    return false;
  }
  int threads = options.threads;
  if (threads < 0 && !m1v::threadsFromEnvironment(&threads)) {
    say("M1V_THREADS must be a number from 1 to 1024");
    return false;
  }
  // Unless asked, one decoder: decoding ahead on other threads keeps a copy of every picture
  // until its turn, and on ordinary streams the copies cost more time than the threads gain.
  // The digests and PNG files are made on one thread per core all the same (none with 1).
  t.workers = threads == 0 ? m1v::availableCores() : threads > 1 ? threads : 0;
  t.decoding = threads == 0 ? 1 : threads;
  return true;
}

void installSignals() {
  // A closed pipe shows as a failed write, not as a signal that would end the process mid-line.
  std::signal(SIGPIPE, SIG_IGN);
  // No SA_RESTART: a read that waits for input returns; a second interrupt ends the process at
  // once (the parallel decoder's reading thread may wait on a pipe that the first leaves open).
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

// The input opened and checked against the output; EXIT_WRITTEN, or the status with its message
// in error.
int openFramesInput(const FramesOptions& options, const std::string& name, m1v::inspect::InputStream& input,
                    std::string& error) {
  int status = EXIT_WRITTEN;
  switch (m1v::inspect::openInput(options.input, options.streamId, input, error)) {
    case m1v::inspect::OpenResult::Open: break;
    case m1v::inspect::OpenResult::CannotOpen: status = EXIT_NO_INPUT; break;
    case m1v::inspect::OpenResult::Refused:
      error = name + ": " + error;
      status = EXIT_NOTHING;
      break;
    case m1v::inspect::OpenResult::OutOfMemory:
      error = "out of memory";
      status = EXIT_NO_MEMORY;
      break;
  }
  if (status == EXIT_WRITTEN && input.ownsFile && options.output != "-" &&
      m1v::namesOpenFile(options.output, fileno(input.file))) {
    error = options.output + " is the input: it would be written over before it is read";
    status = EXIT_NOTHING;
  }
  if (status == EXIT_WRITTEN) inputDescriptor = fileno(input.file);
  if (status != EXIT_WRITTEN && interrupted != 0) {
    error = "interrupted";
    status = EXIT_INTERRUPTED;
  }
  return status;
}

// What the sink said when it finished the files.
struct Finish {
  bool finished = true;
  std::string error;
  int status = EXIT_WRITTEN;
  int64_t written = 0;
};

// Nothing was written: why, told and as a status.
int nothingWritten(const std::string& name, const DecodeResult& r, const m1v::inspect::InputStream& input) {
  if (r.mpeg2) {
    say(name + ": MPEG-2 video (a sequence_extension follows the sequence header at byte " +
        std::to_string(r.mpeg2Offset) + "); m1vframes decodes MPEG-1 video only");
  } else if (!r.sawSequence) {
    say(name + ": " +
        (input.bytesRead == 0 ? std::string("the input is empty")
                              : "not MPEG-1 video: " + m1v::inspect::describeUnusable(input)));
  } else {
    say(name + ": no picture to write (" + plural(r.pictures, "picture", "pictures") + " decoded" +
        (r.pictures > 0 ? ", none selected)" : ")"));
  }
  return EXIT_NOTHING;
}

bool outputFailure(int status) { return status == EXIT_OUTPUT || status == EXIT_CLOSED_OUTPUT; }

// How the run ended, the worst first: its message and its status.
int endStatus(const std::string& name, const DecodeResult& r, const Finish& f,
              const m1v::inspect::InputStream& input, bool containerDamage) {
  if (r.stopped && outputFailure(r.stopStatus)) {
    if (r.stopStatus == EXIT_OUTPUT) say(r.stopMessage);
    return r.stopStatus;
  }
  if (!f.finished && outputFailure(f.status)) {
    if (f.status == EXIT_OUTPUT) say(f.error);
    return f.status;
  }
  if (r.outOfMemory) {
    say("out of memory");
    return EXIT_NO_MEMORY;
  }
  if (r.stopped) {
    say(r.stopMessage);
    return r.stopStatus;
  }
  if (!f.finished) {
    say(f.error);
    return f.status;
  }
  if (r.interrupted) {
    say("interrupted");
    return EXIT_INTERRUPTED;
  }
  if (r.end == m1v::EndKind::ReadError) {
    say(name + ": reading failed after byte " + std::to_string(r.bytesRead) + ": " +
        std::strerror(r.errorNumber));
    return EXIT_NO_INPUT;
  }
  if (f.written == 0) return nothingWritten(name, r, input);
  const bool damaged = r.errors > 0 || r.passedOver > 0 || containerDamage || r.mpeg2;
  return damaged ? EXIT_DAMAGED : EXIT_WRITTEN;
}

// The notes about what was passed over, and the last line: how many pictures and errors.
void sayNotes(const FramesOptions& options, const std::string& name, const DecodeResult& r, int64_t written,
              int status) {
  if (r.passedOver > 0)
    say(name + ": no sequence header in the first " + plural(r.passedOver, "byte", "bytes") +
        ": passed over" +
        (r.skippedBeforeSequence > 0
             ? " (with " + plural(r.skippedBeforeSequence, "picture", "pictures") + " that cannot be decoded)"
             : std::string()));
  if (r.mpeg2 && written > 0)
    say(name + ": MPEG-2 video from byte " + std::to_string(r.mpeg2Offset) + " on, not decoded");
  if (r.withoutReference > 0)
    say(plural(r.withoutReference, "picture", "pictures") +
        " not decoded: their reference pictures are not in the stream");
  const int64_t errors = r.errors - r.skippedBeforeSequence;
  if (status == EXIT_CLOSED_OUTPUT || written == 0) return;
  std::string line = plural(written, "picture", "pictures") + " " + verb(options.product);
  if (errors > 0) {
    line += "; " + plural(errors, "error", "errors") + " in the video passed over";
    if (r.concealed > 0) line += ", " + plural(r.concealed, "picture", "pictures") + " concealed";
    if (r.errorsNotShown > 0)
      line += " (" + std::to_string(r.errorsNotShown) + " not shown: m1vinspect lists every one)";
  }
  say(line);
}

int run(const FramesOptions& options) {
  m1v::Cpu cpu = m1v::Cpu::Best;
  Threads threads;
  if (!chooseSettings(options, cpu, threads)) return EXIT_NOTHING;
  installSignals();
  std::string error;
  int status = EXIT_WRITTEN;
  FrameSink* sink = createFrameSink(options, threads.workers, error, status);
  if (sink == nullptr) {
    say(error);
    return status;
  }
  const std::string name = options.input == "-" ? std::string("standard input") : options.input;
  m1v::inspect::InputStream input;
  status = openFramesInput(options, name, input, error);
  if (status != EXIT_WRITTEN) {
    say(error);
    m1v::inspect::closeInput(input);
    destroyFrameSink(sink);
    return status;
  }
  const DecodeResult r = decodeFrames(options, input, sink, cpu, threads.decoding, interrupted);
  const bool containerDamage = reportContainerDamage(input.demuxer);
  m1v::inspect::closeInput(input);  // what describeUnusable reads stays
  Finish f;
  f.finished = finishFrameSink(sink, r.stopped, f.error, f.status);
  f.written = picturesWritten(sink);
  std::fputs(fileSummary(sink).c_str(), stderr);
  destroyFrameSink(sink);
  status = endStatus(name, r, f, input, containerDamage);
  sayNotes(options, name, r, f.written, status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  FramesOptions options;
  std::string error;
  if (!parseFramesOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "m1vframes: %s\nTry 'm1vframes --help'.\n", error.c_str());
    return EXIT_NOTHING;
  }
  if (options.help) {
    std::fputs(FRAMES_USAGE, stdout);
    return EXIT_WRITTEN;
  }
  if (options.version) {
    std::printf("m1vframes %s\n", m1v::PROGRAM_VERSION);
    return EXIT_WRITTEN;
  }
  return run(options);
}
