/*
 * Turns the codes and enum values held in the records into letters, names and numbers, and keeps
 * the standard's small tables. The functions share no changing state, so they can be called in any
 * order. The names are string literals, which a caller must not free, and a value that no case
 * covers gives "?".
 */
#include "inspect/records.h"

#include <cmath>

namespace m1v::inspect {

// Divides by count, not count - 1, as m2 is the sum of squared distances from the mean that add()
// builds up. Values 2 and 4 leave m2 = 2, so the result is sqrt(2 / 2) = 1. The test avoids 0 / 0
// when nothing was added.
double Moments::deviation() const { return count > 0 ? std::sqrt(m2 / double(count)) : 0.0; }

char typeLetter(int pictureCodingType) {
  switch (pictureCodingType) {
    case I_PICTURE: return 'I';
    case P_PICTURE: return 'P';
    case B_PICTURE: return 'B';
    case D_PICTURE: return 'D';
    default: return '?';
  }
}

const char* statusName(PictureStatus status) {
  switch (status) {
    case PictureStatus::Decoded: return "decoded";
    case PictureStatus::Damaged: return "damaged";
    case PictureStatus::Skipped: return "skipped";
    case PictureStatus::NotDecoded: return "not_decoded";
  }
  // Reached only by a value that is none of the enumerators.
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

// Takes an int because KIND_CONCEALED lies beyond MacroblockKindIndex.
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
    case EndKind::AssertionFailed: return "failed_check";
    case EndKind::RingFull: return "ring_full";
    case EndKind::OutOfMemory: return "out_of_memory";
    case EndKind::Interrupted: return "interrupted";
  }
  return "?";
}

double pelAspectRatio(int code) {
  // ISO/IEC 11172-2, pel_aspect_ratio: the height of a pel over its width.
  static constexpr double ratios[16] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                        0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015, 0};
  // The mask keeps the index inside the 16 entries, so code 17 reads entry 1.
  return ratios[code & 15];
}

bool pictureRate(int code, int& numerator, int& denominator) {
  static constexpr int numerators[16] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int denominators[16] = {0, 1001, 1, 1, 1001, 1, 1, 1001, 1, 0, 0, 0, 0, 0, 0, 0};
  numerator = numerators[code & 15];
  denominator = denominators[code & 15];
  // Both outputs are written even on false, then as 0 / 0, so check the result before dividing.
  // Code 4 gives 30000 / 1001.
  return numerator != 0;
}

double pictureRateValue(int code) {
  int numerator, denominator;
  // The call fills both variables before either branch is evaluated.
  return pictureRate(code, numerator, denominator) ? double(numerator) / double(denominator) : 0.0;
}

// The default intra quantizer matrix of ISO/IEC 11172-2, row-major.
// clang-format off
const uint8_t DEFAULT_INTRA_MATRIX[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};
// clang-format on

}  // namespace m1v::inspect
