// The names of the ends of a run, and the library's version.
#include "include/m1v/decoder.h"

namespace m1v {

const char* endKindName(EndKind kind) {
  switch (kind) {
    case EndKind::Running: return "running";
    case EndKind::SequenceEnd: return "sequence end";
    case EndKind::InputEnd: return "input end";
    case EndKind::NotMpeg: return "not MPEG";
    case EndKind::ReadError: return "read error";
    case EndKind::AssertionFailed: return "failed assertion";
    case EndKind::RingFull: return "ring full";
    case EndKind::OutOfMemory: return "out of memory";
    case EndKind::Interrupted: return "interrupted";
  }
  return "?";
}

const char* version() { return M1V_VERSION; }

}  // namespace m1v
