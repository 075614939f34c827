// What the run says while it goes: the captions of each code and the questions it asks.
// Captions are GBK values, as the window's caption takes them; questions are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/results.h"
#include "values/values.h"

namespace tessaro::app {

// Where a code stands in its pass.
struct PassStep {
  bool retry = false;
  std::int32_t index = 0;     // i: the code's place in the pass, from 1
  std::int32_t passSize = 0;  // N: the codes of the pass
  std::int32_t ordinal = 0;   // n: the code's line in the list
};

// "兑换开始!!"
TextValue StartedCaption();
// While the code is under way: "第n个领取中…（共N个）"; in a retry pass
// "重试 i/N：第n个领取中…", since there n and N are of different lists.
TextValue UnderWayCaption(const PassStep& step);
// Once it is done: "第n个领取成功" or "第n个领取失败（REASON）" (ReasonText), with
// "重试 i/N：" in front in a retry pass.
TextValue DoneCaption(const PassStep& step, const CodeResult& result);

// After failures in a row: "连续 K 个兑换码领取失败（REASON），是否继续？", the reason the
// last one's.
std::string PauseQuestion(int failuresInARow, const CodeResult& last);
// When the site has said that the user is not logged in: its words (or its status when it
// gave none), then what to do, and whether to send the rest codes of the pass all the same.
std::string LoginQuestion(const CodeResult& refused, std::int64_t rest);
// Before the first code, when the cookie store holds nothing for the exchange URL.
std::string NoCookieQuestion(std::string_view hostUtf8);

}  // namespace tessaro::app
