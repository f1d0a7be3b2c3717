// Shared by the tests: running the built programs, reading files, building streams
// bit by bit, and masking the report lines that carry wall-clock times.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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

// Writes bits most significant first; bytes() pads the last byte with zero bits.
struct BitWriter {
  std::vector<uint8_t> data;
  int bitsInLast = 8;
  void put(uint32_t value, int bits);
  void putBits(const char* pattern);  // "0000 0011 000": 0s and 1s, blanks ignored
  void align();                       // zero bits up to a byte boundary
  void startCode(uint32_t code);      // aligns, then 00 00 01 and the code byte
  std::string bytes() const;
};
