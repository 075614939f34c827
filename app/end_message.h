// The message at the end of a pass: the counts and why codes failed, what the site said,
// where the results went and, when failed codes can be sent again, whether to do so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/verdict.h"

namespace tessaro::app {

// At most this many distinct answers are quoted per group, each cut to kQuotedCharacters.
inline constexpr std::size_t kQuotedAnswers = 5;
inline constexpr std::size_t kQuotedCharacters = 60;

// The distinct answer texts of one group of a pass, counted as the pass goes. It holds one
// copy of each distinct text, up to kMaxTexts of them; a text first seen after that is only
// counted, so a site that answers each code differently costs no more than this however
// long the list.
class AnswerTally {
 public:
  static constexpr std::size_t kMaxTexts = 1000;

  // One code's answer text (UTF-8); an empty one is no text and is not counted.
  void Add(const std::string& text);

  struct Line {
    const std::string* text;
    std::size_t codes;
  };
  // The texts held, most codes first, a tie to the one seen first.
  std::vector<Line> Ranked() const;
  // Codes whose text came when kMaxTexts texts were held already and was not one of them.
  std::size_t Unheld() const { return unheld_; }
  bool Empty() const { return entries_.empty() && unheld_ == 0; }

 private:
  struct Entry {
    std::size_t codes;
    std::size_t firstSeen;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::size_t unheld_ = 0;
};

struct PassReport {
  std::int32_t succeeded = 0;
  // The failed codes by reason, in FailureReason's order.
  std::array<std::int32_t, kFailureReasons> failed{};
  // The failed codes that a retry can send (a code no request can carry is never offered).
  std::int32_t retryable = 0;
  AnswerTally successAnswers, failureAnswers;
  // The results file (UTF-8); "" when none could be written.
  std::string resultsPath;
  bool resultsComplete = true;
  // The user stopped the pass, and unreached codes were left unsent.
  bool stopped = false;
  std::int32_t unreached = 0;

  std::int32_t Failed() const;
  // Counts one code of the pass, its answer text included.
  void Add(const CodeResult& result, bool retryable);
};

// The message's text, lines separated by CR LF:
//   领取完毕：成功 S 个。  when every code succeeded, else
//   领取完毕：成功 S 个，失败 F 个（未登录 a 个，HTTP 状态码 b 个，无响应 c 个，中断 d 个，未发送 e 个）。
//     (the reasons in that order, those of no code left out)
//   已停止：K 个兑换码没有发送。 (when the user stopped the pass)
//   成功的回答： and 失败的回答：, each when its codes got answers with text, followed by one
//   N 个：「TEXT」  line per distinct text, most codes first, ties in the order first seen, at
//   另有 K 种回答，共 M 个。  most kQuotedAnswers, and a line for the rest
//   结果已写入 PATH。 / 结果写入 PATH 时出错，文件不完整。 / 结果未能写入文件。
//   是否重试失败的 R 个兑换码？  when failed codes can be sent again (R of them)
std::string EndMessage(const PassReport& report);

// Whether the message asks about a retry (Yes and No) or only tells (one OK button).
inline bool AsksToRetry(const PassReport& report) {
  return report.retryable > 0;
}

}  // namespace tessaro::app
