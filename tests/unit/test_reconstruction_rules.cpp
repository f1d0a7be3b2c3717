// The two reconstructions where they differ, through the decoder's own operations: one sample of
// a predicted block at each half-sample position and in each direction (forward, backward,
// bidirectional, a skipped B macroblock repeating its neighbour), against values worked by hand
// from the analyzer's rules and from ISO/IEC 11172-2's; and an intra value out of range, which
// ends the analyzer's run but is saturated and told as a finding by the standard's.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "recon/reconstruct.h"
#include "tests/support/stream_builder.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace unit;

// SkippedBoth and SkippedForward: a skipped macroblock after an interpolated or a forward one.
enum class Direction { Forward, Backward, Interpolated, SkippedBoth, SkippedForward };

// The four samples a prediction may read, around the place a vector points to: the sample, its
// right neighbour, the one below and the diagonal one. Every other sample of the plane is 0.
struct Around {
  uint8_t at = 0, right = 0, below = 0, diagonal = 0;
};

struct DirectionCase {
  const char* name;
  Direction direction;
  int block;                                                   // 0: luminance; 4: Cb
  int forwardRight, forwardDown, backwardRight, backwardDown;  // half samples of the luminance
  Around past, future;
  uint8_t report, standard;  // the sample at the block's top left
};

// The middle macroblock (4) of a picture of 3 x 3 macroblocks: luminance block 0 starts at
// (16, 16), its Cb block at (8, 8). A luminance component v moves by v >> 1 with half flag v & 1; a
// chrominance one by c >> 1 with half flag c & 1, c = v / 2 truncated. The report's rules: truncated means of
// two samples (the diagonal one alone at a diagonal position), whole samples only in
// bidirectional prediction. The standard's: (a + b + 1) >> 1, (a + b + c + d + 2) >> 2 at a
// diagonal position, and in bidirectional prediction the rounded mean of both directions'
// predictions, each with its half samples.
const DirectionCase directionCases[] = {
    {"ForwardWhole", Direction::Forward, 0, 0, 0, 0, 0, {77, 1, 2, 3}, {}, 77, 77},
    // (10 + 13) >> 1 = 11; (10 + 13 + 1) >> 1 = 12.
    {"ForwardHalfRight", Direction::Forward, 0, 1, 0, 0, 0, {10, 13, 0, 0}, {}, 11, 12},
    // -1: one sample to the left, then the half: the same pair.
    {"ForwardHalfLeft", Direction::Forward, 0, -1, 0, 0, 0, {10, 13, 0, 0}, {}, 11, 12},
    // (20 + 25) >> 1 = 22; 46 >> 1 = 23.
    {"BackwardHalfDown", Direction::Backward, 0, 0, 0, 0, 1, {}, {20, 0, 25, 0}, 22, 23},
    // (100 + 50) >> 1 = 75; (100 + 255 + 255 + 50 + 2) >> 2 = 165.
    {"BackwardDiagonal", Direction::Backward, 0, 0, 0, 3, -3, {}, {100, 255, 255, 50}, 75, 165},
    // (0 + 1) >> 1 = 0; (0 + 0 + 1 + 1 + 2) >> 2 = 1.
    {"ForwardDiagonal", Direction::Forward, 0, 1, 1, 0, 0, {0, 0, 1, 1}, {}, 0, 1},
    // Chrominance of (3, -3): c = (1, -1), whole (0, -1), both halves: (0 + 1) >> 1 = 0;
    // (0 + 1 + 1 + 1 + 2) >> 2 = 1.
    {"ForwardChromaDiagonal", Direction::Forward, 4, 3, -3, 0, 0, {0, 1, 1, 1}, {}, 0, 1},
    // (200 + 101) >> 1 = 150; 302 >> 1 = 151.
    {"InterpolatedWhole", Direction::Interpolated, 0, 0, 0, 0, 0, {200, 0, 0, 0}, {101, 0, 0, 0}, 150, 151},
    // Report: (10 + 1) >> 1 = 5 from the whole samples. Standard: forward 12, backward
    // (1 + 2 + 3 + 5 + 2) >> 2 = 3, (12 + 3 + 1) >> 1 = 8.
    {"InterpolatedHalves", Direction::Interpolated, 0, 1, 0, 1, 1, {10, 13, 0, 0}, {1, 2, 3, 5}, 5, 8},
    // Chrominance of 2: c = 1, whole 0, half right. Report (10 + 2) >> 1 = 6; standard
    // ((10 + 13 + 1) >> 1 = 12, then (12 + 2 + 1) >> 1 = 7.
    {"InterpolatedChromaHalf", Direction::Interpolated, 4, 2, 0, 0, 0, {10, 13, 0, 0}, {2, 0, 0, 0}, 6, 7},
    // A skipped macroblock after an interpolated one, predictors (1, 0) and (0, 0): both
    // reconstructions take the half samples here. Report: 11 and 2, (11 + 2) >> 1 = 6; standard:
    // 12 and 2, (12 + 2 + 1) >> 1 = 7.
    {"SkippedInterpolated", Direction::SkippedBoth, 0, 1, 0, 0, 0, {10, 13, 0, 0}, {2, 0, 0, 0}, 6, 7},
    // After a forward macroblock, predictor (1, 1): 75 and 165 as above.
    {"SkippedForwardDiagonal", Direction::SkippedForward, 0, 1, 1, 0, 0, {100, 255, 255, 50}, {}, 75, 165},
};

