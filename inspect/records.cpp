/*
 * Holds the fixed words for the records' enumerations and the last step of the running deviation.
 * The names are string literals, so callers may keep the pointers and never free them.
 */
#include "inspect/records.h"

#include <cmath>

namespace m1v::inspect {

// m2 is the sum of squared distances from the mean: after adding 2 and 4 the mean is 3 and m2 is
// 2, giving sqrt(2 / 2) = 1. The test for an empty set avoids 0 / 0.
double Moments::deviation() const { return count > 0 ? std::sqrt(m2 / double(count)) : 0.0; }

const char* statusName(PictureStatus status) {
  switch (status) {
    case PictureStatus::Decoded: return "decoded";
    case PictureStatus::Damaged: return "damaged";
    case PictureStatus::Skipped: return "skipped";
    case PictureStatus::NotDecoded: return "not_decoded";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

const char* skipReasonName(SkipReason reason) {
  switch (reason) {
    case SkipReason::None: return "none";
    case SkipReason::NoSequenceHeader: return "no_sequence_header";
    case SkipReason::NoReference: return "no_reference";
    case SkipReason::ReservedType: return "reserved_type";
    case SkipReason::ForwardFCodeZero: return "forward_f_code_zero";
    case SkipReason::BackwardFCodeZero: return "backward_f_code_zero";
  }
  return "?";
}

// Takes an int because KIND_CONCEALED lies outside the decoder's own enumeration of kinds.
const char* kindName(int kind) {
  switch (kind) {
    case MB_INTRA: return "intra";
    case MB_FORWARD: return "forward";
    case MB_BACKWARD: return "backward";
    case MB_INTERPOLATED: return "interpolated";
    case MB_SKIPPED: return "skipped";
    case KIND_CONCEALED: return "concealed";
    default: return "?";
  }
}

const char* endName(EndKind kind) {
  switch (kind) {
    case EndKind::Running: return "running";
    case EndKind::SequenceEnd: return "sequence_end";
    case EndKind::InputEnd: return "input_end";
    case EndKind::NotMpeg: return "not_mpeg";
    case EndKind::ReadError: return "read_error";
    // The one word here that does not follow its enumerator's name.
    case EndKind::AssertionFailed: return "failed_check";
    case EndKind::RingFull: return "ring_full";
    case EndKind::OutOfMemory: return "out_of_memory";
    case EndKind::Interrupted: return "interrupted";
  }
  return "?";
}

}  // namespace m1v::inspect
