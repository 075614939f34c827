/*
 * Builds the end-of-pass message from a PassReport that PassReport::Add fills one code at a time:
 * successes, failures by reason, and each group's answer texts kept in an AnswerTally. EndMessage
 * reads the finished report once, ranks each tally and quotes its leading texts through
 * AppendGroup, then closes with where the results went and, when AsksToRetry holds, the retry
 * question.
 */
#include "app/end_message.h"

#include <algorithm>

#include "app/answer_text.h"

namespace tessaro::app {

void AnswerTally::Add(const std::string& text) {
  // An empty text is neither held nor counted as unheld, so a group whose codes all got empty
  // answers stays Empty and gets no heading.
  if (text.empty()) return;
  if (auto it = entries_.find(text); it != entries_.end()) {
    ++it->second.codes;
  } else if (entries_.size() < kMaxTexts) {
    // Entries are never removed, so the size before insertion numbers the texts 0, 1, 2, ... in
    // the order first seen; Ranked breaks ties on it.
    entries_.emplace(text, Entry{1, entries_.size()});
  } else {
    ++unheld_;
  }
}

std::vector<AnswerTally::Line> AnswerTally::Ranked() const {
  std::vector<std::pair<std::size_t, Line>> lines;
  lines.reserve(entries_.size());
  // Each Line points at the map's own key, so a ranking is good only while this tally lives.
  for (const auto& [text, e] : entries_) lines.push_back({e.firstSeen, {&text, e.codes}});
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return a.second.codes != b.second.codes ? a.second.codes > b.second.codes : a.first < b.first;
  });
  std::vector<Line> ranked;
  ranked.reserve(lines.size());
  for (const auto& l : lines) ranked.push_back(l.second);
  return ranked;
}

std::int32_t PassReport::Failed() const {
  std::int32_t sum = 0;
  for (std::int32_t n : failed) sum += n;
  return sum;
}

void PassReport::Add(const CodeResult& result, bool canRetry) {
  if (result.Succeeded()) {
    ++succeeded;
    successAnswers.Add(result.answerStart);
    return;
  }
  ++failed[static_cast<std::size_t>(ReasonOf(result))];
  if (canRetry) ++retryable;
  failureAnswers.Add(result.answerStart);
}

namespace {

void AppendGroup(std::string& text, const char* heading, const AnswerTally& tally) {
  if (tally.Empty()) return;
  text += heading;
  text += "\r\n";
  const std::vector<AnswerTally::Line> ranked = tally.Ranked();
  const std::size_t quoted = std::min(ranked.size(), kQuotedAnswers);
  for (std::size_t i = 0; i < quoted; ++i) {
    text += std::to_string(ranked[i].codes) + " 个：「" +
            CutText(*ranked[i].text, kQuotedCharacters) + "」\r\n";
  }
  // Nothing left over: with 3 texts and none unheld, the group ends after its 3 quoted lines.
  if (ranked.size() == quoted && tally.Unheld() == 0) return;
  std::size_t codes = tally.Unheld();
  for (std::size_t i = quoted; i < ranked.size(); ++i) codes += ranked[i].codes;
  // Texts past the tally's bound were counted, not told apart: at least one more kind.
  const std::size_t kinds = ranked.size() - quoted + (tally.Unheld() > 0 ? 1 : 0);
  // For example, with 8 held texts and 4 unheld codes, 5 are quoted and kinds is 8 - 5 + 1 = 4, so
  // the line reads 另有至少 4 种回答 with the codes of the 3 unquoted texts plus those 4.
  text += std::string(tally.Unheld() > 0 ? "另有至少 " : "另有 ") + std::to_string(kinds) +
          " 种回答，共 " + std::to_string(codes) + " 个。\r\n";
}

}  // namespace

std::string EndMessage(const PassReport& r) {
  std::string text = "领取完毕：成功 " + std::to_string(r.succeeded) + " 个";
  if (const std::int32_t failed = r.Failed(); failed > 0) {
    text += "，失败 " + std::to_string(failed) + " 个（";
    bool first = true;
    for (std::size_t i = 0; i < kFailureReasons; ++i) {
      if (r.failed[i] == 0) continue;
      if (!first) text += "，";
      first = false;
      text += std::string(ReasonName(static_cast<FailureReason>(i))) + " " +
              std::to_string(r.failed[i]) + " 个";
    }
    text += "）";
  }
  text += "。\r\n";
  if (r.stopped) text += "已停止：" + std::to_string(r.unreached) + " 个兑换码没有发送。\r\n";

  AppendGroup(text, "成功的回答：", r.successAnswers);
  AppendGroup(text, "失败的回答：", r.failureAnswers);

  if (r.resultsPath.empty()) {
    text += "结果未能写入文件。";
  } else if (!r.resultsComplete) {
    text += "结果写入 " + r.resultsPath + " 时出错，文件不完整。";
  } else {
    text += "结果已写入 " + r.resultsPath + "。";
  }
  if (AsksToRetry(r)) text += "\r\n是否重试失败的 " + std::to_string(r.retryable) + " 个兑换码？";
  return text;
}

}  // namespace tessaro::app
