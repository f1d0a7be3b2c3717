// The header-only scan: the input read once in large blocks, its start codes found with memchr, and
// each header read by the decoder's own readers from the bytes of its unit (the start code to the
// next one), which are held whole, zeros behind them. It tells the events a resilient decoder
// reading past sequence_end_codes would tell for everything that needs no decoding.
#include <cerrno>
#include <cstring>
#include <vector>

#include "include/m1v/decoder.h"
#include "input/input_buffer.h"
#include "input/start_codes.h"
#include "syntax/header_events.h"
#include "syntax/header_syntax.h"

namespace m1v {

namespace {

constexpr size_t BLOCK_BYTES = size_t(1) << 20;
// Zero words behind a unit's bytes: more than the longest fixed fields of a header (a sequence
// header with both matrices, 1,088 bits) and the word a look across a word reads.
constexpr size_t GUARD_WORDS = 40;

enum class Pending : uint8_t { None, Sequence, Group, Picture };

struct Unit {
  bool present = false;
  uint8_t code = 0;
  int64_t offset = 0;
  bool keep = false;  // its payload is wanted
  std::vector<uint8_t> payload;
  uint64_t payloadLength = 0;
};

struct Scan {
  const DecoderEvents& events;
  // Matrices in force, row-major.
  uint8_t intra[64];
  uint8_t nonIntra[64];
  int32_t mbWidth = -1, mbHeight = -1;
  int64_t pictures = 0;
  std::vector<uint32_t> words;  // the unit being read
  // The header waiting for the extension and user data that may follow it.
  Pending pending = Pending::None;
  SequenceHeaderInfo sequence{};
  GroupInfo group{};
  PictureHeaderInfo picture{};
  std::vector<uint8_t> extension, userData, extra;
  uint64_t extensionLength = 0, userDataLength = 0;
  bool haveExtension = false, haveUserData = false;
  bool haveExtra = false;
  uint64_t extraLength = 0;
  // The picture whose end is not yet found.
  bool pictureOpen = false;
  bool sawSlice = false;
  int64_t pictureIndex = -1;

