// MD5 (RFC 1321) of a byte range, as 32 lowercase hex digits: the tests name a reconstructed
// picture by it, the way md5sum and ffmpeg's md5 muxer do (through inspect/md5.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

std::string md5Hex(const uint8_t* data, size_t size);
inline std::string md5Hex(const std::string& bytes) {
  return md5Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
