// Containers built field by field for the demultiplexer's tests: MPEG-1 system streams and
// MPEG-2 program streams of packs, system headers and packets laid out as ISO/IEC 11172-1 and
// 13818-1 give them, and RIFF/CDXA files of raw sectors around them. The builder remembers where
// every packet and its payload lie, which is what a test expects the demultiplexer to find.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace containers {

struct BuiltPacket {
  uint8_t id;
  size_t start;         // offset of the start code
  size_t payloadStart;  // of the first payload byte
  size_t end;           // just after the packet
  int64_t pts = -1, dts = -1;
  std::string bytes;  // the payload
};

// Payload bytes that hold no two zero bytes in a row, so no start code: a packet ends only
// where its length says. `seed` makes each packet's bytes its own.
inline std::string payloadBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = char(0x80 | ((seed * 131u + uint32_t(i) * 29u + (uint32_t(i) >> 7)) & 0x7F));
  return bytes;
}

struct PacketOptions {
  int64_t pts = -1;
  int64_t dts = -1;
  int stuffing = 0;         // MPEG-1 stuffing bytes before the fields; MPEG-2 bytes after them
  bool stdBuffer = false;   // MPEG-1 STD_buffer fields
  int lengthChange = 0;     // added to the packet_length written (a lying length)
  bool zeroLength = false;  // packet_length 0 (MPEG-2 video: unbounded)
};

class ContainerBuilder {
 public:
  explicit ContainerBuilder(bool mpeg2) : mpeg2_(mpeg2) {}

  std::string bytes;
  std::vector<BuiltPacket> packets;
  std::vector<size_t> packs;  // offsets of the pack headers
  // Every structure written, [start, end), in order: packs, system headers, packets, padding.
  std::vector<std::pair<size_t, size_t>> structures;
  std::vector<size_t> paddings;  // offsets of the padding packets

  void pack(int64_t scr = 0, uint32_t muxRate = 3528) {
    packs.push_back(bytes.size());
    BitWriter w;
    w.startCode(0xBA);
    if (mpeg2_) {
      w.put(1, 2);
      timeBits(w, scr);
      w.put(0, 9);  // SCR extension
      w.put(1, 1);
      w.put(muxRate, 22);
      w.put(3, 2);
      w.put(0x1F, 5);  // reserved
      w.put(0, 3);     // pack_stuffing_length
    } else {
      w.put(2, 4);
      timeBits(w, scr);
      w.put(1, 1);
      w.put(muxRate, 22);
      w.put(1, 1);
    }
    add(w.bytes());
  }

  // A system header naming one video and one audio stream.
  void systemHeader() {
    BitWriter body;
    body.put(1, 1);
    body.put(3528, 22);  // rate_bound
    body.put(1, 1);
    body.put(1, 6);  // audio_bound
    body.put(0, 4);  // fixed, CSPS, audio and video lock
    body.put(1, 1);
    body.put(1, 5);     // video_bound
    body.put(0xFF, 8);  // reserved
    for (const int id : {0xE0, 0xC0}) {
      body.put(uint32_t(id), 8);
      body.put(3, 2);
      body.put(id == 0xE0 ? 1 : 0, 1);
      body.put(id == 0xE0 ? 46 : 32, 13);
    }
    const std::string fields = body.bytes();
    BitWriter w;
    w.startCode(0xBB);
    w.put(uint32_t(fields.size()), 16);
    add(w.bytes() + fields);
  }

  // A packet of stream `id` carrying `payload`; returns its index in `packets`.
  size_t packet(uint8_t id, const std::string& payload, const PacketOptions& options = {}) {
    BuiltPacket built;
    built.id = id;
    built.start = bytes.size();
    built.pts = options.pts;
    built.dts = options.dts;
    const std::string fields = mpeg2_ ? pesFields(id, options) : mpeg1Fields(id, options);
    const size_t length = fields.size() + payload.size();
    BitWriter w;
    w.startCode(id);
    w.put(options.zeroLength ? 0u : uint32_t(int(length) + options.lengthChange) & 0xFFFF, 16);
    bytes += w.bytes() + fields;
    built.payloadStart = bytes.size();
    bytes += payload;
    built.end = bytes.size();
    built.bytes = payload;
    structures.emplace_back(built.start, built.end);
    packets.push_back(built);
    return packets.size() - 1;
  }

  // A padding packet of `size` bytes after its length field.
  void padding(size_t size) {
    BitWriter w;
    w.startCode(0xBE);
    w.put(uint32_t(size), 16);
    std::string fill(size, '\xFF');
    if (!mpeg2_ && size > 0) fill[0] = '\x0F';
    paddings.push_back(bytes.size());
    add(w.bytes() + fill);
  }

  void endCode() { add(std::string("\x00\x00\x01\xB9", 4)); }

