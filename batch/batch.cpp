/*
 * Runs an analysis over many files and writes one catalogue record for each. runBatch opens the
 * catalogue (reading it first when resuming), walks the paths into a list of entries, then starts
 * workers that take entries from it by a shared counter. The calling thread meanwhile acts as the
 * watchdog, reaching a worker's current file through that worker's Slot. The entry list must be
 * complete before the workers start, since they read it without a lock. Counts are read for the
 * result once the threads are joined.
 */
#include "batch/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "batch/catalogue.h"
#include "batch/walk.h"

namespace m1v::batch {

namespace {

using Clock = std::chrono::steady_clock;

// Taken from the steady clock, so a change of the system time neither triggers nor delays a
// timeout.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The catalogue's descriptor and its one lock: a record is formatted outside it and written
// inside it, whole.
class CatalogueWriter {
 public:
  // The descriptor is borrowed: closing it is left to runBatch.
  explicit CatalogueWriter(int fd) : fd_(fd) {}
  // false once a write has failed (error() says why); later calls write nothing.
  bool write(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The first error sticks. A failed write may have left part of a line behind, and a further
    // record would be joined to it.
    if (error_ != 0) return false;
    size_t done = 0;
    while (done < line.size()) {
      // One call for the whole line; a regular file takes it whole unless the disk is full, and
      // then the rest is tried once more so that the error is the one the kernel gives.
      const ssize_t count = ::write(fd_, line.data() + done, line.size() - done);
      if (count < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      done += size_t(count);
    }
    return true;
  }
  int error() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return error_;
  }

