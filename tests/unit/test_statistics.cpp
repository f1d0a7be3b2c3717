// The run's measurements: vector and quantizer statistics through their operation codes,
// the per-type records and the fold at the end of a picture, bytes read and the bit count.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "input/input_buffer.h"
#include "tests/unit/unit_fixture.h"

namespace {

using namespace m1v;

// A decoder over an empty input: its statistics as a run starts them.
class StatisticsTest : public unit::DecoderTest {
 protected:
  void SetUp() override {
    unit::DecoderTest::SetUp();
    feed("");
  }
};

// The count leaves zeros out, the sum adds magnitudes, and the average is sum / count without its
// fraction, or 0 when nothing was counted. The values 0, 3, -5 give count 2, sum 8 and average 4.
struct ComponentCase {
  const char* name;
  std::vector<int32_t> values;
  int64_t maximum, count, sum, average;
};

void PrintTo(const ComponentCase& c, std::ostream* os) { *os << c.name; }

class VectorComponentTest : public unit::DecoderTest,
                            public testing::WithParamInterface<std::tuple<ComponentCase, int>> {
 protected:
  void SetUp() override {
    unit::DecoderTest::SetUp();
    feed("");
  }
};

// Each sequence goes to one component; the other three stay empty.
TEST_P(VectorComponentTest, RecordsMaximumSumCountAndAverage) {
  // The component is added to the first code of each group, so the RECORD, MAX and AVG codes must
  // each run in the order horizontal forward, vertical forward, horizontal backward, vertical
  // backward, which is also the index order of the statistics arrays.
  const auto& [c, component] = GetParam();
  for (int32_t v : c.values)
    EXPECT_EQ(recordVectorStatistic(stats().vectorStats, v, RECORD_H_FORWARD + component), 0);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_H_FORWARD + component), c.maximum);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, AVG_H_FORWARD + component), c.average);
  EXPECT_EQ(stats().vectorStats.maximum[component], c.maximum);
  EXPECT_EQ(stats().vectorStats.count[component], c.count);
  EXPECT_EQ(stats().vectorStats.sum[component], c.sum);
  for (int other = 0; other < 4; ++other) {
    if (other == component) continue;
    EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_H_FORWARD + other), 0) << other;
    EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, AVG_H_FORWARD + other), 0) << other;
    EXPECT_EQ(stats().vectorStats.count[other], 0) << other;
  }
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 0);
}

const ComponentCase kComponentCases[] = {
    {"ZeroCountsForTheMaximumOnly", {0, 3, -5}, 5, 2, 8, 4},
    {"OnlyZeros", {0, 0, 0}, 0, 0, 0, 0},
    {"Nothing", {}, 0, 0, 0, 0},
    {"AverageIsTruncated", {2, 3}, 3, 2, 5, 2},
    {"NegativeValuesCountByMagnitude", {-7}, 7, 1, 7, 7},
    {"MaximumKeepsTheLargest", {9, -2, 4}, 9, 3, 15, 5},
    // The sum passes 2^31 and must not wrap.
    {"SumBeyondThirtyTwoBits", {1 << 30, 1 << 30, -(1 << 30)}, 1 << 30, 3, int64_t(3) << 30, 1 << 30},
};

// Each case occurs once per component, so the component's name is appended to keep the test names
// unique. The names stand in component order, 0 to 3, and use only letters, digits and
// underscores, as GoogleTest demands.
std::string componentName(const testing::TestParamInfo<std::tuple<ComponentCase, int>>& info) {
  static const char* const names[4] = {"HorizontalForward", "VerticalForward", "HorizontalBackward",
                                       "VerticalBackward"};
  return std::string(std::get<0>(info.param).name) + "_" + names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorComponentTest,
                         testing::Combine(testing::ValuesIn(kComponentCases), testing::Values(0, 1, 2, 3)),
                         componentName);

TEST_F(StatisticsTest, QuantizerMaximumKeepsTheLargest) {
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 0);
  recordVectorStatistic(stats().vectorStats, 8, RECORD_QUANTIZER);
  recordVectorStatistic(stats().vectorStats, 31, RECORD_QUANTIZER);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 31);
  recordVectorStatistic(stats().vectorStats, 20, RECORD_QUANTIZER);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 31)
      << "a smaller value changes nothing";
  recordVectorStatistic(stats().vectorStats, -40, RECORD_QUANTIZER);
  EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_QUANTIZER), 40) << "the magnitude is recorded";
  for (int component = 0; component < 4; ++component)
    EXPECT_EQ(recordVectorStatistic(stats().vectorStats, 0, MAX_H_FORWARD + component), 0)
        << "quantizers are no vectors";
}

