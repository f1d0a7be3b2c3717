// Motion vector reconstruction from motion codes, residuals and predictors, in both
// directions and for each component, with the vector statistics it records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "syntax/macroblock.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// Runs the forward and backward vector reconstruction over a table of worked cases. Each row is
// paired with four settings of direction and component; the parameterised test loads the stream
// state through references picked by the setting, reconstructs one vector, then checks the vector,
// the stored predictors and the statistics. A second test keeps the state over five calls, so that
// each prediction starts from what the call before left behind. Decoder, stream state and
// statistics come from the unit fixture.
struct VectorCase {
  const char* name;
  int f;  // forward_f / backward_f: 1 << r_size
  int fullPel;
  int code;       // motion code, -16..16
  int residual;   // motion r
  int predictor;  // before
  int result;     // handed out, half samples
  int predictorAfter;
};

// GoogleTest finds this overload by the argument's type and prints the row's name, not its raw
// bytes, when a case fails.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

// For a nonzero code the step is code * f, drawn back towards zero by f - 1 - residual, then added
// to the predictor; a sum outside -16f..16f-1 is brought back by 32f. F8ResidualWithPredictor: -3
// * 8 = -24, drawn back by 8 - 1 - 5 = 2, is -22, and 10 - 22 = -12. F2WrapsDown: 30 + 4 = 34 is
// above 31, so 34 - 64 = -30. Full pel doubles the vector handed out but not the stored predictor.
const VectorCase kCases[] = {
    {"SmallStep", 1, 0, 3, 0, 0, 3, 3},
    {"WrapsDownAboveTheRange", 1, 0, 3, 0, 14, -15, -15},
    {"WrapsUpBelowTheRange", 1, 0, -2, 0, -15, 15, 15},
    {"EndsOnTheMaximum", 1, 0, 3, 0, 12, 15, 15},
    {"EndsOnTheMinimum", 1, 0, -2, 0, -14, -16, -16},
    {"F2ResidualZeroTakesTheComplement", 2, 0, 1, 0, 0, 1, 1},
    {"F2ResidualOne", 2, 0, 1, 1, 0, 2, 2},
    {"F2NegativeCodeResidualZero", 2, 0, -1, 0, 0, -1, -1},
    {"F2NegativeCodeResidualOne", 2, 0, -1, 1, 0, -2, -2},
    {"F4FullResidual", 4, 0, 2, 3, 0, 8, 8},
    {"F4ResidualZero", 4, 0, 2, 0, 0, 5, 5},
    {"F2WrapsDown", 2, 0, 2, 1, 30, -30, -30},
    {"F2WrapsUp", 2, 0, -2, 1, -31, 29, 29},
    {"F64WrapsAtTheLargestRange", 64, 0, 16, 63, 0, -1024, -1024},
    {"F64LargestInRange", 64, 0, 15, 63, 63, 1023, 1023},
    {"F8ResidualWithPredictor", 8, 0, -3, 5, 10, -12, -12},
    {"CodeZeroKeepsThePredictor", 1, 0, 0, 0, 5, 5, 5},
    {"CodeZeroWithF4IgnoresTheResidual", 4, 0, 0, 3, -7, -7, -7},
    {"FullPelDoublesTheResult", 1, 1, 3, 0, 0, 6, 3},
    {"FullPelCodeZero", 1, 1, 0, 0, 5, 10, 5},
    {"FullPelWrapKeepsTheUndoubledPredictor", 1, 1, 3, 0, 14, -30, -15},
    {"FullPelF2", 2, 1, -1, 0, 4, 6, 3},
};

enum class Direction { Forward, Backward };
enum class Component { Horizontal, Vertical };

struct Setting {
  Direction direction;
  Component component;
};

void PrintTo(const Setting& c, std::ostream* os) {
  *os << (c.direction == Direction::Forward ? "forward " : "backward ")
      << (c.component == Component::Horizontal ? "horizontal" : "vertical");
}

class MotionVectorTest : public unit::DecoderTest,
                         public testing::WithParamInterface<std::tuple<VectorCase, Setting>> {
 protected:
  // This hides the fixture's own SetUp, so that one is called explicitly, and before feed.
  void SetUp() override {
    unit::DecoderTest::SetUp();
    feed("");
  }
};

