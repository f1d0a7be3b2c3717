#include "stats/picture_log.h"

#include <cstring>

namespace m1v {

LogEntry logPictureType(PictureTypeLog& log, int pictureCodingType) {
  if (log.length > PICTURE_TYPE_LOG_SIZE - 2) return LogEntry::NotLogged;
  if (!hasLogLetter(pictureCodingType)) return LogEntry::LoggedUnknown;
  log.letters[log.length++] = pictureTypeLetter(pictureCodingType);
  log.letters[log.length] = '\0';
  return LogEntry::Logged;
}

int printPictureTypeLog(std::FILE* out, const char* log) {
  std::fprintf(out, "\n\nFrame sequence as to be displayed: \n%s\n\n", log);
  return searchTypePattern(out, log);
}

namespace {

// Compares n letters at position p with the candidate; the terminator matches no letter.
bool periodMatches(const char* log, const char* candidate, int n, int p) {
  for (int i = 0; i < n; ++i) {
    if (p + i >= PICTURE_TYPE_LOG_SIZE || log[p + i] == '\0') return false;
    if (log[p + i] != candidate[i]) return false;
  }
  return true;
}

}  // namespace

int searchTypePattern(std::FILE* out, const char* log) {
  std::fputs("\nSearching for constant frame type sequence...", out);
  const char* firstI = std::strchr(log, 'I');
  if (firstI != nullptr) {
    const char* nextI = std::strchr(firstI + 1, 'I');
    if (nextI != nullptr) {
      char candidate[PICTURE_TYPE_LOG_SIZE] = {};
      const int n = int(nextI - firstI);
      std::memcpy(candidate, firstI, size_t(n));
      const int p = int(nextI - log);
      if (periodMatches(log, candidate, n, p) && periodMatches(log, candidate, n, p + n) &&
          periodMatches(log, candidate, n, p + 2 * n)) {
        std::fprintf(out, "pattern detected: %s\n\n", candidate);
        return 1;
      }
    }
  }
  std::fputs("No constant frame type pattern found.\n", out);
  return 0;
}

}  // namespace m1v
