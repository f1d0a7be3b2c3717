/*
 * Creates and frees the stream record with its buffers and frame stores, and moves decoded
 * pictures through the reference roles. The stream owns all of these, while pastFrame, futureFrame
 * and currentFrame merely point into frameRing, so destroying or refitting the ring clears them.
 * Lock flags mark the stores held as references.
 */
#include "syntax/stream_state.h"

#include <cstdlib>
#include <cstring>

#include "input/input_buffer.h"
#include "program/process_end.h"
#include "stats/picture_log.h"
#include "syntax/scan_tables.h"

uint8_t cropTableStorage[1024];

// Index -5 is entry 379 and holds 0; index 300 is entry 684 and holds 255.
static void buildCropTable() {
  for (int i = -MAX_NEG_CROP; i < 1024 - MAX_NEG_CROP; ++i)
    cropTableStorage[i + MAX_NEG_CROP] = uint8_t(i <= 0 ? 0 : i >= 255 ? 255 : i);
}

StreamState* createStream(int32_t bufferBytes) {
  if (bufferBytes <= 3) return nullptr;
  const int32_t words = (bufferBytes + 3) / 4;
  // Zeroed memory makes every pointer null, which the destroy and refit functions rely on.
  auto* stream = static_cast<StreamState*>(allocateZeroed(sizeof(StreamState)));
  std::memcpy(stream->intraQuantMatrix, defaultIntraQuantMatrix.data(), 64);
  std::memset(stream->nonIntraQuantMatrix, 16, 64);
  stream->intraScaleOfTable = stream->nonIntraScaleOfTable = -1;
  buildCropTable();
  // The guard words lie beyond the stated capacity: 4096 bytes make 1024 words and a capacity of
  // 1023.
  stream->bufferBase =
      static_cast<uint32_t*>(allocateZeroed(size_t(words - 1 + BUFFER_GUARD_WORDS) * 4));
  stream->bufferCapacityWords = words - 1;
  stream->savedWordPosition = stream->bufferBase;
  stream->savedBitOffset = 0;
  stream->savedWordsLeft = 0;
  return stream;
}

void replaceDataBuffer(DataBuffer*& field, DataBuffer* replacement) {
  // An empty field is fine, but the replacement must not be the buffer already held.
  delete field;
  field = replacement;
}

void destroyFrameRing(StreamState* stream) {
  for (FrameStore*& frame : stream->frameRing) {
    if (frame != nullptr) destroyFrameStore(frame);
    frame = nullptr;
  }
  stream->pastFrame = stream->futureFrame = stream->currentFrame = nullptr;
}

void refitFrameRing(StreamState* stream) {
  const int width = 16 * stream->mbWidth;
  const int height = 16 * stream->mbHeight;
  const size_t samples = size_t(width) * size_t(height);
  for (FrameStore*& frame : stream->frameRing) {
    // A stream that switches sizes back and forth would otherwise allocate and clear
    // up to 125 MB at every switch.
    if (frame != nullptr && frame->capacity >= samples + samples / 2) {
      // The planes are laid out anew in the old block: at 352x288, cb starts at 101376 and cr at
      // 126720. Old samples remain.
      frame->cb = frame->luminance + samples;
      frame->cr = frame->cb + samples / 4;
      frame->lockFlags = 0;
    } else {
      destroyFrameStore(frame);
      frame = createFrameStore(width, height);
    }
  }
  stream->pastFrame = stream->futureFrame = stream->currentFrame = nullptr;
}

void destroyStream(StreamState* stream) {
  if (stream == nullptr) return;
  for (DataBuffer** field :
       {&stream->sequenceExtensionData, &stream->sequenceUserData, &stream->groupExtensionData,
        &stream->groupUserData, &stream->pictureExtraInformation, &stream->pictureExtensionData,
        &stream->pictureUserData, &stream->sliceExtraInformation})
    replaceDataBuffer(*field, nullptr);
  std::free(stream->bufferBase);
  destroyFrameRing(stream);
  // Last, because the steps above read their pointers from it.
  std::free(stream);
}

FrameStore* createFrameStore(int width, int height) {
  auto* frame = static_cast<FrameStore*>(allocateZeroed(sizeof(FrameStore)));
  const size_t samples = size_t(width) * size_t(height);
  // One allocation for the three planes; zeroed so that every run is deterministic.
  frame->capacity = samples + samples / 2;
  frame->luminance = static_cast<uint8_t*>(allocateZeroed(frame->capacity));
  frame->cb = frame->luminance + samples;
  frame->cr = frame->cb + samples / 4;
  frame->lockFlags = 0;
  return frame;
}

void destroyFrameStore(FrameStore* frame) {
  if (frame == nullptr) return;
  // cb and cr point into this same allocation.
  std::free(frame->luminance);
  std::free(frame);
}

void rotateReferences(StreamState* stream) {
  if (stream->pictureCodingType == 1 || stream->pictureCodingType == 2) {
    if (stream->futureFrame == nullptr) {
      stream->futureFrame = stream->currentFrame;
      stream->futureFrame->lockFlags |= HELD_AS_FUTURE;
      return;
    }
    if (stream->pastFrame != nullptr) stream->pastFrame->lockFlags &= ~HELD_AS_PAST;
    stream->pastFrame = stream->futureFrame;
    stream->pastFrame->lockFlags = (stream->pastFrame->lockFlags & ~HELD_AS_FUTURE) | HELD_AS_PAST;
    stream->futureFrame = stream->currentFrame;
    stream->futureFrame->lockFlags |= HELD_AS_FUTURE;
    stream->currentFrame = stream->pastFrame;
  }
  logPictureType(stream);
}
