/*
 * Records a decoder's events in the order they come and plays them back later to a client. kinds_
 * keeps that order, while each event's data goes to a vector for its kind, so replay walks kinds_
 * and takes the next record from the matching vector. Byte data is copied into one arena and
 * picture samples into blocks of their own, so replay never reads the decoder's memory. Stream
 * offsets are adjusted while recording, picture indexes only in replay. Nothing here locks, so
 * recording must be over before replay or samples reads the log.
 */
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
  // A position rather than a pointer, because the insert below may move the arena's storage.
  data.at = arena_.size();
  data.size = view.size;
  data.totalSize = view.totalSize;
  arena_.insert(arena_.end(), view.bytes, view.bytes + view.size);
  return data;
}

// The pointer returned lasts only until the next keep, which may move the arena.
DataView EventLog::view(const Data& data) const {
  if (!data.present) return DataView{};
  // The arena's own pointer may be null while it is empty, and a null pointer would make an empty
  // block look absent.
  return DataView{data.size != 0 ? arena_.data() + data.at : &NO_BYTES, data.size, data.totalSize};
}

void EventLog::sequenceHeader(const SequenceHeaderInfo& header) {
  SequenceRecord r;
  r.info = header;
  // Offsets are stored already shifted; replay hands them on unchanged.
  r.info.offset -= shift_;
  // The pointers left in r.info serve replay only as flags that a matrix was present; the 64
  // values are read from these copies.
  if (header.intraQuantMatrix != nullptr) std::memcpy(r.intra, header.intraQuantMatrix, 64);
  if (header.nonIntraQuantMatrix != nullptr) std::memcpy(r.nonIntra, header.nonIntraQuantMatrix, 64);
  r.extension = keep(header.extensionData);
  r.user = keep(header.userData);
  sequences_.push_back(r);
  kinds_.push_back(Kind::SequenceHeader);
}

void EventLog::groupOfPictures(const GroupInfo& group) {
  GroupRecord r;
  r.info = group;
  r.info.offset -= shift_;
  r.extension = keep(group.extensionData);
  r.user = keep(group.userData);
  groups_.push_back(r);
  kinds_.push_back(Kind::Group);
}

void EventLog::pictureType(int pictureCodingType) {
  types_.push_back(pictureCodingType);
  kinds_.push_back(Kind::PictureType);
}

void EventLog::pictureHeader(const PictureHeaderInfo& header) {
  HeaderRecord r;
  r.info = header;
  r.info.offset -= shift_;
  r.extra = keep(header.extraInformation);
  r.extension = keep(header.extensionData);
  r.user = keep(header.userData);
  headers_.push_back(r);
  kinds_.push_back(Kind::PictureHeader);
}

void EventLog::slice(const SliceInfo& slice) {
  SliceInfo s = slice;
  s.offset -= shift_;
  slices_.push_back(s);
  kinds_.push_back(Kind::Slice);
}

void EventLog::macroblock(const MacroblockInfo& macroblock) {
  macroblocks_.push_back(macroblock);
  kinds_.push_back(Kind::Macroblock);
}

