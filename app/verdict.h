// Whether the site took a code and, when not, why: from how the exchange ended, the final
// status and the site's own words. A status of 2xx says only that the site answered; where
// its words say without doubt that the user is not logged in, the code failed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/answer_text.h"
#include "app/results.h"
#include "http/web.h"

namespace tessaro::app {

// What sites say when the user is not logged in, found anywhere in the answer's visible text
// regardless of ASCII case. Each one is a refusal wherever it stands: phrases that also
// appear in successes ("请登录游戏查收", "重新登录后到账", "登录奖励已发放") are left out
// on purpose, since a success read as a refusal stops a run for nothing.
inline constexpr std::array<std::string_view, 11> kLoginSigns = {
    "未登录",   "请先登录",     "没有登录",  "尚未登录",       "登录已过期", "登录已失效",
    "登录失效", "登录超时",     "not logged in", "not login", "login required",
};

// True when an answer says that the user is not logged in: the status 401; a visible text
// holding one of kLoginSigns; or a JSON answer with "logged_in": false or "login": false.
bool AsksForLogin(std::uint32_t status, const AnswerText& answer);

// How a code's exchange ended, judged: an exchange that ended whole is kAnswered, or
// kNotLoggedIn when the answer asks for a login. closedEarly: the window was closed before
// the exchange had ended, which breaks it off (中断) unless it never left (未发送); an
// answer that had arrived whole keeps its verdict whenever the close came.
CodeOutcome Verdict(const http::ExchangeDetails& details, bool closedEarly,
                    const AnswerText& answer);

// Why codes fail, in the order the end message counts them.
enum class FailureReason { kNotLoggedIn, kStatus, kNoAnswer, kBroken, kNotSent };
inline constexpr std::size_t kFailureReasons = 5;

// The reason of a failed code.
FailureReason ReasonOf(const CodeResult& failed);
// The reason as the end message counts it: "未登录", "HTTP 状态码", "无响应", "中断", "未发送".
std::string_view ReasonName(FailureReason reason);
// The reason of a failed code in a few words (UTF-8): "未登录", "HTTP 状态码 404", "无响应",
// "中断", "未发送".
std::string ReasonText(const CodeResult& failed);

}  // namespace tessaro::app
