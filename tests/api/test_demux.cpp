// The demultiplexer through its header: the video of files made by ffmpeg and mplex equals the
// elementary stream that was muxed and the time stamps equal ffprobe's; containers built in the
// test, intact and damaged, give exactly the payloads of their intact packets; detection, stream
// choice, read errors, allocation failure and flat memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/m1v/decoder.h"
#include "include/m1v/demux.h"
#include "tests/support/container_builder.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/test_support.h"

namespace {

using containers::BuiltPacket;
using containers::ContainerBuilder;
using containers::PacketOptions;
using containers::payloadBytes;

// A source over bytes in memory that hands out at most `piece` bytes a call (0: all it is asked).
struct PieceReader {
  const std::string* bytes = nullptr;
  size_t position = 0;
  size_t piece = 0;
};

ptrdiff_t readPieces(void* opaque, uint8_t* buffer, size_t size) {
  auto& r = *static_cast<PieceReader*>(opaque);
  size_t n = r.bytes->size() - r.position;
  if (n > size) n = size;
  if (r.piece != 0 && n > r.piece) n = r.piece;
  std::memcpy(buffer, r.bytes->data() + r.position, n);
  r.position += n;
  return ptrdiff_t(n);
}

// What a whole demultiplexing of some bytes gives.
struct Demuxed {
  m1v::ContainerKind kind = m1v::ContainerKind::Unknown;
  std::string failure;
  std::string video;
  int streamId = -1;
  int64_t muxRate = -1;
  std::vector<m1v::StreamSummary> streams;
  std::vector<m1v::DemuxError> errors;
  uint64_t errorCount = 0;
  // Delivered bytes whose file offset is unknown, outside the input, or holds another value.
  size_t badMappings = 0;
  std::vector<int64_t> mappedOffsets;  // of every delivered byte
};

Demuxed demux(const std::string& bytes, int streamId = -1, size_t readSize = 80000, size_t piece = 0) {
  PieceReader reader{&bytes, 0, piece};
  m1v::DemuxSettings settings;
  settings.input = {readPieces, &reader};
  settings.streamId = streamId;
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  Demuxed out;
  if (demuxer == nullptr) {
    ADD_FAILURE() << "createDemuxer failed";
    return out;
  }
  out.kind = m1v::containerKind(demuxer);
  if (const char* why = m1v::failure(demuxer)) out.failure = why;
  std::vector<uint8_t> buffer(readSize);
  for (;;) {
    const ptrdiff_t got = m1v::readVideo(demuxer, buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0 && out.failure.empty()) ADD_FAILURE() << "read error " << errno;
      break;
    }
    // Each new byte must map back to a byte of the input with the same value, while its packet's
    // record is fresh.
    const int64_t first = int64_t(out.video.size());
    out.video.append(reinterpret_cast<const char*>(buffer.data()), size_t(got));
    for (int64_t v = first; v < int64_t(out.video.size()); ++v) {
      const int64_t at = m1v::fileOffsetOf(demuxer, v);
      out.mappedOffsets.push_back(at);
      if (at < 0 || at >= int64_t(bytes.size()) || bytes[size_t(at)] != out.video[size_t(v)])
        ++out.badMappings;
    }
  }
  out.streamId = m1v::videoStreamId(demuxer);
  out.muxRate = m1v::muxRate(demuxer);
  for (size_t i = 0; i < m1v::streamCount(demuxer); ++i) out.streams.push_back(m1v::streamAt(demuxer, i));
  for (size_t i = 0; i < m1v::errorsKept(demuxer); ++i) out.errors.push_back(m1v::errorAt(demuxer, i));
  out.errorCount = m1v::errorCount(demuxer);
  m1v::destroyDemuxer(demuxer);
  return out;
}

const m1v::StreamSummary* findStream(const Demuxed& d, int id) {
  for (const m1v::StreamSummary& s : d.streams)
    if (s.id == id) return &s;
  return nullptr;
}

// Names parameterized cases by their `name` field.
struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return std::string(param.param.name);
  }
};

std::vector<int64_t> errorOffsets(const Demuxed& d) {
  std::vector<int64_t> offsets;
  for (const m1v::DemuxError& e : d.errors) offsets.push_back(e.fileOffset);
  return offsets;
}

// ------------------------------------------------------------------------------ muxed files

struct MuxedFile {
  const char* name;
  const char* container;  // in tests/data/containers/
  const char* video;      // the elementary stream that was muxed
  const char* audio;      // the audio stream that was muxed
  m1v::ContainerKind kind;
};

std::ostream& operator<<(std::ostream& os, const MuxedFile& f) { return os << f.name; }

// ffmpeg -f mpeg and -f vcd write MPEG-1 system streams, -f vob and -f dvd MPEG-2 program
// streams; mplex -f 0 (generic MPEG-1) and -f 1 (Video CD) MPEG-1 system streams.
const MuxedFile MUXED_FILES[] = {
    {"ffmpeg_mpeg", "ffmpeg_mpeg.mpg", "video_25.m1v", "audio_25.mp2", m1v::ContainerKind::SystemStream},
    {"ffmpeg_vcd", "ffmpeg_vcd.mpg", "video_8.m1v", "audio_8.mp2", m1v::ContainerKind::SystemStream},
    {"ffmpeg_vob", "ffmpeg_vob.mpg", "video_25.m1v", "audio_25.mp2", m1v::ContainerKind::ProgramStream},
    {"ffmpeg_dvd", "ffmpeg_dvd.mpg", "video_25.m1v", "audio_25.mp2", m1v::ContainerKind::ProgramStream},
    {"mplex_generic", "mplex_generic.mpg", "video_25.m1v", "audio_25.mp2", m1v::ContainerKind::SystemStream},
    {"mplex_vcd", "mplex_vcd.mpg", "video_8.m1v", "audio_8.mp2", m1v::ContainerKind::SystemStream},
};

std::string containerData(const std::string& name) {
  return readFile(sourcePath("tests/data/containers/" + name));
}

class Muxed : public testing::TestWithParam<MuxedFile> {};

TEST_P(Muxed, VideoIsTheMuxedStreamByteForByte) {
  const std::string file = containerData(GetParam().container);
  const std::string video = containerData(GetParam().video);
  ASSERT_FALSE(file.empty());
  const Demuxed d = demux(file);
  EXPECT_EQ(d.kind, GetParam().kind);
  EXPECT_EQ(d.failure, "");
  EXPECT_EQ(d.streamId, 0xE0);
  EXPECT_TRUE(d.video == video) << d.video.size() << " bytes against " << video.size();
  EXPECT_EQ(d.badMappings, 0u);
  EXPECT_EQ(d.errorCount, 0u);
  EXPECT_GT(d.muxRate, 0);
}

