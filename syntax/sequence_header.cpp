#include <cstring>

#include "input/start_codes.h"
#include "memory/allocation.h"
#include "syntax/header_events.h"
#include "syntax/header_syntax.h"
#include "syntax/headers.h"

namespace m1v {

namespace {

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

// The picture size of a header that is taken: new stores (or stores of the new size) when the
// macroblock size changes, with no references, and the picture in progress dropped.
void takePictureSize(DecoderContext& d, const SequenceHeader& size, SequenceHeaderInfo& info) {
  StreamState* stream = d.stream;
  stream->sequence.horizontalSize = size.horizontalSize;
  stream->sequence.verticalSize = size.verticalSize;
  const int32_t mbWidth = macroblocksFor(size.horizontalSize);
  const int32_t mbHeight = macroblocksFor(size.verticalSize);
  if (stream->frameRing[0] == nullptr || mbWidth != stream->mbWidth || mbHeight != stream->mbHeight) {
    info.sizeChanged = stream->frameRing[0] != nullptr;
    stream->mbWidth = mbWidth;
    stream->mbHeight = mbHeight;
    stream->pictureInProgress = false;
    refitFrameRing(d.allocator, stream);
  }
}

// The two matrices, loaded where the header loads them. No quantizer matrix holds a zero, so none
// holds a start code: a resilient decoder that finds one where it read a matrix keeps the
// matrices it had and goes back to the start code.
void loadMatrices(DecoderContext& d, SequenceHeaderInfo& info) {
  StreamState* stream = d.stream;
  InputState& in = d.input;
  uint8_t heldIntra[64], heldNonIntra[64];
  std::memcpy(heldIntra, stream->intraQuantMatrix, 64);
  std::memcpy(heldNonIntra, stream->nonIntraQuantMatrix, 64);
  const int64_t matricesStart = readBitCount(in);
  info.loadIntraMatrix = readQuantizerMatrix(in, stream->intraQuantMatrix);
  if (info.loadIntraMatrix) stream->intraScaleOfTable = -1;
  info.loadNonIntraMatrix = readQuantizerMatrix(in, stream->nonIntraQuantMatrix);
  if (info.loadNonIntraMatrix) stream->nonIntraScaleOfTable = -1;
  if (d.resilient && returnToPassedStartCode(in, matricesStart)) {
    std::memcpy(stream->intraQuantMatrix, heldIntra, 64);
    std::memcpy(stream->nonIntraQuantMatrix, heldNonIntra, 64);
    info.loadIntraMatrix = info.loadNonIntraMatrix = false;
    reportDiagnostic(d, DiagnosticKind::Error, DiagnosticCause::StartCodeInData, ERROR_TEXT);
  }
}

}  // namespace

// Tells an absent block from an empty one: no buffer gives the default view, while a buffer
// without bytes points at a static byte. The view owns nothing and is good only until the stream
// replaces the buffer.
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
  SequenceHeader size{};
  readPictureSize(in, size);
  // A zero size would divide by zero later; the header is rejected before it takes effect.
  if (!pictureSizeValid(size)) {
    tellRejectedSequenceHeader(d.events, size, info);
    d.errorCause = DiagnosticCause::ZeroPictureSize;
    return -1;
  }
  takePictureSize(d, size, info);
  readSequenceParameters(in, stream->sequence);
  loadMatrices(d, info);
  nextStartCode(in);
  bool extensionFound, userDataFound;
  collectExtensionAndUserData(d, stream->sequenceExtensionData, stream->sequenceUserData, extensionFound,
                              userDataFound);
  if (d.events.sequenceHeader != nullptr) {
    describeSequenceHeader(stream->sequence, info);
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
  readGroupOfPicturesHeader(in, stream->group);
  nextStartCode(in);
  bool extensionFound, userDataFound;
  collectExtensionAndUserData(d, stream->groupExtensionData, stream->groupUserData, extensionFound,
                              userDataFound);
  ++d.groupHeaders;
  if (d.events.groupOfPictures != nullptr) {
    describeGroup(stream->group, info);
    if (extensionFound) info.extensionData = dataView(stream->groupExtensionData);
    if (userDataFound) info.userData = dataView(stream->groupUserData);
    d.events.groupOfPictures(d.events.user, info);
  }
  return 1;
}

}  // namespace m1v
