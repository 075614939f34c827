// The message at the end of a pass: the counts, what the site said, where the results went
// and, when codes failed, whether to send them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::app {

// At most this many distinct answers are quoted, each cut to kQuotedCharacters.
inline constexpr std::size_t kQuotedAnswers = 5;
inline constexpr std::size_t kQuotedCharacters = 60;

struct PassReport {
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;
  // The answer text of each code of the pass that got one (UTF-8), in the order of the
  // codes; codes without an answer, or with an empty one, have "".
  std::vector<std::string> answers;
  // The results file (UTF-8); "" when none could be written.
  std::string resultsPath;
  bool resultsComplete = true;
  // The user stopped the pass, and unreached codes were left unsent.
  bool stopped = false;
  std::int32_t unreached = 0;
};

// The message's text, lines separated by CR LF:
//   领取完毕：成功 S 个。  (or 领取完毕：成功 S 个，失败 F 个。 when codes failed)
//   已停止：K 个兑换码没有发送。 (when the user stopped the pass)
//   网站的回答：           (when any code got an answer with text), then one line per
//   N 个：「TEXT」         distinct text, most codes first, ties in the order first seen,
//   另有 K 种回答，共 M 个。 at most kQuotedAnswers, and a line for the rest
//   结果已写入 PATH。 / 结果写入 PATH 时出错，文件不完整。 / 结果未能写入文件。
//   是否重试失败的 F 个兑换码？ (when codes failed)
std::string EndMessage(const PassReport& report);

}  // namespace tessaro::app
