/*
 * Formats numbers with std::to_chars and gathers text in a buffer that goes to a stdio file in
 * large blocks. The put methods flush once 64 KiB have gathered, so a write error can show up long
 * after the text was put; the failed flag keeps it. A spool puts the same buffering over a
 * temporary file, which is filled, copied into the main output and closed.
 */
#include "writers/output.h"

#include <cerrno>
#include <charconv>
#include <cmath>

namespace m1v::inspect {

std::string intText(int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string realText(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // A value too long for the 64 characters, such as 1e70 in fixed notation, becomes 0.
  if (result.ec != std::errc()) return "0";
  std::string s(text, result.ptr);
  if (s.size() > 1 && s[0] == '-') {
    // -0.000 is 0.000
    bool zero = true;
    for (size_t i = 1; i < s.size(); ++i)
      if (s[i] != '0' && s[i] != '.') zero = false;
    if (zero) s.erase(0, 1);
  }
  return s;
}

void Output::putInt(int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  put(std::string_view(text, size_t(end - text)));
}

void Output::putReal(double value, int decimals) { put(realText(value, decimals)); }

void Output::putPadded(std::string_view text, int width) {
  for (int i = int(text.size()); i < width; ++i) buffer.push_back(' ');
  put(text);
}

void Output::putPaddedLeft(std::string_view text, int width) {
  put(text);
  for (int i = int(text.size()); i < width; ++i) buffer.push_back(' ');
}

bool Output::flush() {
  // After a failure nothing more is written, but the buffer is still emptied, so memory stays
  // bounded and the first errno is kept.
  if (!buffer.empty() && !failed) {
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      failed = true;
      error = errno;
    }
  }
  buffer.clear();
  return !failed;
}

bool Spool::open() {
  output.file = std::tmpfile();
  return output.file != nullptr;
}

bool Spool::copyTo(Output& out) {
  if (output.file == nullptr) return true;
  // Text still in the buffer must reach the file before it is rewound and read back.
  if (!output.flush()) return false;
  std::rewind(output.file);
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, output.file)) > 0) out.put(std::string_view(chunk, got));
  return std::ferror(output.file) == 0;
}

void Spool::close() {
  if (output.file != nullptr) std::fclose(output.file);
  output.file = nullptr;
}

}  // namespace m1v::inspect
