/*
 * Turns the events of a video decoder into records for a sink (sequences, GOPs, pictures,
 * macroblocks, errors) and into one summary of the run. A picture header opens the current
 * picture, the slice, macroblock, diagnostic and end events fill it, and the next header or end
 * code closes it into a reorder queue, where it waits until its display number is certain. Leaving
 * the queue, a picture is added to the summary and to its GOP, and a GOP goes out once it is
 * closed and its pictures are out. Records made before the first sequence record are kept back and
 * follow it. finishCollector must come after the last event: it flushes what still waits and
 * computes the GOP verdict, digest and bit rate.
 */
#include "inspect/collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "inspect/md5.h"

namespace m1v::inspect {

namespace {

// More pictures than this behind an I or P picture still waiting for its display number (only a
// pathological stream has them) and the picture is taken as shown: the delay stays bounded.
constexpr size_t MAX_REORDER = 64;
// Records kept back before the first sequence header.
constexpr size_t MAX_DEFERRED = 256;
// Distinct GOP shapes the verdict keeps apart; GOPs of further shapes count as irregular.
constexpr size_t MAX_SHAPES = 32;

// A GOP from its header until its record goes out. record.pictureCount grows with picture headers
// and finalized with emitted pictures, so the two are equal once nothing of the GOP waits in the
// reorder queue.
struct PendingGop {
  GopRecord record;
  int64_t finalized = 0;                          // its pictures whose records are out
  bool closed = false;                            // a later GOP or the end of its sequence came
  std::vector<std::pair<int64_t, char>> letters;  // (display number, type), at most MAX_GOP_LETTERS
};

// What one GOP looks like to the verdict. Equality leaves out m, which is computed from display,
// and coded, which serves the test for a last GOP cut short. It needs n because display is capped:
// two long GOPs can share their letters and still differ in length.
struct GopShape {
  std::string display, coded;
  int64_t n = 0;
  int m = 0;
  bool operator==(const GopShape& other) const { return n == other.n && display == other.display; }
};

struct ShapeCount {
  GopShape shape;
  int64_t count;
};

// The picture in progress, from its header until the next header tells that nothing more of it
// can change.
struct OpenPicture {
  bool open = false;
  bool ended = false;  // its end is known (decoded, or the skip passed over it)
  // Stream offset just behind the picture. It equals the offset of the picture's own header until
  // the end is known.
  int64_t packetEnd = 0;
  PictureRecord record;
};

// Vectors and direction a skipped B macroblock takes from the macroblock before it.
struct SkipPrediction {
  // Slices and pictures reset the vectors to 0 but leave the direction flags as the last predicted
  // macroblock set them.
  bool forward = true, backward = false;
  int forwardX = 0, forwardY = 0, backwardX = 0, backwardY = 0;
};

// A failed check held back until the next event shows whether an error follows it. The text is a
// copy, so it does not depend on the pointer given to the callback.
struct PendingFinding {
  bool present = false;
  Diagnostic at{};
  std::string text;
};

// These names are also the keys under which the summary counts errors, so changing one changes the
// output. The return behind the switch answers for a value outside the enumerators.
const char* causeName(DiagnosticCause cause) {
  switch (cause) {
    case DiagnosticCause::None: return "syntax";
    case DiagnosticCause::ZeroPictureSize: return "zero_picture_size";
    case DiagnosticCause::AddressPastPicture: return "address_past_picture";
    case DiagnosticCause::InvalidBlockCode: return "invalid_block_code";
    case DiagnosticCause::EscapeLevel: return "escape_level";
    case DiagnosticCause::IntraOutOfRange: return "intra_out_of_range";
    case DiagnosticCause::Concealed: return "concealed";
    case DiagnosticCause::PictureCut: return "picture_cut";
    case DiagnosticCause::StartCodeInData: return "start_code_in_data";
  }
  return "syntax";
}

const char* causeMessage(DiagnosticCause cause) {
  switch (cause) {
    case DiagnosticCause::None: return "data that fits no syntax here; passed over to the next start code";
    case DiagnosticCause::ZeroPictureSize: return "sequence header with a picture size of 0; ignored";
    case DiagnosticCause::AddressPastPicture:
      return "macroblock address beyond the last macroblock of the picture";
    case DiagnosticCause::InvalidBlockCode:
      return "block data that is no code of the tables, or a run beyond the 64th coefficient";
    case DiagnosticCause::EscapeLevel: return "escape code with a level of a forbidden form";
    case DiagnosticCause::IntraOutOfRange: return "intra block value outside -384..640";
    case DiagnosticCause::Concealed: return "macroblocks concealed from the reference picture";
    case DiagnosticCause::PictureCut: return "picture ended by a header before its last macroblock";
    case DiagnosticCause::StartCodeInData:
      return "macroblock data that reads on into a start code; the slice ends at the start code";
  }
  return "";
}

// A null pointer means that no data was there, which differs from data of length 0. length takes
// the total size and bytes just the part the view holds, so length can be the larger.
DataBlock dataBlock(const DataView& view) {
  DataBlock block;
  if (view.bytes == nullptr) return block;
  block.present = true;
  block.length = view.totalSize;
  block.bytes.assign(reinterpret_cast<const char*>(view.bytes), view.size);
  return block;
}

// The length is compared as well, since two blocks can agree in the bytes kept and differ in their
// total.
bool sameData(const DataBlock& a, const DataBlock& b) {
  return a.present == b.present && a.length == b.length && a.bytes == b.bytes;
}

int anchorDistance(const std::string& display) {
  // The gaps between I or P pictures, and the B pictures before the first one (an open GOP's
  // leading pictures) plus one; all equal: that is M. Without B pictures M is 1.
  int m = 0;
  int since = -1;  // pictures since the last anchor; -1 before the first
  int leading = 0;
  bool varies = false;
  for (char c : display) {
    const bool anchor = c == 'I' || c == 'P';
    if (!anchor) {
      if (since < 0)
        ++leading;
      else
        ++since;
      continue;
    }
    if (since >= 0) {
      const int gap = since + 1;
      if (m == 0)
        m = gap;
      else if (gap != m)
        varies = true;
    }
    since = 0;
  }
  if (leading > 0) {
    if (m == 0)
      m = leading + 1;
    else if (leading + 1 != m)
      varies = true;
  }
  if (m == 0 && since >= 0) m = 1;
  return varies ? 0 : m;
}

}  // namespace

// The state behind the callbacks, which receive it as their user pointer. The queues hold pictures
// and GOPs whose values can still change; the summary takes in a picture or GOP when it leaves its
// queue.
struct Collector {
  CollectorSettings settings;
  RecordSink sink;
  Summary summary;

  bool started = false;
  // Sink calls kept back until started is set. They own copies of their records, as the originals
  // are gone by the time they run.
  std::vector<std::function<void()>> deferred;
  bool stopped = false;
  int64_t mpeg2At = -1;