TEST_F(StatisticsTest, QueriesChangeNothing) {
  recordVectorStatistic(stats().vectorStats, 6, RECORD_V_BACKWARD);
  recordVectorStatistic(stats().vectorStats, 12, RECORD_QUANTIZER);
  // 1000 is larger than both recorded values, so a query that stored its argument would change a
  // maximum, sum or count checked below. The loop needs the query codes to be consecutive.
  for (int operation = MAX_H_FORWARD; operation <= AVG_V_BACKWARD; ++operation)
    recordVectorStatistic(stats().vectorStats, 1000, operation);
  EXPECT_EQ(stats().vectorStats.maximum[3], 6);
  EXPECT_EQ(stats().vectorStats.sum[3], 6);
  EXPECT_EQ(stats().vectorStats.count[3], 1);
  EXPECT_EQ(stats().vectorStats.quantizerScaleMax, 12);
  for (int component = 0; component < 3; ++component) EXPECT_EQ(stats().vectorStats.maximum[component], 0);
}

// ---- per-type records and the fold ----

PictureTypeStats accumulatorOf(uint32_t type, uint64_t bits, uint64_t mb0, uint64_t mb1, uint64_t mb2,
                               uint64_t mb3, double time) {
  // Builds record 0 as it stands when one picture ends. Its picture count is 1, so the count in a
  // type's record after folding equals the number of pictures folded into it.
  PictureTypeStats record{};
  record.pictureType = type;
  record.bits = bits;
  record.pictures = 1;
  record.mbCounts[0] = mb0;
  record.mbCounts[1] = mb1;
  record.mbCounts[2] = mb2;
  record.mbCounts[3] = mb3;
  record.decodeTime = time;
  return record;
}

// The type goes back to 0 too, which is the number reset gives record 0, so an accumulator cleared
// by the fold looks as it does at the start of a run.
void expectCleared(const PictureTypeStats& record) {
  EXPECT_EQ(record.pictureType, 0u);
  EXPECT_EQ(record.bits, 0u);
  EXPECT_EQ(record.pictures, 0u);
  for (uint64_t count : record.mbCounts) EXPECT_EQ(count, 0u);
  EXPECT_EQ(record.decodeTime, 0.0);
}

TEST_F(StatisticsTest, ResetNumbersTheRecords) {
  // Three records get a nonzero value in a different field each, so a reset that left old totals
  // behind would show in the loop below.
  stats().pictureStats[2].bits = 77;
  stats().pictureStats[3].pictures = 5;
  stats().pictureStats[0].decodeTime = 3.5;
  resetStatistics(stats(), in());
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(stats().pictureStats[t].pictureType, t);
    EXPECT_EQ(stats().pictureStats[t].bits, 0u);
    EXPECT_EQ(stats().pictureStats[t].pictures, 0u);
    for (uint64_t count : stats().pictureStats[t].mbCounts) EXPECT_EQ(count, 0u);
    EXPECT_EQ(stats().pictureStats[t].decodeTime, 0.0);
  }
}

TEST_F(StatisticsTest, ResetRestartsTheBitCountAtTheCurrentPosition) {
  feed(std::string(64, '\x3C'));
  flushBits(in(), 32);
  (void)getBits(in(), 9);
  ASSERT_EQ(readBitCount(in()), 41);
  // The reader stands inside a byte here, at bit 41. Reset makes this position the new zero of the
  // count, so the 8 + 32 bits read next give 40 and not 81.
  resetStatistics(stats(), in());
  EXPECT_EQ(readBitCount(in()), 0);
  (void)getBits(in(), 8);
  flushBits(in(), 32);
  EXPECT_EQ(readBitCount(in()), 40);
}

TEST_F(StatisticsTest, ClearSetsEveryFieldToZero) {
  PictureTypeStats record = accumulatorOf(3, 99, 1, 2, 3, 4, 0.75);
  // Unlike resetStatistics, which writes each record's index into pictureType, this leaves 0
  // there, whatever type the record had.
  clearPictureTypeStats(record);
  expectCleared(record);
}

