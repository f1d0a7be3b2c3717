// The work on m1vframes' pictures that does not depend on the pictures before (a digest, a PNG
// file) on a pool of threads: each picture is copied in, worked on by whichever thread is free,
// and its result taken back in display order. At most `waiting` pictures are held at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/m1v/decoder.h"

namespace m1v::frames {

struct WorkItem {
  std::vector<uint8_t> samples;  // the cropped picture, Y then Cb then Cr
  PlaneView planes;              // into samples
  int64_t display = 0, coded = 0;
  int type = 0;
  int aspectRatioCode = 0, pictureRateCode = 0;
  // What the work made of it.
  std::string result;  // a line of text, or nothing
  std::string error;   // a failure's message
  int errorNumber = 0;
};

// The work; called on the pool's threads, one item at a time each.
using Work = void (*)(WorkItem& item, const void* context);

struct WorkPool;

// nullptr when no thread can be started (the caller then works in turn).
WorkPool* createWorkPool(int threads, size_t waiting, Work work, const void* context);
// Stops the threads; items not taken back are dropped.
void destroyWorkPool(WorkPool* pool);

// Copies the picture in. Only while fewer than `waiting` are held (see held): the caller takes
// the oldest back first.
void submitPicture(WorkPool* pool, const PlaneView& planes, int64_t display, int64_t coded, int type,
                   int aspect, int rate);
bool full(WorkPool* pool);
// The oldest item, once its work is done: nullptr when it is not (and wait is false) or when
// none is left.
std::unique_ptr<WorkItem> takeDone(WorkPool* pool, bool wait);

// Copies the cropped planes into item.samples and points item.planes at them.
void copyPicture(WorkItem& item, const PlaneView& planes);

}  // namespace m1v::frames