  // Sequence
  bool haveSequence = false;
  // A sequence_end_code has come, so the next accepted sequence header begins a new sequence
  // instead of repeating or changing the current one.
  bool afterEnd = false;
  int64_t sequenceIndex = 0;
  // Counts sequence records sent, including those for a header that changed a field within a
  // sequence, so it can run ahead of sequenceIndex.
  int64_t sequencesReported = 0;
  // The last accepted sequence header: the base for finding changed fields and the source of the
  // macroblock width for addresses.
  SequenceRecord inForce;
  double frameRate = 0;

  // Pictures
  int64_t pictureHeaders = 0;
  // Where the packet of the next picture begins. It is the end of the picture before, so sequence
  // and GOP headers between two pictures belong to the packet of the second.
  int64_t packetStart = 0;
  OpenPicture current;
  std::deque<PictureRecord> reorder;
  bool holding = false;  // reorder.front() is an I or P picture waiting for its display number
  int64_t nextDisplay = 0;
  // Letters by display number that wait for a lower number, since pictures are emitted in coded
  // order.
  std::map<int64_t, char> displayLetters;
  int64_t nextDisplayLetter = 0;

  // GOPs
  int64_t gopCount = 0;
  // -1 when no GOP header governs the next picture: at the start and after a sequence end.
  int64_t currentGop = -1;
  // Entries have consecutive record.index values, which findGop relies on to turn an index into a
  // position.
  std::deque<PendingGop> gops;
  int64_t gopsEmitted = 0;
  // The first and last GOP are kept apart from the others, because the first can lack its leading
  // B pictures and the last can be cut short without making the structure irregular.
  GopShape firstShape, lastShape;
  std::vector<ShapeCount> middleShapes;
  int64_t shapeOverflow = 0;
  std::map<int64_t, int64_t> nHistogram;

  // One-second rate window: pkt_size of the last pictures, in coded order.
  std::vector<int64_t> window;
  // Counts the pictures added since the window was set up. It is not wrapped; the modulo is taken
  // on use, and the count itself tells how much of the window is filled.
  size_t windowNext = 0;
  int64_t windowSum = 0;
  double windowRate = 0;

  // Macroblocks of the picture in progress
  bool mbSelected = false;
  std::vector<MacroblockRecord> macroblocks;
  SkipPrediction skipPrediction;

  bool endCodeLast = false;  // nothing but a sequence_end_code since the last header

  PendingFinding finding;
  std::map<std::string, int64_t> causes;

