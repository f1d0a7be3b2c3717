/*
 * Checks, opens, writes, closes and, on failure, removes the files a program produces. The check
 * functions only look; openOutput makes or opens the path and notes in OutputFile whether this run
 * created it and which device and inode it is. Writes go through the buffered stream or, in many
 * pieces, straight to its descriptor. closeOutput or discardOutput ends the use, and discardOutput
 * relies on that noted identity to decide on removal. The first failing step leaves its errno in
 * file.error, from which the messages are built.
 */
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace m1v {

namespace {

constexpr size_t BUFFER_BYTES = 1 << 20;

std::string failure(const char* what, const std::string& path, int error) {
  // An error of 0 would read as success, so it is reported as EIO.
  return std::string(what) + " " + path + ": " + std::strerror(error != 0 ? error : EIO);
}

// The folder a new entry at path would go into.
std::string parentOf(const std::string& path) {
  // "a/b.png" gives "a", "/b.png" gives "/", and a bare "b.png" gives the current folder.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a new entry may be made at path (which does not exist).
bool mayCreate(const std::string& path, std::string& error) {
  struct stat link {};
  // The caller's stat, which follows links, found nothing; if lstat finds an entry, it is a link
  // whose target is missing.
  if (lstat(path.c_str(), &link) == 0) {
    // A symbolic link to nothing: writing through it would make a file somewhere else.
    error = "cannot create " + path + ": a symbolic link to a missing file";
    return false;
  }
  const std::string parent = parentOf(path);
  struct stat folder {};
  if (stat(parent.c_str(), &folder) != 0) {
    error = failure("cannot create", path, errno);
    return false;
  }
  if (!S_ISDIR(folder.st_mode)) {
    error = failure("cannot create", path, ENOTDIR);
    return false;
  }
  // Making an entry takes both write and search permission on the folder.
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    error = failure("cannot create", path, errno);
    return false;
  }
  return true;
}

// Asks the descriptor, not the path, since the path may name something else by now.
void noteOpened(OutputFile& file, int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    file.device = info.st_dev;
    file.inode = info.st_ino;
  }
}

}  // namespace

bool checkOutput(const std::string& path, std::string& error) {
  if (path == "-") return true;
  if (path.empty()) {
    error = failure("cannot create", "''", ENOENT);
    return false;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = failure("cannot create", path, EISDIR);
      return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
      error = failure("cannot write", path, errno);
      return false;
    }
    return true;
  }
  // Only ENOENT means the name may be free; any other failure to look it up is reported as it is.
  if (errno != ENOENT) {
    error = failure("cannot create", path, errno);
    return false;
  }
  return mayCreate(path, error);
}

bool checkOutputFolder(const std::string& path, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = failure("cannot write into", path.empty() ? "''" : path, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = failure("cannot write into", path, ENOTDIR);
    return false;
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    error = failure("cannot write into", path, errno);
    return false;
  }
  return true;
}

bool openOutput(OutputFile& file, const std::string& path, std::string& error) {
  file = OutputFile{};
  file.path = path;
  if (path == "-") {
    file.stream = stdout;
    noteOpened(file, STDOUT_FILENO);
    return true;
  }
  int fd = -1;
  // A new path is made here and is this run's; an existing one is opened as it is. Twice, in
  // case the path comes or goes in between.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    // O_EXCL makes this fail if the path exists, so created is set only for a file made by this
    // very call.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      file.created = true;
      break;
    }
    if (errno != EEXIST) break;
    fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    // ENOENT means the file vanished since the first open, so the loop tries to create it once
    // more.
    if (fd < 0 && errno != ENOENT) break;
  }
  if (fd < 0) {
    file.error = errno;
    error = failure("cannot create", path, file.error);
    return false;
  }
  noteOpened(file, fd);
  file.stream = fdopen(fd, "wb");
  if (file.stream == nullptr) {
    // Saved before close and the cleanup, which may change errno.
    file.error = errno;
    close(fd);
    discardOutput(file);
    error = failure("cannot create", path, file.error);
    return false;
  }
  setvbuf(file.stream, nullptr, _IOFBF, BUFFER_BYTES);
  return true;
}

