// The time a pass has left, as the caption adds it once the pass has seen enough answers to
// say: the median time of the answers so far times the codes still to go. The median, not
// the mean, so that a few codes that waited out a timeout do not swell the estimate of a
// site that otherwise answers at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace tessaro::app {

// The caption shows the time left once this many codes of the pass are done.
inline constexpr std::int32_t kCodesBeforeTimeLeft = 20;

// "，约 N 分钟", N the whole minutes of medianMs × codesLeft rounded to the nearest (so
// 90 s is 2, 89 s is 1); under 30 s, and so under one minute as a person rounds it,
// "，不到 1 分钟". Nothing ("") when no code is left or the median is not positive.
std::string TimeLeftText(std::int64_t medianMs, std::int64_t codesLeft);

// The median of the times added so far, in O(log n) a time, whatever the length of the pass.
// With an even count it is the lower of the two middle times.
class AnswerTimes {
 public:
  void Add(std::int64_t ms);
  std::int64_t Median() const { return lower_.empty() ? 0 : lower_.top(); }
  std::size_t Count() const { return lower_.size() + upper_.size(); }

 private:
  std::priority_queue<std::int64_t> lower_;  // the smaller half, its largest on top
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> upper_;
};

// Lets something happen at most once per interval: the first call is due, and then the
// first call at least the interval after the last one that was.
class OncePer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OncePer(Clock::duration interval) : interval_(interval) {}
  bool Due(Clock::time_point now);

 private:
  Clock::duration interval_;
  bool started_ = false;
  Clock::time_point last_{};
};

// What a pass adds to its captions: nothing for its first kCodesBeforeTimeLeft codes, then
// the time left, worked out again at most once a second (between two, the last text stays,
// so the caption does not flicker as codes come and go faster than a person reads).
class TimeLeft {
 public:
  // A code of the pass took ms; codesLeft are still to go after it. True when Text() has
  // changed.
  bool CodeDone(std::int64_t ms, std::int64_t codesLeft, OncePer::Clock::time_point now);
  // A code that was never sent: it is done, but says nothing of the site's speed.
  void CodeSkipped() { ++done_; }
  const std::string& Text() const { return text_; }

 private:
  AnswerTimes times_;
  OncePer refresh_{std::chrono::seconds(1)};
  std::int64_t done_ = 0;
  std::string text_;
};

}  // namespace tessaro::app