  // The whole sequence's digest, in display order: the last I or P picture waits.
  Md5 sequenceMd5{};
  std::vector<uint8_t> heldImage;
  bool heldImagePresent = false;
  bool anyImage = false;
};

namespace {

// Keeps the order of records: while output has not started, calls queue up, and the call that
// makes the queue reach MAX_DEFERRED releases it, itself included. From then on calls run at once,
// even if no sequence header has come.
void deliver(Collector& c, std::function<void()> call) {
  if (c.started) {
    call();
    return;
  }
  c.deferred.push_back(std::move(call));
  if (c.deferred.size() >= MAX_DEFERRED) {
    c.started = true;
    for (auto& f : c.deferred) f();
    c.deferred.clear();
  }
}

// Does nothing after the first time, so it can be called on each reported sequence header.
void startOutput(Collector& c) {
  if (c.started) return;
  c.started = true;
  for (auto& f : c.deferred) f();
  c.deferred.clear();
}

// Counts the record whether or not the sink wants errors. An error also counts for its picture,
// but just while that picture is open, so errors of a picture have to be emitted before
// closeCurrent clears the flag.
void emitError(Collector& c, ErrorRecord record) {
  if (record.severity == Severity::Error)
    ++c.summary.errors;
  else
    ++c.summary.warnings;
  ++c.causes[record.cause];
  if (record.picture >= 0 && c.current.open && c.current.record.coded == record.picture &&
      record.severity == Severity::Error)
    ++c.current.record.errors;
  if (c.sink.error != nullptr) {
    // Copies of the sink and the record go into the call, because it may run long after this
    // function has returned.
    const RecordSink sink = c.sink;
    deliver(c, [sink, record] { sink.error(sink.user, record); });
  }
}

// A picture of -1 marks an error that belongs to no picture. The severity keeps the record's
// initial value; callers that mean a warning set it afterwards.
ErrorRecord errorAt(const Collector& c, const char* cause, std::string message, int64_t offset,
                    int64_t picture) {
  ErrorRecord e;
  e.cause = cause;
  e.message = std::move(message);
  e.offset = offset;
  e.picture = picture;
  e.mbWidth = c.inForce.mbWidth;
  return e;
}

// The cause is passed apart from the diagnostic because onDiagnostic can combine the cause of an
// earlier check with the position of the error that followed.
ErrorRecord errorFrom(const Collector& c, DiagnosticCause cause, const Diagnostic& d) {
  ErrorRecord e = errorAt(c, causeName(cause), causeMessage(cause), d.offset, d.pictureIndex);
  e.sliceRow = d.sliceRow;
  e.mbAddress = d.mbAddress;
  return e;
}

// A finding that no error followed: the standard's reconstruction saturated an intra value and
// went on (a warning), or a check failed without the error that abandons the slice.
void flushFinding(Collector& c) {
  if (!c.finding.present) return;
  // Cleared first so that one finding gives one record.
  c.finding.present = false;
  ErrorRecord e = errorFrom(c, c.finding.at.cause, c.finding.at);
  // The separate cause keeps the two outcomes apart in the counts: intra_out_of_range for a value
  // that was followed by an error, intra_saturated for one where decoding went on.
  if (c.finding.at.cause == DiagnosticCause::IntraOutOfRange) {
    e.severity = Severity::Warning;
    e.cause = "intra_saturated";
    e.message = c.finding.text;
  }
  emitError(c, e);
}

// ------------------------------------------------------------------------------ GOPs

void addShape(Collector& c, const GopShape& shape) {
  for (ShapeCount& s : c.middleShapes)
    if (s.shape == shape) {
      ++s.count;
      return;
    }
  // Shapes already listed go on being counted when the list is full. Just new ones go to the
  // overflow, which chooseVerdict adds to the irregular GOPs.
  if (c.middleShapes.size() < MAX_SHAPES)
    c.middleShapes.push_back({shape, 1});
  else
    ++c.shapeOverflow;
}

void emitGop(Collector& c, PendingGop& g) {
  GopRecord& r = g.record;
  // The letters came in coded order. Pictures coded I P B B with display numbers 0, 3, 1, 2 sort
  // to "IBBP".
  std::sort(g.letters.begin(), g.letters.end());
  r.types.clear();
  for (const auto& letter : g.letters) r.types += letter.second;
  // Letters are missing when the cap was reached, or when the run ended before pictures of the GOP
  // came out.
  r.typesTruncated = r.pictureCount > int64_t(g.letters.size());
  r.m = anchorDistance(r.types);

  Summary& s = c.summary;
  ++s.gops;
  if (r.closedGop != 0)
    ++s.closedGops;
  else
    ++s.openGops;
  if (r.brokenLink != 0) ++s.brokenLinks;
  // Lengths that have a bin keep counting after the histogram is full; new lengths are then
  // gathered in nHistogramOther.
  const auto bin = c.nHistogram.find(r.pictureCount);
  if (bin != c.nHistogram.end())
    ++bin->second;
  else if (c.nHistogram.size() < MAX_HISTOGRAM_BINS)
    c.nHistogram[r.pictureCount] = 1;
  else
    ++s.nHistogramOther;
  const GopShape shape{r.types, r.codedTypes, r.pictureCount, r.m};
  if (c.gopsEmitted == 0) {
    c.firstShape = shape;
  } else {
    // The newest GOP stays in lastShape until another follows and proves it was not the last. With
    // GOPs A, B, C, A becomes the first shape, B the last, and on C the shape of B moves to the
    // middle ones.
    if (c.gopsEmitted >= 2) addShape(c, c.lastShape);
    c.lastShape = shape;
  }
  ++c.gopsEmitted;
  if (c.sink.gop != nullptr) {
    const RecordSink sink = c.sink;
    deliver(c, [sink, r] { sink.gop(sink.user, r); });
  }
}

// Looks just at the front, so an unfinished GOP holds back the later ones and records go out in
// index order. The closed flag is needed because the counts can be equal while the GOP is still
// growing. A closed GOP without pictures passes with 0 >= 0.
void emitReadyGops(Collector& c) {
  while (!c.gops.empty() && c.gops.front().closed &&
         c.gops.front().finalized >= c.gops.front().record.pictureCount) {
    emitGop(c, c.gops.front());
    c.gops.pop_front();
  }
}

// With index 5 in front, index 7 is gops[2]. Index -1 and GOPs already emitted lie below the front
// and give null, as does an empty queue.
PendingGop* findGop(Collector& c, int64_t index) {
  if (c.gops.empty() || index < c.gops.front().record.index) return nullptr;
  const size_t at = size_t(index - c.gops.front().record.index);
  return at < c.gops.size() ? &c.gops[at] : nullptr;
}

void closeGop(Collector& c) {
  if (!c.gops.empty()) c.gops.back().closed = true;
  c.currentGop = -1;
}

// ------------------------------------------------------------------------------ pictures

void addToRateWindow(Collector& c, const PictureRecord& p) {
  // Without a known rate there is no length for the window; this also keeps the modulo below from
  // dividing by zero.
  if (p.frameRate <= 0) return;
  if (p.frameRate != c.windowRate) {
    // One slot for each picture of a second, rounded up: 29.97 pictures per second give 30 slots.
    // A change of rate starts an empty window, as the old sizes cover a different time span.
    c.window.assign(size_t(std::ceil(p.frameRate)), 0);
    c.windowNext = 0;
    c.windowSum = 0;
    c.windowRate = p.frameRate;
  }
  // The slot about to be overwritten leaves the sum, so the sum stays right without adding up the
  // window. Slots not yet used hold 0.
  c.windowSum += p.pktSize - c.window[c.windowNext % c.window.size()];
  c.window[c.windowNext % c.window.size()] = p.pktSize;
  ++c.windowNext;
  const size_t filled = std::min(c.windowNext, c.window.size());
  // A window not yet full stands for the whole (short) stream so far.
  const double rate = double(c.windowSum) * 8.0 * p.frameRate / double(filled);
  if (c.windowNext >= c.window.size() || c.summary.bitRateMaxOneSecond == 0)
    c.summary.bitRateMaxOneSecond = std::max(c.summary.bitRateMaxOneSecond, rate);
}

// Must run once per picture, as it adds to totals. Skipped and undecoded pictures count for
// number, duration and packet sizes; the early return keeps them out of the sums that need decoded
// data.
void addToSummary(Collector& c, const PictureRecord& p) {
  Summary& s = c.summary;
  ++s.pictures;
  if (p.frameRate > 0) s.duration += 1.0 / p.frameRate;
  addToRateWindow(c, p);
  const int slot = p.type >= I_PICTURE && p.type <= D_PICTURE ? p.type : 0;
  TypeSummary* targets[2] = {&s.types[0], slot != 0 ? &s.types[slot] : nullptr};
  for (TypeSummary* t : targets) {
    if (t == nullptr) continue;
    t->sizes.add(p.pktSize, p.coded);
  }
  if (p.status == PictureStatus::Skipped) ++s.skipped;
  if (p.status == PictureStatus::Damaged) ++s.damaged;
  if (p.status != PictureStatus::Decoded && p.status != PictureStatus::Damaged) return;
  ++s.decoded;
  for (TypeSummary* t : targets) {
    if (t == nullptr) continue;
    ++t->decoded;
    t->bits += uint64_t(p.size) * 8;
    for (int k = 0; k < KIND_COLUMNS; ++k) t->macroblocks[k] += p.macroblocks[k];
    t->decodeSeconds += p.decodeSeconds;
  }
  if (p.quantizerCount > 0) {
    // The first picture with quantizers sets the minimum whatever it is; otherwise the initial
    // value could pass for the smallest.
    if (s.quantizerCount == 0 || p.quantizerMin < s.quantizerMin) s.quantizerMin = p.quantizerMin;
    if (p.quantizerMax > s.quantizerMax) s.quantizerMax = p.quantizerMax;
    s.quantizerSum += p.quantizerSum;
    s.quantizerCount += p.quantizerCount;
  }
  s.intraQuantizerMax = std::max(s.intraQuantizerMax, p.intraQuantizerMax);
  for (int k = 0; k < 4; ++k) {
    s.vectors.maximum[k] = std::max(s.vectors.maximum[k], p.vectors.maximum[k]);
    s.vectors.sum[k] += p.vectors.sum[k];
    s.vectors.count[k] += p.vectors.count[k];
  }
  s.decodeSeconds += p.decodeSeconds;
}

// The display number must be final here, because the record goes to the sink and the number orders
// the letters. Each picture passes through once, in coded order.
void emitPicture(Collector& c, const PictureRecord& p) {
  addToSummary(c, p);
  c.displayLetters[p.display] = pictureTypeLetter(p.type);
  // Takes letters off the map as long as their numbers follow on without a gap. A P picture
  // numbered 3 waits here until 1 and 2 have been added.
  for (auto it = c.displayLetters.begin(); it != c.displayLetters.end() && it->first == c.nextDisplayLetter;
       it = c.displayLetters.erase(it), ++c.nextDisplayLetter) {
    // Beyond the cap letters are dropped but still leave the map, so it does not grow with the
    // length of the stream.
    if (c.summary.displayOrder.size() < MAX_DISPLAY_LETTERS)
      c.summary.displayOrder += it->second;
    else
      c.summary.displayOrderTruncated = true;
  }
  if (PendingGop* g = findGop(c, p.gop)) {
    GopRecord& r = g->record;
    // Counted before emitReadyGops below, so the picture that completes a closed GOP also releases
    // it.
    ++g->finalized;
    if (g->letters.size() < MAX_GOP_LETTERS) g->letters.emplace_back(p.display, pictureTypeLetter(p.type));
    r.bytes += p.pktSize;
    if (p.frameRate > 0) r.duration += 1.0 / p.frameRate;
  }
  // The selection limits just what the sink receives; the summary and the GOP above have already
  // taken the picture in.
  if (c.sink.picture != nullptr && c.settings.selection.matches(p.coded, p.type)) {
    const RecordSink sink = c.sink;
    // The direct call saves copying the record into a function object once output has started.
    if (c.started)
      sink.picture(sink.user, p);
    else
      deliver(c, [sink, p] { sink.picture(sink.user, p); });
  }
  // Comes after the picture's own record, so a GOP record follows the records of its pictures.
  emitReadyGops(c);
}

void emitReorderedUpTo(Collector& c, size_t count) {
  for (size_t i = 0; i < count && !c.reorder.empty(); ++i) {
    emitPicture(c, c.reorder.front());
    c.reorder.pop_front();
  }
}

// The I or P picture waiting is shown now: everything before the next one is final.
void releaseHeld(Collector& c) {
  // The pictures queued behind the held one took their numbers on arrival, so the next free number
  // is the one after them.
  if (c.holding && !c.reorder.empty()) c.reorder.front().display = c.nextDisplay++;
  c.holding = false;
  emitReorderedUpTo(c, c.reorder.size());
}

void enterReorder(Collector& c, PictureRecord&& p) {
  const bool anchor = p.type == I_PICTURE || p.type == P_PICTURE;
  if (anchor) {
    releaseHeld(c);
    c.reorder.push_back(std::move(p));
    c.holding = true;
    return;
  }
  p.display = c.nextDisplay++;
  // With nothing held the number is final at once, so the picture need not queue.
  if (!c.holding) {
    emitPicture(c, p);
    return;
  }
  c.reorder.push_back(std::move(p));
  if (c.reorder.size() > MAX_REORDER) releaseHeld(c);
}

// The sequence digest takes the pictures in display order.
void hashImage(Md5& md5, const PlaneView& p) {
  // Rounded up, so an odd size keeps its last chroma column and row: a width of 5 has 3 chroma
  // samples.
  const int chromaWidth = (p.width + 1) / 2, chromaHeight = (p.height + 1) / 2;
  for (int y = 0; y < p.height; ++y)
    md5Add(md5, p.luminance + size_t(y) * size_t(p.lumaStride), size_t(p.width));
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < chromaHeight; ++y)
      md5Add(md5, plane + size_t(y) * size_t(p.chromaStride), size_t(chromaWidth));
}

// Packs the rows without their stride in the order hashImage reads them: luminance, Cb, Cr. The
// two must stay in step, or the sequence digest would depend on whether a picture was held. A
// picture of 352x288 takes 101376 + 2 * 25344 = 152064 bytes.
void copyImage(std::vector<uint8_t>& image, const PlaneView& p) {
  const int chromaWidth = (p.width + 1) / 2, chromaHeight = (p.height + 1) / 2;
  image.resize(size_t(p.width) * size_t(p.height) + 2 * size_t(chromaWidth) * size_t(chromaHeight));
  uint8_t* out = image.data();
  for (int y = 0; y < p.height; ++y, out += p.width)
    std::memcpy(out, p.luminance + size_t(y) * size_t(p.lumaStride), size_t(p.width));
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < chromaHeight; ++y, out += chromaWidth)
      std::memcpy(out, plane + size_t(y) * size_t(p.chromaStride), size_t(chromaWidth));
}

