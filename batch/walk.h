// The walk: from the paths given, every file to judge. Folders are entered recursively (hidden
// entries too, in byte order of their names), symbolic links are followed, and a link that leads
// back into a folder being walked is reported, not followed: loops are found by device and inode,
// whatever the names. Nothing is judged by its name: a folder called x.m1v is a folder, a file
// called notes.txt is a file to analyze.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m1v::batch {

struct Entry {
  std::string path;                // the given path, or a folder's path + '/' + the name
  bool file = false;               // a regular file to analyze; otherwise reason says what it is
  int64_t size = -1;               // of the file (of the link itself when it cannot be followed)
  std::string mtime;               // modification time in the records' form
  uint64_t device = 0, inode = 0;  // of what the path leads to (0 when it cannot be followed)
  std::string reason;              // not-found, dangling-symlink, symlink-loop, unreadable, not-regular
  std::string message;             // the reason in words
};

// Calls visit for every entry in walk order; stops early when *stop becomes true.
void walk(const std::vector<std::string>& roots, const std::function<void(Entry&&)>& visit,
          const std::atomic<bool>* stop = nullptr);

}  // namespace m1v::batch