// The streams ffprobe lists (codec type and id), with the byte counts of the streams muxed.
TEST_P(Muxed, StreamsAreFfprobesWithTheSizesMuxed) {
  const Demuxed d = demux(containerData(GetParam().container));
  std::istringstream listed(containerData(
      std::string(GetParam().container).substr(0, std::strlen(GetParam().container) - 4) + ".streams"));
  std::string line;
  int found = 0;
  while (std::getline(listed, line)) {
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    const std::string type = line.substr(0, comma);
    const int id = int(std::strtol(line.c_str() + comma + 1, nullptr, 16)) & 0xFF;
    const m1v::StreamSummary* s = findStream(d, id);
    ASSERT_NE(s, nullptr) << line;
    const std::string expectedKind = type == "data" ? "private-2" : type;
    EXPECT_EQ(s->kind, expectedKind) << line;
    EXPECT_GT(s->packets, 0u);
    ++found;
  }
  EXPECT_GE(found, 2);
  const m1v::StreamSummary* video = findStream(d, 0xE0);
  const m1v::StreamSummary* audio = findStream(d, 0xC0);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(video->bytes, containerData(GetParam().video).size());
  EXPECT_EQ(audio->bytes, containerData(GetParam().audio).size());
}

TEST_P(Muxed, SameVideoInAnyPieces) {
  const std::string file = containerData(GetParam().container);
  const std::string video = containerData(GetParam().video);
  for (const auto& [readSize, piece] :
       std::vector<std::pair<size_t, size_t>>{{1, 0}, {13, 7}, {4096, 1}, {80000, 2324}}) {
    const Demuxed d = demux(file, -1, readSize, piece);
    EXPECT_TRUE(d.video == video) << "reads of " << readSize << ", pieces of " << piece;
    EXPECT_EQ(d.errorCount, 0u);
  }
}

// Cut anywhere, a file gives a beginning of its video, and the damage only at the cut.
TEST_P(Muxed, CutAnywhereGivesABeginningOfTheVideo) {
  const std::string file = containerData(GetParam().container);
  const std::string video = containerData(GetParam().video);
  for (size_t cut = 0; cut < file.size(); cut += 611) {
    const Demuxed d = demux(file.substr(0, cut));
    EXPECT_EQ(d.video, video.substr(0, d.video.size())) << "cut at " << cut;
    EXPECT_EQ(d.badMappings, 0u);
    EXPECT_LE(d.errorCount, 1u) << "cut at " << cut;
  }
}

// Inside a Video CD file built around the container (empty sectors between, sectors whose
// subheader says "audio"): the same video, every byte from a sector's payload.
TEST_P(Muxed, SameVideoInsideACdxaFile) {
  const std::string stream = containerData(GetParam().container);
  const containers::CdxaFile cdxa = containers::cdxaFile(stream, 4);
  const Demuxed d = demux(cdxa.bytes);
  EXPECT_EQ(d.kind, m1v::ContainerKind::Cdxa);
  EXPECT_TRUE(d.video == containerData(GetParam().video));
  EXPECT_EQ(d.badMappings, 0u);
  EXPECT_EQ(d.errorCount, 0u);
  size_t inHeaders = 0;
  for (const int64_t at : d.mappedOffsets) {
    const size_t into = size_t(at - int64_t(cdxa.dataStart)) % containers::CdxaFile::SECTOR;
    if (into < containers::CdxaFile::HEADER ||
        into >= containers::CdxaFile::HEADER + containers::CdxaFile::PAYLOAD)
      ++inHeaders;
  }
  EXPECT_EQ(inHeaders, 0u);
}

// The picture offsets the decoder reports, their types and their time stamps from the demuxer.
struct PictureTime {
  int type;
  int64_t pts;
};

struct PictureCollector {
  m1v::Demuxer* demuxer;
  std::vector<PictureTime> pictures;  // stream order
};

std::vector<PictureTime> picturesWithTimes(const std::string& file) {
  PieceReader reader{&file, 0, 0};
  m1v::DemuxSettings demuxing;
  demuxing.input = {readPieces, &reader};
  PictureCollector collector{m1v::createDemuxer(demuxing), {}};
  m1v::DecoderSettings settings;
  settings.input = m1v::videoSource(collector.demuxer);
  settings.events.user = &collector;
  settings.events.pictureHeader = [](void* user, const m1v::PictureHeaderInfo& header) {
    auto& c = *static_cast<PictureCollector*>(user);
    c.pictures.push_back({header.pictureCodingType, m1v::pictureTimeStamps(c.demuxer, header.offset).pts});
  };
  m1v::Decoder* decoder = m1v::createDecoder(settings);
  m1v::run(decoder);
  m1v::destroyDecoder(decoder);
  m1v::destroyDemuxer(collector.demuxer);
  return collector.pictures;
}

// Display order by the standard's rule: a B picture at once, an I or P picture when the next I or
// P picture arrives (or at the end).
std::vector<PictureTime> displayOrder(const std::vector<PictureTime>& coded) {
  std::vector<PictureTime> shown;
  bool holding = false;
  PictureTime held{};
  for (const PictureTime& p : coded) {
    if (p.type == m1v::B_PICTURE) {
      shown.push_back(p);
      continue;
    }
    if (holding) shown.push_back(held);
    held = p;
    holding = true;
  }
  if (holding) shown.push_back(held);
  return shown;
}

// ffprobe -show_frames lists the pictures in display order with the PTS of each; where no packet
// gave the picture one, it shows N/A or a value of its own deriving.
TEST_P(Muxed, TimeStampsOfThePicturesAreFfprobes) {
  const std::string file = containerData(GetParam().container);
  const std::vector<PictureTime> shown = displayOrder(picturesWithTimes(file));
  std::istringstream listed(containerData(
      std::string(GetParam().container).substr(0, std::strlen(GetParam().container) - 4) + ".pts"));
  std::vector<std::pair<std::string, char>> probe;
  for (std::string line; std::getline(listed, line);) {
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos);
    probe.emplace_back(line.substr(0, comma), line[comma + 1]);
  }
  ASSERT_EQ(shown.size(), probe.size());
  int compared = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ("?IPBD"[shown[i].type], probe[i].second) << "picture " << i;
    // Where ffprobe shows a value and we have none, it derived the value: ours come from packets.
    if (shown[i].pts >= 0) {
      EXPECT_EQ(std::to_string(shown[i].pts), probe[i].first) << "picture " << i;
      ++compared;
    }
    if (probe[i].first == "N/A") {
      EXPECT_LT(shown[i].pts, 0) << "picture " << i;
    }
  }
  EXPECT_GE(compared, 3);
}

