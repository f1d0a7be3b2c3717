/*
 * Decodes one macroblock from its address increment to its six finished blocks. The header is read
 * through a local bit reader, which must be synced back before the block decoder reads the shared
 * input. The address is settled first, because skipped macroblocks before this one have to be
 * filled in while the previous one's state still stands. Vectors are rebuilt next, then each block
 * is decoded and stored or predicted. Stream state such as the quantizer, the vector predictors
 * and the past addresses carries over from one call to the next.
 */
#include "syntax/macroblock.h"

#include <cstring>

#include "input/bit_reader.h"
#include "recon/block_parser.h"
#include "recon/reconstruct.h"
#include "stats/statistics.h"
#include "vlc/macroblock_tables.h"

namespace m1v {

namespace {

// More than the 4096 x 4096 macroblocks of the largest picture.
constexpr int32_t ADDRESS_BEYOND_ANY_PICTURE = 1 << 24;

// Peeks at 11 bits to index the 2048 entries, then consumes only the length of the code found.
inline VlcEntry lookup11(LocalBitReader& bits, const std::array<VlcEntry, 2048>& table) {
  const VlcEntry entry = table[bits.show(11)];
  bits.skip(entry.length);
  return entry;
}

// The residual is present only when f is not 1 and the motion code is not 0.
inline void readMotionCode(LocalBitReader& bits, int32_t& code, int32_t& residual, int f, int rSize) {
  // When no residual is read, its field keeps the value of an earlier macroblock.
  code = lookup11(bits, motionCodeTable).value;
  if (f != 1 && code != 0) residual = int32_t(bits.get(rSize));
}

// Callers must have checked that the macroblock callback is set. An intra macroblock is reported
// with pattern 63, all six blocks, since the stream sends no pattern for it.
void tellMacroblock(Decoder& d, int kind, int quant, int motionForward, int motionBackward, int skippedBefore,
                    int forwardRight, int forwardDown, int backwardRight, int backwardDown,
                    bool abandoned = false) {
  const StreamState* s = d.stream;
  MacroblockInfo info{d.pictureIndex,
                      s->mbAddress,
                      skippedBefore,
                      uint8_t(kind),
                      s->quantizerScale,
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
int abandonMacroblock(Decoder& d, int kind, int quant, int motionForward, int motionBackward,
                      int skippedBefore, DiagnosticCause cause) {
  d.errorCause = cause;
  // Takes back the count that parseMacroblock made before it reached the blocks.
  if (d.resilient) --d.stats.pictureStats[0].mbCounts[kind];
  if (d.events.macroblock != nullptr)
    tellMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore, 0, 0, 0, 0, true);
  return -1;
}

}  // namespace

// Returns 1 when the macroblock is finished, or -1 with errorCause set; finding the next start
// code is left to the caller.
template <bool STANDARD>
int parseMacroblock(Decoder& d) {
  StreamState* s = d.stream;
  // The macroblock header is read from locals; the skipped-macroblock reconstruction in
  // between does not read the stream.
  LocalBitReader bits(d.input);
  for (;;) {
    const VlcEntry increment = lookup11(bits, mbAddressIncrementTable);
    // Each escape adds 33 and stuffing adds nothing: two escapes and an increment of 5 advance the
    // address by 71.
    if (increment.value == MACROBLOCK_ESCAPE) {
      // Any number of escapes may come; past every picture's last address the sum only
      // has to stay past it, and must not overflow.
      if (s->mbAddress < ADDRESS_BEYOND_ANY_PICTURE) s->mbAddress += 33;
    } else if (increment.value != MACROBLOCK_STUFFING) {
      s->mbAddress += increment.value;
      break;
    }
  }
  // The unsigned comparison rejects negative addresses as well; with 22 x 15 macroblocks the last
  // valid one is 329.
  if (uint32_t(s->mbAddress) > uint32_t(s->mbWidth * s->mbHeight - 1)) {
    bits.sync();
    d.errorCause = DiagnosticCause::AddressPastPicture;
    return -1;
  }

  const int type = s->pictureCodingType;
  if (d.gapIsLost) {
    // After lost data the gap is not a run of skipped macroblocks. Moving the past address up
    // makes skippedBefore 0, so the lost ones stay unmarked.
    s->pastMbAddress = s->mbAddress - 1;
    d.gapIsLost = false;
  }
  // From past address 10 to address 14, macroblocks 11 to 13 were skipped, which gives 3.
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
  // Only now, since the skip handling above still needs the old value to know where the gap
  // begins.
  s->pastMbAddress = s->mbAddress;

  int quant = 0, motionForward = 0, motionBackward = 0, pattern = 0;
  switch (type) {
    case I_PICTURE: {
      const uint32_t code = bits.show(2);
      quant = iMacroblockQuantTable[code];
      s->mbIntra = 1;
      // The type takes one bit, or two when a quantizer follows. The pattern 00 is no valid type
      // and consumes nothing.
      if (code != 0) bits.skip(quant + 1);
      break;
    }
    case P_PICTURE:
    case B_PICTURE: {
      const MacroblockTypeEntry& entry =
          (type == P_PICTURE ? pMacroblockTypeTable : bMacroblockTypeTable)[bits.show(6)];
      quant = entry.quant;
      motionForward = entry.motionForward;
      motionBackward = entry.motionBackward;
      pattern = entry.pattern;
      s->mbIntra = entry.intra;
      bits.skip(entry.length);
      break;
    }
    default:  // D picture: the one-bit macroblock_type
      bits.getBit();
      s->mbIntra = 1;
      break;
  }
  // Without a new value the scale of the preceding macroblocks stays in force.
  if (quant == 1) s->quantizerScale = int32_t(bits.get(5));
  if (motionForward == 1) {
    readMotionCode(bits, s->motionHorizontalForwardCode, s->motionHorizontalForwardR, s->forwardF,
                   s->forwardRSize);
    readMotionCode(bits, s->motionVerticalForwardCode, s->motionVerticalForwardR, s->forwardF,
                   s->forwardRSize);
  }
  if (motionBackward == 1) {
    readMotionCode(bits, s->motionHorizontalBackwardCode, s->motionHorizontalBackwardR, s->backwardF,
                   s->backwardRSize);
    readMotionCode(bits, s->motionVerticalBackwardCode, s->motionVerticalBackwardR, s->backwardF,
                   s->backwardRSize);
  }

  // Intra is tested first. A P macroblock with neither vector falls through to forward, matching
  // its prediction below.
  const int kind = s->mbIntra != 0                             ? KIND_INTRA
                   : motionBackward != 0 && motionForward != 0 ? KIND_INTERPOLATED
                   : motionBackward != 0                       ? KIND_BACKWARD
                                                               : KIND_FORWARD;
  ++d.stats.pictureStats[0].mbCounts[kind];
  recordMacroblockQuantizer(d.stats.picture, s->quantizerScale);

  if (pattern == 1) {
    const VlcEntry entry = codedBlockPatternTable[bits.show(9)];
    s->codedBlockPattern = entry.value;
    bits.skip(entry.length);
  } else {
    s->codedBlockPattern = 0;
  }
  // From here on bits are taken from d.input, so the local position has to be written back first.
  bits.sync();

  int forwardRight = 0, forwardDown = 0, backwardRight = 0, backwardDown = 0;
  if (type == P_PICTURE) {
    if (motionForward == 0) {
      // A P macroblock without a vector, intra ones included, restarts vector prediction from
      // zero.
      s->rightForPredictor = s->downForPredictor = 0;
    } else {
      reconstructForwardVector(d, forwardRight, forwardDown);
    }
  } else if (type == B_PICTURE) {
    if (s->mbIntra != 0) {
      s->rightForPredictor = s->downForPredictor = 0;
      s->rightBackPredictor = s->downBackPredictor = 0;
    } else {
      if (motionForward != 0)
        reconstructForwardVector(d, forwardRight, forwardDown);
      else {
        // A direction without a coded vector leaves its predictor untouched, and the client is
        // shown that value.
        forwardRight = s->rightForPredictor;
        forwardDown = s->downForPredictor;
      }
      if (motionBackward != 0)
        reconstructBackwardVector(d, backwardRight, backwardDown);
      else {
        backwardRight = s->rightBackPredictor;
        backwardDown = s->downBackPredictor;
      }
      // A skipped macroblock in a B picture repeats the directions of the one before it, so they
      // must outlast this call.
      s->pastMotionForward = motionForward;
      s->pastMotionBackward = motionBackward;
    }
  }

  for (int i = 0; i < 6; ++i) {
    // Block 0 is the highest of the six pattern bits: pattern 40, binary 101000, codes blocks 0
    // and 2.
    const int mask = 32 >> i;
    const bool coded = s->mbIntra != 0 || (s->codedBlockPattern & mask) != 0;
    if (coded && d.blockStarts != nullptr) markWord(*d.blockStarts, readBitCount(d.input) >> 5);
    if (coded && !decodeBlockCoefficients<STANDARD>(d, i))
      return abandonMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore,
                               DiagnosticCause::InvalidBlockCode);
    const bool noCoefficients = !coded;
    if (s->mbIntra != 0) {
      if (!storeIntraBlock<STANDARD>(d, i))
        return abandonMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore,
                                 DiagnosticCause::IntraOutOfRange);
    } else if (motionForward != 0 && motionBackward != 0) {
      predictInterpolatedBlock<STANDARD>(d, i, forwardRight, forwardDown, backwardRight, backwardDown,
                                         noCoefficients);
    } else if (motionForward != 0 || type == P_PICTURE) {
      // A P macroblock without a vector also comes here, with both components 0, and predicts from
      // the same position.
      predictForwardBlock(d, i, forwardRight, forwardDown, noCoefficients);
    } else if (motionBackward != 0) {
      predictBackwardBlock(d, i, backwardRight, backwardDown, noCoefficients);
    }
  }
  // D pictures close each macroblock with a single marker bit.
  if (type == D_PICTURE) flushBits(d.input, 1);
  if (s->mbIntra != 0) s->pastIntraAddress = s->mbAddress;
  // Set only after all six blocks succeed; an abandoned macroblock returns earlier and does not
  // get this mark.
  s->macroblockDone[s->mbAddress] = 1;
  if (d.events.macroblock != nullptr)
    tellMacroblock(d, kind, quant, motionForward, motionBackward, skippedBefore, forwardRight, forwardDown,
                   backwardRight, backwardDown);
  return 1;
}

// The template body is visible only here, so both variants the dispatcher calls are instantiated
// explicitly.
template int parseMacroblock<false>(Decoder& d);
template int parseMacroblock<true>(Decoder& d);

}  // namespace m1v