  // The payloads of the packets of stream `id` for which keep(index) holds, in order.
  template <typename Keep>
  std::string payloadsOf(uint8_t id, Keep keep) const {
    std::string out;
    for (size_t i = 0; i < packets.size(); ++i)
      if (packets[i].id == id && keep(i)) out += packets[i].bytes;
    return out;
  }
  std::string payloadsOf(uint8_t id) const {
    return payloadsOf(id, [](size_t) { return true; });
  }

 private:
  bool mpeg2_;

  void add(const std::string& structure) {
    structures.emplace_back(bytes.size(), bytes.size() + structure.size());
    bytes += structure;
  }

  // 3 bits, marker, 15 bits, marker, 15 bits, marker.
  static void timeBits(BitWriter& w, int64_t t) {
    w.put(uint32_t(t >> 30) & 7, 3);
    w.put(1, 1);
    w.put(uint32_t(t >> 15) & 0x7FFF, 15);
    w.put(1, 1);
    w.put(uint32_t(t) & 0x7FFF, 15);
    w.put(1, 1);
  }

  static std::string mpeg1Fields(uint8_t id, const PacketOptions& o) {
    if (id == 0xBF) return "";
    BitWriter w;
    for (int i = 0; i < o.stuffing; ++i) w.put(0xFF, 8);
    if (o.stdBuffer) {
      w.put(1, 2);
      w.put(1, 1);
      w.put(46, 13);
    }
    if (o.pts >= 0 && o.dts >= 0) {
      w.put(3, 4);
      timeBits(w, o.pts);
      w.put(1, 4);
      timeBits(w, o.dts);
    } else if (o.pts >= 0) {
      w.put(2, 4);
      timeBits(w, o.pts);
    } else {
      w.put(0x0F, 8);
    }
    return w.bytes();
  }

  static std::string pesFields(uint8_t id, const PacketOptions& o) {
    if (id == 0xBF || id == 0xBE) return "";
    BitWriter timeStamps;
    if (o.pts >= 0) {
      timeStamps.put(o.dts >= 0 ? 3 : 2, 4);
      timeBits(timeStamps, o.pts);
    }
    if (o.pts >= 0 && o.dts >= 0) {
      timeStamps.put(1, 4);
      timeBits(timeStamps, o.dts);
    }
    std::string optional = timeStamps.bytes() + std::string(size_t(o.stuffing), '\xFF');
    BitWriter w;
    w.put(2, 2);
    w.put(0, 6);  // scrambling, priority, alignment, copyright, original
    w.put(o.pts < 0 ? 0 : o.dts < 0 ? 2 : 3, 2);
    w.put(0, 6);  // ESCR, ES rate, trick mode, copy info, CRC, extension
    w.put(uint32_t(optional.size()), 8);
    return w.bytes() + optional;
  }
};

// A RIFF/CDXA file around `stream`: a "fmt " chunk, then a "data" chunk of Mode 2 form 2 sectors
// (sync, header with the sector address, subheader twice, 2324 payload bytes, 4 spare bytes), the
// stream cut into payloads (the last padded with zeros). The submode of every sector says
// "audio", to show that the stream is chosen by the packets inside, not by the subheader.
struct CdxaFile {
  std::string bytes;
  size_t dataStart = 0;  // offset of the first sector
  static constexpr size_t SECTOR = 2352, PAYLOAD = 2324, HEADER = 24;
};

inline std::string sector(size_t address, const std::string& payload, uint8_t submode = 0x64) {
  auto bcd = [](size_t v) { return char((v / 10) * 16 + v % 10); };
  const size_t lba = address + 150;
  std::string s("\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00", 12);
  s += bcd(lba / 4500);
  s += bcd(lba / 75 % 60);
  s += bcd(lba % 75);
  s += '\x02';
  for (int copy = 0; copy < 2; ++copy) s += std::string{'\x01', '\x01', char(submode), '\x0F'};
  std::string body = payload;
  body.resize(CdxaFile::PAYLOAD, '\0');
  return s + body + std::string(4, '\0');
}

// emptyEvery > 0 puts an empty sector (a zero payload) before every emptyEvery-th sector.
inline CdxaFile cdxaFile(const std::string& stream, size_t emptyEvery = 0) {
  std::string body;
  size_t address = 0;
  for (size_t at = 0; at < stream.size(); at += CdxaFile::PAYLOAD) {
    if (emptyEvery != 0 && address % emptyEvery == emptyEvery - 1) body += sector(address++, "", 0x20);
    body += sector(address++, stream.substr(at, CdxaFile::PAYLOAD));
  }
  auto le32 = [](size_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
  };
  const std::string fmt = "fmt " + le32(16) + std::string(16, '\0');
  const std::string riff = "CDXA" + fmt + "data" + le32(body.size()) + body;
  CdxaFile file;
  file.bytes = "RIFF" + le32(riff.size()) + riff;
  file.dataStart = file.bytes.size() - body.size();
  return file;
}

}  // namespace containers