// The copy was made because this hashing happens in a later callback than the one that received
// the planes.
void releaseHeldImage(Collector& c) {
  if (!c.heldImagePresent) return;
  md5Add(c.sequenceMd5, c.heldImage.data(), c.heldImage.size());
  c.heldImagePresent = false;
}

// Everything waiting for a later picture is final (a sequence ends, or the references are gone).
void flushDisplay(Collector& c) {
  releaseHeld(c);
  releaseHeldImage(c);
}

// Runs at the start of each header event, before that event changes the sequence, the GOP or the
// current picture. Does nothing when no picture is open.
void closeCurrent(Collector& c) {
  OpenPicture& o = c.current;
  if (!o.open) return;
  // Must precede open = false, or an error from the pending finding would not count for this
  // picture.
  flushFinding(c);
  o.open = false;
  PictureRecord& p = o.record;
  // If the picture before ended at 1000, the header stands at 1008 and the picture ends at 3000,
  // the packet is 2000 bytes while the picture's own size is 1992.
  p.pktSize = o.packetEnd - p.pktPos;
  c.packetStart = o.packetEnd;
  enterReorder(c, std::move(p));
  // The record was moved from; a fresh one replaces what is left of it.
  o.record = PictureRecord{};
}

// A picture whose end never came (the run ended inside it, before the decoder finished it).
void endOpenPicture(Collector& c, int64_t at) {
  OpenPicture& o = c.current;
  if (!o.open || o.ended) return;
  o.ended = true;
  o.packetEnd = at;
  o.record.size = at - o.record.offset;
  if (o.record.status != PictureStatus::Skipped && o.record.status != PictureStatus::NotDecoded) {
    o.record.status = PictureStatus::Damaged;
    o.record.truncated = true;
    emitError(c, errorAt(c, "truncated", "the input ended inside the picture", at, o.record.coded));
  }
}

// ------------------------------------------------------------------------------ events

Collector& self(void* user) { return *static_cast<Collector*>(user); }

