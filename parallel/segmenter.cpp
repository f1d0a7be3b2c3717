#include "parallel/segmenter.h"

#include <algorithm>
#include <cstring>

#include "input/input_buffer.h"
#include "syntax/header_syntax.h"

namespace m1v {

namespace {

constexpr int64_t MAX_LEAD_BYTES = 16 << 20;

// The byte at offset, zero past the bytes there are (as the decoder reads past the input's end).
uint8_t byteAt(const InputWindow& window, int64_t offset, int64_t end) {
  return offset < end ? window.byte(offset) : 0;
}

// The first bytes after the start code at `at`, for the decoder's header readers (zero past the
// window's end): enough for a sequence header with both matrices, and the word a look reads past.
struct HeaderBits {
  static constexpr size_t WORDS = 40;
  uint32_t words[WORDS];
  BitReader reader;

  HeaderBits(const InputWindow& window, int64_t at, int64_t end, size_t bytes) {
    uint8_t held[WORDS * 4] = {};
    for (size_t i = 0; i < bytes && i < sizeof held; ++i) held[i] = byteAt(window, at + 4 + int64_t(i), end);
    wordsFromBytes(words, held, WORDS);
    reader = BitReader{words[0], 0, words, int32_t(WORDS)};
  }
};

// The first start code prefix (00 00 01) from `from` whose code byte is there too, or -1 with
// *resume the first position not yet searched.
int64_t findStartCode(const InputWindow& window, int64_t from, int64_t end, int64_t* resume) {
  int64_t one = from + 2;
  while (one < end) {
    size_t n = 0;
    const uint8_t* bytes = window.span(one, end, &n);
    const void* found = std::memchr(bytes, 1, n);
    if (found == nullptr) {
      one += int64_t(n);
      continue;
    }
    one += static_cast<const uint8_t*>(found) - bytes;
    if (window.byte(one - 1) == 0 && window.byte(one - 2) == 0) {
      if (one + 1 < end) return one - 2;
      *resume = one - 2;
      return -1;
    }
    ++one;
  }
  *resume = std::max(from, end - 2);
  return -1;
}

}  // namespace

void Segmenter::scan(const InputWindow& window, int64_t end, bool ended, int64_t notBefore) {
  while (!done_) {
    int64_t resume = scanned_;
    const int64_t at = findStartCode(window, scanned_, end, &resume);
    if (at < 0) {
      scanned_ = resume;
      if (ended) {
        closeGroup(notBefore);
        cut(end, true, -1, notBefore);
        done_ = true;
      }
      return;
    }
    if (!handle(window, at, end, ended, notBefore)) {
      scanned_ = at;
      return;
    }
    if (!head_ && !rejected_ && scanned_ - open_ > MAX_SEGMENT_BYTES) rejected_ = true;
  }
}

bool Segmenter::handle(const InputWindow& window, int64_t at, int64_t end, bool ended, int64_t notBefore) {
  const uint8_t code = window.byte(at + 3);
  if ((code == PICTURE_START_VALUE || code == SEQUENCE_HEADER_VALUE || code == GROUP_START_VALUE ||
       code == SEQUENCE_END_VALUE) &&
      !pictures_.empty() && pictures_.back().end < 0)
    pictures_.back().end = at;
  switch (code) {
    case PICTURE_START_VALUE: {
      if (at + 6 > end && !ended) return false;
      HeaderBits bits(window, at, end, 2);
      PictureHeader picture{};
      readPictureType(bits.reader, picture);
      const int type = picture.pictureCodingType;
      // A group with leading B pictures (B pictures between its intra picture and its first
      // P picture, which predict from the group before) starts its segment at that P picture:
      // only the intra picture is decoded again as the lead, and the leading B pictures stay
      // with the segment before, which decoded both their references. A group without them
      // starts at its header and needs no lead, unless that is the stream's beginning, which
      // is left to the decoding in turn.
      if (group_.open) {
        if (!group_.intraSeen && type != I_PICTURE) {
          closeGroup(notBefore);
        } else if (!group_.intraSeen) {
          group_.intraSeen = true;
        } else if (type == B_PICTURE) {
          group_.leadingB = true;
        } else if (type == P_PICTURE && !group_.leadingB && group_.at != open_) {
          closeGroup(notBefore);
        } else if (type == P_PICTURE) {
          group_.open = false;
          groupStart(at, inForce_, future_, notBefore);
        }
      }
      pictures_.push_back(Picture{at, -1, type, inForce_});
      if (type == I_PICTURE) future_ = true;
      last_ = Last::Other;
      scanned_ = at + 4;
      return true;
    }
    case SEQUENCE_HEADER_VALUE: {
      // The fixed fields (12 bytes) and up to two matrices of 64 bytes.
      if (at + 140 > end && !ended) return false;
      HeaderBits bits(window, at, end, 136);
      SequenceHeader sequence{};
      uint8_t matrix[64];
      readPictureSize(bits.reader, sequence);
      readSequenceParameters(bits.reader, sequence);
      const bool loadsIntra = readQuantizerMatrix(bits.reader, matrix);
      const bool loadsNonIntra = readQuantizerMatrix(bits.reader, matrix);
      const int64_t size = 12 + (loadsIntra ? 64 : 0) + (loadsNonIntra ? 64 : 0);
      sequences_.push_back(SequenceMark{at, size});
      inForceBeforeLastSequence_ = inForce_;
      futureBeforeLastSequence_ = future_;
      // A header with a size of 0 takes no effect.
      if (pictureSizeValid(sequence)) {
        auto header = std::make_shared<Header>();
        header->offset = at;
        auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(size));
        for (int64_t i = 0; i < size; ++i) (*bytes)[size_t(i)] = byteAt(window, at + i, end);
        header->bytes = bytes;
        header->mbWidth = macroblocksFor(sequence.horizontalSize);
        header->mbHeight = macroblocksFor(sequence.verticalSize);
        // Another size in macroblocks drops the reference pictures.
        if (header->mbWidth != mbWidth_ || header->mbHeight != mbHeight_) future_ = false;
        mbWidth_ = header->mbWidth;
        mbHeight_ = header->mbHeight;
        inForce_.last = header;
        if (loadsIntra) inForce_.intraLoader = header;
        if (loadsNonIntra) inForce_.nonIntraLoader = header;
      }
      last_ = Last::Sequence;
      lastSequence_ = at;
      scanned_ = at + size;
      return true;
    }
    case GROUP_START_VALUE: {
      closeGroup(notBefore);
      const bool afterSequence = last_ == Last::Sequence;
      group_.open = true;
      group_.intraSeen = false;
      group_.leadingB = false;
      group_.at = afterSequence ? lastSequence_ : at;
      group_.inForce = afterSequence ? inForceBeforeLastSequence_ : inForce_;
      group_.future = afterSequence ? futureBeforeLastSequence_ : future_;
      last_ = Last::Other;
      scanned_ = at + 4;
      return true;
    }
    case SEQUENCE_END_VALUE:
      scanned_ = at + 4;
      if (!readPastSequenceEnd_) {
        sequenceEnd_ = at;
        closeGroup(notBefore);
        cut(at + 4, true, at, notBefore);
        done_ = true;
        return true;
      }
      last_ = Last::Other;
      return true;
    case USER_DATA_START_VALUE:  // user data and extensions belong to the header before them
    case EXTENSION_START_VALUE: scanned_ = at + 4; return true;
    default:
      last_ = Last::Other;
      scanned_ = at + 4;
      return true;
  }
}

