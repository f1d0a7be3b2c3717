// The demultiplexer's public functions: detection and the first packet at creation, the video
// delivered packet by packet, the records kept of it, the counts and the damage.
#include <cerrno>
#include <cstring>
#include <new>

#include "demux/cdxa_sectors.h"
#include "demux/damage_log.h"
#include "demux/detect.h"
#include "demux/packet_parser.h"
#include "demux/source_buffer.h"
#include "demux/video_records.h"
#include "include/m1v/demux.h"
#include "memory/allocation.h"

namespace m1v {

struct Demuxer {
  Allocator allocator;
  int streamId;  // as asked
  ContainerKind kind;
  const char* failure;
  // The stages before the video flows: both end in createDemuxer() unless a read fails there;
  // then the calls that read go on with them.
  bool detected;     // the kind is known and reading is set up for it
  bool probed;       // the first packet of the video is taken (or there is none)
  bool passThrough;  // an elementary stream or an input not recognised: its bytes as they are
  RawInput input;
  StreamBuffer buffer;
  PacketParser parser;
  DamageLog log;
  StreamCounts counts;
  VideoRecords records;
  int64_t delivered;  // video bytes handed out
  int64_t taken;      // video bytes of the payloads taken (handed out, or being handed out)
  bool pending;       // the payload of parser.payloadStart..payloadEnd is being handed out
  int64_t copyFrom;   // its next byte, a stream offset
  bool ended;
};

namespace {

const char OUT_OF_MEMORY[] = "out of memory";

ParserContext contextOf(Demuxer& d) { return {d.parser, d.buffer, d.input, d.log, d.counts}; }

// Records the packet just found and starts handing out its payload.
void takePayload(Demuxer& d) {
  const PacketParser& parser = d.parser;
  VideoPacket packet;
  packet.index = d.records.packetCount;
  packet.videoOffset = d.taken;
  packet.size = uint32_t(parser.payloadEnd - parser.payloadStart);
  packet.fileOffset = fileOffsetOfStream(d.buffer, parser.packetStart);
  packet.payloadOffset = fileOffsetOfStream(d.buffer, parser.payloadStart);
  packet.pts = parser.header.pts >= 0 ? continueTimeStamp(d.records, parser.header.pts) : -1;
  packet.dts = parser.header.dts >= 0 ? continueTimeStamp(d.records, parser.header.dts) : -1;
  // Out of memory for a record only loses the lookups of its bytes.
  addPacket(d.records, packet);
  int64_t videoOffset = packet.videoOffset;
  forEachFileStretch(d.buffer, parser.payloadStart, parser.payloadEnd, [&](const FileStretch& stretch) {
    addStretch(d.records, videoOffset, stretch.fileOffset, stretch.size);
    videoOffset += stretch.size;
  });
  d.taken += packet.size;
  d.pending = true;
  d.copyFrom = parser.payloadStart;
}

void releaseBuffers(Demuxer& d) {
  releaseMemory(d.allocator, d.input.prefix);
  releaseMemory(d.allocator, d.buffer.data);
  releaseMemory(d.allocator, d.buffer.raw);
  releaseMemory(d.allocator, d.buffer.runs);
  releaseRecords(d.records);
}

// Sets up reading for the kind detected; false when memory runs out.
bool prepare(Demuxer& d, const Detection& detection) {
  switch (detection.kind) {
    case ContainerKind::Empty:
    case ContainerKind::Elementary:
    case ContainerKind::Unknown: d.passThrough = true; return true;
    case ContainerKind::Transport:
    case ContainerKind::Mpeg2Video:
    case ContainerKind::OtherFormat: d.failure = detection.format; return true;
    case ContainerKind::SystemStream:
    case ContainerKind::ProgramStream:
    case ContainerKind::Cdxa: break;
  }
  if (d.streamId != -1 && !isVideoStream(d.streamId)) {
    d.failure = "the stream asked for is no video stream id (0xE0 to 0xEF)";
    return true;
  }
  try {
    d.buffer.data = static_cast<uint8_t*>(allocateZeroed(d.allocator, STREAM_BUFFER_BYTES));
    if (detection.kind == ContainerKind::Cdxa) {
      d.buffer.raw = static_cast<uint8_t*>(allocateZeroed(d.allocator, RAW_BUFFER_BYTES));
      d.buffer.runs = static_cast<SectorRun*>(allocateZeroed(d.allocator, SECTOR_RUNS * sizeof(SectorRun)));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (detection.kind == ContainerKind::Cdxa) {
    const int64_t first = firstSectorOffset(d.input.prefix, d.input.prefixSize);
    if (first < 0) {
      d.failure = "a RIFF/CDXA file without sectors";
      return true;
    }
    d.input.prefixPosition = size_t(first);
    d.input.position = first;
    d.buffer.sectors = true;
    d.buffer.rawOffset = first;
  }
  d.parser.mpeg2 = detection.kind == ContainerKind::ProgramStream;
  d.parser.asked = d.streamId;
  return true;
}

// Goes on with detection and with the search for the first packet of the video, which tells
// whether there is a video stream and what video it holds. 0 when both are over, -1 with errno set
// when a read fails.
int becomeReady(Demuxer& d) {
  if (!d.detected) {
    if (readPrefix(d.input) < 0) return -1;
    const Detection detection = detectContainer(d.input.prefix, d.input.prefixSize);
    d.kind = detection.kind;
    if (!prepare(d, detection)) {
      d.failure = OUT_OF_MEMORY;
      d.kind = ContainerKind::Unknown;
    }
    d.detected = true;
    d.probed = d.passThrough || d.failure != nullptr;
  }
  if (!d.probed) {
    const ParseStep step = parseNext(contextOf(d));
    if (step == ParseStep::ReadError) return -1;
    d.probed = true;
    if (step == ParseStep::End) {
      d.ended = true;
      d.failure = d.streamId == -1 ? "no video stream in the input" : "no video stream with the id asked for";
    } else {
      takePayload(d);
      if (isMpeg2Video(bytesAt(d.buffer, d.parser.payloadStart),
                       size_t(d.parser.payloadEnd - d.parser.payloadStart)))
        d.failure = "MPEG-2 video, which is not decoded (only MPEG-1 video is)";
    }
  }
  return 0;
}

}  // namespace

const char* containerKindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Empty: return "empty";
    case ContainerKind::Elementary: return "elementary";
    case ContainerKind::SystemStream: return "mpeg1-system";
    case ContainerKind::ProgramStream: return "mpeg2-program";
    case ContainerKind::Cdxa: return "cdxa";
    case ContainerKind::Transport: return "transport";
    case ContainerKind::Mpeg2Video: return "mpeg2-video";
    case ContainerKind::OtherFormat: return "other";
    case ContainerKind::Unknown: return "unknown";
  }
  return "unknown";
}

Demuxer* createDemuxer(const DemuxSettings& settings) {
  if (settings.input.read == nullptr) return nullptr;
  Demuxer* d;
  try {
    d = new (allocateZeroed(settings.allocator, sizeof(Demuxer))) Demuxer();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  d->allocator = settings.allocator;
  d->records.allocator = settings.allocator;
  d->records.lastTimeStamp = -1;
  d->input.source = settings.input;
  d->parser.asked = -1;
  d->parser.chosen = -1;
  d->parser.muxRate = -1;
  try {
    d->input.prefix = static_cast<uint8_t*>(allocateZeroed(d->allocator, DETECTION_BYTES));
  } catch (const std::bad_alloc&) {
    destroyDemuxer(d);
    return nullptr;
  }
  d->streamId = settings.streamId;
  d->kind = ContainerKind::Unknown;
  // A failed read leaves the rest to the first calls that read, which report it.
  becomeReady(*d);
  if (d->failure == OUT_OF_MEMORY) {
    destroyDemuxer(d);
    return nullptr;
  }
  return d;
}

void destroyDemuxer(Demuxer* demuxer) {
  if (demuxer == nullptr) return;
  const Allocator allocator = demuxer->allocator;
  releaseBuffers(*demuxer);
  demuxer->~Demuxer();
  releaseMemory(allocator, demuxer);
}

const char* failure(const Demuxer* demuxer) { return demuxer->failure; }

ContainerKind containerKind(const Demuxer* demuxer) { return demuxer->kind; }

int videoStreamId(const Demuxer* demuxer) { return demuxer->passThrough ? -1 : demuxer->parser.chosen; }

int64_t muxRate(const Demuxer* demuxer) {
  return demuxer->parser.muxRate < 0 ? -1 : demuxer->parser.muxRate * 50;
}

size_t streamCount(const Demuxer* demuxer) { return demuxer->counts.orderCount; }

StreamSummary streamAt(const Demuxer* demuxer, size_t index) {
  if (index >= demuxer->counts.orderCount) return {0, "", 0, 0};
  const uint8_t id = demuxer->counts.order[index];
  const StreamCount& count = demuxer->counts.byId[id];
  return {id, streamKindName(id), count.packets, count.bytes};
}

int readToEnd(Demuxer* demuxer) {
  Demuxer& d = *demuxer;
  if (becomeReady(d) < 0) return -1;
  if (d.passThrough || d.failure != nullptr || d.ended) return 0;
  d.pending = false;
  for (;;) {
    const ParseStep step = parseNext(contextOf(d));
    if (step == ParseStep::ReadError) return -1;
    if (step == ParseStep::End) break;
  }
  d.ended = true;
  return 0;
}

ptrdiff_t readVideo(Demuxer* demuxer, uint8_t* buffer, size_t size) {
  Demuxer& d = *demuxer;
  if (becomeReady(d) < 0) return -1;
  if (d.failure != nullptr) {
    errno = d.failure == OUT_OF_MEMORY ? ENOMEM : EPROTONOSUPPORT;
    return -1;
  }
  if (d.passThrough) {
    const ptrdiff_t got = readRaw(d.input, buffer, size);
    if (got > 0) d.delivered += got;
    return got;
  }
  size_t copied = 0;
  while (copied < size) {
    if (!d.pending) {
      if (d.ended) break;
      const ParseStep step = parseNext(contextOf(d));
      if (step == ParseStep::ReadError) {
        if (copied != 0) break;  // the read is tried again on the next call
        return -1;
      }
      if (step == ParseStep::End) {
        d.ended = true;
        break;
      }
      takePayload(d);
      continue;
    }
    size_t n = size_t(d.parser.payloadEnd - d.copyFrom);
    if (n > size - copied) n = size - copied;
    std::memcpy(buffer + copied, bytesAt(d.buffer, d.copyFrom), n);
    d.copyFrom += int64_t(n);
    copied += n;
    if (d.copyFrom == d.parser.payloadEnd) d.pending = false;
  }
  d.delivered += int64_t(copied);
  return ptrdiff_t(copied);
}

ByteSource videoSource(Demuxer* demuxer) {
  ByteSource source;
  source.read = [](void* opaque, uint8_t* buffer, size_t size) {
    return readVideo(static_cast<Demuxer*>(opaque), buffer, size);
  };
  source.opaque = demuxer;
  return source;
}

int64_t videoBytesDelivered(const Demuxer* demuxer) { return demuxer->delivered; }

int64_t fileOffsetOf(const Demuxer* demuxer, int64_t videoOffset) {
  if (videoOffset < 0 || videoOffset >= demuxer->delivered) return -1;
  if (demuxer->passThrough) return videoOffset;
  return fileOffsetInRecords(demuxer->records, videoOffset);
}

const VideoPacket* packetAt(const Demuxer* demuxer, int64_t videoOffset) {
  if (demuxer->passThrough || videoOffset < 0 || videoOffset >= demuxer->delivered) return nullptr;
  const PacketRecord* record = packetRecordAt(const_cast<VideoRecords&>(demuxer->records), videoOffset);
  return record != nullptr ? &record->packet : nullptr;
}

TimeStamps pictureTimeStamps(Demuxer* demuxer, int64_t pictureOffset) {
  if (demuxer->passThrough || pictureOffset < 0 || pictureOffset >= demuxer->delivered) return {};
  PacketRecord* record = packetRecordAt(demuxer->records, pictureOffset);
  if (record == nullptr) return {};
  // The first picture to begin in the packet takes its time stamps; asked out of order, the
  // earlier picture still does.
  if (record->claimedBy >= 0 && record->claimedBy < pictureOffset) return {};
  record->claimedBy = pictureOffset;
  return {record->packet.pts, record->packet.dts};
}

uint64_t errorCount(const Demuxer* demuxer) { return demuxer->log.count; }

size_t errorsKept(const Demuxer* demuxer) { return demuxer->log.keptCount; }

DemuxError errorAt(const Demuxer* demuxer, size_t index) {
  if (index >= demuxer->log.keptCount) return {-1, ""};
  return demuxer->log.kept[index];
}

}  // namespace m1v