void onSequenceHeader(void* user, const SequenceHeaderInfo& h) {
  Collector& c = self(user);
  if (c.stopped) return;
  c.endCodeLast = false;
  closeCurrent(c);
  ++c.summary.sequenceHeaders;
  // A rejected header is counted but leaves the sequence in force and its picture rate untouched.
  if (h.rejected) {
    emitError(c, errorAt(c, causeName(DiagnosticCause::ZeroPictureSize),
                         causeMessage(DiagnosticCause::ZeroPictureSize), h.offset, -1));
    return;
  }
  // extension_start_code_identifier 1: the sequence extension of ISO/IEC 13818-2.
  if (h.extensionData.bytes != nullptr && h.extensionData.size >= 1 && (h.extensionData.bytes[0] >> 4) == 1) {
    // From here on the header, end and diagnostic events return at once. Slice and macroblock
    // events find no open picture, as closeCurrent has run above.
    c.stopped = true;
    c.mpeg2At = h.offset;
    return;
  }
  SequenceRecord r;
  r.offset = h.offset;
  r.width = h.horizontalSize;
  r.height = h.verticalSize;
  r.mbWidth = h.mbWidth;
  r.mbHeight = h.mbHeight;
  r.aspectRatioCode = h.aspectRatioCode;
  r.pictureRateCode = h.pictureRateCode;
  r.bitRateCode = h.bitRate;
  r.vbvBufferSizeCode = h.vbvBufferSize;
  r.constrainedParameters = h.constrainedParameters;
  r.markerBit = h.markerBit;
  r.loadIntraMatrix = h.loadIntraMatrix;
  r.loadNonIntraMatrix = h.loadNonIntraMatrix;
  if (h.intraQuantMatrix != nullptr) std::memcpy(r.intraMatrix, h.intraQuantMatrix, 64);
  if (h.nonIntraQuantMatrix != nullptr) std::memcpy(r.nonIntraMatrix, h.nonIntraQuantMatrix, 64);
  r.userData = dataBlock(h.userData);
  r.extensionData = dataBlock(h.extensionData);

  const bool first = !c.haveSequence;
  // haveSequence keeps an end code ahead of the first header from using up a number: the first
  // sequence is 0 either way.
  if (c.afterEnd && c.haveSequence) {
    ++c.sequenceIndex;
    c.currentGop = -1;
  }
  r.sequence = c.sequenceIndex;
  r.newSequence = first || c.afterEnd;
  // A reference, not a copy: the comparisons below have to be done before inForce is overwritten.
  const SequenceRecord& old = c.inForce;
  if (!first) {
    if (r.width != old.width || r.height != old.height) r.changed |= FIELD_SIZE;
    if (r.aspectRatioCode != old.aspectRatioCode) r.changed |= FIELD_ASPECT_RATIO;
    if (r.pictureRateCode != old.pictureRateCode) r.changed |= FIELD_PICTURE_RATE;
    if (r.bitRateCode != old.bitRateCode) r.changed |= FIELD_BIT_RATE;
    if (r.vbvBufferSizeCode != old.vbvBufferSizeCode) r.changed |= FIELD_VBV_BUFFER_SIZE;
    if (r.constrainedParameters != old.constrainedParameters) r.changed |= FIELD_CONSTRAINED;
    if (std::memcmp(r.intraMatrix, old.intraMatrix, 64) != 0) r.changed |= FIELD_INTRA_MATRIX;
    if (std::memcmp(r.nonIntraMatrix, old.nonIntraMatrix, 64) != 0) r.changed |= FIELD_NON_INTRA_MATRIX;
    if (!sameData(r.userData, old.userData)) r.changed |= FIELD_USER_DATA;
    if (!sameData(r.extensionData, old.extensionData)) r.changed |= FIELD_EXTENSION_DATA;
  }
  // Tests the size in macroblocks, not in pixels. A change of width from 350 to 352 stays at 22
  // macroblocks and flushes nothing, though it is still reported as a changed size.
  if (!first && (r.mbWidth != old.mbWidth || r.mbHeight != old.mbHeight)) flushDisplay(c);
  c.afterEnd = false;
  c.haveSequence = true;
  c.frameRate = pictureRateValue(r.pictureRateCode);
  Summary& s = c.summary;
  s.width = r.width;
  s.height = r.height;
  s.mbWidth = r.mbWidth;
  s.mbHeight = r.mbHeight;
  s.pictureRateCode = r.pictureRateCode;
  if (!r.markerBit) {
    emitError(c, [&] {
      ErrorRecord e = errorAt(c, "marker_bit", "the marker bit of the sequence header is 0", h.offset, -1);
      e.severity = Severity::Warning;
      return e;
    }());
  }
  // A header that repeats the one in force counts in sequenceHeaders but makes no record and takes
  // no index.
  const bool report = r.newSequence || r.changed != 0;
  if (report) {
    r.index = c.sequencesReported++;
    if (r.newSequence) ++s.sequences;
  }
  c.inForce = r;
  if (!report) return;
  // The first sequence record opens the output; records kept back follow it.
  if (c.sink.sequence != nullptr) c.sink.sequence(c.sink.user, r);
  // Comes after the sequence record, so the sink knows the sequence before the records kept back
  // arrive.
  startOutput(c);
}

void onGroup(void* user, const GroupInfo& g) {
  Collector& c = self(user);
  if (c.stopped) return;
  c.endCodeLast = false;
  closeCurrent(c);
  closeGop(c);
  PendingGop pending;
  GopRecord& r = pending.record;
  r.index = c.gopCount++;
  r.sequence = c.sequenceIndex;
  r.offset = g.offset;
  r.dropFrameFlag = g.dropFrameFlag;
  r.hours = g.hours;
  r.minutes = g.minutes;
  r.seconds = g.seconds;
  r.pictures = g.pictures;
  r.markerBit = g.markerBit;
  r.closedGop = g.closedGop;
  r.brokenLink = g.brokenLink;
  r.userData = dataBlock(g.userData);
  r.extensionData = dataBlock(g.extensionData);
  c.gops.push_back(std::move(pending));
  c.currentGop = r.index;
  if (!g.markerBit) {
    ErrorRecord e =
        errorAt(c, "marker_bit", "the marker bit of the GOP header's time code is 0", g.offset, -1);
    e.severity = Severity::Warning;
    emitError(c, e);
  }
  // Releases the old GOP when nothing of it waits, for example one without pictures.
  emitReadyGops(c);
}

void onPictureHeader(void* user, const PictureHeaderInfo& h) {
  Collector& c = self(user);
  if (c.stopped) return;
  c.endCodeLast = false;
  // Has to come first: it hands on the current record, which is reused below, and moves
  // packetStart, from which this picture takes pktPos.
  closeCurrent(c);
  ++c.pictureHeaders;
  OpenPicture& o = c.current;
  o.open = true;
  o.ended = false;
  o.packetEnd = h.offset;
  PictureRecord& p = o.record;
  p = PictureRecord{};
  p.coded = h.codedIndex;
  p.type = h.pictureCodingType;
  p.temporalReference = h.temporalReference;
  p.gop = c.currentGop;
  p.sequence = c.sequenceIndex;
  p.offset = h.offset;
  p.pktPos = c.packetStart;
  p.fieldsKnown = h.fieldsKnown;
  p.vbvDelay = h.vbvDelay;
  // The vector fields are taken over just for the picture types that use them.
  if (h.fieldsKnown && (p.type == P_PICTURE || p.type == B_PICTURE)) {
    p.fullPelForward = h.fullPelForwardVector;
    p.forwardFCode = h.forwardFCode;
  }
  if (h.fieldsKnown && p.type == B_PICTURE) {
    p.fullPelBackward = h.fullPelBackwardVector;
    p.backwardFCode = h.backwardFCode;
  }
  p.skip = h.skip;
  // headersOnly goes before a reason to skip. Decoded is provisional: onPictureEnd or
  // endOpenPicture can turn it into Damaged.
  p.status = c.settings.headersOnly       ? PictureStatus::NotDecoded
             : h.skip != SkipReason::None ? PictureStatus::Skipped
                                          : PictureStatus::Decoded;
  p.frameRate = c.frameRate;
  p.userData = dataBlock(h.userData);
  p.extensionData = dataBlock(h.extensionData);
  p.extraInformation = dataBlock(h.extraInformation);
  if (PendingGop* g = findGop(c, p.gop)) {
    GopRecord& r = g->record;
    if (r.pictureCount == 0) r.firstPicture = p.coded;
    // Counted at the header, long before the picture is emitted, so a closed GOP knows how many
    // pictures it must wait for.
    ++r.pictureCount;
    if (r.codedTypes.size() < MAX_GOP_LETTERS) r.codedTypes += pictureTypeLetter(p.type);
  }
  c.mbSelected = c.settings.macroblocks && c.settings.selection.matches(p.coded, p.type);
  c.macroblocks.clear();
  c.skipPrediction.forwardX = c.skipPrediction.forwardY = 0;
  c.skipPrediction.backwardX = c.skipPrediction.backwardY = 0;

  // Told at the byte that holds the field (picture_coding_type ends in the header's sixth byte,
  // the f_codes in its eighth and ninth).
  char message[96];
  switch (h.skip) {
    case SkipReason::ReservedType:
      std::snprintf(message, sizeof message, "picture_coding_type %d is reserved: picture skipped", p.type);
      emitError(c, errorAt(c, "reserved_picture_type", message, h.offset + 5, p.coded));
      break;
    case SkipReason::ForwardFCodeZero:
      emitError(c, errorAt(c, "f_code_zero", "forward_f_code 0: picture skipped", h.offset + 7, p.coded));
      break;
    case SkipReason::BackwardFCodeZero:
      emitError(c, errorAt(c, "f_code_zero", "backward_f_code 0: picture skipped", h.offset + 8, p.coded));
      break;
    case SkipReason::NoSequenceHeader:
      emitError(c, errorAt(c, "no_sequence_header", "picture before any sequence header: skipped", h.offset,
                           p.coded));
      break;
    case SkipReason::None:
    // No error record here; the reason stands in the skip field of the picture.
    case SkipReason::NoReference: break;
  }
}

