// m1vframes --compare REF.y4m: each picture written is held against the next frame of a
// reference YUV4MPEG2 file (another decoder's pictures of the same stream): the PSNR of Y, Cb
// and Cr, the worst picture and the figures over all of them, as text or JSON.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "include/m1v/decoder.h"

namespace m1v::frames {

struct Comparison;

// Opens REF and reads its stream header. nullptr with the message: cannotOpen set when the file
// cannot be opened (else its header is no 4:2:0 YUV4MPEG2 header).
Comparison* openComparison(const std::string& reference, bool json, std::string& error, bool& cannotOpen);
void closeComparison(Comparison* comparison);

// The report's beginning, on out (which stays the caller's).
void startReport(Comparison* comparison, std::FILE* out, const std::string& stream);

// Holds the picture against REF's next frame and writes its line; false with the message when
// REF has no more frames or its frames are of another size (the comparison ends there).
bool comparePicture(Comparison* comparison, const PlaneView& planes, int64_t display, int64_t coded, int type,
                    std::string& error);

// The figures over every picture compared and the worst one. false with the message when REF has
// frames left over, if asked to look (the report is complete all the same).
bool finishReport(Comparison* comparison, bool checkLeftOver, std::string& error);

// A write of the report failed (errno), or 0.
int reportError(const Comparison* comparison);

}  // namespace m1v::frames
