// The picture types twice: the parse-order line printed as headers are met, and the
// log of decoded pictures searched for a constant group-of-pictures pattern.
#pragma once
#include <cstdio>

#include "syntax/stream_state.h"

constexpr int PICTURE_TYPE_LOG_SIZE = 2000;

extern char pictureTypeLog[PICTURE_TYPE_LOG_SIZE];
extern int pictureTypeLogLength;
extern bool parsedTypesHeaderPending;

// Where the report goes: standard output, unless a tool built on the decoder moves it.
extern std::FILE* reportOutput;

void printParsedPictureType(const StreamState* stream);
void logPictureType(const StreamState* stream);
int printPictureTypeLog();
int searchTypePattern();
void resetPictureLog();
