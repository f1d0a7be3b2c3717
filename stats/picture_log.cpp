#include "stats/picture_log.h"

#include <cstring>

char pictureTypeLog[PICTURE_TYPE_LOG_SIZE];
int pictureTypeLogLength;
bool parsedTypesHeaderPending = true;
std::FILE* reportOutput = stdout;

static const char* typeLetter(int pictureCodingType) {
  switch (pictureCodingType) {
    case 1: return "I";
    case 2: return "P";
    case 3: return "B";
    default: return nullptr;
  }
}

void resetPictureLog() {
  std::memset(pictureTypeLog, 0, sizeof pictureTypeLog);
  pictureTypeLogLength = 0;
  parsedTypesHeaderPending = true;
}

void printParsedPictureType(const StreamState* stream) {
  if (parsedTypesHeaderPending) {
    std::fputs("Frame sequence as found while parsing:\n", reportOutput);
    parsedTypesHeaderPending = false;
  }
  const char* letter = typeLetter(stream->pictureCodingType);
  std::fputs(letter != nullptr ? letter : "-unknown-", reportOutput);
  std::fflush(reportOutput);
}

void logPictureType(const StreamState* stream) {
  if (pictureTypeLogLength > PICTURE_TYPE_LOG_SIZE - 2) return;
  const char* letter = typeLetter(stream->pictureCodingType);
  if (letter != nullptr)
    pictureTypeLog[pictureTypeLogLength++] = letter[0];
  else
    std::fputs("-unknown-", reportOutput);
  pictureTypeLog[pictureTypeLogLength] = '\0';
}

int printPictureTypeLog() {
  std::fprintf(reportOutput, "\n\nFrame sequence as to be displayed: \n%s\n\n", pictureTypeLog);
  return searchTypePattern();
}

// Compares n letters at position p with the candidate; the terminator matches no letter.
static bool periodMatches(const char* candidate, int n, int p) {
  for (int i = 0; i < n; ++i) {
    if (p + i >= PICTURE_TYPE_LOG_SIZE || pictureTypeLog[p + i] == '\0') return false;
    if (pictureTypeLog[p + i] != candidate[i]) return false;
  }
  return true;
}

int searchTypePattern() {
  std::fputs("\nSearching for constant frame type sequence...", reportOutput);
  const char* firstI = std::strchr(pictureTypeLog, 'I');
  if (firstI != nullptr) {
    const char* nextI = std::strchr(firstI + 1, 'I');
    if (nextI != nullptr) {
      char candidate[PICTURE_TYPE_LOG_SIZE] = {};
      const int n = int(nextI - firstI);
      std::memcpy(candidate, firstI, size_t(n));
      const int p = int(nextI - pictureTypeLog);
      if (periodMatches(candidate, n, p) && periodMatches(candidate, n, p + n) &&
          periodMatches(candidate, n, p + 2 * n)) {
        std::fprintf(reportOutput, "pattern detected: %s\n\n", candidate);
        return 1;
      }
    }
  }
  std::fputs("No constant frame type pattern found.\n", reportOutput);
  return 0;
}
