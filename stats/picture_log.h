// The log of decoded pictures' types, which the analyzer's report searches for a constant
// group-of-pictures pattern.
#pragma once

#include "include/m1v/standard.h"
#include "include/m1v/types.h"

namespace m1v {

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

}  // namespace m1v