INSTANTIATE_TEST_SUITE_P(Demux, Muxed, testing::ValuesIn(MUXED_FILES), CaseName());

// ------------------------------------------------------------------------------ built containers

// A stream of packs with video and audio packets of many sizes, time stamps on some, STD buffer
// fields, stuffing and padding, a pack without video, and the end code.
ContainerBuilder builtStream(bool mpeg2) {
  ContainerBuilder b(mpeg2);
  uint32_t seed = 1;
  int64_t pts = 90000;
  const size_t videoSizes[] = {700, 2000, 150, 3000, 1, 900, 2500, 64, 1800, 400, 1200, 333};
  size_t v = 0;
  for (int packIndex = 0; packIndex < 6; ++packIndex) {
    b.pack(int64_t(packIndex) * 1800);
    if (packIndex == 0) b.systemHeader();
    if (packIndex == 3) {  // a pack without video
      b.packet(0xC0, payloadBytes(417, seed++), {.pts = pts});
      b.padding(120);
      continue;
    }
    for (int i = 0; i < 2; ++i, ++v) {
      PacketOptions o;
      if (v % 3 != 2) o.pts = pts += 3600;
      if (v % 3 == 0) o.dts = pts - 3600;
      o.stuffing = int(v % 4);
      o.stdBuffer = v % 2 == 1;
      b.packet(0xE0, payloadBytes(videoSizes[v], seed++), o);
    }
    b.packet(0xC0, payloadBytes(300 + 17 * size_t(packIndex), seed++), {.pts = pts - 1000});
    if (packIndex % 2 == 1) b.padding(50);
  }
  b.endCode();
  return b;
}

struct DamageCase {
  std::string name;
  bool mpeg2;
  std::function<void(std::string&, const ContainerBuilder&)> damage;
  std::set<size_t> lost;  // packets whose payload is not delivered
  std::function<std::vector<size_t>(const ContainerBuilder&)> errors;  // expected error offsets
};

std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

void setLength(std::string& bytes, size_t start, long length) {
  bytes[start + 4] = char((length >> 8) & 0xFF);
  bytes[start + 5] = char(length & 0xFF);
}

long lengthOf(const std::string& bytes, size_t start) {
  return long(uint8_t(bytes[start + 4])) << 8 | uint8_t(bytes[start + 5]);
}

