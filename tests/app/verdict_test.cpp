// Whether a code was taken and why not, and what the run says about it, as tables.
#include "app/verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_texts.h"

namespace tessaro::app {
namespace {

// The GBK HTML case pairs its GBK body with this type, so the declared charset is what tells
// ReadAnswer how to decode the bytes.
const std::string kGbkHtml = "text/html; charset=gbk";

// GBK of a UTF-8 text, as a Chinese site sends it.
std::string GbkOf(const std::string& utf8) {
  return Gbk(utf8);
}

// The cases pin down the rules AsksForLogin keeps: a 401 asks whatever its body says, while a 403
// never does. A sign phrase counts even under a 500. A sign inside a script or a title does not
// count, and neither does a welcome that merely mentions logging in. A login key counts only as a
// whole key with the bare word false, so "autologin", "false" as a string and "falsey" are not
// signs.
TEST(VerdictTest, WhatASiteSaysWhenTheUserIsNotLoggedIn) {
  // Body and type are std::string rather than const char* so a row can hold the bytes GbkOf builds
  // at run time.
  const struct {
    const char* name;
    std::uint32_t status;
    std::string body, contentType;
    bool asks;
  } cases[] = {
      // The signs, in the languages and forms sites use.
      {"PHP's escaped JSON", 200, R"({"code":-1,"msg":"\u672a\u767b\u5f55"})", "application/json",
       true},
      {"JSON sent as HTML", 200, R"({"ret":1,"msg":"请先登录"})", "text/html", true},
      {"JSONP", 200, R"(cb({"ret":-1,"msg":"\u6ca1\u6709\u767b\u5f55"}))", "text/javascript",
       true},
      {"GBK HTML", 200, "<html><body><p>" + GbkOf("您尚未登录，请先登录") + "</p></body></html>",
       kGbkHtml, true},
      {"UTF-8 HTML", 200, "<div class=\"tip\">登录已过期，请重新登录</div>",
       "text/html; charset=utf-8", true},
      {"GBK plain text", 200, GbkOf("登录已失效"), "text/plain; charset=gbk", true},
      {"登录失效", 200, "{\"msg\":\"登录失效\"}", "application/json", true},
      {"登录超时", 200, "登录超时，请刷新", "text/plain; charset=utf-8", true},
      {"English, any case", 200, "Error: Not Logged In", "text/plain", true},
      {"English, broken across lines", 200, "<p>not\n  logged\tin</p>", "text/html", true},
      {"not login", 200, R"({"error":"NOT LOGIN"})", "application/json", true},
      {"login required", 200, "Login required.", "text/plain", true},
      {"logged_in false", 200, R"({"result":0,"logged_in":false,"msg":"x"})", "application/json",
       true},
      {"logged_in false with blanks", 200, "{\"logged_in\" :\n false}", "application/json", true},
      {"login false, last", 200, R"({"data":{"login":false}})", "application/json", true},
      {"login false in JSONP", 200, R"(jsonp1({"login":false});)", "text/html", true},
      {"401 without a body", 401, "", "", true},
      {"401 whatever it says", 401, "兑换码无效", "text/plain; charset=utf-8", true},
      {"a sign with an error status", 500, "未登录", "text/plain; charset=utf-8", true},
      // Successes that speak of logging in, and everything else: no sign.
      {"a success that sends the user to the game", 200, "兑换成功，请登录游戏查收",
       "text/plain; charset=utf-8", false},
      {"a login reward", 200, R"({"msg":"\u767b\u5f55\u5956\u52b1\u5df2\u53d1\u653e"})",
       "application/json", false},
      {"log in again to see it", 200, "领取成功，重新登录后到账", "text/plain; charset=utf-8",
       false},
      {"please log in, alone", 200, "<p>请登录后查看礼包</p>", "text/html; charset=utf-8", false},
      {"logged in", 200, R"({"result":1,"logged_in":true,"msg":"ok"})", "application/json", false},
      {"login as a string", 200, R"({"login":"false"})", "application/json", false},
      {"a key that only ends in login", 200, R"({"autologin":false})", "application/json", false},
      {"false as the start of a longer word", 200, R"({"login":falsey})", "application/json", false},
      {"logged_in false in a page that is no JSON", 200, "<p>\"logged_in\":false</p>",
       "text/html", false},
      {"a sign hidden in a script", 200, "<script>var t='未登录';</script><p>已领取</p>",
       "text/html; charset=utf-8", false},
      {"a sign in the title only", 200, "<title>未登录</title><p>ok</p>",
       "text/html; charset=utf-8", false},
      {"already redeemed", 200, "该兑换码已被使用", "text/plain; charset=utf-8", false},
      {"403", 403, "forbidden", "text/plain", false},
      {"empty 200", 200, "", "", false},
  };
  for (const auto& c : cases) {
    // The body first goes through ReadAnswer under its own content type, and only the read answer
    // goes to AsksForLogin. A failing row is named by the streamed case name.
    EXPECT_EQ(AsksForLogin(c.status, ReadAnswer(c.body, c.contentType)), c.asks) << c.name;
  }
}

// The exchange outcome wins over the answer. A broken exchange stays kBroken even with a login
// answer, and a login answer gives kNotLoggedIn only when the exchange completed. Closing early
// turns kNoAnswer or a header-less timeout into kBroken but leaves kNotStarted as kNotSent. A
// timeout with status 200 is kBroken, while with status 0 it is kNoAnswer. Too many redirects with
// a 302 still counts as answered.
TEST(VerdictTest, HowTheExchangeEndedDecidesFirst) {
  using O = http::ExchangeOutcome;
  const AnswerText ok{"ok", false};
  // This answer carries a phrase that the table above treats as a login sign. The answer above
  // carries none.
  const AnswerText login{"请先登录", false};
  const struct {
    const char* name;
    O outcome;
    std::uint32_t status;
    bool closedEarly;
    // Rows hold the answer by reference, which works because ok and login are declared before the
    // table and outlive it.
    const AnswerText& answer;
    CodeOutcome verdict;
  } cases[] = {
      {"whole", O::kComplete, 200, false, ok, CodeOutcome::kAnswered},
      {"whole, asking for a login", O::kComplete, 200, false, login, CodeOutcome::kNotLoggedIn},
      {"whole, then the window closed", O::kComplete, 200, true, ok, CodeOutcome::kAnswered},
      {"whole login answer, then closed", O::kComplete, 200, true, login,
       CodeOutcome::kNotLoggedIn},
      {"redirected without end", O::kTooManyRedirects, 302, false, ok, CodeOutcome::kAnswered},
      {"broken off", O::kBroken, 200, false, login, CodeOutcome::kBroken},
      {"no answer", O::kNoAnswer, 0, false, ok, CodeOutcome::kNoAnswer},
      {"no answer yet when closed", O::kNoAnswer, 0, true, ok, CodeOutcome::kBroken},
      {"out of time after the headers", O::kTimedOut, 200, false, ok, CodeOutcome::kBroken},
      {"out of time before them", O::kTimedOut, 0, false, ok, CodeOutcome::kNoAnswer},
      {"closed before the headers", O::kTimedOut, 0, true, ok, CodeOutcome::kBroken},
      {"never sent", O::kNotStarted, 0, false, ok, CodeOutcome::kNotSent},
      {"never sent, closed", O::kNotStarted, 0, true, ok, CodeOutcome::kNotSent},
  };
  for (const auto& c : cases) {
    // Only outcome and status are set, so Verdict decides from these two fields, the closed-early
    // flag and the answer.
    http::ExchangeDetails details;
    details.outcome = c.outcome;
    details.status = c.status;
    EXPECT_EQ(Verdict(details, c.closedEarly, c.answer), c.verdict) << c.name;
  }
}

// The optional text becomes answerStart, the site's own words that LoginQuestion quotes. When it
// is left empty, the question falls back to naming the HTTP status.
CodeResult Result(std::int32_t n, CodeOutcome outcome, std::uint32_t status,
                  std::string text = "") {
  CodeResult r;
  r.ordinal = n;
  r.outcome = outcome;
  r.status = status;
  r.answerStart = std::move(text);
  return r;
}

// The expected captions read the first step as code 2 of 79 and the retry as retry 1 of 2 on code
// 6. Only the first pass shows the total. A 404 that was answered still reads as a failure naming
// its status, while a 204 reads as a success.
TEST(RunTextsTest, CaptionsSayWhereACodeIsAndWhyItFailed) {
  const PassStep first{false, 2, 79, 2};
  const PassStep retry{true, 1, 2, 6};
  const struct {
    const PassStep& step;
    CodeResult result;
    std::string underWay, done;
  } cases[] = {
      {first, Result(2, CodeOutcome::kAnswered, 200), "第2个领取中…（共79个）", "第2个领取成功"},
      {first, Result(2, CodeOutcome::kNotLoggedIn, 200), "第2个领取中…（共79个）",
       "第2个领取失败（未登录）"},
      {first, Result(2, CodeOutcome::kAnswered, 404), "第2个领取中…（共79个）",
       "第2个领取失败（HTTP 状态码 404）"},
      {first, Result(2, CodeOutcome::kNoAnswer, 0), "第2个领取中…（共79个）",
       "第2个领取失败（无响应）"},
      {first, Result(2, CodeOutcome::kBroken, 200), "第2个领取中…（共79个）",
       "第2个领取失败（中断）"},
      {first, Result(2, CodeOutcome::kNotSent, 0), "第2个领取中…（共79个）",
       "第2个领取失败（未发送）"},
      {retry, Result(6, CodeOutcome::kAnswered, 204), "重试 1/2：第6个领取中…",
       "重试 1/2：第6个领取成功"},
      {retry, Result(6, CodeOutcome::kBroken, 200), "重试 1/2：第6个领取中…",
       "重试 1/2：第6个领取失败（中断）"},
  };
  for (const auto& c : cases) {
    // Captions are compared after ToUtf8 so they can be checked against the UTF-8 literals in the
    // table.
    EXPECT_EQ(ToUtf8(UnderWayCaption(c.step)), c.underWay);
    EXPECT_EQ(ToUtf8(DoneCaption(c.step, c.result)), c.done);
  }
  EXPECT_EQ(ToUtf8(StartedCaption()), "兑换开始!!");
}

// The pause question names how many codes failed in a row and the last failure's reason. The login
// question quotes the site's words cut to 60 characters, with an ellipsis when cut: 70 x's become
// 60 x's followed by "…". Both sentences are joined by \r\n.
TEST(RunTextsTest, QuestionsSayWhy) {
  const struct {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"pause, a status", PauseQuestion(3, Result(5, CodeOutcome::kAnswered, 500)),
       "连续 3 个兑换码领取失败（HTTP 状态码 500），是否继续？"},
      {"pause, no answer", PauseQuestion(3, Result(5, CodeOutcome::kNoAnswer, 0)),
       "连续 3 个兑换码领取失败（无响应），是否继续？"},
      {"login, the site's words",
       LoginQuestion(Result(2, CodeOutcome::kNotLoggedIn, 200, "{\"msg\":\"not logged in\"}"), 77),
       "网站说你还没有登录：「{\"msg\":\"not logged in\"}」\r\n"
       "请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 77 个吗？"},
      {"login, words cut to 60 characters",
       LoginQuestion(Result(2, CodeOutcome::kNotLoggedIn, 200, std::string(70, 'x')), 1),
       "网站说你还没有登录：「" + std::string(60, 'x') +
           "…」\r\n请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 1 个吗？"},
      {"login, no words: the status",
       LoginQuestion(Result(2, CodeOutcome::kNotLoggedIn, 401), 3),
       "网站说你还没有登录（HTTP 状态码 401）。\r\n"
       "请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 3 个吗？"},
      {"no cookie", NoCookieQuestion("event.example:8080"),
       "没有找到 event.example:8080 的登录信息（Cookie），你可能还没有在上面的网页里登录。"
       "仍要开始兑换吗？"},
  };
  // Each question is built while the table is built, so the loop only compares, and a mismatch is
  // reported under the row's name.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

}  // namespace
}  // namespace tessaro::app