bool writeOutput(OutputFile& file, const void* data, size_t size) {
  if (size == 0) return true;
  // Cleared so that a short write that sets no errno is not blamed on an older error.
  errno = 0;
  if (std::fwrite(data, 1, size, file.stream) == size) return true;
  file.error = errno != 0 ? errno : EIO;
  return false;
}

bool writeOutputPieces(OutputFile& file, const OutputPiece* pieces, size_t count) {
  errno = 0;
  // The pieces bypass the stream's buffer; what is buffered has to go out first to keep the order.
  if (std::fflush(file.stream) != 0) {
    file.error = errno != 0 ? errno : EIO;
    return false;
  }
  const int fd = fileno(file.stream);
  iovec vector[256];
  size_t next = 0, doneInNext = 0;  // the first byte not yet written
  while (next < count) {
    int n = 0;
    for (size_t i = next; i < count && n < 256; ++i, ++n) {
      const size_t skip = i == next ? doneInNext : 0;
      vector[n].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
      vector[n].iov_len = pieces[i].size - skip;
    }
    // May write less than asked. With pieces of 100 and 50 bytes and 120 written, the first is
    // done and doneInNext becomes 20, so the next call sends the last 30.
    ssize_t wrote = writev(fd, vector, n);
    if (wrote < 0) {
      // Nothing was written, so the same pieces are offered again.
      if (errno == EINTR) continue;
      file.error = errno;
      return false;
    }
    // Past the pieces written whole, into the one written in part.
    while (next < count && size_t(wrote) >= pieces[next].size - doneInNext) {
      wrote -= ssize_t(pieces[next].size - doneInNext);
      ++next;
      doneInNext = 0;
    }
    if (next < count) doneInNext += size_t(wrote);
  }
  return true;
}

bool closeOutput(OutputFile& file, std::string& error) {
  if (file.stream == nullptr) return file.error == 0;
  errno = 0;
  // ferror also catches a write that failed earlier, even when this flush succeeds.
  bool written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  if (!written && file.error == 0) file.error = errno != 0 ? errno : EIO;
  if (file.stream != stdout) {
    errno = 0;
    // The stream is closed even after a failed flush, but then the earlier error is the one kept.
    if (std::fclose(file.stream) != 0 && written) {
      written = false;
      file.error = errno != 0 ? errno : EIO;
    }
  }
  file.stream = nullptr;
  if (!written) error = writeFailure(file);
  return written;
}

void discardOutput(OutputFile& file) {
  if (file.stream != nullptr && file.stream != stdout) std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.created) return;
  // Cleared so that a second call removes nothing.
  file.created = false;
  // lstat looks at the entry itself, so a link put at the path meanwhile is not taken for the
  // file, even if it leads there.
  struct stat now {};
  if (lstat(file.path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == file.device &&
      now.st_ino == file.inode)
    unlink(file.path.c_str());
}

bool writeOutputFile(const std::string& path, bool (*write)(std::FILE* stream, void* user), void* user,
                     std::string& error) {
  OutputFile file;
  if (!openOutput(file, path, error)) {
    errno = file.error;
    return false;
  }
  errno = 0;
  bool written = write(file.stream, user);
  if (!written) {
    file.error = errno != 0 ? errno : EIO;
    error = writeFailure(file);
  } else {
    written = closeOutput(file, error);
  }
  if (!written) {
    // A page or a map cut short is of no use; what was there before is not restored.
    discardOutput(file);
    // Set last, because closing and removing the file may change errno.
    errno = file.error;
  }
  return written;
}

std::string writeFailure(const OutputFile& file) { return failure("cannot write", file.path, file.error); }

bool namesOpenFile(const std::string& path, int fd) {
  struct stat named {
  }, open{};
  // Device and inode are compared, so another spelling, a link or a hard link is recognised too.
  // Only regular files count: a terminal may be both input and output.
  return stat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && S_ISREG(named.st_mode) &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace m1v