class ReconstructionRules : public DecoderTest, public testing::WithParamInterface<DirectionCase> {
 protected:
  // A decoder of the given reconstruction and level in the middle of a B picture 48 x 48
  // samples large, with both references zero.
  void prepare(Reconstruction reconstruction, Cpu cpu) {
    DecoderSettings settings;
    settings.reconstruction = reconstruction;
    settings.cpu = cpu;
    feed("", WORD_BUFFER_BYTES, settings);
    stream->mbWidth = 3;
    stream->mbHeight = 3;
    refitFrameRing(d().allocator, stream);
    stream->pastFrame = stream->frameRing[0];
    stream->futureFrame = stream->frameRing[1];
    stream->currentFrame = stream->frameRing[2];
    stream->picture.pictureCodingType = B_PICTURE;
    stream->mbAddress = 4;
  }

  // Places the four samples where a vector points from the block's top left.
  void place(FrameStore* frame, int block, int right, int down, const Around& a) {
    const bool luma = block < 4;
    const int stride = luma ? 48 : 24;
    const int origin = luma ? 16 : 8;
    const int r = luma ? right : right / 2;
    const int v = luma ? down : down / 2;
    uint8_t* plane = luma ? frame->luminance : frame->cb;
    uint8_t* p = plane + (origin + (v >> 1)) * stride + origin + (r >> 1);
    p[0] = a.at;
    p[1] = a.right;
    p[stride] = a.below;
    p[stride + 1] = a.diagonal;
  }

  // wholeMacroblock: the macroblock's prediction at once (as the decoder runs it) instead of the block's.
  uint8_t predicted(const DirectionCase& c, bool standard, bool wholeMacroblock) {
    place(stream->pastFrame, c.block, c.forwardRight, c.forwardDown, c.past);
    place(stream->futureFrame, c.block, c.backwardRight, c.backwardDown, c.future);
    const MacroblockPlace macroblock = placeMacroblock(stream);
    switch (c.direction) {
      case Direction::Forward:
        if (wholeMacroblock)
          predictMacroblock(d(), macroblock, stream->pastFrame, c.forwardRight, c.forwardDown);
        else
          predictForwardBlock(d(), c.block, c.forwardRight, c.forwardDown, true);
        break;
      case Direction::Backward:
        if (wholeMacroblock)
          predictMacroblock(d(), macroblock, stream->futureFrame, c.backwardRight, c.backwardDown);
        else
          predictBackwardBlock(d(), c.block, c.backwardRight, c.backwardDown, true);
        break;
      case Direction::Interpolated:
        if (wholeMacroblock)
          (standard ? predictInterpolatedMacroblock<true>
                    : predictInterpolatedMacroblock<false>)(d(), macroblock, c.forwardRight, c.forwardDown,
                                                            c.backwardRight, c.backwardDown);
        else
          (standard ? predictInterpolatedBlock<true>
                    : predictInterpolatedBlock<false>)(d(), c.block, c.forwardRight, c.forwardDown,
                                                       c.backwardRight, c.backwardDown, true);
        break;
      case Direction::SkippedBoth:
      case Direction::SkippedForward:
        // Macroblock 4 lies between macroblocks 3 and 5; the direction is the last coded one's.
        stream->pastMbAddress = 3;
        stream->mbAddress = 5;
        stream->pastMotionForward = 1;
        stream->pastMotionBackward = c.direction == Direction::SkippedBoth ? 1 : 0;
        stream->rightForPredictor = c.forwardRight;
        stream->downForPredictor = c.forwardDown;
        stream->rightBackPredictor = stream->downBackPredictor = 0;
        predictSkippedMacroblocksB(d());
        break;
    }
    const FrameStore* current = stream->currentFrame;
    return c.block < 4 ? current->luminance[16 * 48 + 16] : current->cb[8 * 24 + 8];
  }
};

