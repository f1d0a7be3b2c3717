// demux_speed FILE: the demultiplexer alone over a file, the video bytes to standard output, read
// in the decoder's 80,000-byte pieces; on standard error the container and the totals. For
// bench/demux, which times it against cat.
#include <cstdio>
#include <vector>

#include "include/m1v/decoder.h"
#include "include/m1v/demux.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: demux_speed FILE\n", stderr);
    return 1;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "demux_speed: cannot open %s\n", argv[1]);
    return 1;
  }
  m1v::DemuxSettings settings;
  settings.input = m1v::fileSource(input);
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  if (demuxer == nullptr || m1v::failure(demuxer) != nullptr) {
    std::fprintf(stderr, "demux_speed: %s\n", demuxer == nullptr ? "out of memory" : m1v::failure(demuxer));
    return 1;
  }
  std::vector<uint8_t> buffer(80000);
  for (ptrdiff_t got; (got = m1v::readVideo(demuxer, buffer.data(), buffer.size())) != 0;) {
    if (got < 0) {
      std::perror("demux_speed");
      return 1;
    }
    std::fwrite(buffer.data(), 1, size_t(got), stdout);
  }
  std::fprintf(stderr, "%s, video stream 0x%X: %lld bytes, damage %llu\n",
               m1v::containerKindName(m1v::containerKind(demuxer)), unsigned(m1v::videoStreamId(demuxer)),
               static_cast<long long>(m1v::videoBytesDelivered(demuxer)),
               static_cast<unsigned long long>(m1v::errorCount(demuxer)));
  m1v::destroyDemuxer(demuxer);
  std::fclose(input);
  return 0;
}
