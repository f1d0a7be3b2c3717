/*
 * Appends picture letters to a bounded, terminated string and reports what became of each.
 */
#include "stats/picture_log.h"

#include <cstring>

namespace m1v {

LogEntry logPictureType(PictureTypeLog& log, int pictureCodingType) {
  // Room is needed for a letter plus the terminator.
  if (log.length > PICTURE_TYPE_LOG_SIZE - 2) return LogEntry::NotLogged;
  if (!hasLogLetter(pictureCodingType)) return LogEntry::LoggedUnknown;
  log.letters[log.length++] = pictureTypeLetter(pictureCodingType);
  log.letters[log.length] = '\0';
  return LogEntry::Logged;
}

}  // namespace m1v
