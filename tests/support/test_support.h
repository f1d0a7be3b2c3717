// Shared by the tests: running the built programs, reading files, and masking the report
// lines that carry wall-clock times; with them the stream builder (BitWriter and
// m1vtest::StreamBuilder, which the fuzzer's seed writer uses too).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/stream_builder.h"

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// Runs a program with the given arguments (argv[0] included) and standard input bytes.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         bool closeStdin = false);

// The analyzer on a file (by path) or on bytes through standard input.
ProgramResult analyzeFile(const std::string& path);
ProgramResult analyzeBytes(const std::string& bytes);

std::string readFile(const std::string& path);
std::string sourcePath(const std::string& relative);  // a path inside the source tree
std::string analyzerPath();
std::string framesToolPath();

// The report with every line that carries a decoding time replaced by a fixed mark.
std::string maskTimings(const std::string& report);
