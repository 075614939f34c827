// The time left that a pass adds to its captions, and the median under it.
#include "app/time_left.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tessaro::app {
namespace {

TEST(TimeLeftTest, TextIsTheMedianTimesTheCodesLeftInWholeMinutes) {
  const struct {
    std::int64_t medianMs;
    std::int64_t codesLeft;
    const char* text;
  } cases[] = {
      {0, 100, ""},  // nothing measured yet
      {-5, 100, ""},
      {43, 0, ""},  // nothing left
      {43, -1, ""},
      {1, 1, "，不到 1 分钟"},
      {29'999, 1, "，不到 1 分钟"},  // under half a minute
      {30'000, 1, "，约 1 分钟"},    // rounds to the nearest minute
      {89'999, 1, "，约 1 分钟"},
      {90'000, 1, "，约 2 分钟"},
      {43, 100'000, "，约 72 分钟"},   // 4,300 s: a long run on a quick site
      {15'000, 400, "，约 100 分钟"},  // a slow site: still minutes, not hours
      // Absurd inputs neither overflow nor wrap to a negative number.
      {120'000, std::numeric_limits<std::int64_t>::max(), "，约 4294967296 分钟"},
      {std::numeric_limits<std::int64_t>::max(), 1, "，约 35791 分钟"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.medianMs) + " ms x " + std::to_string(c.codesLeft));
    EXPECT_EQ(TimeLeftText(c.medianMs, c.codesLeft), c.text);
  }
}

TEST(TimeLeftTest, MedianIsTheMiddleTimeWhateverTheOrder) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> ms(0, 5000);
  for (int length : {1, 2, 3, 10, 101, 1000}) {
    AnswerTimes times;
    std::vector<std::int64_t> seen;
    for (int i = 0; i < length; ++i) {
      // Runs of one value too, as a site that answers alike.
      const std::int64_t t = i % 7 == 0 ? 43 : ms(random);
      times.Add(t);
      seen.push_back(t);
      std::vector<std::int64_t> sorted = seen;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(times.Median(), sorted[(sorted.size() - 1) / 2]) << "after " << seen.size();
    }
    EXPECT_EQ(times.Count(), static_cast<std::size_t>(length));
  }
  EXPECT_EQ(AnswerTimes().Median(), 0);
}

TEST(TimeLeftTest, AFewTimeoutsDoNotSwellTheEstimate) {
  AnswerTimes times;
  for (int i = 0; i < 17; ++i) times.Add(40);
  for (int i = 0; i < 3; ++i) times.Add(120'000);  // three codes that waited out the limit
  EXPECT_EQ(times.Median(), 40);
}

TEST(TimeLeftTest, OncePerLetsTheFirstCallAndThenOneAnIntervalThrough) {
  using namespace std::chrono_literals;
  const auto t0 = OncePer::Clock::time_point{} + 1h;
  OncePer limiter(1s);
  EXPECT_TRUE(limiter.Due(t0));
  EXPECT_FALSE(limiter.Due(t0));
  EXPECT_FALSE(limiter.Due(t0 + 999ms));
  EXPECT_TRUE(limiter.Due(t0 + 1s));
  EXPECT_FALSE(limiter.Due(t0 + 1500ms));
  EXPECT_TRUE(limiter.Due(t0 + 5s));  // a long quiet spell: due at once, counted from there
  EXPECT_FALSE(limiter.Due(t0 + 5s + 999ms));
}

TEST(TimeLeftTest, APassSaysNothingForTwentyCodesThenAtMostOnceASecond) {
  using namespace std::chrono_literals;
  auto now = OncePer::Clock::time_point{} + 1h;
  TimeLeft left;
  const std::int64_t total = 1000;
  std::int64_t done = 0;
  // Codes of 60 s each, one a millisecond apart on the clock: the time it takes is the
  // median's business, the clock only the refresh's.
  for (; done < kCodesBeforeTimeLeft - 1; ++done) {
    EXPECT_FALSE(left.CodeDone(60'000, total - done - 1, now += 1ms));
    EXPECT_EQ(left.Text(), "");
  }
  EXPECT_TRUE(left.CodeDone(60'000, total - ++done, now += 1ms));
  EXPECT_EQ(left.Text(), "，约 980 分钟");
  // Faster answers within the second change nothing yet.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(left.CodeDone(6'000, total - ++done, now += 1ms));
  EXPECT_EQ(left.Text(), "，约 980 分钟");
  // A second later the new median shows.
  EXPECT_TRUE(left.CodeDone(6'000, total - ++done, now += 1s));
  EXPECT_EQ(left.Text(), "，约 95 分钟");  // 6 s x 949 codes
  // The last code: nothing is left to say, at once.
  EXPECT_TRUE(left.CodeDone(6'000, 0, now += 1ms));
  EXPECT_EQ(left.Text(), "");
}

TEST(TimeLeftTest, CodesNeverSentCountTowardTheTwentyButNotTheMedian) {
  using namespace std::chrono_literals;
  auto now = OncePer::Clock::time_point{} + 1h;
  TimeLeft left;
  for (int i = 0; i < kCodesBeforeTimeLeft - 1; ++i) left.CodeSkipped();
  EXPECT_TRUE(left.CodeDone(120'000, 10, now));
  EXPECT_EQ(left.Text(), "，约 20 分钟");
}

}  // namespace
}  // namespace tessaro::app
