#include "tests/support/md5.h"

#include "inspect/md5.h"

// The inspector's MD5, the one of the project (held to RFC 1321's digests by the tests).
std::string md5Hex(const uint8_t* data, size_t size) {
  m1v::inspect::Md5 md5;
  m1v::inspect::md5Start(md5);
  m1v::inspect::md5Add(md5, data, size);
  char hex[33];
  m1v::inspect::md5Finish(md5, hex);
  return hex;
}