 private:
  int fd_;
  mutable std::mutex mutex_;
  int error_ = 0;
};

// What one worker is doing, for the watchdog.
struct Slot {
  // Guards the three fields below. cancel points to an object on the worker's stack, so another
  // thread may use it only while holding this lock.
  std::mutex mutex;
  Cancel* cancel = nullptr;  // the file in progress, nullptr when idle
  Clock::time_point started;
  bool timedOut = false;
};

// Feeds the reader blocks of up to 1,048,576 bytes, cut without regard to line ends; finish() is
// called only once the end of the file is reached.
bool readWhole(int fd, Format format, Catalogue& catalogue, std::string& error) {
  CatalogueReader reader(format);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      error = std::string("the catalogue cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (count == 0) break;
    reader.feed(std::string_view(buffer.data(), size_t(count)));
  }
  return reader.finish(catalogue, error);
}

// Opens the catalogue for appending; with resume, reads what it holds first and cuts a trailing
// partial line.
int openCatalogue(const BatchOptions& options, Catalogue& catalogue, std::string& error) {
  // Standard output is not read back, so the catalogue stays empty here even with resume.
  if (options.output.empty()) return STDOUT_FILENO;
  const char* path = options.output.c_str();
  if (!options.resume) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) error = options.output + ": " + std::strerror(errno);
    return fd;
  }
  // Reading moves the file offset, but O_APPEND puts each write at the end of the file, also after
  // the cut below.
  const int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = options.output + ": " + std::strerror(errno);
    return -1;
  }
  if (!readWhole(fd, options.format, catalogue, error)) {
    error = options.output + ": " + error;
    close(fd);
    return -1;
  }
  struct stat info;
  // If whole lines end at byte 940 of a 1,000-byte file, it is cut to 940; otherwise the next
  // record would continue the partial line.
  if (fstat(fd, &info) == 0 && info.st_size > catalogue.completeBytes &&
      ftruncate(fd, off_t(catalogue.completeBytes)) != 0) {
    error = options.output + ": the cut-short last line cannot be removed: " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void countStatus(BatchResult& result, FileStatus status) {
  switch (status) {
    case FileStatus::Clean: ++result.clean; break;
    case FileStatus::Damaged: ++result.damaged; break;
    case FileStatus::Unusable: ++result.unusable; break;
    case FileStatus::Nonconforming: ++result.nonconforming; break;
  }
}

// Decimal megabytes: 2,500,000 bytes give "2.5 MB".
std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

// Rounds to whole seconds before splitting them, so 59.6 gives "1:00" and not "0:60". 3,725 gives
// "1:02:05"; the hours appear only from 3,600 up.
std::string clockTime(double seconds) {
  const long total = std::lround(seconds);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

// The affinity mask comes first because the process may be confined to fewer cores than the
// machine has.
unsigned defaultJobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return unsigned(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// Appends to paths, with "-" meaning standard input. When a read fails it returns false, but the
// paths found until then stay in the vector.
bool readPathList(const std::string& file, char separator, std::vector<std::string>& paths,
                  std::string& error) {
  const bool standardInput = file == "-";
  const int fd = standardInput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = file + ": " + std::strerror(errno);
    return false;
  }
  std::string pending;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      error = file + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    pending.append(buffer.data(), size_t(count));
    size_t start = 0;
    // Empty stretches are dropped: "a\n\nb" split at newlines adds "a", skips the empty path and
    // leaves "b" pending.
    for (size_t end; (end = pending.find(separator, start)) != std::string::npos; start = end + 1)
      if (end > start) paths.push_back(pending.substr(start, end - start));
    // What follows the last separator may be a path cut by the block's end, so it waits for the
    // next read.
    pending.erase(0, start);
  }
  // The last path needs no separator after it.
  if (!pending.empty()) paths.push_back(pending);
  if (!standardInput) close(fd);
  return ok;
}

namespace {

// What one batch run shares between the walk, its workers and the watchdog.
struct BatchRun {
  // The walk fills entries and result before any worker exists. From then on entries does not
  // change, and workers update result under countsMutex.
  const BatchOptions& options;
  const Analyzer& analyzer;
  std::atomic<bool>& stop;
  std::FILE* err;
  CatalogueWriter writer;
  BatchResult result;
  std::vector<Entry> entries;  // to analyze, in walk order
  double totalBytes = 0;
  std::vector<std::unique_ptr<Slot>> slots;
  // Runs past entries.size() at the end, as each worker that finds the list used up has still
  // added one.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> finished{0}, bytesDone{0};
  // Workers still running, under doneMutex: the watchdog wakes as soon as the last one ends.
  unsigned active = 0;
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  std::atomic<bool> halt{false};  // an interrupt, or the catalogue cannot be written
  std::mutex countsMutex;
  Clock::time_point lastDrawn{};

  BatchRun(const BatchOptions& o, const Analyzer& a, std::atomic<bool>& s, std::FILE* e, int fd)
      : options(o), analyzer(a), stop(s), err(e), writer(fd) {}
};

// The walk: the entries this run has to analyze, the others counted as the catalogue has them.
// own: the catalogue itself, which may lie inside a folder being walked and is no file of it.
void collectEntries(BatchRun& run, const Catalogue& catalogue, const struct stat* own) {
  const BatchOptions& options = run.options;
  int64_t index = 0;
  run.lastDrawn = Clock::now();
  walk(
      options.paths,
      [&](Entry&& entry) {
        // Device and inode identify the catalogue whatever path the walk reached it by.
        if (own != nullptr && entry.file && entry.device == uint64_t(own->st_dev) &&
            entry.inode == uint64_t(own->st_ino))
          return;
        // Counted before the shard test and the catalogue lookup, so that a shard's share does not
        // depend on what was already recorded. With 3 shards, shard 1 takes indices 1, 4, 7 and so
        // on.
        const int64_t at = index++;
        if (options.shards > 1 && at % options.shards != options.shard) return;
        // Size and modification time are part of the key, so a file changed since its record is
        // not found and is analyzed again.
        const auto found = catalogue.records.find(recordKey(entry.path, entry.size, entry.mtime));
        ++run.result.entries;
        if (found != catalogue.records.end()) {
          ++run.result.resumed;
          countStatus(run.result, found->second);
          return;
        }
        run.entries.push_back(std::move(entry));
        if (options.progress && secondsSince(run.lastDrawn) > 0.25) {
          run.lastDrawn = Clock::now();
          std::fprintf(run.err, "\r\033[Kwalking: %lld entries", static_cast<long long>(run.result.entries));
          std::fflush(run.err);
        }
      },
      &run.stop);
  for (const Entry& entry : run.entries)
    if (entry.file) run.totalBytes += double(entry.size);
}

// One file: its record, or nothing when an interrupt cut its analysis short (so that resuming
// analyzes it).
bool analyzeEntry(BatchRun& run, Slot& slot, const Entry& entry, Record& record) {
  record.path = entry.path;
  record.size = entry.size;
  record.mtime = entry.mtime;
  // The walk already gave the reason for an entry that is not a file; it is recorded without
  // calling the analyzer.
  if (!entry.file) {
    record.status = FileStatus::Unusable;
    record.reason = entry.reason;
    record.message = entry.message;
    return true;
  }
  Cancel cancel;
  {
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.cancel = &cancel;
    slot.started = Clock::now();
    slot.timedOut = false;
  }
  const auto started = Clock::now();
  Analysis analysis = run.analyzer.analyze(entry.path, cancel);
  record.seconds = secondsSince(started);
  bool timedOut;
  {
    std::lock_guard<std::mutex> hold(slot.mutex);
    // Must happen before cancel goes out of scope. Reading timedOut under the same lock settles
    // it, since the watchdog marks a slot only while its cancel is set.
    slot.cancel = nullptr;
    timedOut = slot.timedOut;
  }
  // Adds the whole size, even if the analysis stopped early. By now the slot no longer offers its
  // partial count, so the progress line does not count the file twice.
  run.bytesDone.fetch_add(entry.size);
  // Tested before requested(), because a timeout raises the request too; the other way round, a
  // timed-out file would pass for an interrupted one and get no record.
  if (timedOut) {
    record.status = FileStatus::Unusable;
    record.reason = "timeout";
    char text[96];
    std::snprintf(text, sizeof text, "the analysis was stopped after %g s (--file-timeout)",
                  run.options.fileTimeout);
    record.message = text;
    return true;
  }
  if (cancel.requested()) return false;
  record.status = analysis.status;
  record.kind = std::move(analysis.kind);
  record.reason = std::move(analysis.reason);
  record.message = std::move(analysis.message);
  record.values = std::move(analysis.values);
  return true;
}

// A worker: the next file until there are none, each record written as soon as it is made.
void work(BatchRun& run, Slot& slot) {
  while (!run.halt.load()) {
    // The atomic increment hands each index to a single worker.
    const size_t at = run.next.fetch_add(1);
    if (at >= run.entries.size()) break;
    Record record;
    if (!analyzeEntry(run, slot, run.entries[at], record)) break;
    // A failed write raises halt, which the watchdog takes up to cancel the files in progress.
    if (!run.writer.write(formatRecord(record, run.analyzer.columns, run.options.format))) {
      run.halt.store(true);
      break;
    }
    {
      // Reached only after the record was written, so the counts match the lines put out.
      std::lock_guard<std::mutex> hold(run.countsMutex);
      ++run.result.written;
      if (record.reason == "timeout") ++run.result.timedOut;
      countStatus(run.result, record.status);
    }
    run.finished.fetch_add(1);
  }
  // Every way out of the loop leads here. Changing active under doneMutex keeps the watchdog from
  // missing the signal between its test and its wait.
  std::lock_guard<std::mutex> hold(run.doneMutex);
  if (--run.active == 0) run.doneSignal.notify_all();
}

// Adds what the files in progress have read so far to the sizes of those done. With 200 of 600 MB
// read in 10 s, the speed is 20 MB/s and the remaining 400 MB show as "0:20 left".
void drawProgress(BatchRun& run, Clock::time_point started) {
  run.lastDrawn = Clock::now();
  const double elapsed = secondsSince(started);
  double bytes = double(run.bytesDone.load());
  for (auto& slot : run.slots) {
    std::lock_guard<std::mutex> hold(slot->mutex);
    if (slot->cancel != nullptr) bytes += double(slot->cancel->bytesRead());
  }
  const double speed = elapsed > 0 ? bytes / elapsed : 0;
  std::string line = "\r\033[K" + std::to_string(run.finished.load()) + "/" +
                     std::to_string(run.entries.size()) + " files, " + megabytes(bytes) + " of " +
                     megabytes(run.totalBytes);
  if (speed > 0)
    line += ", " + megabytes(speed) + "/s, " + clockTime((run.totalBytes - bytes) / speed) + " left";
  std::fputs(line.c_str(), run.err);
  std::fflush(run.err);
}

// The watchdog: interrupts, file timeouts and the progress line, until every worker is done.
void watch(BatchRun& run) {
  const auto started = Clock::now();
  run.lastDrawn = Clock::time_point{};
  bool stopping = false;
  for (;;) {
    if (!stopping && (run.stop.load() || run.halt.load())) {
      stopping = true;
      run.halt.store(true);
      for (auto& slot : run.slots) {
        std::lock_guard<std::mutex> hold(slot->mutex);
        if (slot->cancel != nullptr) slot->cancel->request();
      }
    }
    if (run.options.fileTimeout > 0) {
      for (auto& slot : run.slots) {
        std::lock_guard<std::mutex> hold(slot->mutex);
        // The timedOut test limits this to one request per file. The slot's lock is held
        // throughout, so the Cancel cannot disappear during the call.
        if (slot->cancel != nullptr && !slot->timedOut &&
            secondsSince(slot->started) > run.options.fileTimeout) {
          slot->timedOut = true;
          slot->cancel->request();
        }
      }
    }
    if (run.options.progress && secondsSince(run.lastDrawn) > 0.25) drawProgress(run, started);
    std::unique_lock<std::mutex> hold(run.doneMutex);
    // The 20 ms limit sets how often stop, halt and timeouts are looked at; the last worker's
    // signal ends the wait early.
    if (run.doneSignal.wait_for(hold, std::chrono::milliseconds(20), [&] { return run.active == 0; })) break;
  }
}

}  // namespace

BatchResult runBatch(const BatchOptions& options, const Analyzer& analyzer, std::atomic<bool>& stop,
                     std::FILE* err) {
  Catalogue catalogue;
  std::string error;
  const int fd = openCatalogue(options, catalogue, error);
  if (fd < 0) {
    BatchResult result;
    result.error = error;
    return result;
  }
  // Closes the catalogue on every return below but leaves standard output open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDOUT_FILENO) close(fd);
    }
  } closer{fd};
  BatchRun run(options, analyzer, stop, err, fd);
  struct stat own {};
  // Only a regular file can turn up in the walk as the catalogue; this also covers standard output
  // redirected to one.
  const bool ownKnown = fstat(fd, &own) == 0 && S_ISREG(own.st_mode);
  // A resumed catalogue that has its header gets no second one. An error here stays in the writer,
  // so the first record's write fails as well and halts the run.
  if (options.format == Format::Csv && !catalogue.hasHeader) run.writer.write(csvHeader(analyzer.columns));
  collectEntries(run, catalogue, ownKnown ? &own : nullptr);
  catalogue.records.clear();
  if (stop.load()) {
    run.result.interrupted = true;
    if (options.progress) std::fputs("\r\033[K", err);
    return run.result;
  }
  // No more workers than entries: 8 jobs for 3 files make 3. With no entries one worker still
  // starts, finds nothing and brings active to 0, which ends watch().
  const unsigned jobs = unsigned(std::max<size_t>(
      1, std::min<size_t>(options.jobs > 0 ? options.jobs : defaultJobs(), run.entries.size())));
  for (unsigned i = 0; i < jobs; ++i) run.slots.push_back(std::make_unique<Slot>());
  // Set before the first thread starts, since a quick worker may decrement it at once and watch()
  // takes 0 as the end.
  run.active = jobs;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobs; ++i) threads.emplace_back(work, std::ref(run), std::ref(*run.slots[i]));
  watch(run);
  // After the joins no worker touches result any more, so it is read below without countsMutex.
  for (auto& thread : threads) thread.join();
  if (options.progress) {
    std::fputs("\r\033[K", err);
    std::fflush(err);
  }
  // A stop that came when every record was out interrupted nothing.
  run.result.interrupted = stop.load() && size_t(run.finished.load()) < run.entries.size();
  run.result.outputError = run.writer.error();
  return run.result;
}

}  // namespace m1v::batch
