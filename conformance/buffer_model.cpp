/*
 * Queues pictures for drainBuffer and tracks the known stream length, which only grows until a
 * final call sets it exactly.
 */
#include "conformance/buffer_model.h"

namespace m1v {

void addPictureData(BufferModel& model, const PictureData& picture) {
  model.waiting.push_back(picture);
  if (picture.dataEnd > model.knownBytes) model.knownBytes = picture.dataEnd;
}

void setKnownLength(BufferModel& model, int64_t bytes, bool final) {
  if (bytes > model.knownBytes || final) model.knownBytes = bytes;
  model.ended = final;
}

}  // namespace m1v
