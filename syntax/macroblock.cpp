#include "syntax/macroblock.h"

#include <bit>
#include <cstring>

#include "input/bit_reader.h"
#include "recon/block_codes.h"
#include "recon/block_parser.h"
#include "recon/reconstruct.h"
#include "stats/statistics.h"
#include "syntax/motion_vectors.h"
#include "vlc/macroblock_tables.h"

namespace m1v {

namespace {

// More than the 4096 x 4096 macroblocks of the largest picture.
constexpr int32_t ADDRESS_BEYOND_ANY_PICTURE = 1 << 24;

void tellMacroblock(DecoderContext& d, int kind, int quant, int motionForward, int motionBackward,
                    int skippedBefore, int forwardRight, int forwardDown, int backwardRight, int backwardDown,
                    bool abandoned = false) {
  const StreamState* s = d.stream;
  MacroblockInfo info{d.pictureIndex,
                      s->mbAddress,
                      skippedBefore,
                      uint8_t(kind),
                      s->slice.quantizerScale,
                      quant == 1,
                      s->mbIntra != 0 ? 63 : s->codedBlockPattern,
                      motionForward != 0,
                      motionBackward != 0,
                      forwardRight,
                      forwardDown,
                      backwardRight,
                      backwardDown,
                      abandoned};
  d.events.macroblock(d.events.user, info);
}

// Blocks that cannot be read end the macroblock: in a resilient decoder it is concealed rather
// than counted under its kind; the client learns of it (and of the skipped ones before it).
int abandonMacroblock(DecoderContext& d, int kind, int quant, int motionForward, int motionBackward,
                      int skippedBefore, DiagnosticCause cause) {
  d.errorCause = cause;
  if (d.resilient) --d.stats.pictureStats[0].mbCounts[kind];
  if (d.events.macroblock != nullptr)
    tellMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore, 0, 0, 0, 0, true);
  return -1;
}

// How a non-intra macroblock is predicted.
struct Motion {
  int forward, backward;  // motion_forward, motion_backward as the type table gives them
  int forwardRight, forwardDown, backwardRight, backwardDown;
};

// A non-intra macroblock whose block `failed` lies outside the tables: its blocks before that one
// predicted and their residuals added, one by one, as reconstructing block by block leaves them.
template <bool STANDARD>
[[gnu::noinline]] void predictBlocksBefore(DecoderContext& d, int failed, const Motion& m) {
  StreamState* s = d.stream;
  for (int i = 0; i < failed; ++i) {
    const int16_t* residual = (s->codedBlockPattern & (32 >> i)) != 0 ? s->blocks[i] : nullptr;
    if (m.forward != 0 && m.backward != 0)
      predictInterpolatedBlockWith<STANDARD>(d, i, m.forwardRight, m.forwardDown, m.backwardRight,
                                             m.backwardDown, residual);
    else if (m.backward != 0)
      predictBlockWith(d, s->futureFrame, i, m.backwardRight, m.backwardDown, residual);
    else
      predictBlockWith(d, s->picture.pictureCodingType == P_PICTURE ? s->futureFrame : s->pastFrame, i,
                       m.forwardRight, m.forwardDown, residual);
  }
}

// The coded blocks of a non-intra macroblock, all read before its prediction, so that a block
// outside the tables leaves the picture as the block order had it: the blocks before it predicted
// with their residuals, the others untouched; the same when the run ends inside a block (the input
// ends, an escape fails its check). false: a block outside the tables. Apart from the macroblock
// loop, whose values the handler would otherwise hold in memory.
template <bool STANDARD>
[[gnu::noinline]] bool readCodedBlocks(DecoderContext& d, const Motion& m) {
  int block = 0;
  try {
    if (decodeCodedBlocks<STANDARD>(d, block)) return true;
  } catch (const DecodeEnd&) {
    predictBlocksBefore<STANDARD>(d, block, m);
    throw;
  }
  predictBlocksBefore<STANDARD>(d, block, m);
  return false;
}

// The reader of a macroblock header when the word buffer holds more than the header can take
// (FAST_HEADER_WORDS): the refill rule could not come due within it, so no operation tests it (and
// none can end the run). A 64-bit window (recon/block_codes.h) refilled before each group of fields
// of at most 32 bits.
constexpr int32_t FAST_HEADER_WORDS = 8;  // the increment and at most 88 bits after it move 4 words
static_assert(11 + 6 + 5 + 4 * (11 + 6) + 9 <= 32 * (FAST_HEADER_WORDS - 4));

struct UncheckedHeaderBits {
  BlockBits bits;
  explicit UncheckedHeaderBits(const BitReader& reader) : bits(reader) {}
  void prepare() { bits.refill(); }
  uint32_t show(int n) const { return uint32_t(bits.window >> (64 - n)); }
  void skip(int n) { bits.skip(n); }
  uint32_t get(int n) {
    const uint32_t value = show(n);
    skip(n);
    return value;
  }
  uint32_t getBit() { return get(1); }
  void sync(BitReader& reader) const { bits.writeBack(reader); }
};

// The reader with the refill rule before every operation.
struct CheckedHeaderBits {
  LocalBitReader bits;
  explicit CheckedHeaderBits(InputState& in) : bits(in) {}
  void prepare() {}
  uint32_t show(int n) { return bits.show(n); }
  void skip(int n) { bits.skip(n); }
  uint32_t get(int n) { return bits.get(n); }
  uint32_t getBit() { return bits.getBit(); }
  void sync(BitReader&) const { bits.sync(); }
};

// macroblock_type's fields as the tables give them (-1 for a pattern that is no code).
struct MacroblockHeader {
  int quant = 0, motionForward = 0, motionBackward = 0, pattern = 0;
};

// A motion code and, when f is not 1 and the code is not 0, its residual.
template <class Bits>
[[gnu::always_inline]] inline void readMotionCode(Bits& bits, int32_t& code, int32_t& residual, int f,
                                                  int rSize) {
  bits.prepare();
  const VlcEntry entry = lookupSplit(motionCodeSplit, bits.show(32));
  bits.skip(entry.length);
  code = entry.value;
  if (f != 1 && code != 0) residual = int32_t(bits.get(rSize));
}

// The header after macroblock_address_increment, up to the motion codes.
template <class Bits>
[[gnu::always_inline]] inline MacroblockHeader readTypeAndMotion(StreamState* s, Bits& bits) {
  MacroblockHeader h;
  switch (s->picture.pictureCodingType) {
    case I_PICTURE: {
      const uint32_t code = bits.show(2);
      h.quant = iMacroblockQuantTable[code];
      s->mbIntra = 1;
      if (code != 0) bits.skip(h.quant + 1);
      break;
    }
    case P_PICTURE:
    case B_PICTURE: {
      const MacroblockTypeEntry& entry =
          (s->picture.pictureCodingType == P_PICTURE ? pMacroblockTypeTable
                                                     : bMacroblockTypeTable)[bits.show(6)];
      h.quant = entry.quant;
      h.motionForward = entry.motionForward;
      h.motionBackward = entry.motionBackward;
      h.pattern = entry.pattern;
      s->mbIntra = entry.intra;
      bits.skip(entry.length);
      break;
    }
    default:  // D picture: the one-bit macroblock_type
      bits.getBit();
      s->mbIntra = 1;
      break;
  }
  if (h.quant == 1) s->slice.quantizerScale = int32_t(bits.get(5));
  if (h.motionForward == 1) {
    readMotionCode(bits, s->motionHorizontalForwardCode, s->motionHorizontalForwardR, s->forwardF,
                   s->forwardRSize);
    readMotionCode(bits, s->motionVerticalForwardCode, s->motionVerticalForwardR, s->forwardF,
                   s->forwardRSize);
  }
  if (h.motionBackward == 1) {
    readMotionCode(bits, s->motionHorizontalBackwardCode, s->motionHorizontalBackwardR, s->backwardF,
                   s->backwardRSize);
    readMotionCode(bits, s->motionVerticalBackwardCode, s->motionVerticalBackwardR, s->backwardF,
                   s->backwardRSize);
  }
  return h;
}

template <class Bits>
[[gnu::always_inline]] inline void readPattern(StreamState* s, Bits& bits, const MacroblockHeader& h) {
  if (h.pattern == 1) {
    bits.prepare();
    const VlcEntry entry = codedBlockPatternTable[bits.show(9)];
    s->codedBlockPattern = entry.value;
    bits.skip(entry.length);
  } else {
    s->codedBlockPattern = 0;
  }
}

// The skipped macroblocks before the current one, rebuilt (which reads nothing); their number.
inline int rebuildSkipped(DecoderContext& d) {
  StreamState* s = d.stream;
  const int type = s->picture.pictureCodingType;
  if (d.gapIsLost) {
    s->pastMbAddress = s->mbAddress - 1;
    d.gapIsLost = false;
  }
  const int skippedBefore = s->mbAddress - s->pastMbAddress - 1;
  if (skippedBefore > 0) {
    d.stats.picture.skipped += uint64_t(skippedBefore);
    if (type == P_PICTURE || type == B_PICTURE) {
      if (type == P_PICTURE)
        copySkippedMacroblocksP(d);
      else
        predictSkippedMacroblocksB(d);
      std::memset(s->macroblockDone + s->pastMbAddress + 1, 1, size_t(skippedBefore));
    }
  }
  s->pastMbAddress = s->mbAddress;
  return skippedBefore;
}

// The macroblock counted under its kind, with its quantizer; its kind.
inline int countMacroblock(DecoderContext& d, const MacroblockHeader& h) {
  const StreamState* s = d.stream;
  const int kind = s->mbIntra != 0                                 ? KIND_INTRA
                   : h.motionBackward != 0 && h.motionForward != 0 ? KIND_INTERPOLATED
                   : h.motionBackward != 0                         ? KIND_BACKWARD
                                                                   : KIND_FORWARD;
  ++d.stats.pictureStats[0].mbCounts[kind];
  recordMacroblockQuantizer(d.stats.picture, s->slice.quantizerScale);
  return kind;
}

// The macroblock after its header: its vectors and blocks.
template <bool STANDARD>
int reconstructMacroblock(DecoderContext& d, const MacroblockHeader& h, int skippedBefore, int kind) {
  StreamState* s = d.stream;
  const int quant = h.quant, motionForward = h.motionForward, motionBackward = h.motionBackward;
  const int type = s->picture.pictureCodingType;

  int forwardRight = 0, forwardDown = 0, backwardRight = 0, backwardDown = 0;
  if (type == P_PICTURE) {
    if (motionForward == 0) {
      s->rightForPredictor = s->downForPredictor = 0;
    } else {
      reconstructVector(d, true, forwardRight, forwardDown);
    }
  } else if (type == B_PICTURE) {
    if (s->mbIntra != 0) {
      s->rightForPredictor = s->downForPredictor = 0;
      s->rightBackPredictor = s->downBackPredictor = 0;
    } else {
      if (motionForward != 0)
        reconstructVector(d, true, forwardRight, forwardDown);
      else {
        forwardRight = s->rightForPredictor;
        forwardDown = s->downForPredictor;
      }
      if (motionBackward != 0)
        reconstructVector(d, false, backwardRight, backwardDown);
      else {
        backwardRight = s->rightBackPredictor;
        backwardDown = s->downBackPredictor;
      }
      s->pastMotionForward = motionForward;
      s->pastMotionBackward = motionBackward;
    }
  }

  if (s->mbIntra != 0) {
    const MacroblockPlace place = placeMacroblock(s);
    DiagnosticCause cause = DiagnosticCause::None;
    if (!decodeIntraBlocks<STANDARD>(d, place, cause))
      return abandonMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore, cause);
  } else {
    const Motion m{motionForward, motionBackward, forwardRight, forwardDown, backwardRight, backwardDown};
    if (!readCodedBlocks<STANDARD>(d, m))
      return abandonMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore,
                               DiagnosticCause::InvalidBlockCode);
    const MacroblockPlace place = placeMacroblock(s);
    if (motionForward != 0 && motionBackward != 0)
      predictInterpolatedMacroblock<STANDARD>(d, place, forwardRight, forwardDown, backwardRight,
                                              backwardDown);
    else if (motionBackward != 0)
      predictMacroblock(d, place, s->futureFrame, backwardRight, backwardDown);
    else  // forward, or a P picture's macroblock without a vector: the previous reference
      predictMacroblock(d, place, type == P_PICTURE ? s->futureFrame : s->pastFrame, forwardRight,
                        forwardDown);
    for (unsigned rest = unsigned(s->codedBlockPattern) & 63; rest != 0;) {
      const int i = std::countl_zero(rest) - 26;
      rest ^= 32u >> i;
      addResidualBlock(d, place, i, s->blocks[i]);
    }
  }
  if (type == D_PICTURE) flushBits(d.input, 1);
  if (s->mbIntra != 0) s->pastIntraAddress = s->mbAddress;
  s->macroblockDone[s->mbAddress] = 1;
  if (d.events.macroblock != nullptr)
    tellMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore, forwardRight, forwardDown,
                   backwardRight, backwardDown);
  return 1;
}

}  // namespace

