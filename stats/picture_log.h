// The picture types twice: the log of decoded pictures, which the report searches for a constant
// group-of-pictures pattern, and the letters of the parse-order line.
#pragma once
#include <cstdio>

#include "include/m1v/decoder.h"

namespace m1v {

constexpr int PICTURE_TYPE_LOG_SIZE = 2000;

struct PictureTypeLog {
  char letters[PICTURE_TYPE_LOG_SIZE];  // always terminated
  int length;
};

// "I", "P", "B", or nullptr for a type without a letter (D and the reserved ones).
const char* typeLetter(int pictureCodingType);

// Appends the picture's letter while there is room; a type without a letter is not stored.
LogEntry logPictureType(PictureTypeLog& log, int pictureCodingType);

// The report's lines about the log: the displayed sequence, then the pattern verdict.
int printPictureTypeLog(std::FILE* out, const char* log);
int searchTypePattern(std::FILE* out, const char* log);

}  // namespace m1v