std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  for (const bool mpeg2 : {false, true}) {
    const std::string layer = mpeg2 ? "Program" : "System";
    const ContainerBuilder base = builtStream(mpeg2);
    const size_t packets = base.packets.size();
    auto none = [](const ContainerBuilder&) { return std::vector<size_t>{}; };
    auto from = [](size_t k, size_t n) {
      std::set<size_t> s;
      for (size_t i = k; i < n; ++i) s.insert(i);
      return s;
    };
    cases.push_back({layer + "Intact", mpeg2, [](std::string&, const ContainerBuilder&) {}, {}, none});
    for (size_t k = 0; k < packets; ++k) {
      const std::string at = std::to_string(k);
      auto atPacket = [k](const ContainerBuilder& b) { return std::vector<size_t>{b.packets[k].start}; };
      // Cuts at the packet's start (a boundary: no damage) and inside it.
      cases.push_back({layer + "CutBeforePacket" + at, mpeg2,
                       [k](std::string& s, const ContainerBuilder& b) { s.resize(b.packets[k].start); },
                       from(k, packets), none});
      const std::pair<const char*, std::function<size_t(const BuiltPacket&)>> cuts[] = {
          {"InStartCode", [](const BuiltPacket& p) { return p.start + 3; }},
          {"InLength", [](const BuiltPacket& p) { return p.start + 5; }},
          {"InHeader", [](const BuiltPacket& p) { return p.payloadStart - 1; }},
          {"InPayload", [](const BuiltPacket& p) { return p.payloadStart + (p.end - p.payloadStart) / 2; }},
          {"BeforeLastByte", [](const BuiltPacket& p) { return p.end - 1; }},
      };
      for (const auto& [what, where] : cuts) {
        cases.push_back(
            {layer + "Cut" + what + at, mpeg2,
             [k, where](std::string& s, const ContainerBuilder& b) { s.resize(where(b.packets[k])); },
             from(k, packets), atPacket});
      }
      // Lying lengths: this packet alone is lost.
      for (const long bend : {-7L, -1L, 1L, 2L, 7L, 0x10000L}) {
        const std::string name =
            bend == 0x10000L ? "Longest" : (bend < 0 ? "Minus" : "Plus") + std::to_string(std::labs(bend));
        cases.push_back({layer + "Length" + name + "Packet" + at,
                         mpeg2,
                         [k, bend](std::string& s, const ContainerBuilder& b) {
                           const long length = lengthOf(s, b.packets[k].start);
                           setLength(s, b.packets[k].start, bend == 0x10000L ? 0xFFFF : length + bend);
                         },
                         {k},
                         atPacket});
      }
      const bool video = base.packets[k].id == 0xE0;
      if (!mpeg2 || !video) {
        // (An MPEG-2 video packet of length 0 is unbounded, below.)
        cases.push_back(
            {layer + "LengthZeroPacket" + at,
             mpeg2,
             [k](std::string& s, const ContainerBuilder& b) { setLength(s, b.packets[k].start, 0); },
             {k},
             atPacket});
      }
      if (base.packets[k].pts >= 0) {
        // The PTS's last marker bit cleared.
        cases.push_back({layer + "PtsMarkerPacket" + at,
                         mpeg2,
                         [k, mpeg2](std::string& s, const ContainerBuilder& b) {
                           const BuiltPacket& p = b.packets[k];
                           const size_t pts = mpeg2 ? p.start + 9 : p.payloadStart - (p.dts >= 0 ? 10 : 5);
                           s[pts + 4] = char(s[pts + 4] & 0xFE);
                         },
                         {k},
                         atPacket});
      }
      if (!mpeg2) {
        // Stuffing through the whole packet.
        cases.push_back({layer + "EndlessStuffingPacket" + at,
                         mpeg2,
                         [k](std::string& s, const ContainerBuilder& b) {
                           for (size_t i = b.packets[k].start + 6; i < b.packets[k].end; ++i) s[i] = '\xFF';
                         },
                         {k},
                         atPacket});
      }
    }
    for (size_t i = 0; i < base.packs.size(); ++i) {
      const std::string at = std::to_string(i);
      std::set<size_t> after;
      for (size_t k = 0; k < packets; ++k)
        if (base.packets[k].start > base.packs[i]) after.insert(k);
      cases.push_back({layer + "CutInPack" + at, mpeg2,
                       [i](std::string& s, const ContainerBuilder& b) { s.resize(b.packs[i] + 7); }, after,
                       [i](const ContainerBuilder& b) { return std::vector<size_t>{b.packs[i]}; }});
      // A broken marker bit: the pack header is passed over, its packets are still read.
      cases.push_back({layer + "PackMarker" + at,
                       mpeg2,
                       [i, mpeg2](std::string& s, const ContainerBuilder& b) {
                         s[b.packs[i] + 6] = char(s[b.packs[i] + 6] ^ (mpeg2 ? 0x04 : 0x01));
                       },
                       {},
                       [i](const ContainerBuilder& b) { return std::vector<size_t>{b.packs[i]}; }});
      // Bytes outside any packet right after a pack header: the structure there overwritten.
      size_t next = 0;
      while (base.structures[next].first <= base.packs[i]) ++next;
      const auto overwritten = base.structures[next];
      std::set<size_t> lost;
      for (size_t k = 0; k < packets; ++k)
        if (base.packets[k].start == overwritten.first) lost.insert(k);
      cases.push_back(
          {layer + "JunkAfterPack" + at, mpeg2,
           [overwritten](std::string& s, const ContainerBuilder&) {
             for (size_t j = overwritten.first; j < overwritten.second; ++j) s[j] = char(0x41 + j % 26);
           },
           lost, [overwritten](const ContainerBuilder&) { return std::vector<size_t>{overwritten.first}; }});
    }
    for (size_t i = 0; i < base.paddings.size(); ++i) {
      // Bytes outside any packet where a padding packet was: the packet before them cannot be
      // told from one whose length lies, and is lost with them.
      size_t before = 0;
      while (base.structures[before + 1].first < base.paddings[i]) ++before;
      const size_t previous = base.structures[before].first;
      std::set<size_t> lost;
      for (size_t k = 0; k < packets; ++k)
        if (base.packets[k].start == previous) lost.insert(k);
      cases.push_back({layer + "JunkForPadding" + std::to_string(i), mpeg2,
                       [i](std::string& s, const ContainerBuilder& b) {
                         const size_t start = b.paddings[i];
                         const size_t end = start + 6 + size_t(lengthOf(s, start));
                         for (size_t j = start; j < end; ++j) s[j] = char(0x41 + j % 26);
                       },
                       lost, [previous](const ContainerBuilder&) { return std::vector<size_t>{previous}; }});
    }
    cases.push_back({layer + "CutInEndCode",
                     mpeg2,
                     [](std::string& s, const ContainerBuilder&) { s.resize(s.size() - 1); },
                     {},
                     [](const ContainerBuilder& b) { return std::vector<size_t>{b.bytes.size() - 4}; }});
  }
  return cases;
}

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, DeliversTheIntactPacketsAndNamesTheDamage) {
  const DamageCase& c = GetParam();
  const ContainerBuilder b = builtStream(c.mpeg2);
  std::string bytes = b.bytes;
  c.damage(bytes, b);
  const Demuxed d = demux(bytes);
  const std::string expected = b.payloadsOf(0xE0, [&](size_t k) { return c.lost.count(k) == 0; });
  EXPECT_TRUE(d.video == expected) << d.video.size() << " bytes delivered, " << expected.size()
                                   << " expected";
  EXPECT_EQ(d.badMappings, 0u);
  const std::vector<size_t> expectedErrors = c.errors(b);
  EXPECT_EQ(errorOffsets(d), std::vector<int64_t>(expectedErrors.begin(), expectedErrors.end()));
  EXPECT_EQ(d.errorCount, expectedErrors.size());
  for (const m1v::DemuxError& e : d.errors) EXPECT_GT(std::strlen(e.what), 0u);
}

INSTANTIATE_TEST_SUITE_P(Demux, Damaged, testing::ValuesIn(damageCases()), CaseName());

// A broken sector inside a Video CD file: the packets with a byte in it are lost; the sector is
// named, and so is the structure it cut (the one running into it, or else the one the next sector
// begins inside of).
struct SectorCase {
  std::string name;
  size_t sector;
  int breakAt;  // the header byte spoiled: 1 in the sync, 15 the mode
};

std::ostream& operator<<(std::ostream& os, const SectorCase& c) { return os << c.name; }

std::vector<SectorCase> sectorCases() {
  std::vector<SectorCase> cases;
  const size_t sectors =
      (builtStream(false).bytes.size() + containers::CdxaFile::PAYLOAD - 1) / containers::CdxaFile::PAYLOAD;
  for (size_t i = 0; i < sectors; ++i) {
    cases.push_back({"SyncOfSector" + std::to_string(i), i, 1});
    cases.push_back({"ModeOfSector" + std::to_string(i), i, 15});
  }
  return cases;
}

class BrokenSector : public testing::TestWithParam<SectorCase> {};

TEST_P(BrokenSector, LosesThePacketsInIt) {
  const ContainerBuilder b = builtStream(false);
  containers::CdxaFile cdxa = containers::cdxaFile(b.bytes);
  const size_t sectorStart = cdxa.dataStart + GetParam().sector * containers::CdxaFile::SECTOR;
  cdxa.bytes[sectorStart + size_t(GetParam().breakAt)] ^= 0x01;
  const size_t lostFrom = GetParam().sector * containers::CdxaFile::PAYLOAD;
  const size_t lostTo = lostFrom + containers::CdxaFile::PAYLOAD;
  const std::string expected = b.payloadsOf(
      0xE0, [&](size_t k) { return b.packets[k].end <= lostFrom || b.packets[k].start >= lostTo; });
  // Stream offsets into file offsets, for sectors before the broken one and after it.
  auto fileOffset = [&](size_t streamOffset) {
    const size_t sector = streamOffset / containers::CdxaFile::PAYLOAD;
    return cdxa.dataStart + sector * containers::CdxaFile::SECTOR + containers::CdxaFile::HEADER +
           streamOffset % containers::CdxaFile::PAYLOAD;
  };
  std::vector<int64_t> expectedErrors{int64_t(sectorStart)};
  bool cut = false;
  for (const auto& [start, end] : b.structures) {
    if (start < lostFrom && end > lostFrom) {
      expectedErrors.push_back(int64_t(fileOffset(start)));
      cut = true;
    }
  }
  if (!cut && lostTo < b.bytes.size()) {
    for (const auto& [start, end] : b.structures)
      if (start < lostTo && end > lostTo) expectedErrors.push_back(int64_t(fileOffset(lostTo)));
  }
  std::sort(expectedErrors.begin(), expectedErrors.end());
  const Demuxed d = demux(cdxa.bytes);
  if (GetParam().sector == 0) {
    // Without its first sector the file still holds a system stream to find.
    if (!d.failure.empty()) return;
  }
  EXPECT_TRUE(d.video == expected) << d.video.size() << " bytes delivered, " << expected.size()
                                   << " expected";
  EXPECT_EQ(d.badMappings, 0u);
  EXPECT_EQ(errorOffsets(d), expectedErrors);
}