TEST_F(StatisticsTest, FoldAddsThePictureToItsTypeAndClearsTheAccumulator) {
  stats().pictureStats[0] = accumulatorOf(2, 12001, 5, 300, 0, 0, 0.25);
  foldPictureStats(stats());
  stats().pictureStats[0] = accumulatorOf(2, 8000, 1, 2, 3, 4, 0.5);
  foldPictureStats(stats());
  const PictureTypeStats& p = stats().pictureStats[2];
  EXPECT_EQ(p.pictureType, 2u);
  EXPECT_EQ(p.pictures, 2u);
  EXPECT_EQ(p.bits, 20001u);
  EXPECT_EQ(p.mbCounts[0], 6u);
  EXPECT_EQ(p.mbCounts[1], 302u);
  EXPECT_EQ(p.mbCounts[2], 3u);
  EXPECT_EQ(p.mbCounts[3], 4u);
  // 0.25, 0.5 and their sum are exact in binary, so the times can be compared for equality without
  // a tolerance.
  EXPECT_EQ(p.decodeTime, 0.75);
  expectCleared(stats().pictureStats[0]);
  for (uint32_t t : {1u, 3u}) {
    EXPECT_EQ(stats().pictureStats[t].pictures, 0u) << t;
    EXPECT_EQ(stats().pictureStats[t].bits, 0u) << t;
    EXPECT_EQ(stats().pictureStats[t].pictureType, t);
  }
}

// A D picture, or a type no record exists for, is discarded at the fold.
TEST_F(StatisticsTest, FoldDiscardsPicturesWithoutARecord) {
  // The type selects the record, with 1 to 3 as the usable range. Type 0 would name the
  // accumulator itself, and 4, 5 and 7 lie past the last type record, so the fold must drop these
  // pictures yet still clear record 0 for the next one.
  for (uint32_t type : {4u, 0u, 5u, 7u}) {
    SCOPED_TRACE(type);
    stats().pictureStats[0] = accumulatorOf(type, 5000, 10, 0, 0, 0, 0.125);
    foldPictureStats(stats());
    expectCleared(stats().pictureStats[0]);
    for (uint32_t t = 1; t < 4; ++t) {
      EXPECT_EQ(stats().pictureStats[t].pictures, 0u) << t;
      EXPECT_EQ(stats().pictureStats[t].bits, 0u) << t;
      EXPECT_EQ(stats().pictureStats[t].mbCounts[0], 0u) << t;
      EXPECT_EQ(stats().pictureStats[t].decodeTime, 0.0) << t;
      EXPECT_EQ(stats().pictureStats[t].pictureType, t);
    }
  }
}

// An hour of video passes 2^32 bits; the totals must hold the true sums.
TEST_F(StatisticsTest, RecordsHoldTotalsBeyondThirtyTwoBits) {
  // Three folds bring the bits to 9000000000; kept in 32 bits they would wrap to 410065408, and
  // the macroblock total of 6000000000 to 1705032704.
  for (int i = 0; i < 3; ++i) {
    stats().pictureStats[0] = accumulatorOf(1, 3000000000u, 2000000000u, 0, 0, 0, 1.0);
    foldPictureStats(stats());
  }
  EXPECT_EQ(stats().pictureStats[1].bits, 9000000000u);
  EXPECT_EQ(stats().pictureStats[1].mbCounts[0], 6000000000u);
  EXPECT_EQ(stats().pictureStats[1].pictures, 3u);
}

// Every byte the source delivers is counted where the input is read; the totals report it.
TEST_F(StatisticsTest, InputBytesAddUp) {
  // 79996 bytes are 19999 whole 4-byte words, which a single readInputWords call takes in. Feeding
  // alone reads nothing, so the total is 0 until that call.
  feed(std::string(79996, '\x55'));
  EXPECT_EQ(in().bytesRead, 0);
  ASSERT_EQ(readInputWords(in()), 1);
  EXPECT_EQ(in().bytesRead, 79996);
  EXPECT_EQ(readInputWords(in()), 0) << "the input is used up";
  EXPECT_EQ(in().bytesRead, 79996) << "a read of nothing leaves the total";
  EXPECT_EQ(m1v::contextTotals(decoder).bytesRead, 79996);

  // Totals beyond 2 GiB: 4,000,000,000 bytes already counted, then a read of 4,000 more.
  feed(std::string(4000, '\x55'));
  // Setting the total by hand avoids feeding four billion bytes. The sum 4000004000 is above
  // 2147483647, the largest signed 32-bit value, so neither the counter nor the value
  // contextTotals reports may pass through such a type.
  in().bytesRead = 4000000000;
  ASSERT_EQ(readInputWords(in()), 1);
  EXPECT_EQ(in().bytesRead, 4000004000) << "totals beyond 2 GiB";
  EXPECT_EQ(m1v::contextTotals(decoder).bytesRead, 4000004000);
}

}  // namespace
