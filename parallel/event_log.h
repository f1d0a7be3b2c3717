// The events of a segment decoded ahead, kept with copies of everything they point to, and told
// to the client later, in their order, with what only the decoding in turn knows filled in: the
// pictures' coded indices and their entries in the run's picture-type log.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "include/m1v/types.h"
#include "parallel/plane_pool.h"
#include "stats/picture_log.h"

namespace m1v {

class EventLog {
 public:
  // Offsets in the events are those of the decoder's input less `shift` (the stream's offsets).
  void setShift(int64_t shift) { shift_ = shift; }
  // Where the blocks of copied samples come from (else from the C++ allocator).
  void setPlanePool(std::shared_ptr<PlanePool> pool) { pool_ = std::move(pool); }

  void sequenceHeader(const SequenceHeaderInfo& header);
  void groupOfPictures(const GroupInfo& group);
  void pictureType(int pictureCodingType);
  void pictureHeader(const PictureHeaderInfo& header);
  void slice(const SliceInfo& slice);
  void macroblock(const MacroblockInfo& macroblock);
  // planes: copy the samples (else the event's planes are empty).
  void pictureEnd(const PictureInfo& picture, bool planes);
  void sequenceEnd(int64_t offset);

  // Tells the events to the client. Picture indices i become i - firstIndex + indexBase; the
  // pictures that enter a picture-type log are entered in `log`, which gives their entries.
  void replay(const DecoderEvents& client, int64_t firstIndex, int64_t indexBase, PictureTypeLog& log) const;

  size_t bytes() const;  // memory held, roughly
  size_t pictures() const { return pictures_.size(); }
  // The samples kept for picture i (nullptr when none were): its three planes, back to back, in
  // a block that may outlive the log.
  std::shared_ptr<const uint8_t[]> samples(size_t picture, size_t* bytes) const;

 private:
  enum class Kind : uint8_t {
    SequenceHeader,
    Group,
    PictureType,
    PictureHeader,
    Slice,
    Macroblock,
    PictureEnd,
    SequenceEnd
  };
  struct Data {  // a DataView's bytes in the arena
    size_t at = 0, size = 0;
    uint64_t totalSize = 0;
    bool present = false;
  };
  struct SequenceRecord {
    SequenceHeaderInfo info;
    uint8_t intra[64], nonIntra[64];
    Data extension, user;
  };
  struct GroupRecord {
    GroupInfo info;
    Data extension, user;
  };
  struct HeaderRecord {
    PictureHeaderInfo info;
    Data extra, extension, user;
  };
  struct PictureRecord {
    PictureInfo info;
    size_t planesAt = 0;  // its entry in planes_, when copied
    bool planes = false;
  };

  Data keep(const DataView& view);
  DataView view(const Data& data) const;

  int64_t shift_ = 0;
  std::vector<Kind> kinds_;
  std::vector<SequenceRecord> sequences_;
  std::vector<GroupRecord> groups_;
  std::vector<int> types_;
  std::vector<HeaderRecord> headers_;
  std::vector<SliceInfo> slices_;
  std::vector<MacroblockInfo> macroblocks_;
  std::vector<PictureRecord> pictures_;
  std::vector<int64_t> ends_;
  std::vector<uint8_t> arena_;
  // Each picture's samples in a block of its own: no block is moved or cleared as more come, and
  // a picture decoded ahead costs one copy (the frame stores followed share the blocks).
  std::vector<std::shared_ptr<uint8_t[]>> planes_;
  std::shared_ptr<PlanePool> pool_;
  size_t planeBytes_ = 0;
};

}  // namespace m1v
