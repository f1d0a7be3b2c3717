// Start codes frame the stream's units: the search for the next one, and the capture
// of the free-form bytes (extension, user data, extra information) between them.
#pragma once
#include <cstdint>

#include "syntax/stream_state.h"

constexpr uint32_t PICTURE_START_CODE = 0x00000100;
constexpr uint32_t SLICE_START_CODE_FIRST = 0x00000101;
constexpr uint32_t SLICE_START_CODE_LAST = 0x000001AF;
constexpr uint32_t USER_DATA_START_CODE = 0x000001B2;
constexpr uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;
constexpr uint32_t EXTENSION_START_CODE = 0x000001B5;
constexpr uint32_t SEQUENCE_END_CODE = 0x000001B7;
constexpr uint32_t GROUP_START_CODE = 0x000001B8;

inline bool isSliceStartCode(uint32_t code) {
  return code >= SLICE_START_CODE_FIRST && code <= SLICE_START_CODE_LAST;
}

// 1 if the next n bits equal value; consumes nothing.
int compareNextBits(int n, uint32_t value);

// 1: the position is at the first byte of a start code prefix; -2: the input ran out.
int nextStartCode();

// Every byte up to the next start code prefix.
DataBuffer* collectDataBytes();

// The extra-information bytes behind a flag bit each; no buffer when the first flag is 0.
DataBuffer* readExtraInformation();