// The component under test gets the case; the other component of the same direction a
// code 0 with its own predictor, so that mixing the two up shows; the other direction
// holds values that would give other results if they were read.
TEST_P(MotionVectorTest, ReconstructsTheComponent) {
  const auto& [c, setting] = GetParam();
  StreamState& s = *stream;
  const bool forward = setting.direction == Direction::Forward;
  const bool horizontal = setting.component == Component::Horizontal;
  // Both values lie in -16..15, the range of f = 1, so no f in the table wraps them. They differ
  // in size and sign to expose a swap of the components; with full pel they are handed out as 18
  // and -22.
  const int otherPredictor = horizontal ? 9 : -11;
  const int otherResult = c.fullPel == 1 ? 2 * otherPredictor : otherPredictor;

  // References, not copies: the assignments below write into the stream state, and the predictor
  // checks after the call read what the reconstruction stored there.
  int32_t& f = forward ? s.forwardF : s.backwardF;
  int32_t& fullPel = forward ? s.picture.fullPelForwardVector : s.picture.fullPelBackwardVector;
  int32_t& hCode = forward ? s.motionHorizontalForwardCode : s.motionHorizontalBackwardCode;
  int32_t& hR = forward ? s.motionHorizontalForwardR : s.motionHorizontalBackwardR;
  int32_t& vCode = forward ? s.motionVerticalForwardCode : s.motionVerticalBackwardCode;
  int32_t& vR = forward ? s.motionVerticalForwardR : s.motionVerticalBackwardR;
  int32_t& hPredictor = forward ? s.rightForPredictor : s.rightBackPredictor;
  int32_t& vPredictor = forward ? s.downForPredictor : s.downBackPredictor;

  // The direction not under test.
  s.forwardF = s.backwardF = 16;
  // The opposite flag, so that taking it from the wrong direction doubles a vector that should
  // stay as it is, or the reverse.
  s.picture.fullPelForwardVector = s.picture.fullPelBackwardVector = 1 - c.fullPel;
  s.motionHorizontalForwardCode = s.motionVerticalForwardCode = 7;
  s.motionHorizontalBackwardCode = s.motionVerticalBackwardCode = -7;
  s.motionHorizontalForwardR = s.motionVerticalForwardR = 2;
  s.motionHorizontalBackwardR = s.motionVerticalBackwardR = 2;
  s.rightForPredictor = s.downForPredictor = s.rightBackPredictor = s.downBackPredictor = 100;

  // The case has to be loaded after the fill above, which writes both directions and would
  // otherwise overwrite it.
  f = c.f;
  fullPel = c.fullPel;
  (horizontal ? hCode : vCode) = c.code;
  (horizontal ? hR : vR) = c.residual;
  (horizontal ? hPredictor : vPredictor) = c.predictor;
  (horizontal ? vCode : hCode) = 0;
  (horizontal ? vR : hR) = 1;
  (horizontal ? vPredictor : hPredictor) = otherPredictor;

  // No case gives this value, so an output the function fails to write is noticed.
  int right = 12345, down = 12345;
  if (forward)
    reconstructForwardVector(d(), right, down);
  else
    reconstructBackwardVector(d(), right, down);

  EXPECT_EQ(horizontal ? right : down, c.result);
  EXPECT_EQ(horizontal ? down : right, otherResult);
  EXPECT_EQ(horizontal ? hPredictor : vPredictor, c.predictorAfter);
  // The other component comes back undoubled, even when full pel doubled what was handed out.
  EXPECT_EQ(horizontal ? vPredictor : hPredictor, otherPredictor);
  // The other direction's predictors are not touched.
  EXPECT_EQ(forward ? s.rightBackPredictor : s.rightForPredictor, 100);
  EXPECT_EQ(forward ? s.downBackPredictor : s.downForPredictor, 100);

  // Both values go to the statistics of their own component, as handed out: the run's and those
  // of the picture in progress alike.
  const int hStat = forward ? 0 : 2;
  const int resultH = horizontal ? c.result : otherResult;
  const int resultV = horizontal ? otherResult : c.result;
  // Slots 0 and 1 are the forward components and 2 and 3 the backward ones, horizontal first in
  // each pair. The pair not under test has to stay at zero.
  const int otherStat = forward ? 2 : 0;
  for (VectorStats* record : {&stats().vectorStats, &stats().picture.vectors}) {
    SCOPED_TRACE(record == &stats().vectorStats ? "run" : "picture");
    EXPECT_EQ(recordVectorStatistic(*record, 0, MAX_H_FORWARD + hStat), std::abs(resultH));
    EXPECT_EQ(recordVectorStatistic(*record, 0, MAX_H_FORWARD + hStat + 1), std::abs(resultV));
    // After a single vector the average equals the maximum. Both are magnitudes: -12 is recorded
    // as 12.
    EXPECT_EQ(recordVectorStatistic(*record, 0, AVG_H_FORWARD + hStat), std::abs(resultH));
    EXPECT_EQ(recordVectorStatistic(*record, 0, AVG_H_FORWARD + hStat + 1), std::abs(resultV));
    EXPECT_EQ(record->count[hStat], resultH != 0 ? 1 : 0);
    EXPECT_EQ(record->maximum[otherStat], 0);
    EXPECT_EQ(record->maximum[otherStat + 1], 0);
    EXPECT_EQ(record->count[otherStat] + record->count[otherStat + 1], 0);
  }
}

