/*
 * Walks the given paths depth first and hands an Entry to the visitor for each file, and for each
 * thing that cannot be read or followed. visitPath and enterFolder call each other: the first
 * sorts out what a path is, the second lists a folder and sends its names back. Symbolic links are
 * followed, so the folders now open are kept on a stack to catch links that lead back into them. A
 * folder that is read without trouble gives no entry of its own.
 */
#include "batch/walk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "batch/record.h"

namespace m1v::batch {

namespace {

// Device and inode together identify a folder whatever path led to it; the path is kept for the
// message only.
struct FolderId {
  dev_t device;
  ino_t inode;
  std::string path;
};

const char* typeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

std::string joinPath(const std::string& folder, const char* name) {
  // A folder that already ends in a slash, such as the root "/", gets no second one.
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string linkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return {};
  // readlink adds no terminator, so its count sets the length; a target longer than the buffer is
  // cut.
  target.resize(size_t(length));
  return target;
}

void setStat(Entry& entry, const struct stat& info) {
  entry.size = int64_t(info.st_size);
  entry.mtime = formatTime(int64_t(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
}

// What path is, following links; true with info filled when it can be followed. Otherwise the
// entry says why, with the link's own size and time.
bool follow(Entry& entry, bool mustExist, struct stat& info) {
  struct stat own;
  if (lstat(entry.path.c_str(), &own) != 0) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    // Only a path named by the caller is "not-found"; a name that vanished after its folder was
    // listed is "unreadable".
    entry.reason = error == ENOENT && mustExist ? "not-found" : "unreadable";
    entry.message = std::strerror(error);
    return false;
  }
  if (!S_ISLNK(own.st_mode)) {
    info = own;
    return true;
  }
  if (stat(entry.path.c_str(), &info) == 0) return true;
  const int error = errno;
  setStat(entry, own);
  if (error == ENOENT) {
    entry.reason = "dangling-symlink";
    entry.message = "a symbolic link to " + linkTarget(entry.path) + ", which does not exist";
  } else if (error == ELOOP) {
    entry.reason = "symlink-loop";
    entry.message = "a symbolic link that leads back to itself";
  } else {
    entry.reason = "unreadable";
    entry.message = std::strerror(error);
  }
  return false;
}

// Keeps a reference to the visitor, which therefore has to outlive the walker; a null stop flag
// means the walk cannot be stopped.
class Walker {
 public:
  Walker(const std::function<void(Entry&&)>& visit, const std::atomic<bool>* stop)
      : visit_(visit), stop_(stop) {}

  void visitPath(const std::string& path, bool root) {
    if (stopped()) return;
    Entry entry;
    entry.path = path;
    struct stat info;
    if (!follow(entry, root, info)) {
      visit_(std::move(entry));
      return;
    }
    if (S_ISDIR(info.st_mode)) {
      enterFolder(entry, info);
      return;
    }
    setStat(entry, info);
    entry.device = uint64_t(info.st_dev);
    entry.inode = uint64_t(info.st_ino);
    if (S_ISREG(info.st_mode)) {
      entry.file = true;
    } else {
      entry.reason = "not-regular";
      entry.message = typeName(info.st_mode);
    }
    visit_(std::move(entry));
  }

 private:
  // Relaxed order is enough because the flag carries no other data with it. It is asked before
  // each path, so a stop also runs quickly through the names left in open folders.
  bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

  void enterFolder(Entry& entry, const struct stat& info) {
    // Only folders on the current path are compared. A folder reached twice by separate ways is
    // walked twice; only a cycle is refused.
    for (const FolderId& open : ancestors_) {
      if (open.device == info.st_dev && open.inode == info.st_ino) {
        struct stat own;
        // Reports the size and time of the link itself, not those of the folder it leads to.
        if (lstat(entry.path.c_str(), &own) == 0) setStat(entry, own);
        entry.reason = "symlink-loop";
        entry.message = "leads back to the folder " + open.path + ", which is being walked";
        visit_(std::move(entry));
        return;
      }
    }
    DIR* folder = opendir(entry.path.c_str());
    if (folder == nullptr) {
      entry.reason = "unreadable";
      entry.message = std::string("a folder that cannot be read: ") + std::strerror(errno);
      setStat(entry, info);
      visit_(std::move(entry));
      return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* item = readdir(folder)) {
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
        names.emplace_back(item->d_name);
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it is cleared before each call; storing the name may have changed it.
      errno = 0;
    }
    const int readError = errno;
    // Closed before descending, so a deep tree does not hold one open descriptor per level.
    closedir(folder);
    if (readError != 0) {
      // A separate entry, because the folder's path is still needed below: the names read before
      // the error are walked all the same.
      Entry failure;
      failure.path = entry.path;
      failure.reason = "unreadable";
      failure.message =
          std::string("a folder that could not be read to its end: ") + std::strerror(readError);
      setStat(failure, info);
      visit_(std::move(failure));
    }
    // readdir gives no fixed order; sorting by bytes makes the walk of an unchanged tree
    // repeatable.
    std::sort(names.begin(), names.end());
    // On the stack exactly while its contents are visited, so that neighbouring folders are not
    // taken for ancestors.
    ancestors_.push_back({info.st_dev, info.st_ino, entry.path});
    for (const std::string& name : names) visitPath(joinPath(entry.path, name.c_str()), false);
    ancestors_.pop_back();
  }

  const std::function<void(Entry&&)>& visit_;
  const std::atomic<bool>* stop_;
  std::vector<FolderId> ancestors_;
};

}  // namespace

void walk(const std::vector<std::string>& roots, const std::function<void(Entry&&)>& visit,
          const std::atomic<bool>* stop) {
  Walker walker(visit, stop);
  // Roots are taken in the order given and not compared, so overlapping ones report their common
  // files more than once.
  for (const std::string& root : roots) walker.visitPath(root, true);
}

}  // namespace m1v::batch
