// The orders of RunBands: which band is joined when, and where a schedule
// promises that some bands start only after others have finished.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/workers.h"

namespace {

std::atomic<int> g_clock{0};

struct Stamp {
  int start = -1;
  int end = -1;
  int runs = 0;
};

void *StampingBody(void *record) {
  Stamp *s = static_cast<Stamp *>(record);
  s->start = g_clock++;
  ++s->runs;
  s->end = g_clock++;
  return nullptr;
}

TEST(BandSchedule, JoinOrderAndStartsAfterJoins) {
  using tarvex::BandSchedule;
  const struct {
    BandSchedule schedule;
    int n;
    std::vector<int> joins;
  } kCases[] = {
      {BandSchedule::kAllAtOnce, 4, {0, 1, 2, 3}},
      {BandSchedule::kTwoThenTwo, 4, {0, 1, 2, 3}},
      {BandSchedule::kThreeFourThenOneTwo, 4, {2, 3, 0, 1}},
      {BandSchedule::kOneTwoThenThreeFour, 4, {0, 1, 2, 3}},
      {BandSchedule::kThreeFourFirst, 4, {0, 1, 2, 3}},
      {BandSchedule::kAllAtOnce, 2, {0, 1}},
      {BandSchedule::kThreeFourThenOneTwo, 2, {0, 1}},
      {BandSchedule::kOneTwoThenThreeFour, 2, {0, 1}},
      {BandSchedule::kThreeFourFirst, 2, {0, 1}},
      {BandSchedule::kThreeFourFirst, 1, {0}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.schedule) << " n=" << c.n);
    Stamp s[4];
    void *const records[4] = {&s[0], &s[1], &s[2], &s[3]};
    std::vector<int> joins;
    int joinedAt[4] = {-1, -1, -1, -1};
    tarvex::RunBands(StampingBody, records, c.n, c.schedule, [&](int32_t k) {
      joins.push_back(k);
      joinedAt[k] = g_clock++;
    });
    EXPECT_EQ(joins, c.joins);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s[k].runs, k < c.n ? 1 : 0) << "band " << k;
    // The step after a join sees its band finished.
    for (int k = 0; k < c.n; ++k) EXPECT_LT(s[k].end, joinedAt[k]) << "band " << k;
    // Two then two, and the scrap-memory order: bands 3 and 4 start only
    // after bands 1 and 2 have been joined (and their steps taken).
    if (c.n == 4 && (c.schedule == BandSchedule::kTwoThenTwo ||
                     c.schedule == BandSchedule::kOneTwoThenThreeFour)) {
      for (int late = 2; late < 4; ++late)
        for (int early = 0; early < 2; ++early)
          EXPECT_GT(s[late].start, joinedAt[early]) << late << " after " << early;
    }
  }
}

}  // namespace
