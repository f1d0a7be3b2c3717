// Shared by the unit tests of the decoder's layers: every process-wide value put back to
// its program-start state, a stream whose input is a given byte string, the report
// captured in a temporary file, and a model of the stream's bits to check reads against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/bit_reader.h"
#include "input/input_buffer.h"
#include "program/process_end.h"
#include "recon/idct.h"
#include "stats/picture_log.h"
#include "stats/statistics.h"
#include "syntax/dispatcher.h"
#include "syntax/stream_state.h"
#include "vlc/macroblock_tables.h"

namespace unit {

// A temporary file holding the bytes, positioned at its start.
inline std::FILE* fileWithBytes(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

inline std::string wholeFile(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  return text;
}

// The tables of the one-time set-up and every counter, log and flag at program start.
inline void resetProcessState() {
  resetInput(nullptr, nullptr);
  resetDispatcher();
  resetPictureLog();
  resetAllStatistics();
  buildMbAddressIncrementTable();
  buildPMacroblockTypeTable();
  buildBMacroblockTypeTable();
  buildMotionCodeTable();
  initInverseDct();
}

// Names parameterized cases by their `name` field.
struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return std::string(info.param.name);
  }
};

// The exit status an operation ends the run with, or -1 when it returns normally.
template <typename Operation>
int endStatus(Operation&& operation) {
  try {
    operation();
  } catch (const ProcessEnd& end) {
    return end.status;
  }
  return -1;
}

// The bits of a byte string, for checking what the reader delivers; zero past the end.
struct StreamBits {
  std::string bytes;
  uint32_t get(uint64_t position, int n) const {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t bit = position + uint64_t(i);
      const uint64_t byte = bit / 8;
      const uint32_t b = byte < bytes.size() ? (uint8_t(bytes[byte]) >> (7 - bit % 8)) & 1u : 0u;
      value = (value << 1) | b;
    }
    return value;
  }
};

// A stream created as at start-up whose input is `bytes`, with the report going to a
// temporary file; everything is released and reset again after each test.
class DecoderTest : public testing::Test {
 protected:
  StreamState* stream = nullptr;
  std::FILE* input = nullptr;
  std::FILE* report = nullptr;

  void SetUp() override {
    resetProcessState();
    report = std::tmpfile();
    ASSERT_NE(report, nullptr);
    reportOutput = report;
  }

  void TearDown() override {
    reportOutput = stdout;
    if (report != nullptr) std::fclose(report);
    report = nullptr;
    closeStream();
    resetProcessState();
  }

  void closeStream() {
    currentStream = nullptr;
    destroyStream(stream);
    stream = nullptr;
    if (input != nullptr) std::fclose(input);
    input = nullptr;
  }

  // A fresh stream reading `bytes` through a word buffer of `bufferBytes` bytes; the
  // running bit count starts at 0 at the first bit of the input.
  void feed(const std::string& bytes, int32_t bufferBytes = 80000) {
    feedFrom(fileWithBytes(bytes), bufferBytes);
  }

  void feedFrom(std::FILE* file, int32_t bufferBytes = 80000) {
    closeStream();
    stream = createStream(bufferBytes);
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(file, nullptr);
    input = file;
    currentStream = stream;
    resetInput(input, stream->bufferBase);
  }

  std::string reportText() { return report != nullptr ? wholeFile(report) : std::string(); }

  // Position of the reader as a word index into the stream's buffer.
  long wordIndex() const { return long(bitReader.wordPosition - stream->bufferBase); }
};

}  // namespace unit
