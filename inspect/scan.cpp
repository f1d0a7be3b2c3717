/*
 * Cuts an MPEG-1 video stream into start-code units and reports its headers, slices and picture
 * ends through the client's callbacks, without decoding slice data. scanHeaders hands a unit to
 * processUnit only once the next start code, a read error or the end of the input closes it. A
 * sequence, group or picture header with usable fields is parsed at once but stays pending in
 * Scan, so that an extension and user data unit can still join it. The next unit that cannot join
 * makes emitPending report it, so a callback comes later than the bytes it tells of.
 */
#include "inspect/scan.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "inspect/records.h"

namespace m1v::inspect {

namespace {

constexpr size_t BLOCK_BYTES = size_t(1) << 20;
// The decoder keeps at most this much of a data block; the scan keeps as much of any unit.
constexpr size_t MAX_KEPT = size_t(1) << 20;

// Reads the bits of a unit's payload; beyond its end every bit is 0, as the decoder reads them.
struct PayloadBits {
  // Borrowed: the unit's payload must outlive the reader and stay unchanged while bits are read.
  const std::vector<uint8_t>& bytes;
  size_t position = 0;  // in bits
  uint32_t get(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++position) {
      const size_t byte = position / 8;
      // Bits come most significant first: position 10 lies in byte 1 and is shifted right by 7 - 2
      // = 5.
      const uint32_t bit = byte < bytes.size() ? (bytes[byte] >> (7 - position % 8)) & 1 : 0;
      value = value << 1 | bit;
    }
    return value;
  }
};

enum class Pending : uint8_t { None, Sequence, Group, Picture };

// One start code and the bytes up to the next one. scanHeaders reuses a single Unit for the whole
// input, so anything needed later must be copied out of it.
struct Unit {
  bool present = false;
  uint8_t code = 0;
  int64_t offset = 0;
  bool keep = false;  // its payload is wanted
  std::vector<uint8_t> payload;
  // Counts every payload byte, also those not stored because keep is false or MAX_KEPT is reached.
  uint64_t payloadLength = 0;
};

struct Scan {
  const DecoderEvents& events;
  // Matrices in force, row-major.
  uint8_t intra[64];
  uint8_t nonIntra[64];
  // -1 until a sequence header is accepted, so the first size seen never counts as a change.
  int32_t mbWidth = -1, mbHeight = -1;
  int64_t pictures = 0;
  // The header waiting for the extension and user data that may follow it.
  Pending pending = Pending::None;
  SequenceHeaderInfo sequence{};
  GroupInfo group{};
  // Still needed after the header is reported: endPicture takes the offset, type and temporal
  // reference from here.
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
    std::memset(nonIntra, 16, 64);
  }
};

// Borrows the vector, so the view holds only until the vector changes. An empty vector's data()
// may be null; the static byte gives a unit that is present but empty a real address.
DataView view(const std::vector<uint8_t>& bytes, uint64_t length) {
  static const uint8_t empty = 0;
  return DataView{bytes.empty() ? &empty : bytes.data(), bytes.size(), length};
}

// Reports the waiting header with whatever was attached to it. The views point into Scan's own
// buffers, which later headers refill, so a client has to use them during the callback. With
// nothing pending it reports nothing.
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
  // The buffers keep their old bytes; clearing the flags is what stops the next header from
  // showing them.
  s.haveExtension = s.haveUserData = s.haveExtra = false;
}

