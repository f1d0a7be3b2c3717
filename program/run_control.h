// The analyzer's entry point: arguments, banner, the input, the interrupt, the decoder run with
// the report as its client, and every way the run ends mapped to its messages and exit status.
#pragma once
#include <cstdio>

#include "include/m1v/decoder.h"

namespace m1v {

void handleInterrupt(int signalNumber);

// Decodes one whole input with the report written to out and the diagnostics to err, and returns
// the exit status of the end that stopped it. threads as DecoderSettings::threads (1: one decoder,
// no threads); the report is the same for every count.
int analyzeInput(std::FILE* input, std::FILE* out, std::FILE* err, Cpu cpu = Cpu::Best,
                 const Allocator& allocator = {}, int threads = 1);

// Prints what the analyzer prints for the way the decoder's run ended (the summary too, when
// asked and the run ended normally) and returns the exit status.
int reportRunEnd(const EndInfo& info, const Totals& totals, std::FILE* out, std::FILE* err, bool withSummary);
int reportRunEnd(const Decoder* decoder, std::FILE* out, std::FILE* err, bool withSummary);

// The analyzer's command line; returns the process exit status.
int runAnalyzer(int argc, char** argv);

}  // namespace m1v
