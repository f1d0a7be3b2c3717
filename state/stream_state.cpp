/*
 * Manages the life of one stream record and the storage it owns: the word buffer, the user and
 * extension data, the macroblock flags and the ring of frame stores. The ring entries own the
 * stores; pastFrame, futureFrame and currentFrame only refer to them, so they are cleared whenever
 * stores may be released. refitFrameRing needs mbWidth and mbHeight set first, and
 * rotateReferences moves the references and lock bits at a picture's end. Resetting keeps the
 * large allocations for the next decode, while destroying gives them back.
 */
#include "state/stream_state.h"

#include <cstring>

#include "include/m1v/standard.h"
#include "input/input_buffer.h"
#include "memory/allocation.h"

namespace m1v {

StreamState* createStream(const Allocator& allocator, int32_t bufferBytes) {
  // Fewer than four bytes do not make one 32-bit word; refusing here leaves nothing to release.
  if (bufferBytes <= 3) return nullptr;
  const int32_t capacity = bufferCapacityWords(bufferBytes);
  // Zeroed and aligned for the block buffer's vector stores.
  auto* stream = allocateRecord<StreamState>(allocator);
  std::memcpy(stream->intraQuantMatrix, defaultIntraQuantMatrix.data(), 64);
  std::memset(stream->nonIntraQuantMatrix, DEFAULT_NON_INTRA_QUANT, 64);
  // Slice scales are read from five bits, 0 to 31, so -1 matches none of them, whereas the zero
  // left by clearing would equal a scale of 0.
  stream->intraScaleOfTable = stream->nonIntraScaleOfTable = -1;
  try {
    stream->bufferBase =
        static_cast<uint32_t*>(allocateZeroed(allocator, size_t(capacity + BUFFER_GUARD_WORDS) * 4));
  } catch (...) {
    // Only the record exists at this point, so releasing it alone undoes the whole call.
    releaseMemory(allocator, stream);
    throw;
  }
  stream->bufferCapacityWords = capacity;
  return stream;
}

void replaceDataBuffer(const Allocator& allocator, DataBuffer*& field, DataBuffer* replacement) {
  destroyDataBuffer(allocator, field);
  field = replacement;
}

void destroyFrameRing(const Allocator& allocator, StreamState* stream) {
  for (FrameStore*& frame : stream->frameRing) {
    destroyFrameStore(allocator, frame);
    frame = nullptr;
  }
  stream->pastFrame = stream->futureFrame = stream->currentFrame = nullptr;
}

void refitFrameRing(const Allocator& allocator, StreamState* stream) {
  // Whatever happens below, no reference points into a store that may go.
  stream->pastFrame = stream->futureFrame = stream->currentFrame = nullptr;
  const int width = 16 * stream->mbWidth;
  const int height = 16 * stream->mbHeight;
  const size_t samples = size_t(width) * size_t(height);
  const size_t macroblocks = size_t(stream->mbWidth) * size_t(stream->mbHeight);
  if (stream->macroblockDoneCapacity < macroblocks) {
    releaseMemory(allocator, stream->macroblockDone);
    stream->macroblockDone = nullptr;
    // Pointer and capacity go back to empty together before the allocation; if it throws, the next
    // refit sees capacity 0 and tries again.
    stream->macroblockDoneCapacity = 0;
    stream->macroblockDone = static_cast<uint8_t*>(allocateZeroed(allocator, macroblocks));
    stream->macroblockDoneCapacity = macroblocks;
  }
  for (FrameStore*& frame : stream->frameRing) {
    // A stream that switches sizes back and forth would otherwise allocate and clear up to
    // 125 MB at every switch.
    if (frame != nullptr && frame->capacity >= samples + samples / 2) {
      frame->cb = frame->luminance + samples;
      frame->cr = frame->cb + samples / 4;
      frame->lockFlags = 0;
    } else {
      // The entry is emptied before its replacement is made, so a failure leaves no store
      // that was already released.
      destroyFrameStore(allocator, frame);
      frame = nullptr;
      frame = createFrameStore(allocator, width, height);
    }
  }
}

void resetStreamKeepingStorage(const Allocator& allocator, StreamState* stream) {
  // These buffers are released first because the memset below wipes the record's pointers to them.
  for (DataBuffer** field :
       {&stream->sequenceExtensionData, &stream->sequenceUserData, &stream->groupExtensionData,
        &stream->groupUserData, &stream->pictureExtraInformation, &stream->pictureExtensionData,
        &stream->pictureUserData, &stream->sliceExtraInformation})
    replaceDataBuffer(allocator, *field, nullptr);
  uint32_t* const bufferBase = stream->bufferBase;
  const int32_t capacity = stream->bufferCapacityWords;
  FrameStore* ring[FRAME_RING_SIZE];
  std::memcpy(ring, stream->frameRing, sizeof ring);
  uint8_t* const macroblockDone = stream->macroblockDone;
  const size_t macroblockDoneCapacity = stream->macroblockDoneCapacity;
  std::memset(static_cast<void*>(stream), 0, sizeof *stream);
  stream->bufferBase = bufferBase;
  stream->bufferCapacityWords = capacity;
  std::memcpy(stream->frameRing, ring, sizeof ring);
  // The references became null with the memset, so no kept store may stay locked.
  for (FrameStore* frame : stream->frameRing)
    if (frame != nullptr) frame->lockFlags = 0;
  stream->macroblockDone = macroblockDone;
  stream->macroblockDoneCapacity = macroblockDoneCapacity;
  std::memcpy(stream->intraQuantMatrix, defaultIntraQuantMatrix.data(), 64);
  std::memset(stream->nonIntraQuantMatrix, DEFAULT_NON_INTRA_QUANT, 64);
  stream->intraScaleOfTable = stream->nonIntraScaleOfTable = -1;
}

void destroyStream(const Allocator& allocator, StreamState* stream) {
  if (stream == nullptr) return;
  for (DataBuffer** field :
       {&stream->sequenceExtensionData, &stream->sequenceUserData, &stream->groupExtensionData,
        &stream->groupUserData, &stream->pictureExtraInformation, &stream->pictureExtensionData,
        &stream->pictureUserData, &stream->sliceExtraInformation})
    replaceDataBuffer(allocator, *field, nullptr);
  releaseMemory(allocator, stream->bufferBase);
  releaseMemory(allocator, stream->macroblockDone);
  destroyFrameRing(allocator, stream);
  releaseMemory(allocator, stream);
}

FrameStore* createFrameStoreBytes(const Allocator& allocator, size_t bytes) {
  auto* frame = allocateRecord<FrameStore>(allocator);
  // One allocation for the three planes; zeroed so that every run is deterministic.
  try {
    frame->luminance = static_cast<uint8_t*>(allocateZeroed(allocator, bytes));
  } catch (...) {
    releaseMemory(allocator, frame);
    throw;
  }
  frame->capacity = bytes;
  // All three pointers start at the same byte; createFrameStore, which knows the picture size,
  // moves cb and cr.
  frame->cb = frame->cr = frame->luminance;
  frame->lockFlags = 0;
  return frame;
}

FrameStore* createFrameStore(const Allocator& allocator, int width, int height) {
  const size_t samples = size_t(width) * size_t(height);
  FrameStore* frame = createFrameStoreBytes(allocator, samples + samples / 2);
  frame->cb = frame->luminance + samples;
  frame->cr = frame->cb + samples / 4;
  return frame;
}

void destroyFrameStore(const Allocator& allocator, FrameStore* frame) {
  if (frame == nullptr) return;
  releaseMemory(allocator, frame->luminance);
  releaseMemory(allocator, frame);
}

bool rotateReferences(StreamState* stream) {
  if (stream->picture.pictureCodingType == I_PICTURE || stream->picture.pictureCodingType == P_PICTURE) {
    if (stream->futureFrame == nullptr) {
      stream->futureFrame = stream->currentFrame;
      stream->futureFrame->lockFlags |= HELD_AS_FUTURE;
      return false;
    }
    // The old past store must lose its bit while pastFrame still points to it.
    if (stream->pastFrame != nullptr) stream->pastFrame->lockFlags &= ~HELD_AS_PAST;
    stream->pastFrame = stream->futureFrame;
    stream->pastFrame->lockFlags = (stream->pastFrame->lockFlags & ~HELD_AS_FUTURE) | HELD_AS_PAST;
    stream->futureFrame = stream->currentFrame;
    stream->futureFrame->lockFlags |= HELD_AS_FUTURE;
    // currentFrame now names the earlier reference, so a caller that wants the picture just
    // decoded takes it before this call, as endPicture does. With I0 then P3: I0 becomes future;
    // P3 then makes I0 past and current, and itself future.
    stream->currentFrame = stream->pastFrame;
  }
  return true;
}

}  // namespace m1v