TEST_P(ReconstructionRules, OneSampleAsWorkedByHand) {
  const DirectionCase& c = GetParam();
  for (Cpu cpu : {Cpu::Scalar, Cpu::Sse2, Cpu::Avx2}) {
    if (!cpuAvailable(cpu)) continue;
    for (Reconstruction reconstruction : {Reconstruction::Report, Reconstruction::Standard}) {
      for (bool wholeMacroblock : {false, true}) {
        const bool standard = reconstruction == Reconstruction::Standard;
        SCOPED_TRACE(std::string(cpuName(cpu)) + (standard ? " standard" : " report") +
                     (wholeMacroblock ? " macroblock" : " block"));
        prepare(reconstruction, cpu);
        EXPECT_EQ(int(predicted(c, standard, wholeMacroblock)), int(standard ? c.standard : c.report));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReconstructionRules, testing::ValuesIn(directionCases), CaseName());

// The macroblock's prediction against its blocks' predictions one by one (the rule, each block's
// area moved inside the plane on its own), on random references, for vectors inside the picture and
// vectors that move every macroblock of a 3 x 2 picture's areas out over each edge; with residuals
// added per block after it, against the block rule with its residual.
class ReconstructionByMacroblock : public DecoderTest {};

TEST_F(ReconstructionByMacroblock, GivesTheSamplesOfItsBlocks) {
  std::mt19937 random(21);
  for (Cpu cpu : {Cpu::Scalar, Cpu::Sse2, Cpu::Avx2}) {
    if (!cpuAvailable(cpu)) continue;
    for (Reconstruction reconstruction : {Reconstruction::Report, Reconstruction::Standard}) {
      const bool standard = reconstruction == Reconstruction::Standard;
      SCOPED_TRACE(std::string(cpuName(cpu)) + (standard ? " standard" : " report"));
      DecoderSettings settings;
      settings.reconstruction = reconstruction;
      settings.cpu = cpu;
      feed("", WORD_BUFFER_BYTES, settings);
      StreamState* s = stream;
      s->mbWidth = 3;
      s->mbHeight = 2;
      refitFrameRing(d().allocator, s);
      s->pastFrame = s->frameRing[0];
      s->futureFrame = s->frameRing[1];
      s->picture.pictureCodingType = B_PICTURE;
      const size_t luma = 48 * 32, chroma = 24 * 16;
      for (FrameStore* reference : {s->pastFrame, s->futureFrame}) {
        for (size_t i = 0; i < luma; ++i) reference->luminance[i] = uint8_t(random());
        for (size_t i = 0; i < chroma; ++i) reference->cb[i] = uint8_t(random());
        for (size_t i = 0; i < chroma; ++i) reference->cr[i] = uint8_t(random());
      }
      for (int round = 0; round < 400; ++round) {
        s->mbAddress = int(random() % 6);
        const int range = round % 2 == 0 ? 9 : 80;  // half samples: within the picture, or far out
        const auto vector = [&] { return int(random() % unsigned(2 * range + 1)) - range; };
        const int fr = vector(), fd = vector(), br = vector(), bd = vector();
        const int kind = round % 3;  // forward, backward, interpolated
        const bool withResidual = round % 4 >= 2;
        for (auto& block : s->blocks)
          for (int16_t& v : block) v = int16_t(int(random() % 601) - 300);
        // The rule: block by block, the residual with the prediction.
        s->currentFrame = s->frameRing[2];
        for (int i = 0; i < 6; ++i) {
          const int16_t* residual = withResidual ? s->blocks[i] : nullptr;
          if (kind == 2)
            (standard ? predictInterpolatedBlockWith<true>
                      : predictInterpolatedBlockWith<false>)(d(), i, fr, fd, br, bd, residual);
          else
            predictBlockWith(d(), kind == 0 ? s->pastFrame : s->futureFrame, i, kind == 0 ? fr : br,
                             kind == 0 ? fd : bd, residual);
        }
        // The macroblock at once, then the residuals.
        s->currentFrame = s->frameRing[3];
        const MacroblockPlace place = placeMacroblock(s);
        if (kind == 2)
          (standard ? predictInterpolatedMacroblock<true>
                    : predictInterpolatedMacroblock<false>)(d(), place, fr, fd, br, bd);
        else
          predictMacroblock(d(), place, kind == 0 ? s->pastFrame : s->futureFrame, kind == 0 ? fr : br,
                            kind == 0 ? fd : bd);
        if (withResidual)
          for (int i = 0; i < 6; ++i) addResidualBlock(d(), place, i, s->blocks[i]);
        const FrameStore* expected = s->frameRing[2];
        const FrameStore* actual = s->frameRing[3];
        const auto sameArea = [&](const uint8_t* e, const uint8_t* a, int stride, int top, int left,
                                  int size) {
          for (int y = top; y < top + size; ++y)
            for (int x = left; x < left + size; ++x)
              if (e[y * stride + x] != a[y * stride + x]) return false;
          return true;
        };
        const int top = 16 * (s->mbAddress / 3), left = 16 * (s->mbAddress % 3);
        ASSERT_TRUE(sameArea(expected->luminance, actual->luminance, 48, top, left, 16))
            << "round " << round << " macroblock " << s->mbAddress << " vectors " << fr << "," << fd << " "
            << br << "," << bd;
        ASSERT_TRUE(sameArea(expected->cb, actual->cb, 24, top / 2, left / 2, 8)) << "round " << round;
        ASSERT_TRUE(sameArea(expected->cr, actual->cr, 24, top / 2, left / 2, 8)) << "round " << round;
      }
    }
  }
}

// What the client hears of a run.
struct Heard {
  std::vector<Diagnostic> findings;
  std::vector<std::string> texts;
  std::vector<PictureStatus> statuses;
  uint8_t firstSample = 0;
};

void onDiagnostic(void* user, const Diagnostic& diagnostic) {
  auto& heard = *static_cast<Heard*>(user);
  if (diagnostic.kind != DiagnosticKind::Finding) return;
  heard.findings.push_back(diagnostic);
  heard.texts.emplace_back(diagnostic.text);
}

void onPictureEnd(void* user, const PictureInfo& picture) {
  auto& heard = *static_cast<Heard*>(user);
  heard.statuses.push_back(picture.status);
  heard.firstSample = picture.planes.luminance[16];  // macroblock 1, block 0, top left
}

// An I picture of two macroblocks whose second one has a luminance block far too bright: DC
// 255 (predictor 128 plus 127) and AC coefficients at scan positions 1, 2 and 4 (horizontal,
// vertical, diagonal first frequency) of level 100 at quantizer_scale 31, each 2 x 100 x 31 x 16
// / 16 = 6200, limited to 2047 by the standard. At the top left sample their sum is near
// 255 + 355 + 355 + 491: far past 640 in either reconstruction.
std::string brightBlockStream() {
  m1vtest::StreamBuilder b;
  b.sequenceHeader(32, 16).group().picture(m1vtest::kI).slice(1, 31);
  b.intraMacroblock(1);
  b.increment(1).bits(m1vtest::kMbTypeI.intra);
  b.intraBlock(0, 127, {{0, 100}, {0, 100}, {1, 100}});
  for (int block = 1; block < 6; ++block) b.intraBlock(block);
  return b.sequenceEnd().str();
}

TEST(ReconstructionIntraRange, TheAnalyzersRunEndsTheStandardSaturatesAndTellsIt) {
  const std::string bytes = brightBlockStream();
  for (Reconstruction reconstruction : {Reconstruction::Report, Reconstruction::Standard}) {
    const bool standard = reconstruction == Reconstruction::Standard;
    SCOPED_TRACE(standard ? "standard" : "report");
    Heard heard;
    MemoryReader reader{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    DecoderSettings settings;
    settings.input = memorySource(&reader);
    settings.reconstruction = reconstruction;
    settings.events.user = &heard;
    settings.events.diagnostic = onDiagnostic;
    settings.events.pictureEnd = onPictureEnd;
    Decoder* decoder = createDecoder(settings);
    ASSERT_NE(decoder, nullptr);
    const EndKind end = run(decoder);
    if (!standard) {
      EXPECT_EQ(end, EndKind::AssertionFailed);
      EXPECT_TRUE(heard.findings.empty());
    } else {
      EXPECT_EQ(end, EndKind::SequenceEnd);
      ASSERT_EQ(heard.findings.size(), 1u);
      EXPECT_EQ(heard.findings[0].cause, DiagnosticCause::IntraOutOfRange);
      EXPECT_EQ(heard.findings[0].pictureIndex, 0);
      EXPECT_EQ(heard.findings[0].mbAddress, 1);
      EXPECT_EQ(heard.texts[0].rfind("intra value ", 0), 0u) << heard.texts[0];
      EXPECT_NE(heard.texts[0].find(" in block 0 saturated"), std::string::npos) << heard.texts[0];
      // Nothing was lost: the picture is whole and the sample is the largest there is.
      ASSERT_EQ(heard.statuses.size(), 1u);
      EXPECT_EQ(heard.statuses[0], PictureStatus::Complete);
      EXPECT_EQ(heard.firstSample, 255);
    }
    destroyDecoder(decoder);
  }
}

}  // namespace
