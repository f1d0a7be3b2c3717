// The demultiplexer's source layer alone: whatever the position the parser keeps from, a fill
// holds the bytes it needs (or the input has ended), and they are the input's bytes, straight
// or out of the payloads of CDXA sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demux/damage_log.h"
#include "demux/packet_parser.h"
#include "demux/source_buffer.h"
#include "memory/allocation.h"
#include "tests/support/container_builder.h"

namespace {

struct Reader {
  const std::string* bytes;
  size_t position = 0;
  size_t piece = 0;
};

ptrdiff_t readPieces(void* opaque, uint8_t* buffer, size_t size) {
  auto& r = *static_cast<Reader*>(opaque);
  size_t n = std::min(size, r.bytes->size() - r.position);
  if (r.piece != 0 && n > r.piece) n = r.piece;
  std::memcpy(buffer, r.bytes->data() + r.position, n);
  r.position += n;
  return ptrdiff_t(n);
}

// Bytes without a zero, so that no sector payload is taken for an empty one.
std::string streamOf(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = char(1 + (i * 7 + i / 251) % 255);
  return s;
}

TEST(DemuxSource, AFillHoldsTheWindowFromAnyPosition) {
  const std::string stream = streamOf(1200000);
  const containers::CdxaFile cdxa = containers::cdxaFile(stream);
  for (const bool sectors : {false, true}) {
    for (const size_t piece : {size_t(0), size_t(777), size_t(5000)}) {
      const std::string& file = sectors ? cdxa.bytes : stream;
      Reader reader{&file, 0, piece};
      const m1v::Allocator allocator;
      uint8_t* prefix = static_cast<uint8_t*>(m1v::allocateZeroed(allocator, 64 * 1024));
      m1v::RawInput input{{readPieces, &reader}, prefix, 0, 0, 0, false};
      m1v::StreamBuffer buffer{};
      buffer.data = static_cast<uint8_t*>(m1v::allocateZeroed(allocator, m1v::STREAM_BUFFER_BYTES));
      if (sectors) {
        buffer.sectors = true;
        buffer.raw = static_cast<uint8_t*>(m1v::allocateZeroed(allocator, m1v::RAW_BUFFER_BYTES));
        buffer.runs = static_cast<m1v::SectorRun*>(
            allocateZeroed(allocator, m1v::SECTOR_RUNS * sizeof(m1v::SectorRun)));
        ASSERT_EQ(m1v::readPrefix(input), 0);
        input.prefixPosition = cdxa.dataStart;
        buffer.rawOffset = int64_t(cdxa.dataStart);
      }
      m1v::DamageLog log{};
      // Steps of every size a parser takes, small and large.
      int64_t keep = 0;
      for (int step = 0; keep < int64_t(stream.size()); ++step) {
        ASSERT_EQ(m1v::fillStream(buffer, input, log, keep, m1v::PARSE_WINDOW), 0);
        const int64_t held = m1v::heldFrom(buffer, keep);
        const int64_t left = int64_t(stream.size()) - keep;
        ASSERT_GE(held, std::min<int64_t>(left, int64_t(m1v::PARSE_WINDOW))) << "from " << keep;
        ASSERT_EQ(std::memcmp(m1v::bytesAt(buffer, keep), stream.data() + keep, size_t(std::min(held, left))),
                  0)
            << "from " << keep;
        if (sectors) {
          // Where a held byte lies in the file.
          const int64_t at = m1v::fileOffsetOfStream(buffer, keep);
          ASSERT_EQ(file[size_t(at)], stream[size_t(keep)]);
        }
        keep += 1 + (step * 7919) % 9000;
      }
      EXPECT_EQ(log.count, 0u);
      m1v::releaseMemory(allocator, prefix);
      m1v::releaseMemory(allocator, buffer.data);
      m1v::releaseMemory(allocator, buffer.raw);
      m1v::releaseMemory(allocator, buffer.runs);
    }
  }
}

}  // namespace