// A new slice shows that a pending finding did not end in an error, so it is reported first.
// Slices of another picture, or not decoded, are not counted.
void onSlice(void* user, const SliceInfo& s) {
  Collector& c = self(user);
  flushFinding(c);
  if (!s.decoded || !c.current.open || s.pictureIndex != c.current.record.coded) return;
  ++c.current.record.slices;
  // Vector prediction starts again from 0 at a slice.
  c.skipPrediction.forwardX = c.skipPrediction.forwardY = 0;
  c.skipPrediction.backwardX = c.skipPrediction.backwardY = 0;
}

// Collects records for the picture in progress, first the macroblocks skipped before this one,
// then this one. They stay here until onPictureEnd, since digests and concealed macroblocks need
// the finished picture.
void onMacroblock(void* user, const MacroblockInfo& m) {
  Collector& c = self(user);
  if (!m.abandoned) flushFinding(c);  // an abandoned one comes between a check and its error
  if (!c.mbSelected || !c.current.open || m.pictureIndex != c.current.record.coded) return;
  const int type = c.current.record.type;
  // Keeps the divisions below from dividing by 0 when no width is known.
  const int32_t width = c.inForce.mbWidth > 0 ? c.inForce.mbWidth : 1;
  MacroblockRecord base;
  base.picture = m.pictureIndex;
  base.type = type;
  // Skipped macroblocks of P and B pictures are predicted; in I and D pictures none are meant to
  // be, and the decoder conceals them.
  if (m.skippedBefore > 0 && (type == P_PICTURE || type == B_PICTURE)) {
    const SkipPrediction& s = c.skipPrediction;
    // Address 10 with 3 skipped before it yields 7, 8 and 9. They use the prediction left by the
    // macroblock before them, so this must come before the update at the end.
    for (int32_t a = m.address - m.skippedBefore; a < m.address; ++a) {
      // Addresses before the first macroblock of the picture get no record.
      if (a < 0) continue;
      MacroblockRecord r = base;
      r.address = a;
      r.row = a / width;
      r.column = a % width;
      r.kind = MB_SKIPPED;
      if (type == P_PICTURE) {
        // A skipped macroblock of a P picture is predicted forward and takes no vector from its
        // neighbour.
        r.forward = true;
      } else {
        r.forward = s.forward;
        r.backward = s.backward;
        if (r.forward) {
          r.forwardX = s.forwardX;
          r.forwardY = s.forwardY;
        }
        if (r.backward) {
          r.backwardX = s.backwardX;
          r.backwardY = s.backwardY;
        }
      }
      c.macroblocks.push_back(r);
    }
  }
  // The macroblocks skipped before it are already recorded. Its own address stays free, which is
  // how emitMacroblocks finds it.
  if (m.abandoned) return;  // it is among the concealed
  MacroblockRecord r = base;
  r.address = m.address;
  r.row = m.address / width;
  r.column = m.address % width;
  r.kind = m.kind;
  r.quantizer = m.quantizerScale;
  r.quant = m.quant;
  r.codedBlockPattern = m.codedBlockPattern;
  // A damaged stream can go back to an earlier address (a slice of a row already decoded).
  r.skippedBefore = m.skippedBefore > 0 ? m.skippedBefore : 0;
  r.motionForward = m.motionForward;
  r.motionBackward = m.motionBackward;
  // In a P picture a macroblock that is not intra is predicted forward even without a coded
  // vector; motionForward keeps telling whether one was coded.
  r.forward = m.motionForward || (type == P_PICTURE && m.kind != MB_INTRA);
  r.backward = m.motionBackward;
  if (r.forward) {
    r.forwardX = m.forwardRight;
    r.forwardY = m.forwardDown;
  }
  if (r.backward) {
    r.backwardX = m.backwardRight;
    r.backwardY = m.backwardDown;
  }
  c.macroblocks.push_back(r);
  if (type == B_PICTURE) {
    SkipPrediction& s = c.skipPrediction;
    if (m.kind == MB_INTRA) {
      // An intra macroblock resets the vectors and leaves the direction as it was.
      s.forwardX = s.forwardY = s.backwardX = s.backwardY = 0;
    } else {
      s.forward = m.motionForward;
      s.backward = m.motionBackward;
      s.forwardX = m.forwardRight;
      s.forwardY = m.forwardDown;
      s.backwardX = m.backwardRight;
      s.backwardY = m.backwardDown;
    }
  }
}

// Hashes 16 rows of luminance and 8 rows each of Cb and Cr, 384 bytes in all. There is no bounds
// check here; the caller makes sure that row and column lie within the coded planes.
void hashMacroblock(const PlaneView& p, int32_t row, int32_t column, char hex[33]) {
  Md5 md5;
  md5Start(md5);
  for (int y = 0; y < 16; ++y)
    md5Add(md5, p.luminance + size_t(row * 16 + y) * size_t(p.lumaStride) + size_t(column) * 16, 16);
  for (const uint8_t* plane : {p.cb, p.cr})
    for (int y = 0; y < 8; ++y)
      md5Add(md5, plane + size_t(row * 8 + y) * size_t(p.chromaStride) + size_t(column) * 8, 8);
  md5Finish(md5, hex);
}

