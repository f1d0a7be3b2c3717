// The entry point's work: arguments, banner, the input, the one-time tables, the
// interrupt, and the run loop that feeds the stream to the dispatcher until it ends.
#pragma once
#include <cstdio>

#include "syntax/stream_state.h"

constexpr int WORD_BUFFER_BYTES = 80000;

void prepareTables();
void handleInterrupt(int signalNumber);

// Called once when a run ends, while the stream (or null) still exists.
using RunEndHook = void (*)(const StreamState* stream, int status);

// Decodes one whole input from the start, every process-wide value reset first, and
// returns the exit status of the end that stopped it.
int decodeInput(std::FILE* input, RunEndHook runEnd = nullptr);

// The analyzer's command line; returns the process exit status.
int runAnalyzer(int argc, char** argv);
