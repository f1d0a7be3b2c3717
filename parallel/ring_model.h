// The frame stores of a run through the whole stream, followed through segments decoded ahead:
// which store each picture goes to, which hold the references, and the bytes each holds. A
// picture that lacks macroblocks shows what its store held before, so a decoder that goes on in
// turn after segments decoded ahead needs these stores, byte for byte, to give the run's
// samples. Kept only for clients that read the samples (nothing else depends on them).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "state/decoder_context.h"
#include "state/stream_state.h"

namespace m1v {

// What a segment's decoder did with its stores, in order.
struct RingStep {
  enum Kind : uint8_t { Refit, Picture, End } kind;
  int32_t mbWidth = 0, mbHeight = 0;                   // Refit: the new size
  int type = 0;                                        // End: the picture's coding type
  bool counted = false;                                // End: it enters the totals (references rotate)
  std::shared_ptr<const uint8_t[]> samples = nullptr;  // End: its planes, as kept for its event
  size_t bytes = 0;
};

class RingModel {
 public:
  // The stores of decoder d (which stands where the run stands).
  void takeFrom(const DecoderContext& d);
  // Gives d's stream these stores: the same sizes, bytes, locks and references.
  void giveTo(DecoderContext& d) const;
  void follow(const RingStep& step);
  bool empty() const { return !exists_; }

 private:
  struct Store {
    std::vector<uint8_t> bytes;  // the whole allocation
    // The last picture put there, not yet copied into bytes: most are written over before they
    // are ever needed, so they are copied only when they are.
    std::shared_ptr<const uint8_t[]> latest;
    size_t latestBytes = 0;
    int lockFlags = 0;
  };
  static void settle(Store& store);
  bool exists_ = false;
  Store stores_[FRAME_RING_SIZE];
  int past_ = -1, future_ = -1, current_ = -1;
};

}  // namespace m1v
