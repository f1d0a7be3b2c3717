#include <cstring>

#include "include/m1v/standard.h"
#include "input/start_codes.h"
#include "memory/allocation.h"
#include "syntax/headers.h"

namespace m1v {

namespace {

void loadQuantizerMatrix(InputState& in, uint8_t* matrix) {
  for (const uint8_t position : zigzagScan) matrix[position] = uint8_t(getBits(in, 8));
}

// One extension block, then one user-data block, as the syntax orders them. A block that is
// absent leaves the one kept from an earlier header.
void collectExtensionAndUserData(DecoderContext& d, DataBuffer*& extensionData, DataBuffer*& userData,
                                 bool& extensionFound, bool& userDataFound) {
  InputState& in = d.input;
  extensionFound = userDataFound = false;
  if (compareNextBits(in, 32, EXTENSION_START_CODE) != 0) {
    flushBits(in, 32);
    replaceDataBuffer(d.allocator, extensionData, nullptr);
    extensionData = collectDataBytes(in, d.allocator);
    extensionFound = true;
  }
  if (compareNextBits(in, 32, USER_DATA_START_CODE) != 0) {
    flushBits(in, 32);
    replaceDataBuffer(d.allocator, userData, nullptr);
    userData = collectDataBytes(in, d.allocator);
    userDataFound = true;
  }
}

}  // namespace

DataView dataView(const DataBuffer* buffer) {
  if (buffer == nullptr) return DataView{};
  static const uint8_t empty = 0;
  return DataView{buffer->bytes != nullptr ? buffer->bytes : &empty, buffer->size, buffer->totalSize};
}

int parseSequenceHeader(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  SequenceHeaderInfo info{};
  info.offset = byteOffset(d);
  flushBits(in, 32);
  const int32_t horizontalSize = int32_t(getBits(in, 12));
  const int32_t verticalSize = int32_t(getBits(in, 12));
  // A zero size would divide by zero later; the header is rejected before it takes effect.
  if (horizontalSize == 0 || verticalSize == 0) {
    info.horizontalSize = horizontalSize;
    info.verticalSize = verticalSize;
    info.rejected = true;
    if (d.events.sequenceHeader != nullptr) d.events.sequenceHeader(d.events.user, info);
    d.errorCause = DiagnosticCause::ZeroPictureSize;
    return -1;
  }
  stream->horizontalSize = horizontalSize;
  stream->verticalSize = verticalSize;
  const int32_t mbWidth = (horizontalSize + 15) >> 4;
  const int32_t mbHeight = (verticalSize + 15) >> 4;
  if (stream->frameRing[0] == nullptr || mbWidth != stream->mbWidth || mbHeight != stream->mbHeight) {
    // New stores (or stores of the new size): no references, and the picture in progress is
    // dropped.
    info.sizeChanged = stream->frameRing[0] != nullptr;
    stream->mbWidth = mbWidth;
    stream->mbHeight = mbHeight;
    stream->pictureInProgress = false;
    refitFrameRing(d.allocator, stream);
  }
  stream->aspectRatioCode = uint8_t(getBits(in, 4));
  stream->pictureRateCode = uint8_t(getBits(in, 4));
  stream->bitRate = int32_t(getBits(in, 18));
  info.markerBit = getBit(in) != 0;
  stream->vbvBufferSize = int32_t(getBits(in, 10));
  stream->constrainedParameters = int32_t(getBit(in));
  // No quantizer matrix holds a zero, so none holds a start code: a resilient decoder that finds
  // one where it read a matrix keeps the matrices it had and goes back to the start code.
  uint8_t heldIntra[64], heldNonIntra[64];
  std::memcpy(heldIntra, stream->intraQuantMatrix, 64);
  std::memcpy(heldNonIntra, stream->nonIntraQuantMatrix, 64);
  const int64_t matricesStart = readBitCount(in);
  info.loadIntraMatrix = getBit(in) != 0;
  if (info.loadIntraMatrix) {
    loadQuantizerMatrix(in, stream->intraQuantMatrix);
    stream->intraScaleOfTable = -1;
  }
  info.loadNonIntraMatrix = getBit(in) != 0;
  if (info.loadNonIntraMatrix) {
    loadQuantizerMatrix(in, stream->nonIntraQuantMatrix);
    stream->nonIntraScaleOfTable = -1;
  }
  if (d.resilient && returnToPassedStartCode(in, matricesStart)) {
    std::memcpy(stream->intraQuantMatrix, heldIntra, 64);
    std::memcpy(stream->nonIntraQuantMatrix, heldNonIntra, 64);
    info.loadIntraMatrix = info.loadNonIntraMatrix = false;
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, "Error!!!!\n");
  }
  nextStartCode(in);
  bool extensionFound, userDataFound;
  collectExtensionAndUserData(d, stream->sequenceExtensionData, stream->sequenceUserData, extensionFound,
                              userDataFound);
  if (d.events.sequenceHeader != nullptr) {
    info.horizontalSize = horizontalSize;
    info.verticalSize = verticalSize;
    info.mbWidth = mbWidth;
    info.mbHeight = mbHeight;
    info.aspectRatioCode = stream->aspectRatioCode;
    info.pictureRateCode = stream->pictureRateCode;
    info.bitRate = stream->bitRate;
    info.vbvBufferSize = stream->vbvBufferSize;
    info.constrainedParameters = stream->constrainedParameters;
    info.intraQuantMatrix = stream->intraQuantMatrix;
    info.nonIntraQuantMatrix = stream->nonIntraQuantMatrix;
    if (extensionFound) info.extensionData = dataView(stream->sequenceExtensionData);
    if (userDataFound) info.userData = dataView(stream->sequenceUserData);
    d.events.sequenceHeader(d.events.user, info);
  }
  return 1;
}

int parseGroupOfPictures(DecoderContext& d) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  GroupInfo info{};
  info.offset = byteOffset(d);
  flushBits(in, 32);
  stream->dropFrameFlag = int32_t(getBit(in));
  stream->timeCodeHours = int32_t(getBits(in, 5));
  stream->timeCodeMinutes = int32_t(getBits(in, 6));
  info.markerBit = getBit(in) != 0;
  stream->timeCodeSeconds = int32_t(getBits(in, 6));
  stream->timeCodePictures = int32_t(getBits(in, 6));
  stream->closedGop = int32_t(getBit(in));
  stream->brokenLink = int32_t(getBit(in));
  nextStartCode(in);
  bool extensionFound, userDataFound;
  collectExtensionAndUserData(d, stream->groupExtensionData, stream->groupUserData, extensionFound,
                              userDataFound);
  ++d.groupHeaders;
  if (d.events.groupOfPictures != nullptr) {
    info.dropFrameFlag = stream->dropFrameFlag;
    info.hours = stream->timeCodeHours;
    info.minutes = stream->timeCodeMinutes;
    info.seconds = stream->timeCodeSeconds;
    info.pictures = stream->timeCodePictures;
    info.closedGop = stream->closedGop;
    info.brokenLink = stream->brokenLink;
    if (extensionFound) info.extensionData = dataView(stream->groupExtensionData);
    if (userDataFound) info.userData = dataView(stream->groupUserData);
    d.events.groupOfPictures(d.events.user, info);
  }
  return 1;
}

}  // namespace m1v