// Without planes, or when the picture has no samples, the record keeps the strides and heights but
// replay passes null sample pointers.
void EventLog::pictureEnd(const PictureInfo& picture, bool planes) {
  PictureRecord r;
  r.info = picture;
  r.info.offset -= shift_;
  r.info.endOffset -= shift_;
  const PlaneView& p = picture.planes;
  if (planes && p.luminance != nullptr) {
    // Whole strides are copied, padding included, so the strides in the record also fit the copy.
    // With strides 352 and 176 and a coded height of 240, luma is 84480 bytes and each chroma
    // plane 21120: cb starts at 84480, cr at 105600, and the block has 126720 bytes.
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
  // These point into the decoder's own picture; replay sets them again from the copied block.
  r.info.planes.luminance = r.info.planes.cb = r.info.planes.cr = nullptr;
  pictures_.push_back(r);
  kinds_.push_back(Kind::PictureEnd);
}

void EventLog::sequenceEnd(int64_t offset) {
  ends_.push_back(offset - shift_);
  kinds_.push_back(Kind::SequenceEnd);
}

void EventLog::replay(const DecoderEvents& client, int64_t firstIndex, int64_t indexBase,
                      PictureTypeLog& log) const {
  // Moves an index from the segment's count to the run's. With firstIndex 1 and indexBase 40,
  // picture 1 becomes 40 and picture 3 becomes 42.
  const auto index = [&](int64_t i) { return i - firstIndex + indexBase; };
  // One cursor for each kind. Each must advance even when the client has no callback for that
  // event, or later events of the kind would get the wrong record.
  size_t sequence = 0, group = 0, type = 0, header = 0, slice = 0, macroblock = 0, picture = 0, end = 0;
  for (const Kind kind : kinds_) {
    switch (kind) {
      case Kind::SequenceHeader: {
        const SequenceRecord& r = sequences_[sequence++];
        SequenceHeaderInfo info = r.info;
        // Set here and not while recording, since the records move when their vector grows.
        if (info.intraQuantMatrix != nullptr) info.intraQuantMatrix = r.intra;
        if (info.nonIntraQuantMatrix != nullptr) info.nonIntraQuantMatrix = r.nonIntra;
        info.extensionData = view(r.extension);
        info.userData = view(r.user);
        if (client.sequenceHeader != nullptr) client.sequenceHeader(client.user, info);
        break;
      }
      case Kind::Group: {
        const GroupRecord& r = groups_[group++];
        GroupInfo info = r.info;
        info.extensionData = view(r.extension);
        info.userData = view(r.user);
        if (client.groupOfPictures != nullptr) client.groupOfPictures(client.user, info);
        break;
      }
      case Kind::PictureType:
        if (client.pictureType != nullptr) client.pictureType(client.user, types_[type]);
        ++type;
        break;
      case Kind::PictureHeader: {
        const HeaderRecord& r = headers_[header++];
        PictureHeaderInfo info = r.info;
        info.codedIndex = index(info.codedIndex);
        info.extraInformation = view(r.extra);
        info.extensionData = view(r.extension);
        info.userData = view(r.user);
        if (client.pictureHeader != nullptr) client.pictureHeader(client.user, info);
        break;
      }
      case Kind::Slice: {
        SliceInfo info = slices_[slice++];
        info.pictureIndex = index(info.pictureIndex);
        if (client.slice != nullptr) client.slice(client.user, info);
        break;
      }
      case Kind::Macroblock: {
        MacroblockInfo info = macroblocks_[macroblock++];
        info.pictureIndex = index(info.pictureIndex);
        if (client.macroblock != nullptr) client.macroblock(client.user, info);
        break;
      }
      case Kind::PictureEnd: {
        const PictureRecord& r = pictures_[picture++];
        PictureInfo info = r.info;
        info.codedIndex = index(info.codedIndex);
        // The segment's decoder kept its own log, never full: an entry there is one here.
        if (info.log != LogEntry::NotLogged) info.log = logPictureType(log, info.pictureCodingType);
        if (r.planes) {
          PlaneView& p = info.planes;
          const size_t luma = size_t(p.lumaStride) * size_t(p.codedHeight);
          const size_t chroma = size_t(p.chromaStride) * size_t(p.codedHeight / 2);
          p.luminance = planes_[r.planesAt].get();
          p.cb = p.luminance + luma;
          p.cr = p.cb + chroma;
        }
        // The picture type was logged above whether or not the client takes this event, so the
        // run's log does not depend on the callbacks.
        if (client.pictureEnd != nullptr) client.pictureEnd(client.user, info);
        break;
      }
      case Kind::SequenceEnd:
        if (client.sequenceEnd != nullptr) client.sequenceEnd(client.user, ends_[end]);
        ++end;
        break;
    }
  }
}

// Here picture counts the picture ends recorded, from 0, and must be below their number; it is not
// a coded index. The result shares ownership of the block, so the samples can outlive the log.
// When no samples were kept, *bytes is left as it was.
std::shared_ptr<const uint8_t[]> EventLog::samples(size_t picture, size_t* bytes) const {
  const PictureRecord& r = pictures_[picture];
  if (!r.planes) return nullptr;
  const PlaneView& p = r.info.planes;
  *bytes =
      size_t(p.lumaStride) * size_t(p.codedHeight) + 2 * size_t(p.chromaStride) * size_t(p.codedHeight / 2);
  return planes_[r.planesAt];
}

size_t EventLog::bytes() const {
  // Counts elements in use, not reserved capacity, so the memory held can be larger. The sample
  // blocks carry no size of their own, hence the running sum in planeBytes_.
  return kinds_.size() + sequences_.size() * sizeof(SequenceRecord) + groups_.size() * sizeof(GroupRecord) +
         types_.size() * sizeof(int) + headers_.size() * sizeof(HeaderRecord) +
         slices_.size() * sizeof(SliceInfo) + macroblocks_.size() * sizeof(MacroblockInfo) +
         pictures_.size() * sizeof(PictureRecord) + arena_.size() + planeBytes_;
}

}  // namespace m1v
