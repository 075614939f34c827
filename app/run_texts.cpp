/*
 * Builds the text the run shows while it goes: captions are turned into GBK values with Gbk, and
 * questions stay UTF-8 strings. A retry pass's captions start with RetryHead, whose i/N is the
 * code's place in the pass, not its line in the list. DoneCaption and PauseQuestion take their
 * failure reason from ReasonText.
 */
#include "app/run_texts.h"

#include "app/end_message.h"
#include "app/verdict.h"

namespace tessaro::app {

namespace {

std::string RetryHead(const PassStep& step) {
  return "重试 " + std::to_string(step.index) + "/" + std::to_string(step.passSize) + "：";
}

}  // namespace

TextValue StartedCaption() {
  return Gbk("兑换开始!!");
}

TextValue UnderWayCaption(const PassStep& step) {
  const std::string n = std::to_string(step.ordinal);
  if (step.retry) return Gbk(RetryHead(step) + "第" + n + "个领取中…");
  return Gbk("第" + n + "个领取中…（共" + std::to_string(step.passSize) + "个）");
}

TextValue DoneCaption(const PassStep& step, const CodeResult& result) {
  std::string text = step.retry ? RetryHead(step) : std::string();
  text += "第" + std::to_string(step.ordinal);
  text += result.Succeeded() ? "个领取成功" : "个领取失败（" + ReasonText(result) + "）";
  return Gbk(text);
}

std::string PauseQuestion(int failuresInARow, const CodeResult& last) {
  return "连续 " + std::to_string(failuresInARow) + " 个兑换码领取失败（" + ReasonText(last) +
         "），是否继续？";
}

std::string LoginQuestion(const CodeResult& refused, std::int64_t rest) {
  std::string text = "网站说你还没有登录";
  // With no answer text to quote, the HTTP status is shown instead; otherwise the quote is cut to
  // kQuotedCharacters.
  text += refused.answerStart.empty()
              ? "（HTTP 状态码 " + std::to_string(refused.status) + "）。"
              : "：「" + CutText(refused.answerStart, kQuotedCharacters) + "」";
  return text + "\r\n请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 " + std::to_string(rest) +
         " 个吗？";
}

std::string NoCookieQuestion(std::string_view hostUtf8) {
  return "没有找到 " + std::string(hostUtf8) +
         " 的登录信息（Cookie），你可能还没有在上面的网页里登录。仍要开始兑换吗？";
}

}  // namespace tessaro::app
