// Telling what an input holds by the content of its first bytes alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/m1v/demux.h"

namespace m1v {

// Bytes read ahead for detection (fewer only when the input is shorter).
constexpr size_t DETECTION_BYTES = 64 * 1024;

struct Detection {
  ContainerKind kind;
  const char* format;  // for OtherFormat, Transport and Mpeg2Video: what the input is, in words
};

// p[0..n) are the first bytes of the input (all of it when n < DETECTION_BYTES).
Detection detectContainer(const uint8_t* p, size_t n);

// Whether video bytes that begin with a sequence header are MPEG-2 video: the start code after
// the header is a sequence_extension. false when p[0..n) does not tell.
bool isMpeg2Video(const uint8_t* p, size_t n);

}  // namespace m1v
