#include "program/run_control.h"

#include <csignal>
#include <cstring>
#include <new>
#include <unistd.h>

#include "input/bit_reader.h"
#include "input/input_buffer.h"
#include "program/process_end.h"
#include "recon/idct.h"
#include "stats/picture_log.h"
#include "stats/statistics.h"
#include "syntax/dispatcher.h"
#include "vlc/macroblock_tables.h"

void prepareTables() {
  buildMbAddressIncrementTable();
  buildPMacroblockTypeTable();
  buildBMacroblockTypeTable();
  buildMotionCodeTable();
  initInverseDct();
  resetStatistics();
}

// Only async-signal-safe calls: the stream is left to the end of the process to release,
// and standard output holds nothing unwritten here but what the summary is printing.
void handleInterrupt(int) {
  static const char message[] = "Interrupted!\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(1);
}

int decodeInput(std::FILE* input, RunEndHook runEnd) {
  resetInput(input, nullptr);
  resetDispatcher();
  resetPictureLog();
  resetAllStatistics();
  StreamState* stream = nullptr;
  int status = 0;
  try {
    prepareTables();
    stream = createStream(WORD_BUFFER_BYTES);
    resetInput(input, stream->bufferBase);
    resetStatistics();
    for (;;) decodeStep(stream);
  } catch (const ProcessEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory.\n", stderr);
    status = 1;
  }
  if (runEnd != nullptr) runEnd(stream, status);
  currentStream = nullptr;
  destroyStream(stream);
  return status;
}

int runAnalyzer(int argc, char** argv) {
  const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "m1vanalyze";
  std::printf("\n%s -- MPEG Analyzer for MPEG I video streams\n", programName);
  if (argc > 2) {
    std::printf("Usage: %s [mpeg stream]\n", programName);
    return 1;
  }
  std::FILE* input = stdin;
  if (argc == 2) {
    input = std::fopen(argv[1], "rb");
    if (input == nullptr) {
      std::fprintf(stderr, "Could not open file %s\n", argv[1]);
      return 255;
    }
  }
  std::printf("\nReading %s\n\n", argc == 2 ? argv[1] : "STDIN");
  std::fflush(stdout);
  std::signal(SIGINT, handleInterrupt);
  const int status = decodeInput(input);
  if (input != stdin) std::fclose(input);
  return status;
}