void emitMacroblocks(Collector& c, const PictureInfo& info) {
  const PlaneView& planes = info.planes;
  const int32_t width = planes.codedWidth / 16, height = planes.codedHeight / 16;
  const int32_t total = width * height;
  // Marks the addresses that have a record. In a picture with concealed macroblocks, the unmarked
  // ones are taken as concealed.
  std::vector<uint8_t> seen(size_t(total > 0 ? total : 0), 0);
  for (const MacroblockRecord& r : c.macroblocks)
    if (r.address >= 0 && r.address < total) seen[size_t(r.address)] = 1;
  if (info.concealed != 0) {
    MacroblockRecord base;
    base.picture = info.codedIndex;
    base.type = info.pictureCodingType;
    base.kind = KIND_CONCEALED;
    for (int32_t a = 0; a < total; ++a) {
      if (seen[size_t(a)] != 0) continue;
      MacroblockRecord r = base;
      r.address = a;
      r.row = a / width;
      r.column = a % width;
      c.macroblocks.push_back(r);
    }
  }
  // The sort puts the added concealed records in their places. Being stable, it keeps the decoding
  // order where a damaged stream gave an address twice.
  std::stable_sort(
      c.macroblocks.begin(), c.macroblocks.end(),
      [](const MacroblockRecord& a, const MacroblockRecord& b) { return a.address < b.address; });
  for (MacroblockRecord& r : c.macroblocks) {
    if (c.settings.md5 && r.row < height && r.column < width) {
      // Taken from the finished picture, so two records of one address get the same digest.
      hashMacroblock(planes, r.row, r.column, r.md5);
      r.hasMd5 = true;
    }
    const RecordSink sink = c.sink;
    if (sink.macroblock == nullptr) continue;
    if (c.started)
      sink.macroblock(sink.user, r);
    else
      deliver(c, [sink, r] { sink.macroblock(sink.user, r); });
  }
  c.macroblocks.clear();
}

// Fills in the decoding results but does not send the record, because a sequence_end_code right
// behind the picture still lengthens its packet. An end for another picture than the open one is
// ignored.
void onPictureEnd(void* user, const PictureInfo& info) {
  Collector& c = self(user);
  if (c.stopped) return;
  OpenPicture& o = c.current;
  if (!o.open || o.record.coded != info.codedIndex) return;
  flushFinding(c);
  PictureRecord& p = o.record;
  o.ended = true;
  o.packetEnd = info.endOffset;
  p.size = info.endOffset - p.offset;
  // With headers alone only the size and the end are of use; the status stays NotDecoded.
  if (c.settings.headersOnly) return;
  p.status = info.status == m1v::PictureStatus::Complete ? PictureStatus::Decoded : PictureStatus::Damaged;
  p.quantizerMin = info.quantizerMin;
  p.quantizerMax = info.quantizerMax;
  p.quantizerSum = info.quantizerSum;
  p.quantizerCount = info.quantizerCount;
  p.intraQuantizerMax = info.intraQuantizerMax;
  for (int k = 0; k < 5; ++k) p.macroblocks[k] = info.macroblocks[k];
  // Skipped macroblocks of I and D pictures are not predicted: they are among the concealed.
  if (p.type != P_PICTURE && p.type != B_PICTURE) p.macroblocks[KIND_SKIPPED_COLUMN] = 0;
  p.macroblocks[KIND_CONCEALED_COLUMN] = info.concealed;
  p.vectors = info.vectors;
  p.decodeSeconds = info.decodeSeconds;
  if (info.status == m1v::PictureStatus::Truncated) {
    p.truncated = true;
    emitError(c, errorAt(c, "truncated", "the input ended inside the picture", info.endOffset, p.coded));
  }
  if (info.concealed != 0) {
    char message[96];
    std::snprintf(message, sizeof message, "%u macroblocks concealed from the reference picture",
                  info.concealed);
    emitError(c, errorAt(c, "concealed", message, info.endOffset, p.coded));
  }
  if (c.settings.md5) {
    Md5 md5;
    md5Start(md5);
    hashImage(md5, info.planes);
    md5Finish(md5, p.md5);
    p.hasMd5 = true;
    // The digest starts with the first image, and the flag tells finishCollector whether there is
    // one to finish.
    if (!c.anyImage) {
      md5Start(c.sequenceMd5);
      c.anyImage = true;
    }
    if (p.type == I_PICTURE || p.type == P_PICTURE) {
      releaseHeldImage(c);
      copyImage(c.heldImage, info.planes);
      c.heldImagePresent = true;
    } else {
      hashImage(c.sequenceMd5, info.planes);
    }
  }
  // Done inside this callback, where the planes of the picture are at hand.
  if (c.mbSelected) emitMacroblocks(c, info);
}

void onDiagnostic(void* user, const Diagnostic& d) {
  Collector& c = self(user);
  if (c.stopped) return;
  switch (d.kind) {
    case DiagnosticKind::SkippingPicture: return;
    case DiagnosticKind::SkipDone: {
      OpenPicture& o = c.current;
      // This is how pictures that are skipped or not decoded learn their end; those being decoded
      // get it from onPictureEnd.
      if (o.open && !o.ended && o.record.status != PictureStatus::Decoded) {
        o.ended = true;
        o.packetEnd = d.offset;
        o.record.size = d.offset - o.record.offset;
      }
      return;
    }
    case DiagnosticKind::Finding:
      if (d.cause == DiagnosticCause::Concealed) return;  // told with the picture's end
      // A second finding shows that no error followed the first, so the first is reported by
      // itself.
      flushFinding(c);
      // Reported at once, as it does not wait for an error to go with it.
      if (d.cause == DiagnosticCause::PictureCut) {
        emitError(c, errorFrom(c, d.cause, d));
        return;
      }
      // A failed check is followed by the error that abandons the slice: one record for both,
      // at the error's position (the check's is where the block began).
      c.finding.present = true;
      c.finding.at = d;
      c.finding.text = d.text != nullptr ? d.text : "";
      // The caller's text pointer is replaced, since the diagnostic is kept beyond this callback.
      c.finding.at.text = "";
      return;
    case DiagnosticKind::Error: {
      // The check names the reason better than the error that follows it, so its cause wins, while
      // the position comes from the error.
      const DiagnosticCause cause = c.finding.present ? c.finding.at.cause : d.cause;
      c.finding.present = false;
      if (cause == DiagnosticCause::ZeroPictureSize) return;  // told with the sequence header
      emitError(c, errorFrom(c, cause, d));
      return;
    }
  }
}

void onSequenceEnd(void* user, int64_t offset) {
  Collector& c = self(user);
  if (c.stopped) return;
  // A raw-stream parser puts the end code into the packet it ends.
  if (c.current.open && c.current.ended && c.current.packetEnd == offset) c.current.packetEnd = offset + 4;
  closeCurrent(c);
  // The next packet begins behind the 4 bytes of the end code, also when the code did not join the
  // picture's packet.
  c.packetStart = offset + 4;
  flushDisplay(c);
  closeGop(c);
  emitReadyGops(c);
  c.afterEnd = true;
  c.endCodeLast = true;
  ++c.summary.sequenceEndCodes;
}

