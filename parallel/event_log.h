// The events of a segment decoded ahead, kept with copies of everything they point to, and told
// to the client later, in their order, with what only the decoding in turn knows filled in: the
// pictures' coded indices and their entries in the run's picture-type log.
//
// Every event of M1V_DECODER_EVENTS is kept the same way, by its record's type: a record that
// points to nothing is kept as it is, its offset (a field `offset`, or a bare int64_t) moved to
// the stream's, its picture (a field `pictureIndex`) renumbered when told; the records that point
// to bytes (headers with their data, pictures with their samples) have keep() and told() of
// their own. So a new event is kept and told without a line here.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "include/m1v/types.h"
#include "parallel/plane_pool.h"
#include "stats/picture_log.h"

namespace m1v {

class EventLog {
 public:
  // Offsets in the events are those of the decoder's input less `shift` (the stream's offsets).
  void setShift(int64_t shift) { shift_ = shift; }
  // Copy each picture's samples (else pictureEnd's planes are empty when told).
  void setPlanes(bool planes) { copyPlanes_ = planes; }
  // Where the blocks of copied samples come from (else from the C++ allocator).
  void setPlanePool(std::shared_ptr<PlanePool> pool) { pool_ = std::move(pool); }

  // Keeps one event.
#define M1V_EVENT_LOG_KEEP(name, Argument) void name(Argument value);
  M1V_DECODER_EVENTS(M1V_EVENT_LOG_KEEP)
#undef M1V_EVENT_LOG_KEEP

  // Tells the events to the client. Picture indices i become i - firstIndex + indexBase; the
  // pictures that enter a picture-type log are entered in `log`, which gives their entries.
  void replay(const DecoderEvents& client, int64_t firstIndex, int64_t indexBase, PictureTypeLog& log) const;

  size_t bytes() const;  // memory held, roughly
  size_t pictures() const { return pictureEnd_.size(); }
  // The samples kept for picture i (nullptr when none were): its three planes, back to back, in
  // a block that may outlive the log.
  std::shared_ptr<const uint8_t[]> samples(size_t picture, size_t* bytes) const;

 private:
  struct Data {  // a DataView's bytes in the arena
    size_t at = 0, size = 0;
    uint64_t totalSize = 0;
    bool present = false;
  };
  struct KeptSequence {
    SequenceHeaderInfo info;
    uint8_t intra[64], nonIntra[64];
    Data extension, user;
  };
  struct KeptGroup {
    GroupInfo info;
    Data extension, user;
  };
  struct KeptHeader {
    PictureHeaderInfo info;
    Data extra, extension, user;
  };
  struct KeptPicture {
    PictureInfo info;
    size_t planesAt = 0;  // its entry in planes_, when copied
    bool planes = false;
  };
  // What telling needs besides the kept events.
  struct Telling {
    int64_t firstIndex, indexBase;
    PictureTypeLog* log;
    int64_t index(int64_t i) const { return i - firstIndex + indexBase; }
  };

  Data keep(const DataView& view);
  DataView view(const Data& data) const;

  KeptSequence keep(const SequenceHeaderInfo& header);
  KeptGroup keep(const GroupInfo& group);
  KeptHeader keep(const PictureHeaderInfo& header);
  KeptPicture keep(const PictureInfo& picture);
  int64_t keep(int64_t offset) const { return offset - shift_; }
  template <class Info>
  Info keep(const Info& info) const {
    Info kept = info;
    if constexpr (requires { kept.offset; }) kept.offset -= shift_;
    return kept;
  }

  SequenceHeaderInfo told(const KeptSequence& r, const Telling& t) const;
  GroupInfo told(const KeptGroup& r, const Telling& t) const;
  PictureHeaderInfo told(const KeptHeader& r, const Telling& t) const;
  PictureInfo told(const KeptPicture& r, const Telling& t) const;
  template <class Info>
  static Info told(const Info& kept, const Telling& t) {
    Info info = kept;
    if constexpr (requires { info.pictureIndex; }) info.pictureIndex = t.index(info.pictureIndex);
    return info;
  }

  // What is kept of each record: the record itself, unless it points to bytes.
  static KeptSequence keptOf(const SequenceHeaderInfo*);
  static KeptGroup keptOf(const GroupInfo*);
  static KeptHeader keptOf(const PictureHeaderInfo*);
  static KeptPicture keptOf(const PictureInfo*);
  template <class Info>
  static Info keptOf(const Info*);
  template <class Info>
  using Kept = decltype(keptOf(static_cast<const Info*>(nullptr)));

  enum Kind : uint8_t {
#define M1V_EVENT_KIND(name, Argument) KIND_##name,
    M1V_DECODER_EVENTS(M1V_EVENT_KIND)
#undef M1V_EVENT_KIND
        KINDS
  };

  int64_t shift_ = 0;
  bool copyPlanes_ = false;
  std::vector<uint8_t> kinds_;  // the events in their order
#define M1V_EVENT_STORE(name, Argument) std::vector<Kept<std::decay_t<Argument>>> name##_;
  M1V_DECODER_EVENTS(M1V_EVENT_STORE)
#undef M1V_EVENT_STORE
  std::vector<uint8_t> arena_;
  // Each picture's samples in a block of its own: no block is moved or cleared as more come, and
  // a picture decoded ahead costs one copy (the frame stores followed share the blocks).
  std::vector<std::shared_ptr<uint8_t[]>> planes_;
  std::shared_ptr<PlanePool> pool_;
  size_t planeBytes_ = 0;
};

}  // namespace m1v
