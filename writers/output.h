// Buffered text output for the writers: numbers formatted without the C library's locale
// machinery, one write per 64 KiB, and spools (temporary files) for the parts of a document
// that are written after the parts streamed before them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace m1v::inspect {

struct Output {
  std::FILE* file = nullptr;
  std::string buffer;
  bool failed = false;
  int error = 0;  // errno of the failed write

  void put(std::string_view text) {
    buffer.append(text);
    if (buffer.size() >= 65536) flush();
  }
  void put(char c) {
    buffer.push_back(c);
    if (buffer.size() >= 65536) flush();
  }
  void putInt(int64_t value);
  // Fixed-point with the given number of decimals; non-finite values as 0.
  void putReal(double value, int decimals);
  // Right-aligned in a field of at least width characters.
  void putPadded(std::string_view text, int width);
  void putPaddedLeft(std::string_view text, int width);
  bool flush();
};

std::string intText(int64_t value);
std::string realText(double value, int decimals);

// A temporary file collecting one part of the output until the end of the run.
struct Spool {
  Output output;
  bool used = false;
  bool open();  // false: no temporary file could be made
  // Copies everything spooled to out; false on a read or write failure.
  bool copyTo(Output& out);
  void close();
};

}  // namespace m1v::inspect
