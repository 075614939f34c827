/*
 * Keeps a running median of answer times in two heaps and turns it, times the codes still to go,
 * into a caption text rounded to minutes. CodeDone feeds in the time of each sent code, says
 * nothing until kCodesBeforeTimeLeft codes are done, and works the text out again at most once a
 * second through OncePer.
 */
#include "app/time_left.h"

namespace tessaro::app {

std::string TimeLeftText(std::int64_t medianMs, std::int64_t codesLeft) {
  if (medianMs <= 0 || codesLeft <= 0) return {};
  constexpr std::int64_t kMinuteMs = 60'000;
  // Past this many codes the product could overflow; no pass is that long.
  constexpr std::int64_t kMaxCodes = std::int64_t{1} << 31;
  const std::int64_t left = codesLeft < kMaxCodes ? codesLeft : kMaxCodes;
  const std::int64_t perCode = medianMs < kMaxCodes ? medianMs : kMaxCodes;
  // For example, a median of 1500 ms with 60 codes left gives (90000 + 30000) / 60000 = 2 minutes.
  const std::int64_t minutes = (perCode * left + kMinuteMs / 2) / kMinuteMs;
  if (minutes == 0) return "，不到 1 分钟";
  return "，约 " + std::to_string(minutes) + " 分钟";
}

void AnswerTimes::Add(std::int64_t ms) {
  if (lower_.empty() || ms <= lower_.top()) {
    lower_.push(ms);
  } else {
    upper_.push(ms);
  }
  // The lower half holds as many as the upper one, or one more.
  if (lower_.size() > upper_.size() + 1) {
    upper_.push(lower_.top());
    lower_.pop();
  } else if (upper_.size() > lower_.size()) {
    lower_.push(upper_.top());
    upper_.pop();
  }
}

bool OncePer::Due(Clock::time_point now) {
  if (started_ && now - last_ < interval_) return false;
  started_ = true;
  last_ = now;
  return true;
}

bool TimeLeft::CodeDone(std::int64_t ms, std::int64_t codesLeft, OncePer::Clock::time_point now) {
  times_.Add(ms);
  ++done_;
  if (done_ < kCodesBeforeTimeLeft) return false;
  std::string text;
  // On the last code no refresh wait applies: text stays empty, so the time left leaves the
  // caption at once.
  if (codesLeft > 0) {
    if (!refresh_.Due(now)) return false;
    text = TimeLeftText(times_.Median(), codesLeft);
  }
  if (text == text_) return false;
  text_ = std::move(text);
  return true;
}

}  // namespace tessaro::app
