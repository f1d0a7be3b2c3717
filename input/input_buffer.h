// Filling the word buffer from the input, the end-of-input sentinel, and the two
// ways reading can end the run (input used up, read error).
#pragma once
#include <cstdint>
#include <cstdio>

// Words allocated behind the ones reading may fill: the one word the buffer is defined
// with, plus room for the end-of-input sentinel and a look-ahead, always zero.
constexpr int32_t BUFFER_GUARD_WORDS = 4;

extern std::FILE* inputFile;
extern bool inputEnded;

// 1: words were read; 0: no data (end of input, now or earlier); -1: read error.
int readInputWords(uint32_t* buffer, int32_t capacityWords, int32_t& wordsLeft,
                   uint32_t*& wordPosition);

// Puts the reader at the front of a new stream's buffer, with nothing read yet.
void resetInput(std::FILE* file, uint32_t* bufferFront);