// The pattern is the most frequent middle shape, the earlier one on a tie. The first and last GOP
// are then measured with more tolerant rules, and the structure is fixed when nothing deviates.
// Without GOPs the summary stays as it is.
void chooseVerdict(Collector& c) {
  Summary& s = c.summary;
  const int64_t count = c.gopsEmitted;
  if (count == 0) return;
  auto withoutLeadingB = [](const std::string& types) {
    size_t i = 0;
    while (i < types.size() && types[i] == 'B') ++i;
    return types.substr(i);
  };
  // A first GOP "IBBPBBP" fits the pattern "BBIBBPBBP": it merely lacks the leading B pictures.
  auto firstFits = [&](const GopShape& first, const GopShape& pattern) {
    return first == pattern || first.display == withoutLeadingB(pattern.display);
  };
  // A last GOP fits when its coded order is a shorter beginning of the pattern's: "IBBP" fits
  // "IBBPBB". Coded order is used because a cut stream ends in that order.
  auto lastFits = [&](const GopShape& last, const GopShape& pattern) {
    return last == pattern || (last.coded.size() < pattern.coded.size() &&
                               pattern.coded.compare(0, last.coded.size(), last.coded) == 0);
  };
  GopShape pattern;
  if (!c.middleShapes.empty()) {
    const ShapeCount* best = &c.middleShapes[0];
    for (const ShapeCount& sc : c.middleShapes)
      if (sc.count > best->count) best = &sc;
    pattern = best->shape;
  } else if (count == 1) {
    pattern = c.firstShape;
  } else {
    // With two GOPs the last serves as pattern if the first could be its start without leading B
    // pictures; otherwise the first does.
    pattern = firstFits(c.firstShape, c.lastShape) ? c.lastShape : c.firstShape;
  }
  int64_t irregular = c.shapeOverflow;
  for (const ShapeCount& sc : c.middleShapes)
    if (!(sc.shape == pattern)) irregular += sc.count;
  if (!firstFits(c.firstShape, pattern)) ++irregular;
  if (count >= 2 && !lastFits(c.lastShape, pattern)) ++irregular;
  s.irregularGops = irregular;
  s.gopFixed = irregular == 0;
  s.gopN = pattern.n;
  s.gopM = pattern.m;
  s.gopPattern = pattern.display;
}

}  // namespace

// The caller owns the result and hands it to destroyCollector. The sink is copied, but what its
// user pointer refers to must live as long as records are sent.
Collector* createCollector(const CollectorSettings& settings, const RecordSink& sink) {
  auto* c = new Collector;
  c->settings = settings;
  c->sink = sink;
  c->summary.headersOnly = settings.headersOnly;
  return c;
}

void destroyCollector(Collector* collector) { delete collector; }

// The events hold the plain pointer, so the collector must outlive their use. Without the
// macroblock callback, coded and skipped macroblocks get no records, whatever the settings say.
DecoderEvents collectorEvents(Collector* collector, bool withMacroblocks) {
  DecoderEvents e;
  e.user = collector;
  e.sequenceHeader = onSequenceHeader;
  e.groupOfPictures = onGroup;
  e.pictureHeader = onPictureHeader;
  e.slice = onSlice;
  if (withMacroblocks) e.macroblock = onMacroblock;
  e.pictureEnd = onPictureEnd;
  e.diagnostic = onDiagnostic;
  e.sequenceEnd = onSequenceEnd;
  return e;
}

bool collectorStopped(const Collector* collector) { return collector->stopped; }
// -1 as long as no sequence extension has stopped the collector.
int64_t mpeg2Offset(const Collector* collector) { return collector->mpeg2At; }
bool collectorSawSequence(const Collector* collector) { return collector->haveSequence; }
int64_t collectorPictures(const Collector* collector) { return collector->pictureHeaders; }
bool collectorStarted(const Collector* collector) { return collector->started; }

void collectorDecoding(Collector* collector, const ParallelCounts& counts) {
  collector->summary.hasDecoding = true;
  collector->summary.decoding = counts;
}

// To be called once, after the last event: it appends to lists and finishes the digest. The steps
// depend on their order: the open picture gets its end, goes through the queue and completes its
// GOP, and just then can the GOPs be judged.
void finishCollector(Collector* collector, EndKind end, int64_t bytesRead, int errorNumber) {
  Collector& c = *collector;
  Summary& s = c.summary;
  // A decoder that reads on behind end codes ends at the end of the input even when the stream
  // ended with one.
  s.end = end == EndKind::InputEnd && c.endCodeLast ? EndKind::SequenceEnd : end;
  s.bytesRead = bytesRead;
  flushFinding(c);
  endOpenPicture(c, bytesRead);
  closeCurrent(c);
  flushDisplay(c);
  closeGop(c);
  emitReadyGops(c);
  // GOPs still waiting for pictures that never came out (none should) are closed as they are.
  while (!c.gops.empty()) {
    emitGop(c, c.gops.front());
    c.gops.pop_front();
  }
  if (s.end == EndKind::InputEnd && c.haveSequence) {
    ErrorRecord e =
        errorAt(c, "no_sequence_end", "the input ended without a sequence_end_code", bytesRead, -1);
    e.severity = Severity::Warning;
    emitError(c, e);
  }
  if (end == EndKind::ReadError) {
    char message[160];
    std::snprintf(message, sizeof message, "reading the input failed: %s", std::strerror(errorNumber));
    emitError(c, errorAt(c, "read_error", message, bytesRead, -1));
  }
  if (end == EndKind::RingFull)
    emitError(c,
              errorAt(c, "ring_full", "no free frame store for a picture: decoding stopped", bytesRead, -1));
  // Needs the shapes of the GOPs emitted above, including those forced out by the loop.
  chooseVerdict(c);
  for (const auto& [n, count] : c.nHistogram) s.nHistogram.push_back({n, count});
  // Copied after the closing errors above, so they are in the counts. The map yields the causes
  // sorted by name.
  for (const auto& [cause, count] : c.causes) s.errorsByCause.emplace_back(cause, count);
  if (c.anyImage) {
    releaseHeldImage(c);
    md5Finish(c.sequenceMd5, s.md5);
    s.hasMd5 = true;
  }
  // Uses the bytes of the whole input, headers included: 1500000 bytes over 10 seconds give
  // 1200000 bits per second.
  s.bitRate = s.duration > 0 ? double(bytesRead) * 8.0 / s.duration : 0.0;
  // Without an accepted sequence header, records still kept back are not sent; collectorStarted
  // tells the caller.
  if (c.haveSequence) startOutput(c);
}

// A reference into the collector, valid until destroyCollector. The verdict, histogram, digest and
// bit rate are there after finishCollector.
const Summary& collectorSummary(const Collector* collector) { return collector->summary; }

// Can come before the first sequence header; the record is then kept back like others. The text
// must not be null, as it is appended to a string.
void collectorContainerError(Collector* collector, int64_t fileOffset, const char* what) {
  emitError(*collector,
            errorAt(*collector, "container", std::string("damaged container: ") + what, fileOffset, -1));
}

}  // namespace m1v::inspect