INSTANTIATE_TEST_SUITE_P(Demux, BrokenSector, testing::ValuesIn(sectorCases()), CaseName());

TEST(DemuxCdxa, CutInsideASectorNamesIt) {
  const ContainerBuilder b = builtStream(false);
  const containers::CdxaFile cdxa = containers::cdxaFile(b.bytes);
  const size_t sector = 2;
  const size_t sectorStart = cdxa.dataStart + sector * containers::CdxaFile::SECTOR;
  const Demuxed d = demux(cdxa.bytes.substr(0, sectorStart + 1000));
  const size_t lostFrom = sector * containers::CdxaFile::PAYLOAD;
  EXPECT_TRUE(d.video == b.payloadsOf(0xE0, [&](size_t k) { return b.packets[k].end <= lostFrom; }));
  ASSERT_FALSE(d.errors.empty());
  EXPECT_EQ(d.errors.back().fileOffset, int64_t(sectorStart));
}

// ------------------------------------------------------------------------------ detection

struct DetectionCase {
  const char* name;
  std::function<std::string()> bytes;
  m1v::ContainerKind kind;
  const char* failure;  // a part of the failure text, or nullptr for none
};

std::ostream& operator<<(std::ostream& os, const DetectionCase& c) { return os << c.name; }

std::string transportStream() {
  std::string ts;
  for (int i = 0; i < 12; ++i) {
    std::string packet(188, '\xFF');
    packet[0] = 0x47;
    packet[1] = 0x40;
    packet[3] = 0x10;
    ts += packet;
  }
  return ts;
}

// A sequence header and a sequence_extension: MPEG-2 video.
std::string mpeg2Video() {
  return std::string("\x00\x00\x01\xB3\x16\x00\xF0\x15\xFF\xFF\xE0\x18", 12) +
         std::string("\x00\x00\x01\xB5\x14\x8A\x00\x01\x00\x00", 10) +
         std::string("\x00\x00\x01\xB8\x00\x08\x00\x00", 8);
}

std::string withVideoPayload(bool mpeg2, const std::string& payload) {
  ContainerBuilder b(mpeg2);
  b.pack();
  b.packet(0xE0, payload, {.pts = 3600});
  b.endCode();
  return b.bytes;
}

const DetectionCase DETECTION_CASES[] = {
    {"Empty", [] { return std::string(); }, m1v::ContainerKind::Empty, nullptr},
    {"ElementaryVideo", [] { return readFile(sourcePath("samples/sample.m1v")); },
     m1v::ContainerKind::Elementary, nullptr},
    {"ElementaryAfterZeros", [] { return std::string(5, '\0') + readFile(sourcePath("samples/sample.m1v")); },
     m1v::ContainerKind::Elementary, nullptr},
    {"SystemStream", [] { return builtStream(false).bytes; }, m1v::ContainerKind::SystemStream, nullptr},
    {"ProgramStream", [] { return builtStream(true).bytes; }, m1v::ContainerKind::ProgramStream, nullptr},
    // Cut in the middle of a packet, the rest of it first, a sequence header in it.
    {"SystemStreamCutInAPacket",
     [] {
       const ContainerBuilder b = builtStream(false);
       return b.bytes.substr(b.packets[1].payloadStart + 10);
     },
     m1v::ContainerKind::SystemStream, nullptr},
    {"Cdxa", [] { return containers::cdxaFile(builtStream(false).bytes).bytes; }, m1v::ContainerKind::Cdxa,
     nullptr},
    {"Transport", transportStream, m1v::ContainerKind::Transport, "transport stream"},
    {"TransportWithTimeCodes",
     [] {
       std::string m2ts;
       const std::string ts = transportStream();
       for (size_t at = 0; at < ts.size(); at += 188) m2ts += std::string(4, '\x11') + ts.substr(at, 188);
       return m2ts;
     },
     m1v::ContainerKind::Transport, "transport stream"},
    {"Mpeg2Video", mpeg2Video, m1v::ContainerKind::Mpeg2Video, "MPEG-2 video"},
    {"Mpeg2VideoInAProgramStream", [] { return withVideoPayload(true, mpeg2Video()); },
     m1v::ContainerKind::ProgramStream, "MPEG-2 video"},
    {"Mpeg1VideoInAProgramStream",
     [] { return withVideoPayload(true, readFile(sourcePath("samples/sample.m1v")).substr(0, 3000)); },
     m1v::ContainerKind::ProgramStream, nullptr},
    {"NoVideoStream",
     [] {
       ContainerBuilder b(false);
       b.pack();
       b.packet(0xC0, payloadBytes(500, 3), {.pts = 3600});
       return b.bytes;
     },
     m1v::ContainerKind::SystemStream, "no video stream"},
    {"Avi",
     [] {
       return std::string(
                  "RIFF\x10\x00\x00\x00"
                  "AVI LIST",
                  16) +
              std::string(100, 'x');
     },
     m1v::ContainerKind::OtherFormat, "AVI"},
    {"Mp4",
     [] {
       return std::string(
                  "\x00\x00\x00\x18"
                  "ftypisom",
                  12) +
              std::string(100, 'x');
     },
     m1v::ContainerKind::OtherFormat, "MP4"},
    {"Matroska", [] { return std::string("\x1A\x45\xDF\xA3", 4) + std::string(100, 'x'); },
     m1v::ContainerKind::OtherFormat, "Matroska"},
    {"Text", [] { return std::string("plain text, not a stream\n"); }, m1v::ContainerKind::Unknown, nullptr},
    {"OtherStartCodeFirst", [] { return std::string("\x00\x00\x01\xb5plain", 9); },
     m1v::ContainerKind::Unknown, nullptr},
};