  explicit Scan(const DecoderEvents& e) : events(e) {
    std::memcpy(intra, defaultIntraQuantMatrix.data(), 64);
    std::memset(nonIntra, DEFAULT_NON_INTRA_QUANT, 64);
  }
};

// A bit reader over the unit's payload: past its end every bit is 0.
BitReader unitBits(Scan& s, const Unit& u) {
  const size_t count = (u.payload.size() + 3) / 4;
  s.words.assign(count + GUARD_WORDS, 0);
  if (!u.payload.empty()) std::memcpy(s.words.data(), u.payload.data(), u.payload.size());
  wordsFromBytes(s.words.data(), reinterpret_cast<const uint8_t*>(s.words.data()), count);
  return BitReader{s.words[0], 0, s.words.data(), int32_t(count)};
}

// The extra information of a picture header, kept as the decoder keeps it.
struct ExtraBytes {
  Scan& s;
  void begin() { s.haveExtra = true; }
  void keep(uint32_t byte) {
    ++s.extraLength;
    if (s.extra.size() < MAX_CAPTURED_BYTES) s.extra.push_back(uint8_t(byte));
  }
};

DataView view(const std::vector<uint8_t>& bytes, uint64_t length) {
  static const uint8_t empty = 0;
  return DataView{bytes.empty() ? &empty : bytes.data(), bytes.size(), length};
}

void emitPending(Scan& s) {
  const DecoderEvents& e = s.events;
  const DataView extension = s.haveExtension ? view(s.extension, s.extensionLength) : DataView{};
  const DataView userData = s.haveUserData ? view(s.userData, s.userDataLength) : DataView{};
  switch (s.pending) {
    case Pending::None: break;
    case Pending::Sequence:
      s.sequence.extensionData = extension;
      s.sequence.userData = userData;
      if (e.sequenceHeader != nullptr) e.sequenceHeader(e.user, s.sequence);
      break;
    case Pending::Group:
      s.group.extensionData = extension;
      s.group.userData = userData;
      if (e.groupOfPictures != nullptr) e.groupOfPictures(e.user, s.group);
      break;
    case Pending::Picture:
      s.picture.extensionData = extension;
      s.picture.userData = userData;
      s.picture.extraInformation = s.haveExtra ? view(s.extra, s.extraLength) : DataView{};
      if (e.pictureType != nullptr) e.pictureType(e.user, s.picture.pictureCodingType);
      if (e.pictureHeader != nullptr) e.pictureHeader(e.user, s.picture);
      break;
  }
  s.pending = Pending::None;
  s.haveExtension = s.haveUserData = s.haveExtra = false;
}

void endPicture(Scan& s, int64_t at) {
  if (!s.pictureOpen) return;
  s.pictureOpen = false;
  if (s.events.pictureEnd == nullptr) return;
  PictureInfo info{};
  info.codedIndex = s.pictureIndex;
  info.offset = s.picture.offset;
  info.endOffset = at;
  info.pictureCodingType = s.picture.pictureCodingType;
  info.temporalReference = s.picture.temporalReference;
  info.bits = uint64_t(at - s.picture.offset) * 8;
  info.counted = true;
  s.events.pictureEnd(s.events.user, info);
}

void readSequenceHeader(Scan& s, const Unit& u) {
  BitReader bits = unitBits(s, u);
  SequenceHeaderInfo& h = s.sequence;
  h = SequenceHeaderInfo{};
  h.offset = u.offset;
  SequenceHeader header{};
  readPictureSize(bits, header);
  if (!pictureSizeValid(header)) {
    // Rejected before it takes effect; what follows it is not its own.
    tellRejectedSequenceHeader(s.events, header, h);
    return;
  }
  readSequenceParameters(bits, header);
  h.loadIntraMatrix = readQuantizerMatrix(bits, s.intra);
  h.loadNonIntraMatrix = readQuantizerMatrix(bits, s.nonIntra);
  describeSequenceHeader(header, h);
  h.sizeChanged = s.mbWidth >= 0 && (h.mbWidth != s.mbWidth || h.mbHeight != s.mbHeight);
  s.mbWidth = h.mbWidth;
  s.mbHeight = h.mbHeight;
  h.intraQuantMatrix = s.intra;
  h.nonIntraQuantMatrix = s.nonIntra;
  s.pending = Pending::Sequence;
}

void readGroup(Scan& s, const Unit& u) {
  BitReader bits = unitBits(s, u);
  GroupOfPicturesHeader header{};
  readGroupOfPicturesHeader(bits, header);
  s.group = GroupInfo{};
  s.group.offset = u.offset;
  describeGroup(header, s.group);
  s.pending = Pending::Group;
}

void readPicture(Scan& s, const Unit& u) {
  BitReader bits = unitBits(s, u);
  PictureHeaderInfo& p = s.picture;
  p = PictureHeaderInfo{};
  p.offset = u.offset;
  p.codedIndex = s.pictureIndex = s.pictures++;
  PictureHeader header{};
  readPictureType(bits, header);
  readPictureCodes(bits, header);
  p.temporalReference = header.temporalReference;
  p.pictureCodingType = header.pictureCodingType;
  describePictureCodes(header, p);
  p.fieldsKnown = u.payload.size() >= 4;
  s.extra.clear();
  s.extraLength = 0;
  s.haveExtra = false;
  ExtraBytes extra{s};
  readExtraInformationInto(bits, extra);
  s.pending = Pending::Picture;
  s.pictureOpen = true;
  s.sawSlice = false;
}

void attach(std::vector<uint8_t>& to, uint64_t& length, bool& have, const Unit& u) {
  to = u.payload;
  length = u.payloadLength;
  have = true;
}

bool isHeader(uint8_t code) {
  return code == PICTURE_START_VALUE || code == SEQUENCE_HEADER_VALUE || code == GROUP_START_VALUE ||
         code == SEQUENCE_END_VALUE;
}

void processUnit(Scan& s, const Unit& u) {
  const uint8_t code = u.code;
  // Extension and user data belong to the header before them: one of each, in that order.
  if (s.pending != Pending::None && code == EXTENSION_START_VALUE && !s.haveExtension && !s.haveUserData) {
    attach(s.extension, s.extensionLength, s.haveExtension, u);
    return;
  }
  if (s.pending != Pending::None && code == USER_DATA_START_VALUE && !s.haveUserData) {
    attach(s.userData, s.userDataLength, s.haveUserData, u);
    return;
  }
  emitPending(s);
  if (isSliceStartValue(code)) {
    if (s.pictureOpen) {
      s.sawSlice = true;
      if (s.events.slice != nullptr)
        s.events.slice(s.events.user, SliceInfo{u.offset, s.pictureIndex, int(code), -1, true});
    }
    return;
  }
  // A picture ends at the first start code after its slices that is not a slice's, or, without
  // slices, at the next header.
  if (s.pictureOpen && (s.sawSlice || isHeader(code))) endPicture(s, u.offset);
  switch (code) {
    case PICTURE_START_VALUE: readPicture(s, u); break;
    case SEQUENCE_HEADER_VALUE: readSequenceHeader(s, u); break;
    case GROUP_START_VALUE: readGroup(s, u); break;
    case SEQUENCE_END_VALUE:
      if (s.events.sequenceEnd != nullptr) s.events.sequenceEnd(s.events.user, u.offset);
      break;
    default: break;
  }
}

bool keepsPayload(uint8_t code) {
  return code == PICTURE_START_VALUE || code == SEQUENCE_HEADER_VALUE || code == GROUP_START_VALUE ||
         code == EXTENSION_START_VALUE || code == USER_DATA_START_VALUE;
}

void appendPayload(Unit& u, const uint8_t* from, size_t n) {
  u.payloadLength += n;
  if (!u.keep || u.payload.size() >= MAX_CAPTURED_BYTES) return;
  const size_t room = MAX_CAPTURED_BYTES - u.payload.size();
  u.payload.insert(u.payload.end(), from, from + (n < room ? n : room));
}

// The units of one block: every start code 00 00 01 xx whose four bytes are all in it ends the
// unit before and begins the next. base is the block's input offset; payloadFrom where the
// current unit's payload continues.
void scanBlock(Scan& s, Unit& unit, const uint8_t* data, size_t length, int64_t base, size_t& payloadFrom) {
  size_t i = 0;
  while (length >= 4 && i + 3 < length) {
    const void* one = std::memchr(data + i + 2, 1, length - 1 - (i + 2));
    if (one == nullptr) break;
    const size_t at = size_t(static_cast<const uint8_t*>(one) - data);
    if (data[at - 1] != 0 || data[at - 2] != 0) {
      i = at - 1;
      continue;
    }
    const size_t start = at - 2;
    if (unit.present) {
      if (start > payloadFrom) appendPayload(unit, data + payloadFrom, start - payloadFrom);
      processUnit(s, unit);
    }
    unit.present = true;
    unit.code = data[at + 1];
    unit.offset = base + int64_t(start);
    unit.keep = keepsPayload(unit.code);
    unit.payload.clear();
    unit.payloadLength = 0;
    payloadFrom = start + 4;
    i = start + 4;  // the next start code begins after this one's four bytes, as the decoder reads
  }
}

}  // namespace

HeaderScanResult scanHeaders(const ByteSource& input, const DecoderEvents& events,
                             bool (*keepGoing)(void* user, int64_t bytesRead), void* user) {
  HeaderScanResult result;
  Scan s(events);
  std::vector<uint8_t> buffer(BLOCK_BYTES + 3);
  size_t carry = 0;        // bytes kept from the previous block (a start code may begin in them)
  int64_t base = 0;        // input offset of buffer[0]
  size_t payloadFrom = 0;  // where the current unit's payload continues in the buffer
  Unit unit;
  for (;;) {
    const ptrdiff_t got = input.read(input.opaque, buffer.data() + carry, BLOCK_BYTES);
    if (got < 0) {
      result.end = EndKind::ReadError;
      result.errorNumber = errno;
      break;
    }
    if (got == 0) break;
    result.bytesRead += got;
    const size_t length = carry + size_t(got);
    const uint8_t* data = buffer.data();
    scanBlock(s, unit, data, length, base, payloadFrom);
    // The last three bytes may begin a start code: they are looked at again with the next block.
    const size_t keep = length < 3 ? length : 3;
    const size_t settled = length - keep;
    if (unit.present && settled > payloadFrom) appendPayload(unit, data + payloadFrom, settled - payloadFrom);
    payloadFrom = payloadFrom > settled ? payloadFrom - settled : 0;
    std::memmove(buffer.data(), data + settled, keep);
    base += int64_t(settled);
    carry = keep;
    if (keepGoing != nullptr && !keepGoing(user, result.bytesRead)) {
      result.end = EndKind::Interrupted;
      return result;
    }
  }
  if (unit.present) {
    if (carry > payloadFrom) appendPayload(unit, buffer.data() + payloadFrom, carry - payloadFrom);
    processUnit(s, unit);
  }
  emitPending(s);
  endPicture(s, result.bytesRead);
  return result;
}

}  // namespace m1v
