// The picture types twice: the log of decoded pictures, which the report searches for a constant
// group-of-pictures pattern, and the letters of the parse-order line.
#pragma once
#include <cstdio>

#include "include/m1v/standard.h"
#include "include/m1v/types.h"

namespace m1v {

constexpr int PICTURE_TYPE_LOG_SIZE = 2000;

struct PictureTypeLog {
  char letters[PICTURE_TYPE_LOG_SIZE];  // always terminated
  int length;
};

// I, P and B pictures have a letter in the log and the parse-order line; D and the reserved
// types have none.
constexpr bool hasLogLetter(int pictureCodingType) {
  return pictureCodingType >= I_PICTURE && pictureCodingType <= B_PICTURE;
}

// Appends the picture's letter while there is room; a type without a letter is not stored.
LogEntry logPictureType(PictureTypeLog& log, int pictureCodingType);

// The report's lines about the log: the displayed sequence, then the pattern verdict.
int printPictureTypeLog(std::FILE* out, const char* log);
int searchTypePattern(std::FILE* out, const char* log);

}  // namespace m1v
