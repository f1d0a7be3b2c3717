/*
 * Runs a work function over copies of pictures on several threads and gives the items back in the
 * order they were submitted. submitPicture appends a slot, serve works on the oldest untaken one,
 * and takeDone removes the front slot once it is done. One mutex guards the slots, and two
 * condition variables signal new work and finished work.
 */
#include "program/frames_workers.h"

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "writers/y4m_writer.h"

namespace m1v::frames {

namespace {

struct Slot {
  std::unique_ptr<WorkItem> item;
  bool taken = false;  // a thread works on it
  bool done = false;
};

}  // namespace

struct WorkPool {
  Work work = nullptr;
  const void* context = nullptr;
  // The number of slots, finished ones included, at which full returns true.
  size_t waiting = 0;
  std::mutex lock;
  std::condition_variable queued, finished;
  std::deque<Slot> slots;  // in display order
  bool closing = false;
  std::vector<std::thread> threads;
};

namespace {

void serve(WorkPool* p) {
  std::unique_lock<std::mutex> held(p->lock);
  for (;;) {
    Slot* slot = nullptr;
    // Closing is tested before the slots, so pictures not yet begun are dropped at shutdown.
    p->queued.wait(held, [&] {
      if (p->closing) return true;
      for (Slot& s : p->slots)
        if (!s.taken) {
          slot = &s;
          return true;
        }
      return false;
    });
    if (p->closing) return;
    slot->taken = true;
    WorkItem* item = slot->item.get();
    // The work runs unlocked so threads overlap. The slot cannot vanish meanwhile, as takeDone
    // removes only done ones.
    held.unlock();
    p->work(*item, p->context);
    held.lock();
    slot->done = true;  // a deque keeps its elements in place as others come and go at its ends
    p->finished.notify_all();
  }
}

}  // namespace

void copyPicture(WorkItem& item, const PlaneView& from) {
  item.samples.resize(pictureBytes(from.width, from.height));
  uint8_t* to = item.samples.data();
  forEachRow(from, [&](const uint8_t* row, size_t size) {
    std::memcpy(to, row, size);
    to += size;
    return true;
  });
  const int chromaWidth = (from.width + 1) / 2;
  PlaneView& p = item.planes;
  p = PlaneView{};
  p.width = p.codedWidth = p.lumaStride = from.width;
  p.height = p.codedHeight = from.height;
  p.chromaStride = chromaWidth;
  p.luminance = item.samples.data();
  // Relies on the rows arriving as Y, Cb, Cr without gaps: at 352x240, cb starts at 84480 and cr
  // 176 x 120 = 21120 further on. Odd sizes round up.
  p.cb = p.luminance + size_t(from.width) * size_t(from.height);
  p.cr = p.cb + size_t(chromaWidth) * size_t((from.height + 1) / 2);
}

WorkPool* createWorkPool(int threads, size_t waiting, Work work, const void* context) {
  auto* p = new WorkPool;
  p->work = work;
  p->context = context;
  p->waiting = waiting;
  // An interrupt is for the thread that reads the input: the pool's threads never take it.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  // A new thread inherits its creator's signal mask, so SIGINT is blocked before the loop and the
  // old mask restored after it.
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  try {
    for (int i = 0; i < threads; ++i) p->threads.emplace_back(serve, p);
  } catch (const std::exception&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // Fewer threads than asked for still serve; with none, queued work would never finish.
  if (p->threads.empty()) {
    delete p;
    return nullptr;
  }
  return p;
}

void destroyWorkPool(WorkPool* p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> held(p->lock);
    // Set under the lock, so a thread about to wait cannot miss the wake-up.
    p->closing = true;
  }
  p->queued.notify_all();
  for (std::thread& t : p->threads) t.join();
  delete p;
}

void submitPicture(WorkPool* p, const PlaneView& planes, int64_t display, int64_t coded, int type, int aspect,
                   int rate) {
  auto item = std::make_unique<WorkItem>();
  // Copied before locking, so the threads are not held up. The limit is not checked here; callers
  // ask full first.
  copyPicture(*item, planes);
  item->display = display;
  item->coded = coded;
  item->type = type;
  item->aspectRatioCode = aspect;
  item->pictureRateCode = rate;
  std::lock_guard<std::mutex> held(p->lock);
  p->slots.push_back(Slot{std::move(item), false, false});
  p->queued.notify_one();
}

bool full(WorkPool* p) {
  std::lock_guard<std::mutex> held(p->lock);
  return p->slots.size() >= p->waiting;
}

std::unique_ptr<WorkItem> takeDone(WorkPool* p, bool wait) {
  std::unique_lock<std::mutex> held(p->lock);
  if (p->slots.empty()) return nullptr;
  // Waits for the front slot only, which keeps the order.
  if (wait) p->finished.wait(held, [&] { return p->slots.front().done; });
  if (!p->slots.front().done) return nullptr;
  std::unique_ptr<WorkItem> item = std::move(p->slots.front().item);
  p->slots.pop_front();
  return item;
}

}  // namespace m1v::frames
