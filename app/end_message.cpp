#include "app/end_message.h"

#include <algorithm>
#include <unordered_map>

#include "app/answer_text.h"

namespace tessaro::app {

namespace {

struct Tally {
  const std::string* text;
  std::size_t codes;
  std::size_t firstSeen;
};

// The distinct texts, most codes first, a tie in the order they were first seen.
std::vector<Tally> TallyOf(const std::vector<std::string>& answers) {
  std::vector<Tally> tallies;
  std::unordered_map<std::string_view, std::size_t> at;
  for (const std::string& a : answers) {
    if (a.empty()) continue;
    auto [it, added] = at.try_emplace(a, tallies.size());
    if (added) tallies.push_back({&a, 0, tallies.size()});
    ++tallies[it->second].codes;
  }
  std::stable_sort(tallies.begin(), tallies.end(),
                   [](const Tally& a, const Tally& b) { return a.codes > b.codes; });
  return tallies;
}

}  // namespace

std::string EndMessage(const PassReport& r) {
  std::string text = "领取完毕：成功 " + std::to_string(r.succeeded) + " 个";
  if (r.failed > 0) text += "，失败 " + std::to_string(r.failed) + " 个";
  text += "。\r\n";
  if (r.stopped) text += "已停止：" + std::to_string(r.unreached) + " 个兑换码没有发送。\r\n";

  const std::vector<Tally> tallies = TallyOf(r.answers);
  if (!tallies.empty()) {
    text += "网站的回答：\r\n";
    const std::size_t quoted = std::min(tallies.size(), kQuotedAnswers);
    for (std::size_t i = 0; i < quoted; ++i) {
      text += std::to_string(tallies[i].codes) + " 个：「" +
              CutText(*tallies[i].text, kQuotedCharacters) + "」\r\n";
    }
    if (tallies.size() > quoted) {
      std::size_t codes = 0;
      for (std::size_t i = quoted; i < tallies.size(); ++i) codes += tallies[i].codes;
      text += "另有 " + std::to_string(tallies.size() - quoted) + " 种回答，共 " +
              std::to_string(codes) + " 个。\r\n";
    }
  }

  if (r.resultsPath.empty()) {
    text += "结果未能写入文件。";
  } else if (!r.resultsComplete) {
    text += "结果写入 " + r.resultsPath + " 时出错，文件不完整。";
  } else {
    text += "结果已写入 " + r.resultsPath + "。";
  }
  if (r.failed > 0) text += "\r\n是否重试失败的 " + std::to_string(r.failed) + " 个兑换码？";
  return text;
}

}  // namespace tessaro::app
