// Built outside the tree against the installed library: counts the pictures of a stream, read
// through the demultiplexer (an elementary stream or a container).
#include <m1v/decoder.h>
#include <m1v/demux.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* file = argc == 2 ? std::fopen(argv[1], "rb") : nullptr;
  if (file == nullptr) return 2;
  long pictures = 0;
  m1v::DemuxSettings demuxing;
  demuxing.input = m1v::fileSource(file);
  m1v::Demuxer* demuxer = m1v::createDemuxer(demuxing);
  if (demuxer == nullptr || m1v::failure(demuxer) != nullptr) return 1;
  m1v::DecoderSettings settings;
  settings.input = m1v::videoSource(demuxer);
  settings.events.user = &pictures;
  settings.events.pictureEnd = [](void* user, const m1v::PictureInfo&) { ++*static_cast<long*>(user); };
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  if (decoder == nullptr) return 1;
  const m1v::EndKind end = m1v::run(decoder);
  std::printf("%ld pictures, %s, library %s\n", pictures, m1v::endKindName(end), m1v::version());
  m1v::destroyDecoder(decoder);
  m1v::destroyDemuxer(demuxer);
  std::fclose(file);
  return 0;
}
