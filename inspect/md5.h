// MD5 (RFC 1321), for digests of decoded pictures that can be held against other decoders'.
#pragma once
#include <cstddef>
#include <cstdint>

namespace m1v::inspect {

struct Md5 {
  uint32_t state[4];
  uint64_t length;  // bytes hashed
  uint8_t buffer[64];
};

void md5Start(Md5& md5);
void md5Add(Md5& md5, const uint8_t* data, size_t size);
// Ends the digest and writes it as 32 lower-case hexadecimal digits and a NUL.
void md5Finish(Md5& md5, char hex[33]);

}  // namespace m1v::inspect
