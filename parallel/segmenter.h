// Cutting the stream read ahead into segments a decoder of their own can decode. Each group of
// pictures starts one (small ones are joined): at its header (or the sequence header right before
// it), or, when B pictures follow its intra picture before its first P picture, at that P
// picture; the part of the stream before the first such start is left to the decoding in turn.
// For each segment it
// says what its decoder must read first to stand where a run through the whole stream would: the
// sequence headers in force (the last one, and the last ones that loaded each matrix) and, when
// the segment's first pictures predict from the group before, that group's reference pictures
// from its last intra picture on. These are predictions from a byte scan; the parallel decoder
// checks every one of them against the decoding in turn before it uses a segment's results.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "parallel/window.h"

namespace m1v {

// A range of the input to copy, or bytes kept aside (a sequence header that may lie far back).
struct Piece {
  int64_t offset = 0;
  int64_t size = 0;
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // when set, the piece's bytes
};

struct SegmentSpec {
  int64_t start = 0;               // its first start code
  int64_t stop = 0;                // the next segment's first start code, or the end of its bytes
  bool final = false;              // the stream's last segment: its bytes run to `stop`
  int64_t sequenceEnd = -1;        // a final segment that a sequence_end_code at this offset ends
  std::vector<Piece> lead;         // read first, in this order
  bool placeholderFuture = false;  // a reference picture exists at `start` that no lead decodes
  int64_t pictures = 0;            // picture headers in the segment
  int64_t frameBytes = 0;          // samples of one picture (the sequence's size)
};

class Segmenter {
 public:
  // Groups are joined until a segment has at least minimumBytes (the stream's last one excepted).
  // With a larger growToBytes that least size grows by a quarter at each segment cut, up to
  // growToBytes: the first segments are small, so that all threads start at once and short
  // streams are shared out, and later ones are large, so that the reference pictures a segment
  // decodes again for its leading pictures are a small part of its work.
  Segmenter(bool readPastSequenceEnd, int64_t minimumBytes, int64_t growToBytes = 0)
      : readPastSequenceEnd_(readPastSequenceEnd),
        minimumBytes_(minimumBytes),
        growToBytes_(std::max(minimumBytes, growToBytes)) {}

  // Scans the window's bytes up to end (to the very end when ended: the input has no more).
  // Segments that start before notBefore are not cut (the decoding in turn is past them).
  void scan(const InputWindow& window, int64_t end, bool ended, int64_t notBefore);

  // The cut segments, oldest first.
  std::deque<SegmentSpec>& segments() { return segments_; }

  // The first byte a segment not yet cut may still need.
  int64_t keepFrom() const;
  // Gives up what lies before offset (the window must move on): a segment being gathered there
  // is not cut, and no lead reaches back before it.
  void forgetBefore(int64_t offset);
  // Where the segment being gathered starts, or -1 when no segment is being gathered there (the
  // first group, a segment too large, or the scan is done).
  int64_t gathering() const { return head_ || rejected_ || done_ ? -1 : open_; }
  // No segment will be cut any more (a sequence_end_code ends the stream, or its end was scanned).
  bool done() const { return done_; }
  // Start codes before this offset have been handled.
  int64_t scannedTo() const { return scanned_; }
  // Where each group starts, in order (the cut ones and those joined into a segment alike), for
  // the parallel decoder to count which were decoded ahead; it takes them off the front.
  std::deque<int64_t>& groupStarts() { return groupStarts_; }
  // A sequence_end_code that ends the run was found at this offset (-1: none).
  int64_t sequenceEnd() const { return sequenceEnd_; }

  static constexpr int64_t DEFAULT_MINIMUM_BYTES = 48 << 10;
  static constexpr int64_t DEFAULT_GROW_TO_BYTES = 1 << 20;
  static constexpr int64_t MAX_SEGMENT_BYTES = 24 << 20;  // larger ones are not cut at all
  static constexpr int MAX_LEAD_PICTURES = 64;

 private:
  struct Header;
  // The sequence headers in force at a point: the distinct ones of the last header and the last
  // ones that loaded each matrix, oldest first.
  struct InForce {
    std::shared_ptr<const Header> last, intraLoader, nonIntraLoader;
  };
  struct Header {
    int64_t offset = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int32_t mbWidth = 0, mbHeight = 0;
  };
  struct Picture {
    int64_t offset = 0;
    int64_t end = -1;  // the next picture, group or sequence start code
    int type = 0;
    InForce inForce;  // before the picture
  };
  struct SequenceMark {
    int64_t offset = 0;
    int64_t size = 0;
  };
  enum class Last : uint8_t { None, Sequence, Other };

  bool handle(const InputWindow& window, int64_t at, int64_t end, bool ended, int64_t notBefore);
  void closeGroup(int64_t notBefore);
  void groupStart(int64_t at, const InForce& inForce, bool future, int64_t notBefore);
  void boundary(int64_t at, const InForce& inForce, bool future, int64_t notBefore);
  void cut(int64_t stop, bool final, int64_t sequenceEnd, int64_t notBefore);
  bool addLead(SegmentSpec& plan, size_t first, bool twoReferences) const;
  static void addHeaders(SegmentSpec& plan, const InForce& inForce);
  void forget();

  bool readPastSequenceEnd_;
  int64_t minimumBytes_;
  int64_t growToBytes_;
  int64_t scanned_ = 0;  // start codes before this are handled
  bool done_ = false;
  int64_t sequenceEnd_ = -1;
  std::deque<SegmentSpec> segments_;

  // The state of the scan.
  InForce inForce_;
  InForce inForceBeforeLastSequence_;
  bool future_ = false;  // a reference picture exists, as far as the scan can tell
  bool futureBeforeLastSequence_ = false;
  int32_t mbWidth_ = -1, mbHeight_ = -1;
  Last last_ = Last::None;
  int64_t lastSequence_ = -1;
  std::deque<Picture> pictures_;        // from pictureBase_ on
  int64_t pictureBase_ = 0;             // index of pictures_.front() among all pictures
  std::deque<SequenceMark> sequences_;  // sequence headers, for leads that run across them

  // The group whose start is not yet known (its header was seen, its first P picture not yet).
  struct {
    bool open = false;
    bool intraSeen = false;
    bool leadingB = false;  // a B picture came after the intra picture, before any P picture
    int64_t at = 0;
    InForce inForce;
    bool future = false;
  } group_;
  std::deque<int64_t> groupStarts_;

  // The segment being gathered.
  int64_t open_ = 0;
  bool head_ = true;  // it is the stream's beginning, decoded in turn
  bool rejected_ = false;
  InForce openInForce_;
  bool openFuture_ = false;
  int64_t openFirstPicture_ = 0;  // index among all pictures
};

}  // namespace m1v