// Takes the offset just past the picture. A picture starting at 1000 with at = 1500 has 500 bytes,
// so bits is 4000. It must run before readPicture overwrites s.picture.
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
  PayloadBits bits{u.payload};
  SequenceHeaderInfo& h = s.sequence;
  h = SequenceHeaderInfo{};
  h.offset = u.offset;
  h.horizontalSize = int32_t(bits.get(12));
  h.verticalSize = int32_t(bits.get(12));
  if (h.horizontalSize == 0 || h.verticalSize == 0) {
    // Rejected before it takes effect; what follows it is not its own.
    h.rejected = true;
    // Reported here because it never becomes pending; the macroblock size and the matrices in
    // force stay as they were.
    if (s.events.sequenceHeader != nullptr) s.events.sequenceHeader(s.events.user, h);
    return;
  }
  // Rounds up to whole macroblocks of 16 samples: 352 gives 22, and 1080 gives 1095 >> 4 = 68.
  h.mbWidth = (h.horizontalSize + 15) >> 4;
  h.mbHeight = (h.verticalSize + 15) >> 4;
  // Compared before the new size is stored, and in macroblocks: going from 350 to 352 samples is
  // no change, as both give 22.
  h.sizeChanged = s.mbWidth >= 0 && (h.mbWidth != s.mbWidth || h.mbHeight != s.mbHeight);
  s.mbWidth = h.mbWidth;
  s.mbHeight = h.mbHeight;
  h.aspectRatioCode = int(bits.get(4));
  h.pictureRateCode = int(bits.get(4));
  h.bitRate = int32_t(bits.get(18));
  h.markerBit = bits.get(1) != 0;
  h.vbvBufferSize = int32_t(bits.get(10));
  h.constrainedParameters = int(bits.get(1));
  h.loadIntraMatrix = bits.get(1) != 0;
  // The stream sends the values in zigzag order; zigzagScan turns each into its row-major place.
  if (h.loadIntraMatrix)
    for (uint8_t position : zigzagScan) s.intra[position] = uint8_t(bits.get(8));
  h.loadNonIntraMatrix = bits.get(1) != 0;
  if (h.loadNonIntraMatrix)
    for (uint8_t position : zigzagScan) s.nonIntra[position] = uint8_t(bits.get(8));
  h.intraQuantMatrix = s.intra;
  h.nonIntraQuantMatrix = s.nonIntra;
  s.pending = Pending::Sequence;
}

void readGroup(Scan& s, const Unit& u) {
  PayloadBits bits{u.payload};
  GroupInfo& g = s.group;
  g = GroupInfo{};
  g.offset = u.offset;
  // The order of these reads is the order in the stream: the time code takes 1 + 5 + 6 + 1 + 6 + 6
  // = 25 bits, and the two flags follow it.
  g.dropFrameFlag = int(bits.get(1));
  g.hours = int(bits.get(5));
  g.minutes = int(bits.get(6));
  g.markerBit = bits.get(1) != 0;
  g.seconds = int(bits.get(6));
  g.pictures = int(bits.get(6));
  g.closedGop = int(bits.get(1));
  g.brokenLink = int(bits.get(1));
  s.pending = Pending::Group;
}

void readPicture(Scan& s, const Unit& u) {
  PayloadBits bits{u.payload};
  PictureHeaderInfo& p = s.picture;
  p = PictureHeaderInfo{};
  p.offset = u.offset;
  // Numbers pictures from 0 in coded order; slices and the picture's end are reported under the
  // same index.
  p.codedIndex = s.pictureIndex = s.pictures++;
  p.temporalReference = int(bits.get(10));
  p.pictureCodingType = int(bits.get(3));
  // The three fields every picture type has take 10 + 3 + 16 = 29 bits, hence four bytes. In a
  // shorter payload the missing bits read as 0.
  p.fieldsKnown = u.payload.size() >= 4;
  p.vbvDelay = int(bits.get(16));
  const int type = p.pictureCodingType;
  if (type == P_PICTURE || type == B_PICTURE) {
    p.fullPelForwardVector = int(bits.get(1));
    p.forwardFCode = int(bits.get(3));
  }
  if (type == B_PICTURE) {
    p.fullPelBackwardVector = int(bits.get(1));
    p.backwardFCode = int(bits.get(3));
  }
  s.extra.clear();
  s.extraLength = 0;
  s.haveExtra = false;
  // A 1 bit announces one more byte, a 0 bit ends the list. It starts at bit 29, or at 33 for a P
  // picture and 37 for a B picture. A byte cut off by the payload's end still counts, its missing
  // bits 0.
  while (bits.position < u.payload.size() * 8 && bits.get(1) == 1) {
    s.haveExtra = true;
    ++s.extraLength;
    const uint8_t byte = uint8_t(bits.get(8));
    if (s.extra.size() < MAX_KEPT) s.extra.push_back(byte);
  }
  s.pending = Pending::Picture;
  s.pictureOpen = true;
  s.sawSlice = false;
}

void attach(std::vector<uint8_t>& to, uint64_t& length, bool& have, const Unit& u) {
  // Copied, since the unit's payload is cleared for the next start code.
  to = u.payload;
  length = u.payloadLength;
  have = true;
}

bool isSlice(uint8_t code) { return code >= 0x01 && code <= 0xAF; }