void Segmenter::closeGroup(int64_t notBefore) {
  // A group without a P picture after its intra picture starts at its header.
  if (!group_.open) return;
  group_.open = false;
  groupStart(group_.at, group_.inForce, group_.future, notBefore);
}

void Segmenter::groupStart(int64_t at, const InForce& inForce, bool future, int64_t notBefore) {
  groupStarts_.push_back(at);
  boundary(at, inForce, future, notBefore);
}

void Segmenter::boundary(int64_t at, const InForce& inForce, bool future, int64_t notBefore) {
  if (at == open_) return;
  if (!head_ && !rejected_) {
    if (at - open_ < minimumBytes_) return;  // joined with the groups that follow
    cut(at, false, -1, notBefore);
  }
  head_ = false;
  rejected_ = false;
  open_ = at;
  openInForce_ = inForce;
  openFuture_ = future;
  // A group without a P picture is known to start at its header only once its pictures are seen.
  openFirstPicture_ = pictureBase_ + int64_t(pictures_.size());
  while (openFirstPicture_ > pictureBase_ &&
         pictures_[size_t(openFirstPicture_ - pictureBase_ - 1)].offset >= at)
    --openFirstPicture_;
  forget();
}

void Segmenter::cut(int64_t stop, bool final, int64_t sequenceEnd, int64_t notBefore) {
  if (head_ || rejected_ || open_ < notBefore || stop <= open_) return;
  SegmentSpec plan;
  plan.start = open_;
  plan.stop = stop;
  plan.final = final;
  plan.sequenceEnd = sequenceEnd;
  // Does the segment's decoding begin with pictures that predict from the one reference picture
  // or the two that the stream holds at its start?
  bool needsFuture = false, needsPast = false;
  int references = 0;
  const size_t first = size_t(std::max<int64_t>(openFirstPicture_ - pictureBase_, 0));
  for (size_t i = first; i < pictures_.size() && pictures_[i].offset < stop; ++i) {
    ++plan.pictures;
    const int type = pictures_[i].type;
    if (references >= 2) continue;
    if (type == P_PICTURE) {
      if (references == 0) needsFuture = true;
      ++references;
    } else if (type == I_PICTURE) {
      ++references;
    } else if (type == B_PICTURE) {
      if (references == 0) needsPast = true;
      if (references <= 1) needsFuture = true;
    }
  }
  if (needsFuture || needsPast) {
    if (!addLead(plan, first, needsPast)) return;
  } else {
    if (openInForce_.last == nullptr) return;
    addHeaders(plan, openInForce_);
    plan.placeholderFuture = openFuture_;
  }
  const int32_t width = std::max(mbWidth_, openInForce_.last != nullptr ? openInForce_.last->mbWidth : 0);
  const int32_t height = std::max(mbHeight_, openInForce_.last != nullptr ? openInForce_.last->mbHeight : 0);
  plan.frameBytes = int64_t(width) * height * 384;
  segments_.push_back(std::move(plan));
  minimumBytes_ = std::min(growToBytes_, minimumBytes_ + minimumBytes_ / 4);
}

