// Shared by the unit tests of the decoder's layers: a decoder whose input is a given byte
// string (through a word buffer of a chosen size), the report and the diagnostics captured in
// temporary files, and a model of the stream's bits to check reads against.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "context/context.h"
#include "include/m1v/decoder.h"
#include "input/bit_reader.h"
#include "input/input_buffer.h"
#include "program/report_events.h"
#include "state/decoder_context.h"
#include "state/stream_state.h"
#include "stats/statistics.h"

namespace unit {

using namespace m1v;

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

// Names parameterized cases by their `name` field.
struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& info) const {
    return std::string(info.param.name);
  }
};

// How an operation ends the run, or Running when it returns normally.
template <typename Operation>
EndKind endKind(Operation&& operation) {
  try {
    operation();
  } catch (const DecodeEnd& end) {
    return end.kind;
  }
  return EndKind::Running;
}

// The end of the input as the decoder's own handler treats it: the run unwinds.
[[noreturn]] inline void throwInputEnd(InputState&, InputEnd end) {
  throw DecodeEnd{end == InputEnd::ReadError ? EndKind::ReadError : EndKind::InputEnd};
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

// A decoder whose input is `bytes`, with the analyzer's report events writing to temporary
// files; everything is released after each test. d is the decoder's record, stream its stream.
class DecoderTest : public testing::Test {
 protected:
  DecoderContext* decoder = nullptr;
  StreamState* stream = nullptr;
  std::FILE* input = nullptr;
  std::FILE* report = nullptr;
  std::FILE* diagnostics = nullptr;
  ReportPrinter printer{};

  DecoderContext& d() { return *decoder; }
  InputState& in() { return decoder->input; }
  BitReader& reader() { return decoder->input.reader; }
  Statistics& stats() { return decoder->stats; }

  void SetUp() override {
    report = std::tmpfile();
    diagnostics = std::tmpfile();
    ASSERT_NE(report, nullptr);
    ASSERT_NE(diagnostics, nullptr);
    printer = makeReportPrinter(report, diagnostics);
  }

  void TearDown() override {
    closeStream();
    if (report != nullptr) std::fclose(report);
    if (diagnostics != nullptr) std::fclose(diagnostics);
    report = diagnostics = nullptr;
  }

  void closeStream() {
    if (decoder != nullptr) destroyContext(decoder);
    decoder = nullptr;
    stream = nullptr;
    if (input != nullptr) std::fclose(input);
    input = nullptr;
  }

  // A fresh decoder reading `bytes` through a word buffer of `bufferBytes` bytes; the running
  // bit count starts at 0 at the first bit of the input.
  void feed(const std::string& bytes, int32_t bufferBytes = WORD_BUFFER_BYTES,
            const DecoderSettings& base = {}) {
    feedFrom(fileWithBytes(bytes), bufferBytes, base);
  }

  void feedFrom(std::FILE* file, int32_t bufferBytes = WORD_BUFFER_BYTES, const DecoderSettings& base = {}) {
    closeStream();
    ASSERT_NE(file, nullptr);
    input = file;
    DecoderSettings settings = base;
    settings.input = fileSource(input);
    if (settings.events.user == nullptr) settings.events = reportEvents(printer);
    decoder = createContext(settings);
    ASSERT_NE(decoder, nullptr);
    if (bufferBytes != WORD_BUFFER_BYTES) {
      destroyStream(decoder->allocator, decoder->stream);
      decoder->stream = createStream(decoder->allocator, bufferBytes);
    }
    stream = decoder->stream;
    resetInput(decoder->input, settings.input, stream->bufferBase, stream->bufferCapacityWords);
    decoder->input.onEnd = throwInputEnd;
    decoder->input.owner = decoder;
    resetStatistics(decoder->stats, decoder->input);
  }

  std::string reportText() { return report != nullptr ? wholeFile(report) : std::string(); }
  std::string diagnosticText() { return diagnostics != nullptr ? wholeFile(diagnostics) : std::string(); }

  // Position of the reader as a word index into the stream's buffer.
  long wordIndex() const { return long(decoder->input.reader.wordPosition - stream->bufferBase); }
};

}  // namespace unit
