#include "parallel/event_log.h"

#include <cstring>

namespace m1v {

namespace {

// A present block of no bytes has a pointer all the same (see dataView).
const uint8_t NO_BYTES = 0;

}  // namespace

EventLog::Data EventLog::keep(const DataView& view) {
  Data data;
  if (view.bytes == nullptr) return data;
  data.present = true;
  data.at = arena_.size();
  data.size = view.size;
  data.totalSize = view.totalSize;
  arena_.insert(arena_.end(), view.bytes, view.bytes + view.size);
  return data;
}

DataView EventLog::view(const Data& data) const {
  if (!data.present) return DataView{};
  return DataView{data.size != 0 ? arena_.data() + data.at : &NO_BYTES, data.size, data.totalSize};
}

// ------------------------------------------------------------------------------ keeping

#define M1V_EVENT_LOG_KEEP(name, Argument) \
  void EventLog::name(Argument value) {    \
    name##_.push_back(keep(value));        \
    kinds_.push_back(KIND_##name);         \
  }
M1V_DECODER_EVENTS(M1V_EVENT_LOG_KEEP)
#undef M1V_EVENT_LOG_KEEP

EventLog::KeptSequence EventLog::keep(const SequenceHeaderInfo& header) {
  KeptSequence r;
  r.info = header;
  r.info.offset -= shift_;
  if (header.intraQuantMatrix != nullptr) std::memcpy(r.intra, header.intraQuantMatrix, 64);
  if (header.nonIntraQuantMatrix != nullptr) std::memcpy(r.nonIntra, header.nonIntraQuantMatrix, 64);
  r.extension = keep(header.extensionData);
  r.user = keep(header.userData);
  return r;
}

EventLog::KeptGroup EventLog::keep(const GroupInfo& group) {
  KeptGroup r;
  r.info = group;
  r.info.offset -= shift_;
  r.extension = keep(group.extensionData);
  r.user = keep(group.userData);
  return r;
}

EventLog::KeptHeader EventLog::keep(const PictureHeaderInfo& header) {
  KeptHeader r;
  r.info = header;
  r.info.offset -= shift_;
  r.extra = keep(header.extraInformation);
  r.extension = keep(header.extensionData);
  r.user = keep(header.userData);
  return r;
}

EventLog::KeptPicture EventLog::keep(const PictureInfo& picture) {
  KeptPicture r;
  r.info = picture;
  r.info.offset -= shift_;
  r.info.endOffset -= shift_;
  const PlaneView& p = picture.planes;
  if (copyPlanes_ && p.luminance != nullptr) {
    const size_t luma = size_t(p.lumaStride) * size_t(p.codedHeight);
    const size_t chroma = size_t(p.chromaStride) * size_t(p.codedHeight / 2);
    r.planes = true;
    r.planesAt = planes_.size();
    const size_t bytes = luma + 2 * chroma;
    uint8_t* block = planes_
                         .emplace_back(pool_ != nullptr ? PlanePool::take(pool_, bytes)
                                                        : std::shared_ptr<uint8_t[]>(new uint8_t[bytes]))
                         .get();
    planeBytes_ += bytes;
    std::memcpy(block, p.luminance, luma);
    std::memcpy(block + luma, p.cb, chroma);
    std::memcpy(block + luma + chroma, p.cr, chroma);
  }
  r.info.planes.luminance = r.info.planes.cb = r.info.planes.cr = nullptr;
  return r;
}

// ------------------------------------------------------------------------------ telling

SequenceHeaderInfo EventLog::told(const KeptSequence& r, const Telling&) const {
  SequenceHeaderInfo info = r.info;
  if (info.intraQuantMatrix != nullptr) info.intraQuantMatrix = r.intra;
  if (info.nonIntraQuantMatrix != nullptr) info.nonIntraQuantMatrix = r.nonIntra;
  info.extensionData = view(r.extension);
  info.userData = view(r.user);
  return info;
}

GroupInfo EventLog::told(const KeptGroup& r, const Telling&) const {
  GroupInfo info = r.info;
  info.extensionData = view(r.extension);
  info.userData = view(r.user);
  return info;
}

PictureHeaderInfo EventLog::told(const KeptHeader& r, const Telling& t) const {
  PictureHeaderInfo info = r.info;
  info.codedIndex = t.index(info.codedIndex);
  info.extraInformation = view(r.extra);
  info.extensionData = view(r.extension);
  info.userData = view(r.user);
  return info;
}

PictureInfo EventLog::told(const KeptPicture& r, const Telling& t) const {
  PictureInfo info = r.info;
  info.codedIndex = t.index(info.codedIndex);
  // The segment's decoder kept its own log, never full: an entry there is one here.
  if (info.log != LogEntry::NotLogged) info.log = logPictureType(*t.log, info.pictureCodingType);
  if (r.planes) {
    PlaneView& p = info.planes;
    const size_t luma = size_t(p.lumaStride) * size_t(p.codedHeight);
    const size_t chroma = size_t(p.chromaStride) * size_t(p.codedHeight / 2);
    p.luminance = planes_[r.planesAt].get();
    p.cb = p.luminance + luma;
    p.cr = p.cb + chroma;
  }
  return info;
}

void EventLog::replay(const DecoderEvents& client, int64_t firstIndex, int64_t indexBase,
                      PictureTypeLog& log) const {
  const Telling telling{firstIndex, indexBase, &log};
  size_t next[KINDS] = {};
  for (const uint8_t kind : kinds_) {
    switch (kind) {
#define M1V_EVENT_LOG_TELL(name, Argument)                      \
  case KIND_##name: {                                           \
    const auto info = told(name##_[next[kind]++], telling);     \
    if (client.name != nullptr) client.name(client.user, info); \
    break;                                                      \
  }
      M1V_DECODER_EVENTS(M1V_EVENT_LOG_TELL)
#undef M1V_EVENT_LOG_TELL
      default: break;
    }
  }
}

std::shared_ptr<const uint8_t[]> EventLog::samples(size_t picture, size_t* bytes) const {
  const KeptPicture& r = pictureEnd_[picture];
  if (!r.planes) return nullptr;
  const PlaneView& p = r.info.planes;
  *bytes =
      size_t(p.lumaStride) * size_t(p.codedHeight) + 2 * size_t(p.chromaStride) * size_t(p.codedHeight / 2);
  return planes_[r.planesAt];
}

size_t EventLog::bytes() const {
  size_t held = kinds_.size() + arena_.size() + planeBytes_;
#define M1V_EVENT_LOG_BYTES(name, Argument) held += name##_.size() * sizeof(name##_[0]);
  M1V_DECODER_EVENTS(M1V_EVENT_LOG_BYTES)
#undef M1V_EVENT_LOG_BYTES
  return held;
}

}  // namespace m1v