template <bool STANDARD>
int parseMacroblock(DecoderContext& d) {
  StreamState* s = d.stream;
  MacroblockHeader h;
  if (d.input.reader.wordsLeft >= FAST_HEADER_WORDS) {
    UncheckedHeaderBits bits(d.input.reader);
    const VlcEntry increment = lookupSplit(mbAddressIncrementSplit, bits.show(32));
    if (increment.value != MACROBLOCK_ESCAPE && increment.value != MACROBLOCK_STUFFING) [[likely]] {
      bits.skip(increment.length);
      s->mbAddress += increment.value;
      if (uint32_t(s->mbAddress) > uint32_t(s->mbWidth * s->mbHeight - 1)) {
        bits.sync(d.input.reader);
        d.errorCause = DiagnosticCause::AddressPastPicture;
        return -1;
      }
      // No read can end the run here, so the skipped macroblocks may be rebuilt after the header.
      h = readTypeAndMotion(s, bits);
      readPattern(s, bits, h);
      bits.sync(d.input.reader);
      const int skippedBefore = rebuildSkipped(d);
      return reconstructMacroblock<STANDARD>(d, h, skippedBefore, countMacroblock(d, h));
    }
  }
  CheckedHeaderBits bits(d.input);
  for (;;) {
    const VlcEntry increment = lookupSplit(mbAddressIncrementSplit, bits.show(32));
    bits.skip(increment.length);
    if (increment.value == MACROBLOCK_ESCAPE) {
      // Any number of escapes may come; past every picture's last address the sum only
      // has to stay past it, and must not overflow.
      if (s->mbAddress < ADDRESS_BEYOND_ANY_PICTURE) s->mbAddress += 33;
    } else if (increment.value != MACROBLOCK_STUFFING) {
      s->mbAddress += increment.value;
      break;
    }
  }
  if (uint32_t(s->mbAddress) > uint32_t(s->mbWidth * s->mbHeight - 1)) {
    bits.sync(d.input.reader);
    d.errorCause = DiagnosticCause::AddressPastPicture;
    return -1;
  }
  // A read may end the run (the input ends): what comes before it is done first, as the syntax
  // orders it.
  const int skippedBefore = rebuildSkipped(d);
  h = readTypeAndMotion(s, bits);
  const int kind = countMacroblock(d, h);
  readPattern(s, bits, h);
  bits.sync(d.input.reader);
  return reconstructMacroblock<STANDARD>(d, h, skippedBefore, kind);
}

template int parseMacroblock<false>(DecoderContext& d);
template int parseMacroblock<true>(DecoderContext& d);

}  // namespace m1v