bool Segmenter::addLead(SegmentSpec& plan, size_t first, bool twoReferences) const {
  // The last intra picture before the segment, or the one before it when the segment needs two
  // references and no predicted picture follows the last one.
  size_t from = first;
  int intraFound = 0;
  int references = 0;
  while (from > 0) {
    --from;
    const int type = pictures_[from].type;
    if (type == I_PICTURE || type == P_PICTURE) ++references;
    if (type == I_PICTURE) {
      ++intraFound;
      if (!twoReferences || references >= 2) break;
    }
  }
  if (intraFound == 0 || pictures_[from].type != I_PICTURE || (twoReferences && references < 2)) return false;
  if (pictures_[from].inForce.last == nullptr) return false;
  addHeaders(plan, pictures_[from].inForce);
  int pictures = 0;
  int64_t bytes = 0;
  auto sequence = std::lower_bound(sequences_.begin(), sequences_.end(), pictures_[from].offset,
                                   [](const SequenceMark& s, int64_t offset) { return s.offset < offset; });
  for (size_t i = from; i < first; ++i) {
    const Picture& p = pictures_[i];
    if (p.type != I_PICTURE && p.type != P_PICTURE) continue;
    if (p.end < 0) return false;
    for (; sequence != sequences_.end() && sequence->offset < p.offset; ++sequence)
      plan.lead.push_back(Piece{sequence->offset, sequence->size, nullptr});
    plan.lead.push_back(Piece{p.offset, p.end - p.offset, nullptr});
    bytes += p.end - p.offset;
    if (++pictures > MAX_LEAD_PICTURES || bytes > MAX_LEAD_BYTES) return false;
  }
  for (; sequence != sequences_.end() && sequence->offset < plan.start; ++sequence)
    plan.lead.push_back(Piece{sequence->offset, sequence->size, nullptr});
  return true;
}

void Segmenter::addHeaders(SegmentSpec& plan, const InForce& inForce) {
  const Header* headers[3] = {inForce.intraLoader.get(), inForce.nonIntraLoader.get(), inForce.last.get()};
  std::sort(std::begin(headers), std::end(headers), [](const Header* a, const Header* b) {
    if (a == nullptr || b == nullptr) return a != nullptr && b == nullptr;
    return a->offset < b->offset;
  });
  const Header* previous = nullptr;
  for (const Header* h : headers) {
    if (h == nullptr || h == previous) continue;
    plan.lead.push_back(Piece{h->offset, int64_t(h->bytes->size()), h->bytes});
    previous = h;
  }
}

int64_t Segmenter::keepFrom() const {
  if (done_) return scanned_;
  const bool gathering = !head_ && !rejected_;
  int64_t keep = gathering ? std::min(scanned_, open_) : scanned_;
  // A lead starts at one of the last two intra pictures before its segment.
  int intra = 0;
  for (size_t i = pictures_.size(); i > 0 && intra < 2; --i) {
    const Picture& p = pictures_[i - 1];
    if (p.type != I_PICTURE || (gathering && p.offset >= open_)) continue;
    keep = std::min(keep, p.offset);
    ++intra;
  }
  return keep;
}

void Segmenter::forgetBefore(int64_t offset) {
  if (!head_ && !rejected_ && open_ < offset) rejected_ = true;
  while (!pictures_.empty() && pictures_.front().offset < offset && pictureBase_ < openFirstPicture_) {
    pictures_.pop_front();
    ++pictureBase_;
  }
  while (!sequences_.empty() && sequences_.front().offset < offset) sequences_.pop_front();
}

void Segmenter::forget() {
  // Pictures before the last two intra pictures before the open segment are no lead any more,
  // nor are those too far back for one.
  constexpr size_t MAX_KEPT = 8 * MAX_LEAD_PICTURES;
  const size_t first = size_t(std::max<int64_t>(openFirstPicture_ - pictureBase_, 0));
  size_t keep = first > MAX_KEPT ? first - MAX_KEPT : 0;
  int intra = 0;
  for (size_t i = first; i > keep; --i) {
    if (pictures_[i - 1].type == I_PICTURE && ++intra == 2) {
      keep = i - 1;
      break;
    }
  }
  for (size_t i = 0; i < keep; ++i) {
    pictures_.pop_front();
    ++pictureBase_;
  }
  const int64_t oldest = pictures_.empty() ? open_ : pictures_.front().offset;
  while (!sequences_.empty() && sequences_.front().offset < oldest) sequences_.pop_front();
}

}  // namespace m1v
