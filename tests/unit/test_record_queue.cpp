// The collector's way out with the buffer verifier's figures: a picture's record waits for its
// figures and every record after it waits too, in order; the figures go out just before their
// picture's record (for the HTML report's plot, also for pictures that are not selected); at the
// end nothing waits; past the bound on what waits, the oldest picture goes on without its figures,
// which still follow for the plot once the verifier has them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inspect/record_queue.h"

namespace {

using namespace m1v::inspect;

// A verifier whose figures are out for the pictures below `settled`, with none for `missing`.
struct FakeVerifier {
  int64_t settled = 0;
  int64_t missing = -1;
  static Figures answer(void* user, int64_t coded, PictureBuffer& figures) {
    const FakeVerifier& v = *static_cast<FakeVerifier*>(user);
    if (coded >= v.settled) return Figures::NotYet;
    if (coded == v.missing) return Figures::None;
    figures = PictureBuffer{};
    figures.known = true;
    figures.picture = coded;
    figures.occupancyBefore = 1000 + coded;
    return Figures::Known;
  }
};

// What reached the sink, in order: "p3+" a picture record with figures, "p3-" without, "b3" a
// picture's figures, "e" an error record, "s" a sequence record.
struct Seen {
  std::vector<std::string> items;
  static RecordSink sink(Seen& seen) {
    RecordSink s;
    s.user = &seen;
    s.sequence = [](void* u, const SequenceRecord&) { static_cast<Seen*>(u)->items.push_back("s"); };
    s.error = [](void* u, const ErrorRecord&) { static_cast<Seen*>(u)->items.push_back("e"); };
    s.picture = [](void* u, const PictureRecord& p) {
      static_cast<Seen*>(u)->items.push_back("p" + std::to_string(p.coded) + (p.buffer.known ? "+" : "-"));
    };
    s.buffer = [](void* u, const PictureBuffer& b) {
      static_cast<Seen*>(u)->items.push_back("b" + std::to_string(b.picture));
    };
    return s;
  }
};

PictureRecord picture(int64_t coded) {
  PictureRecord p;
  p.coded = coded;
  return p;
}

struct QueueTest : ::testing::Test {
  FakeVerifier verifier;
  Seen seen;
  RecordQueue queue;
  void SetUp() override {
    queue.sink = Seen::sink(seen);
    queue.figures.user = &verifier;
    queue.figures.picture = FakeVerifier::answer;
    startRecords(queue, SequenceRecord{});
  }
  std::vector<std::string> expect(std::initializer_list<const char*> items) {
    return {items.begin(), items.end()};
  }
};

TEST_F(QueueTest, RecordsWaitBehindAPictureWithoutItsFiguresAndKeepTheirOrder) {
  sendRecord(queue, picture(0));
  sendRecord(queue, ErrorRecord{});
  sendRecord(queue, FiguresOnly{1});  // a picture that is not selected
  sendRecord(queue, picture(2));
  EXPECT_EQ(seen.items, expect({"s"}));
  verifier.settled = 1;
  releaseWaiting(queue, false);
  EXPECT_EQ(seen.items, expect({"s", "b0", "p0+", "e"}));
  verifier.settled = 3;
  verifier.missing = 2;
  releaseWaiting(queue, false);
  EXPECT_EQ(seen.items, expect({"s", "b0", "p0+", "e", "b1", "p2-"}));
}

TEST_F(QueueTest, AtTheEndNothingWaits) {
  sendRecord(queue, picture(0));
  sendRecord(queue, ErrorRecord{});
  releaseWaiting(queue, true);
  EXPECT_EQ(seen.items, expect({"s", "p0-", "e"}));
  EXPECT_TRUE(queue.waiting.empty());
}

TEST_F(QueueTest, PastTheBoundTheOldestPictureGoesOnAndItsFiguresFollow) {
  sendRecord(queue, picture(0));
  sendRecord(queue, picture(1));
  // Error records holding more than the bound: both pictures go on without their figures.
  ErrorRecord big;
  big.message.assign(1 << 20, 'x');
  for (size_t bytes = 0; bytes <= MAX_WAITING_BYTES; bytes += big.message.capacity()) sendRecord(queue, big);
  ASSERT_GE(seen.items.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.items.begin(), seen.items.begin() + 4),
            expect({"s", "p0-", "p1-", "e"}));
  EXPECT_LE(queue.waitingBytes, MAX_WAITING_BYTES);
  seen.items.clear();
  verifier.settled = 2;
  sendRecord(queue, picture(2));
  EXPECT_EQ(seen.items, expect({"b0", "b1"})) << "the figures owed come, in order; picture 2 still waits";
}

}  // namespace
