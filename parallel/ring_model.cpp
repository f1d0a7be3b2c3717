/*
 * Mirrors a decoder's ring of frame stores without decoding: state is copied out of a real
 * context, moved on step by step, and copied back into a context that is to go on from there.
 * References are held as ring indices rather than pointers, so they still hold when stores are
 * replaced. A finished picture is only shared by pointer until its bytes are needed. Lock flags
 * decide which store the next picture gets, so steps must be followed in stream order.
 */
#include "parallel/ring_model.h"

#include <cstring>

namespace m1v {

namespace {

// Null gives -1 even when a ring slot is itself null.
int indexOf(const StreamState& s, const FrameStore* frame) {
  for (int i = 0; i < FRAME_RING_SIZE; ++i)
    if (frame != nullptr && s.frameRing[i] == frame) return i;
  return -1;
}

}  // namespace

void RingModel::settle(Store& store) {
  if (store.latest == nullptr) return;
  std::memcpy(store.bytes.data(), store.latest.get(), store.latestBytes);
  store.latest.reset();
}

void RingModel::takeFrom(const DecoderContext& d) {
  const StreamState& s = *d.stream;
  exists_ = s.frameRing[0] != nullptr;
  for (int i = 0; i < FRAME_RING_SIZE; ++i) {
    const FrameStore* f = s.frameRing[i];
    stores_[i].bytes.assign(f != nullptr ? f->luminance : nullptr,
                            f != nullptr ? f->luminance + f->capacity : nullptr);
    stores_[i].latest.reset();
    stores_[i].lockFlags = f != nullptr ? f->lockFlags : 0;
  }
  past_ = indexOf(s, s.pastFrame);
  future_ = indexOf(s, s.futureFrame);
  current_ = indexOf(s, s.currentFrame);
}

void RingModel::giveTo(DecoderContext& d) const {
  StreamState& s = *d.stream;
  if (!exists_) return;
  // Luminance samples: 22 by 15 macroblocks give 352 * 240 = 84480, so cb starts at 84480 and cr
  // at 105600.
  const size_t samples = size_t(16 * s.mbWidth) * size_t(16 * s.mbHeight);
  for (int i = 0; i < FRAME_RING_SIZE; ++i) {
    FrameStore*& f = s.frameRing[i];
    const std::vector<uint8_t>& bytes = stores_[i].bytes;
    // A store of another size would be kept or replaced otherwise at the next size change.
    if (f == nullptr || f->capacity != bytes.size()) {
      destroyFrameStore(d.allocator, f);
      f = nullptr;
      f = createFrameStoreBytes(d.allocator, bytes.size());
    }
    std::memcpy(f->luminance, bytes.data(), bytes.size());
    // The pending picture goes on top, since a const method cannot settle it; bytes past its end
    // keep their older values.
    if (stores_[i].latest != nullptr)
      std::memcpy(f->luminance, stores_[i].latest.get(), stores_[i].latestBytes);
    f->cb = f->luminance + samples;
    f->cr = f->cb + samples / 4;
    f->lockFlags = stores_[i].lockFlags;
  }
  // Set again from the indices, as the old pointers may name stores destroyed above.
  s.pastFrame = past_ >= 0 ? s.frameRing[past_] : nullptr;
  s.futureFrame = future_ >= 0 ? s.frameRing[future_] : nullptr;
  s.currentFrame = current_ >= 0 ? s.frameRing[current_] : nullptr;
}

void RingModel::follow(const RingStep& step) {
  switch (step.kind) {
    case RingStep::Refit: {
      // As refitFrameRing: stores large enough are kept with their bytes, others made anew.
      const size_t samples = size_t(16 * step.mbWidth) * size_t(16 * step.mbHeight);
      for (Store& store : stores_) {
        // Settled before the size check: a picture left pending would later be copied over the
        // zeros of a store made anew.
        settle(store);
        if (store.bytes.size() < samples + samples / 2) store.bytes.assign(samples + samples / 2, 0);
        store.lockFlags = 0;
      }
      past_ = future_ = current_ = -1;
      exists_ = true;
      return;
    }
    case RingStep::Picture:
      // The first free store, as parsePictureHeader takes it.
      current_ = -1;
      for (int i = 0; i < FRAME_RING_SIZE; ++i) {
        if (stores_[i].lockFlags == 0) {
          current_ = i;
          break;
        }
      }
      return;
    case RingStep::End:
      // No store was free for this picture, so nothing changes.
      if (current_ < 0) return;
      if (step.samples != nullptr) {
        stores_[current_].latest = step.samples;
        stores_[current_].latestBytes = step.bytes;
      }
      // As rotateReferences.
      if (step.counted && (step.type == I_PICTURE || step.type == P_PICTURE)) {
        if (future_ < 0) {
          future_ = current_;
          stores_[future_].lockFlags |= HELD_AS_FUTURE;
          return;
        }
        if (past_ >= 0) stores_[past_].lockFlags &= ~HELD_AS_PAST;
        past_ = future_;
        stores_[past_].lockFlags = (stores_[past_].lockFlags & ~HELD_AS_FUTURE) | HELD_AS_PAST;
        future_ = current_;
        stores_[future_].lockFlags |= HELD_AS_FUTURE;
        current_ = past_;
      }
      return;
  }
}

}  // namespace m1v