// Handles one closed unit. The order matters: attach to the pending header, else report that
// header, then end the open picture, and only then parse a new header over the old fields.
void processUnit(Scan& s, const Unit& u) {
  const uint8_t code = u.code;
  // Extension and user data belong to the header before them: one of each, in that order.
  if (s.pending != Pending::None && code == 0xB5 && !s.haveExtension && !s.haveUserData) {
    attach(s.extension, s.extensionLength, s.haveExtension, u);
    return;
  }
  // User data may come without an extension before it. A second one, or an extension after it,
  // reports the header and is itself passed over.
  if (s.pending != Pending::None && code == 0xB2 && !s.haveUserData) {
    attach(s.userData, s.userDataLength, s.haveUserData, u);
    return;
  }
  emitPending(s);
  if (isSlice(code)) {
    // Slices before the first picture header, or after their picture was ended, are not reported.
    if (s.pictureOpen) {
      s.sawSlice = true;
      if (s.events.slice != nullptr)
        s.events.slice(s.events.user, SliceInfo{u.offset, s.pictureIndex, int(code), -1, true});
    }
    return;
  }
  // Sequence end (0xB7) counts as a header here, so it also closes a picture that has no slices.
  const bool header = code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7;
  // A picture ends at the first start code after its slices that is not a slice's, or, without
  // slices, at the next header.
  if (s.pictureOpen && (s.sawSlice || header)) endPicture(s, u.offset);
  switch (code) {
    case 0x00: readPicture(s, u); break;
    case 0xB3: readSequenceHeader(s, u); break;
    case 0xB8: readGroup(s, u); break;
    case 0xB7:
      if (s.events.sequenceEnd != nullptr) s.events.sequenceEnd(s.events.user, u.offset);
      break;
    default: break;
  }
}

// The codes whose bytes processUnit reads or attaches. A new case there that needs the payload
// must be added here too, or it finds the payload empty.
bool keepsPayload(uint8_t code) {
  return code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB5 || code == 0xB2;
}

// With 1048570 bytes kept and 10 arriving, room is 6: six are stored while payloadLength grows by
// 10.
void appendPayload(Unit& u, const uint8_t* from, size_t n) {
  u.payloadLength += n;
  if (!u.keep || u.payload.size() >= MAX_KEPT) return;
  const size_t room = MAX_KEPT - u.payload.size();
  u.payload.insert(u.payload.end(), from, from + (n < room ? n : room));
}

}  // namespace

ScanResult scanHeaders(const ByteSource& input, const DecoderEvents& events,
                       bool (*keepGoing)(void* user, int64_t bytesRead), void* user) {
  ScanResult result;
  Scan s(events);
  // Three bytes more than a block, for the carry in front of each read.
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
    // Every start code 00 00 01 xx whose four bytes are all in the buffer.
    size_t i = 0;
    while (length >= 4 && i + 3 < length) {
      // Looks for the 01 byte and then checks the two zeros before it. The search stops one byte
      // short of the end, so data[at + 1], the code, is in the buffer.
      const void* one = std::memchr(data + i + 2, 1, length - 1 - (i + 2));
      if (one == nullptr) break;
      const size_t at = size_t(static_cast<const uint8_t*>(one) - data);
      if (data[at - 1] != 0 || data[at - 2] != 0) {
        i = at - 1;
        continue;
      }
      const size_t start = at - 2;
      if (unit.present) {
        // Two start codes in a row leave nothing to append, and the first is processed with an
        // empty payload.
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
    // The last three bytes may begin a start code: they are looked at again with the next block.
    const size_t keep = length < 3 ? length : 3;
    const size_t settled = length - keep;
    if (unit.present && settled > payloadFrom) appendPayload(unit, data + payloadFrom, settled - payloadFrom);
    // A start code may end inside the carried bytes: with length 100 and one at 95, payloadFrom is
    // 99 and settled 97, so the payload goes on at index 2.
    payloadFrom = payloadFrom > settled ? payloadFrom - settled : 0;
    // The ranges can overlap: a length of 4 moves three bytes down by one.
    std::memmove(buffer.data(), data + settled, keep);
    base += int64_t(settled);
    carry = keep;
    // Stopping here returns at once, without reporting the unit in hand, the pending header or the
    // open picture. End of input and a read error go through the closing steps below.
    if (keepGoing != nullptr && !keepGoing(user, result.bytesRead)) {
      result.end = EndKind::Interrupted;
      return result;
    }
  }
  if (unit.present) {
    // The carried bytes were held back as a possible start code; with no more input they are
    // payload.
    if (carry > payloadFrom) appendPayload(unit, buffer.data() + payloadFrom, carry - payloadFrom);
    processUnit(s, unit);
  }
  emitPending(s);
  endPicture(s, result.bytesRead);
  return result;
}

}  // namespace m1v::inspect