class Detect : public testing::TestWithParam<DetectionCase> {};

TEST_P(Detect, TellsTheInputByItsContent) {
  const std::string bytes = GetParam().bytes();
  const Demuxed d = demux(bytes);
  EXPECT_EQ(d.kind, GetParam().kind) << m1v::containerKindName(d.kind);
  if (GetParam().failure == nullptr) {
    EXPECT_EQ(d.failure, "");
  } else {
    EXPECT_NE(d.failure.find(GetParam().failure), std::string::npos) << d.failure;
    EXPECT_EQ(d.video, "");
  }
  // What is passed through is the input itself.
  if (d.kind == m1v::ContainerKind::Elementary || d.kind == m1v::ContainerKind::Unknown ||
      d.kind == m1v::ContainerKind::Empty) {
    EXPECT_TRUE(d.video == bytes);
    EXPECT_EQ(d.streamId, -1);
    EXPECT_TRUE(d.streams.empty());
    for (size_t v = 0; v < d.mappedOffsets.size(); ++v) ASSERT_EQ(d.mappedOffsets[v], int64_t(v));
  }
}

INSTANTIATE_TEST_SUITE_P(Demux, Detect, testing::ValuesIn(DETECTION_CASES), CaseName());

TEST(DemuxFailure, ReadVideoFailsWithEprotonosupport) {
  const std::string ts = transportStream();
  PieceReader reader{&ts, 0, 0};
  m1v::DemuxSettings settings;
  settings.input = {readPieces, &reader};
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  ASSERT_NE(demuxer, nullptr);
  uint8_t buffer[16];
  errno = 0;
  EXPECT_EQ(m1v::readVideo(demuxer, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EPROTONOSUPPORT);
  EXPECT_STREQ(m1v::containerKindName(m1v::containerKind(demuxer)), "transport");
  m1v::destroyDemuxer(demuxer);
  EXPECT_EQ(m1v::createDemuxer(m1v::DemuxSettings{}), nullptr);
}

// ------------------------------------------------------------------------------ stream choice

// Two video streams, 0xE1 met first.
ContainerBuilder twoVideoStreams() {
  ContainerBuilder b(false);
  for (uint32_t i = 0; i < 4; ++i) {
    b.pack();
    b.packet(0xE1, payloadBytes(300 + i, 10 + i));
    b.packet(0xE0, payloadBytes(500 + i, 20 + i));
    b.packet(0xC0, payloadBytes(100, 30 + i));
  }
  return b;
}

TEST(DemuxStreams, TheFirstVideoStreamMetOrTheOneAskedFor) {
  const ContainerBuilder b = twoVideoStreams();
  const Demuxed first = demux(b.bytes);
  EXPECT_EQ(first.streamId, 0xE1);
  EXPECT_TRUE(first.video == b.payloadsOf(0xE1));
  const Demuxed asked = demux(b.bytes, 0xE0);
  EXPECT_EQ(asked.streamId, 0xE0);
  EXPECT_TRUE(asked.video == b.payloadsOf(0xE0));
  ASSERT_EQ(asked.streams.size(), 3u);
  EXPECT_EQ(asked.streams[0].id, 0xE1);
  EXPECT_EQ(asked.streams[0].packets, 4u);
  EXPECT_EQ(asked.streams[0].bytes, b.payloadsOf(0xE1).size());
  EXPECT_EQ(asked.streams[1].id, 0xE0);
  EXPECT_EQ(asked.streams[2].id, 0xC0);
  EXPECT_STREQ(asked.streams[2].kind, "audio");
  EXPECT_EQ(asked.streams[2].bytes, 400u);
  EXPECT_NE(demux(b.bytes, 0xE2).failure.find("no video stream"), std::string::npos);
  EXPECT_NE(demux(b.bytes, 0xC0).failure.find("no video stream id"), std::string::npos);
}

// The stream counts cover the whole input once readToEnd() has read what the decoder left.
TEST(DemuxStreams, ReadToEndCountsTheRest) {
  const ContainerBuilder b = twoVideoStreams();
  PieceReader reader{&b.bytes, 0, 0};
  m1v::DemuxSettings settings;
  settings.input = {readPieces, &reader};
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  uint8_t buffer[10];
  EXPECT_EQ(m1v::readVideo(demuxer, buffer, sizeof buffer), 10);
  EXPECT_EQ(m1v::readToEnd(demuxer), 0);
  EXPECT_EQ(m1v::readVideo(demuxer, buffer, sizeof buffer), 0);
  EXPECT_EQ(m1v::videoBytesDelivered(demuxer), 10);
  ASSERT_EQ(m1v::streamCount(demuxer), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(m1v::streamAt(demuxer, i).packets, 4u);
  EXPECT_EQ(m1v::streamAt(demuxer, 0).bytes, b.payloadsOf(0xE1).size());
  EXPECT_EQ(m1v::muxRate(demuxer), 3528 * 50);
  m1v::destroyDemuxer(demuxer);
}

// ------------------------------------------------------------------------------ time stamps

constexpr int64_t WRAP = int64_t(1) << 33;

TEST(DemuxTime, PacketRecordsAndTheWrapOfTheClock) {
  // Time stamps run up to the wrap, past it, a B picture's step back across it, and on.
  const int64_t coded[] = {WRAP - 7200, WRAP - 3600, 100, WRAP - 1000, 3700, 7300};
  const int64_t continued[] = {WRAP - 7200, WRAP - 3600, WRAP + 100, WRAP - 1000, WRAP + 3700, WRAP + 7300};
  for (const bool mpeg2 : {false, true}) {
    ContainerBuilder b(mpeg2);
    b.pack();
    for (size_t i = 0; i < 6; ++i)
      b.packet(0xE0, payloadBytes(200 + i, uint32_t(i)),
               {.pts = coded[i], .dts = i == 2 ? (coded[i] - 3600 + WRAP) % WRAP : -1});
    b.packet(0xE0, payloadBytes(50, 9));
    PieceReader reader{&b.bytes, 0, 0};
    m1v::DemuxSettings settings;
    settings.input = {readPieces, &reader};
    m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
    std::vector<uint8_t> all(100000);
    const ptrdiff_t got = m1v::readVideo(demuxer, all.data(), all.size());
    EXPECT_EQ(size_t(got), b.payloadsOf(0xE0).size());
    int64_t videoOffset = 0;
    for (size_t i = 0; i < b.packets.size(); ++i) {
      const BuiltPacket& p = b.packets[i];
      const m1v::VideoPacket* packet = m1v::packetAt(demuxer, videoOffset + 1);
      ASSERT_NE(packet, nullptr);
      EXPECT_EQ(packet->index, i);
      EXPECT_EQ(packet->videoOffset, videoOffset);
      EXPECT_EQ(packet->size, p.bytes.size());
      EXPECT_EQ(packet->fileOffset, int64_t(p.start));
      EXPECT_EQ(packet->payloadOffset, int64_t(p.payloadStart));
      EXPECT_EQ(packet->pts, i < 6 ? continued[i] : -1) << "packet " << i;
      EXPECT_EQ(packet->dts, i == 2 ? WRAP + 100 - 3600 : -1) << "packet " << i;
      EXPECT_EQ(m1v::fileOffsetOf(demuxer, videoOffset + 5), int64_t(p.payloadStart + 5));
      videoOffset += int64_t(p.bytes.size());
    }
    EXPECT_EQ(m1v::packetAt(demuxer, videoOffset), nullptr);  // not delivered
    EXPECT_EQ(m1v::fileOffsetOf(demuxer, videoOffset), -1);
    EXPECT_EQ(m1v::fileOffsetOf(demuxer, -1), -1);
    m1v::destroyDemuxer(demuxer);
  }
}

// A packet's PTS belongs to the first picture whose start code begins in it.
TEST(DemuxTime, ThePtsGoesToTheFirstPictureBeginningInThePacket) {
  const std::string picture("\x00\x00\x01\x00", 4);
  ContainerBuilder b(false);
  b.pack();
  b.packet(0xE0, "\xB3\xB3" + picture + "\x11\x22" + picture + "\x33",
           {.pts = 1000, .dts = 900});                            // two pictures
  b.packet(0xE0, "\x44" + picture + "\x55", {});                  // no PTS
  b.packet(0xE0, std::string("\x66\x77\x00", 3), {.pts = 2000});  // a start code's first byte at the end ...
  b.packet(0xE0, std::string("\x00\x01\x00\x88", 4),
           {.pts = 3000});  // ... and the rest: no picture begins here
  b.packet(0xE0, "\x99" + picture, {.pts = 4000});
  PieceReader reader{&b.bytes, 0, 0};
  m1v::DemuxSettings settings;
  settings.input = {readPieces, &reader};
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  std::vector<uint8_t> all(1000);
  const ptrdiff_t got = m1v::readVideo(demuxer, all.data(), all.size());
  const std::string video(reinterpret_cast<const char*>(all.data()), size_t(got));
  ASSERT_TRUE(video == b.payloadsOf(0xE0));
  std::vector<int64_t> pts, dts;
  for (size_t at = video.find(picture); at != std::string::npos; at = video.find(picture, at + 1)) {
    const m1v::TimeStamps t = m1v::pictureTimeStamps(demuxer, int64_t(at));
    pts.push_back(t.pts);
    dts.push_back(t.dts);
  }
  EXPECT_EQ(pts, (std::vector<int64_t>{1000, -1, -1, 2000, 4000}));
  EXPECT_EQ(dts, (std::vector<int64_t>{900, -1, -1, -1, -1}));
  // Asked again, a picture keeps what it took.
  EXPECT_EQ(m1v::pictureTimeStamps(demuxer, int64_t(video.find(picture))).pts, 1000);
  m1v::destroyDemuxer(demuxer);
}

// Demuxers share nothing: on threads at once, each gives what it gives alone.
TEST(DemuxConcurrency, DemuxersOnThreadsAtOnce) {
  std::vector<std::string> files;
  for (const MuxedFile& f : MUXED_FILES) files.push_back(containerData(f.container));
  files.push_back(containers::cdxaFile(files[0]).bytes);
  std::vector<std::string> alone;
  for (const std::string& f : files) alone.push_back(demux(f, -1, 4096, 1000).video);
  std::vector<std::string> together(files.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] { together[i] = demux(files[i], -1, 4096, 1000).video; });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << "file " << i;
}

// ------------------------------------------------------------------------------ input and memory

// Fails with EINTR on chosen calls, then goes on.
struct FailingReader {
  PieceReader pieces;
  std::set<int> failOn;
  int calls = 0;
};

ptrdiff_t readFailing(void* opaque, uint8_t* buffer, size_t size) {
  auto& r = *static_cast<FailingReader*>(opaque);
  if (r.failOn.count(r.calls++) != 0) {
    errno = EINTR;
    return -1;
  }
  return readPieces(&r.pieces, buffer, size);
}

TEST(DemuxInput, AFailedReadLosesNothing) {
  for (const bool cdxa : {false, true}) {
    const std::string file = cdxa ? containers::cdxaFile(containerData("mplex_generic.mpg")).bytes
                                  : containerData("mplex_generic.mpg");
    const std::string video = containerData("video_25.m1v");
    for (const int failOn : {0, 1, 2, 3, 5, 8}) {
      FailingReader reader{{&file, 0, 3000}, {failOn, failOn + 1}, 0};
      m1v::DemuxSettings settings;
      settings.input = {readFailing, &reader};
      m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
      ASSERT_NE(demuxer, nullptr);
      std::string out;
      int failures = 0;
      std::vector<uint8_t> buffer(4000);
      for (;;) {
        errno = 0;
        const ptrdiff_t got = m1v::readVideo(demuxer, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
          EXPECT_EQ(errno, EINTR);
          ASSERT_LT(++failures, 10);
          continue;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(got));
      }
      EXPECT_GE(failures, 1) << "failing call " << failOn;
      EXPECT_EQ(m1v::failure(demuxer), nullptr);
      EXPECT_TRUE(out == video) << (cdxa ? "cdxa, " : "") << "failing call " << failOn;
      m1v::destroyDemuxer(demuxer);
    }
  }
}

// What a packet is taken to be depends on the bytes alone, not on how much of the input the
// buffer holds when it is read: unbounded video packets (MPEG-2, length 0), some of them nearly
// 64 KiB long and one longer, and long runs of zero bytes between packs, read whole and in
// pieces with failures, as they are and inside a Video CD file.
TEST(DemuxInput, SameOutcomeHoweverTheInputArrives) {
  ContainerBuilder b(true);
  for (uint32_t i = 0; i < 60; ++i) {
    b.pack();
    const size_t size = i == 20 ? 70000 : i % 2 == 1 ? 63000 + (i * 997) % 2700 : 3000 + 500 * i;
    b.packet(0xE0, payloadBytes(size, i), {.pts = 3600 * i, .zeroLength = true});
    b.packet(0xC0, payloadBytes(800, 100 + i));
    if (i % 7 == 3) b.bytes += std::string(5000 + 3000 * i, '\0');
  }
  const containers::CdxaFile cdxa = containers::cdxaFile(b.bytes);
  const Demuxed whole = demux(b.bytes);
  // The packet longer than 64 KiB is damage; the others are whole.
  EXPECT_TRUE(whole.video == b.payloadsOf(0xE0, [](size_t k) { return k != 40; }));  // packet 20 of the video
  ASSERT_EQ(whole.errors.size(), 1u);
  EXPECT_EQ(whole.errors[0].fileOffset, int64_t(b.packets[40].start));
  for (const int failOn : {3, 4, 7, -3, -4, -7}) {
    const std::string& bytes = failOn > 0 ? b.bytes : cdxa.bytes;
    FailingReader reader{{&bytes, 0, 1000 + 100 * size_t(std::abs(failOn))}, {}, 0};
    for (int call = std::abs(failOn); call < 4000; call += std::abs(failOn)) reader.failOn.insert(call);
    m1v::DemuxSettings settings;
    settings.input = {readFailing, &reader};
    m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
    std::string out;
    std::vector<uint8_t> buffer(3333);
    for (ptrdiff_t got; (got = m1v::readVideo(demuxer, buffer.data(), buffer.size())) != 0;)
      if (got > 0) out.append(reinterpret_cast<const char*>(buffer.data()), size_t(got));
    EXPECT_TRUE(out == whole.video) << "every " << std::abs(failOn) << "th read failing"
                                    << (failOn < 0 ? ", cdxa" : "");
    ASSERT_EQ(m1v::errorsKept(demuxer), 1u);
    if (failOn > 0) {
      EXPECT_EQ(m1v::errorAt(demuxer, 0).fileOffset, whole.errors[0].fileOffset);
    }
    m1v::destroyDemuxer(demuxer);
  }
}

// Counts the bytes held and the most ever held.
struct PeakAllocator {
  size_t held = 0;
  size_t peak = 0;
  std::vector<std::pair<void*, size_t>> blocks;
};

void* peakAllocate(void* opaque, size_t bytes) {
  auto& a = *static_cast<PeakAllocator*>(opaque);
  void* memory = std::malloc(bytes);
  a.blocks.emplace_back(memory, bytes);
  a.held += bytes;
  if (a.held > a.peak) a.peak = a.held;
  return memory;
}

void peakRelease(void* opaque, void* memory) {
  auto& a = *static_cast<PeakAllocator*>(opaque);
  for (size_t i = 0; i < a.blocks.size(); ++i) {
    if (a.blocks[i].first == memory) {
      a.held -= a.blocks[i].second;
      a.blocks.erase(a.blocks.begin() + long(i));
      break;
    }
  }
  std::free(memory);
}

TEST(DemuxMemory, EveryFailedAllocationIsSurvivedAndNothingLeaks) {
  const std::string file = containers::cdxaFile(containerData("ffmpeg_mpeg.mpg")).bytes;
  const std::string video = containerData("video_25.m1v");
  for (long failAt = 0; failAt < 12; ++failAt) {
    FailingAllocator allocator;
    allocator.failAt = failAt;
    PieceReader reader{&file, 0, 0};
    m1v::DemuxSettings settings;
    settings.input = {readPieces, &reader};
    settings.allocator = failingAllocator(allocator);
    m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
    if (demuxer != nullptr) {
      // A record that could not be kept only loses its lookups.
      std::string out;
      std::vector<uint8_t> buffer(80000);
      for (ptrdiff_t got; (got = m1v::readVideo(demuxer, buffer.data(), buffer.size())) > 0;)
        out.append(reinterpret_cast<const char*>(buffer.data()), size_t(got));
      EXPECT_TRUE(out == video) << "allocation " << failAt;
      m1v::destroyDemuxer(demuxer);
    }
    EXPECT_EQ(allocator.held, 0) << "allocation " << failAt;
  }
}

// An endless system stream, made as it is read: one pack per 20 small video packets.
struct GeneratedStream {
  std::string pack;
  uint64_t packsLeft = 0;
  std::string pending;
  size_t position = 0;
};

ptrdiff_t readGenerated(void* opaque, uint8_t* buffer, size_t size) {
  auto& g = *static_cast<GeneratedStream*>(opaque);
  if (g.position == g.pending.size()) {
    if (g.packsLeft == 0) return 0;
    --g.packsLeft;
    g.pending = g.pack;
    g.position = 0;
  }
  const size_t n = std::min(size, g.pending.size() - g.position);
  std::memcpy(buffer, g.pending.data() + g.position, n);
  g.position += n;
  return ptrdiff_t(n);
}

// Memory stays flat however long the input: the records of old packets are dropped.
TEST(DemuxMemory, FlatForALongInput) {
  ContainerBuilder b(false);
  b.pack();
  for (uint32_t i = 0; i < 20; ++i) b.packet(0xE0, payloadBytes(100, i), {.pts = 3600});
  GeneratedStream generated{b.bytes, 5000, "", 0};  // 100,000 packets
  PeakAllocator allocator;
  m1v::DemuxSettings settings;
  settings.input = {readGenerated, &generated};
  settings.allocator = {peakAllocate, peakRelease, &allocator};
  m1v::Demuxer* demuxer = m1v::createDemuxer(settings);
  ASSERT_NE(demuxer, nullptr);
  std::vector<uint8_t> buffer(80000);
  int64_t total = 0;
  for (ptrdiff_t got; (got = m1v::readVideo(demuxer, buffer.data(), buffer.size())) > 0;) total += got;
  EXPECT_EQ(total, 100000 * 100);
  EXPECT_EQ(m1v::packetAt(demuxer, 0), nullptr);  // dropped
  const m1v::VideoPacket* last = m1v::packetAt(demuxer, total - 1);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->index, 99999u);
  EXPECT_EQ(m1v::packetAt(demuxer, total - int64_t(m1v::RECORDS_KEPT) * 100)->index,
            100000u - m1v::RECORDS_KEPT);
  EXPECT_EQ(m1v::packetAt(demuxer, total - int64_t(m1v::RECORDS_KEPT) * 100 - 1), nullptr);
  EXPECT_LT(allocator.peak, size_t(8) << 20);
  m1v::destroyDemuxer(demuxer);
}

}  // namespace
