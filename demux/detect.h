// Telling the container of an input by the content of its first bytes alone.
#pragma once
#include <cstddef>
#include <cstdint>

#include "m1v/demux.h"

namespace m1v {

// Bytes read ahead for detection (fewer only when the input is shorter).
constexpr size_t kDetectionBytes = 64 * 1024;

// p[0..n) are the first bytes of the input, all of it when n < kDetectionBytes.
ContainerKind detectContainer(const uint8_t* p, size_t n);

}  // namespace m1v