// Builds names such as SmallStep_ForwardHorizontal. GoogleTest wants them unique and made of
// letters, digits and underscores, so the name of a new row has to keep to that.
std::string caseName(const testing::TestParamInfo<std::tuple<VectorCase, Setting>>& info) {
  const auto& [c, setting] = info.param;
  return std::string(c.name) + (setting.direction == Direction::Forward ? "_Forward" : "_Backward") +
         (setting.component == Component::Horizontal ? "Horizontal" : "Vertical");
}

// 22 rows times 4 settings make 88 tests.
INSTANTIATE_TEST_SUITE_P(Cases, MotionVectorTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Setting{Direction::Forward, Component::Horizontal},
                                                          Setting{Direction::Forward, Component::Vertical},
                                                          Setting{Direction::Backward, Component::Horizontal},
                                                          Setting{Direction::Backward, Component::Vertical})),
                         caseName);

// There is no SetUp override here, so the test calls feed itself.
class MotionVectorChainTest : public unit::DecoderTest {};

// Successive macroblocks of a slice predict from the previous undoubled vector.
TEST_F(MotionVectorChainTest, PredictionChainsWithFullPel) {
  feed("");
  StreamState& s = *stream;
  s.forwardF = 1;
  s.picture.fullPelForwardVector = 1;
  // With f = 1 a code is the step itself: 0 + 3 = 3, 3 + 1 = 4, 4 + 0 = 4, 4 + 5 = 9, 9 - 16 = -7,
  // each doubled on the way out. Predicting from the doubled value would make the second step 6 +
  // 1 = 7, handed out as 14 instead of 8.
  const int codes[] = {3, 1, 0, 5, -16};
  const int expected[] = {6, 8, 8, 18, -14};  // predictors 3, 4, 4, 9, -7
  int right = 0, down = 0;
  for (int i = 0; i < 5; ++i) {
    s.motionHorizontalForwardCode = codes[i];
    s.motionVerticalForwardCode = 0;
    reconstructForwardVector(d(), right, down);
    EXPECT_EQ(right, expected[i]) << i;
    EXPECT_EQ(down, 0) << i;
  }
  EXPECT_EQ(s.rightForPredictor, -7);
  for (VectorStats* record : {&stats().vectorStats, &stats().picture.vectors}) {
    SCOPED_TRACE(record == &stats().vectorStats ? "run" : "picture");
    EXPECT_EQ(recordVectorStatistic(*record, 0, MAX_H_FORWARD), 18);
    // Magnitudes are summed, so the last vector adds 14: 54 in all, where signed values would give
    // 26.
    EXPECT_EQ(record->sum[0], 6 + 8 + 8 + 18 + 14);
    // The third step has code 0 but still counts, because its vector is 8.
    EXPECT_EQ(record->count[0], 5);
    EXPECT_EQ(record->count[1], 0) << "zero vertical components are not counted";
  }
}

}  // namespace
