// The site's answer as a person reads it, and the end message built from the answers.
#include "app/answer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/end_message.h"
#include "app/results.h"

namespace tessaro::app {
namespace {

struct AnswerCase {
  const char* name;
  std::string body, contentType, text;
};

// Runs every case even after one fails, because EXPECT_EQ does not stop the test, and labels each
// mismatch with the case's name so it can be found in the list.
void ExpectAnswers(const std::vector<AnswerCase>& cases) {
  for (const AnswerCase& c : cases) {
    EXPECT_EQ(AnswerStart(c.body, c.contentType), c.text) << c.name;
  }
}

TEST(AnswerTextTest, JsonAndJsonpStringsAreDecoded) {
  ExpectAnswers({
      {"escaped Chinese, as PHP writes it",
       R"({"result":0,"msg":"\u672a\u767b\u5f55"})", "application/json",
       R"({"result":0,"msg":"未登录"})"},
      {"upper-case hex", R"({"m":"\u5DF2"})", "application/json", R"({"m":"已"})"},
      {"a surrogate pair", R"({"m":"\ud83d\ude00 ok"})", "application/json",
       "{\"m\":\"\U0001F600 ok\"}"},
      {"a lone high surrogate", R"({"m":"\ud83d x"})", "application/json",
       "{\"m\":\"\uFFFD x\"}"},
      {"a lone low surrogate", R"({"m":"\ude00"})", "application/json", "{\"m\":\"\uFFFD\"}"},
      {"a high surrogate before another escape", R"({"m":"\ud83d\u0041"})", "application/json",
       "{\"m\":\"\uFFFDA\"}"},
      {"the short escapes", R"({"m":"a\nb \"q\" c\\d e\/f\tg"})", "application/json",
       R"({"m":"a b "q" c\d e/f g"})"},
      {"a broken \\u escape stays", R"({"m":"\u12"})", "application/json", R"({"m":"\u12"})"},
      {"escapes only inside strings", R"([1,"\u4e00"] \u4e00)", "application/json",
       R"([1,"一"] \u4e00)"},
      {"JSONP", R"(cb({"msg":"\u5df2\u9886\u53d6"});)", "text/javascript",
       R"(cb({"msg":"已领取"});)"},
      {"JSONP sent as HTML", R"(jQuery17_1.x({"msg":"\u5df2"}))", "text/html",
       R"(jQuery17_1.x({"msg":"已"}))"},
      {"JSON sent as HTML is no HTML", R"({"msg":"a&amp;b <b>"})", "text/html; charset=utf-8",
       R"({"msg":"a&amp;b <b>"})"},
      {"JSON after a byte-order mark", "\xEF\xBB\xBF{\"m\":\"\\u4e00\"}", "",
       R"({"m":"一"})"},
      {"a backslash in plain text stays", R"(C:\new \u4e00)", "text/plain", R"(C:\new \u4e00)"},
  });
}

// HTML is read as a browser would show it. Inline tags join their neighbours and block tags part
// them with one blank. An unknown reference or a bare < stays as text. A reference out of range or
// to NUL becomes U+FFFD, and one that makes a control character becomes a blank.
TEST(AnswerTextTest, HtmlIsWhatABrowserShows) {
  ExpectAnswers({
      {"head, script, style and comments dropped, entities decoded",
       "<!DOCTYPE html><html><head><title>T</title><style>p{color:red}</style>"
       "<script>var a = \"<b>x</b>\"; if (a < b) {}</script></head>"
       "<body><p>该兑换码&nbsp;已被使用&#65281;</p><p>A&amp;B &lt;C&gt; &#x4E2D;&quot;</p>"
       "<!-- <p>hidden</p> --></body></html>",
       "text/html", "该兑换码 已被使用！ A&B <C> 中\""},
      {"inline tags join words, block tags part them", "<b>活动</b>已<i>结束</i><br>明天<div>再来</div>",
       "text/html", "活动已结束 明天 再来"},
      {"sniffed without a type", "  <p>领取&#25104;功</p>", "", "领取成功"},
      {"a plain < and unknown references stay", "<p>a < b &foo; &amp c &#;</p>", "text/html",
       "a < b &foo; &amp c &#;"},
      {"quoted > in an attribute", "<a title=\"x>y\" href='>'>link</a>", "text/html", "link"},
      {"upper-case tags", "<SCRIPT type=x>alert(1)</SCRIPT ><P>ok</P>", "text/html", "ok"},
      {"a script that never ends hides the rest", "<p>a</p><script>b c", "text/html", "a"},
      {"a reference out of range", "<p>&#x110000;&#0;x</p>", "text/html", "\uFFFD\uFFFDx"},
      {"an entity that makes a control character", "<p>a&#x202E;b&#133;c</p>", "text/html",
       "a b c"},
  });
}

// The charset parameter is matched in any case and may be quoted. With no charset named, or an
// unknown one, bytes that are not valid UTF-8 are read as GBK. A multibyte character left
// incomplete at the end of the body is dropped.
TEST(AnswerTextTest, CharsetsAreDecoded) {
  const std::string gbk = "\xB6\xD2\xBB\xBB\xC2\xEB";  // 兑换码
  ExpectAnswers({
      {"GBK named", gbk, "text/plain; charset=gbk", "兑换码"},
      {"GB2312 named, quoted, any case", gbk, "text/html; Charset=\"GB2312\"", "兑换码"},
      {"GBK HTML", "<p>" + gbk + "</p>", "text/html; charset=GBK", "兑换码"},
      {"none named, not UTF-8: GBK", gbk, "text/html", "兑换码"},
      {"none named, UTF-8", "兑换码", "text/html", "兑换码"},
      {"UTF-8 named", "兑换码", "text/html;charset=utf-8", "兑换码"},
      {"an unknown set: guessed", gbk, "text/html; charset=x-no-such-set", "兑换码"},
      {"a character cut off at the end", "\xE5\x85\x91\xE6", "text/plain; charset=utf-8", "兑"},
  });
}

// Each listed character alone between two letters must become exactly one blank.
TEST(AnswerTextTest, EveryControlAndFormatCharacterIsABlank) {
  const char* const invisible[] = {
      "\x01",         "\x1B",         "\x7F",         "\r\n",         "\t",
      "\xC2\x85",     /* NEL */       "\xC2\x9F",     "\xC2\xA0",     "\xC2\xAD",
      "\xD8\x9C",     /* ALM */       "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F",
      "\xE2\x80\xA8", /* U+2028 */    "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB",
      "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", /* RLO */       "\xE2\x81\xA6",
      "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", /* PDI */       "\xEF\xBB\xBF",
      "\xE3\x80\x80", /* ideographic space */
      // Format characters of every plane, the Hangul fillers and the variation selectors.
      "\xD8\x80",     /* U+0600 */    "\xD8\x85",     /* U+0605 */    "\xDB\x9D", /* U+06DD */
      "\xE1\xA0\x8E", /* U+180E */    "\xE2\x81\xA4", /* U+2064 */
      "\xF0\x9D\x85\xB3", /* U+1D173 */ "\xF0\x9D\x85\xBA", /* U+1D17A */
      "\xF0\x93\x90\xB0", /* U+13430 */ "\xF0\x91\x82\xBD", /* U+110BD */
      "\xF3\xA0\x80\x81", /* U+E0001 */ "\xF3\xA0\x81\xBF", /* U+E007F */
      "\xE1\x85\x9F", /* U+115F */    "\xE1\x85\xA0", /* U+1160 */    "\xE3\x85\xA4", /* U+3164 */
      "\xEF\xBE\xA0", /* U+FFA0 */    "\xEF\xB8\x80", /* U+FE00 */    "\xEF\xB8\x8F", /* U+FE0F */
      "\xE1\xA0\x8B", /* U+180B */    "\xF3\xA0\x84\x80", /* U+E0100 */
      "\xF3\xA0\x87\xAF", /* U+E01EF */
  };
  for (const char* c : invisible) {
    std::string hex;
    // Writes each byte as a decimal number and a space, so a failure names the entry that an
    // invisible character would hide in the log.
    for (const char* p = c; *p != '\0'; ++p) hex += std::to_string(static_cast<unsigned char>(*p)) + " ";
    EXPECT_EQ(AnswerStart(std::string("a") + c + "b", "text/plain; charset=utf-8"), "a b") << hex;
    // A run of them, at either end too, is one blank or none.
    EXPECT_EQ(AnswerStart(std::string(c) + "a" + c + c + " b" + c, "text/plain; charset=utf-8"),
              "a b")
        << hex;
  }
  // Their neighbours in the tables are seen: a mark, a sign, a letter.
  const char* const visible[] = {
      "\xD8\x86",         /* U+0606 */  "\xE1\x85\xA1", /* U+1161 */
      "\xEF\xB8\x90",     /* U+FE10 */  "\xF0\x9D\x85\xBB", /* U+1D17B */
      "\xF0\x93\x91\x80", /* U+13440 */ "\xE3\x85\xA5", /* U+3165 */
  };
  // The output must equal the input byte for byte, so the tables of invisible characters reach no
  // further than they should.
  for (const char* c : visible) {
    EXPECT_EQ(AnswerStart(std::string("a") + c + "b", "text/plain; charset=utf-8"),
              std::string("a") + c + "b");
  }
  // Escaped in JSON, they are blanks as well.
  EXPECT_EQ(AnswerStart(R"({"m":"a\u202eb\u2028c\u0085d\u0000e"})", "application/json"),
            R"({"m":"a b c d e"})");
}

// The limit is 200 characters, not bytes, and a blank left at the cut is trimmed. With 199 x then
// " y", the 200th character is the blank, so 199 x remain. Script text is not counted: after 8 KB
// of it, the five characters 活动已结束, one blank and 194 z make exactly 200.
TEST(AnswerTextTest, OnlyTheStartOfALargeAnswerIsKept) {
  ExpectAnswers({
      {"200 characters of 100 KB", std::string(100 * 1024, 'x'), "text/plain",
       std::string(200, 'x')},
      {"characters, not bytes", [] {
         // 300 three-byte characters (900 bytes) must come back as 200 characters (600 bytes).
         std::string s;
         for (int i = 0; i < 300; ++i) s += "兑";
         return s;
       }(),
       "text/plain; charset=utf-8",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "兑";
         return s;
       }()},
      {"no blank at the cut", std::string(199, 'x') + " y", "text/plain", std::string(199, 'x')},
      {"a page whose text follows 8 KB of script",
       "<html><script>" + std::string(8 * 1024, 'v') + "</script><p>活动已结束</p>" +
           std::string(100 * 1024, 'z') + "</html>",
       "text/html", "活动已结束 " + std::string(194, 'z')},
  });
}

// CutText keeps at most n characters and adds the ellipsis only when it cut something; an empty
// text stays empty.
TEST(AnswerTextTest, CutTextCountsCharacters) {
  EXPECT_EQ(CutText("兑换码", 3), "兑换码");
  EXPECT_EQ(CutText("兑换码", 2), "兑换…");
  EXPECT_EQ(CutText("", 2), "");
}

// Sets only the outcome, the status and the start of the answer; every other field keeps its
// default.
CodeResult Coded(CodeOutcome outcome, std::uint32_t status, std::string text) {
  CodeResult r;
  r.outcome = outcome;
  r.status = status;
  r.answerStart = std::move(text);
  return r;
}
CodeResult Ok(std::string text) {
  return Coded(CodeOutcome::kAnswered, 200, std::move(text));
}
// Still kAnswered, as Ok is, but with a status other than 200, which the end message counts under
// its HTTP status reason.
CodeResult Refused(std::uint32_t status, std::string text) {
  return Coded(CodeOutcome::kAnswered, status, std::move(text));
}

// One result and whether a retry could send its code again; the default of true lets a brace list
// name only the result.
struct Counted {
  CodeResult result;
  bool retryable = true;
};

// Adds the results in list order, which decides how ties rank, then sets the file path and whether
// writing finished. An empty path gives the line saying nothing was written.
PassReport ReportOf(const std::vector<Counted>& codes, std::string path = "/home/u/码/兑换结果.txt",
                    bool complete = true) {
  PassReport report;
  for (const Counted& c : codes) report.Add(c.result, c.retryable);
  report.resultsPath = std::move(path);
  report.resultsComplete = complete;
  return report;
}

TEST(EndMessageTest, CountsReasonsAnswersAndTheFile) {
  const std::string file = "/home/u/码/兑换结果.txt";
  const std::string written = "结果已写入 " + file + "。";
  const std::string sixty(60, 'a');
  // Neither sent nor answered, so its status is 0 and its text empty; whether a retry may send it
  // comes from Counted.retryable in each case.
  const CodeResult unsent = Coded(CodeOutcome::kNotSent, 0, "");
  const struct {
    const char* name;
    PassReport report;
    std::string text;
  } cases[] = {
      {"all success, one text", ReportOf({{Ok("ok")}, {Ok("ok")}, {Ok("ok")}}),
       "领取完毕：成功 3 个。\r\n成功的回答：\r\n3 个：「ok」\r\n" + written},
      {"every reason, in a fixed order, with the failures' words apart",
       ReportOf({{Coded(CodeOutcome::kBroken, 200, "{\"a\":")},
                 {unsent},
                 {Refused(404, "无效")},
                 {Coded(CodeOutcome::kNoAnswer, 0, "")},
                 {Coded(CodeOutcome::kNotLoggedIn, 200, "请先登录")},
                 {Ok("ok")},
                 {Refused(500, "无效")},
                 {Coded(CodeOutcome::kNotLoggedIn, 401, "")}}),
       "领取完毕：成功 1 个，失败 7 个（未登录 2 个，HTTP 状态码 2 个，无响应 1 个，中断 1 个，"
       "未发送 1 个）。\r\n成功的回答：\r\n1 个：「ok」\r\n失败的回答：\r\n2 个：「无效」\r\n"
       "1 个：「{\"a\":」\r\n1 个：「请先登录」\r\n" +
           written + "\r\n是否重试失败的 7 个兑换码？"},
      {"no answer at all, no file",
       ReportOf({{Coded(CodeOutcome::kNoAnswer, 0, "")}, {Coded(CodeOutcome::kNoAnswer, 0, "")}},
                ""),
       "领取完毕：成功 0 个，失败 2 个（无响应 2 个）。\r\n结果未能写入文件。\r\n是否重试失败的 2 "
       "个兑换码？"},
      {"most codes first, a tie in the order first seen, at most five a group",
       ReportOf({{Refused(500, "a")}, {Refused(500, "b")}, {Refused(500, "b")}, {Refused(500, "c")},
                 {Refused(500, "")}, {Refused(500, "d")}, {Refused(500, "e")}, {Refused(500, "f")},
                 {Refused(500, "g")}, {Refused(500, "a")}, {Ok("x")}, {Ok("y")}, {Ok("y")}}),
       "领取完毕：成功 3 个，失败 10 个（HTTP 状态码 10 个）。\r\n成功的回答：\r\n2 个：「y」\r\n"
       "1 个：「x」\r\n失败的回答：\r\n2 个：「a」\r\n2 个：「b」\r\n1 个：「c」\r\n1 个：「d」\r\n"
       "1 个：「e」\r\n另有 2 种回答，共 2 个。\r\n" +
           written + "\r\n是否重试失败的 10 个兑换码？"},
      {"a long text cut to 60 characters", ReportOf({{Ok(sixty + "b")}, {Ok(sixty)}}),
       "领取完毕：成功 2 个。\r\n成功的回答：\r\n1 个：「" + sixty + "…」\r\n1 个：「" + sixty +
           "」\r\n" + written},
      {"a failed write, all success", ReportOf({{Ok("ok")}}, file, false),
       "领取完毕：成功 1 个。\r\n成功的回答：\r\n1 个：「ok」\r\n结果写入 " + file +
           " 时出错，文件不完整。"},
      {"only codes no retry can send: no question",
       ReportOf({{Ok("ok")}, {unsent, false}, {unsent, false}}),
       "领取完毕：成功 1 个，失败 2 个（未发送 2 个）。\r\n成功的回答：\r\n1 个：「ok」\r\n" +
           written},
      {"the question counts only what a retry can send",
       ReportOf({{unsent, false}, {Refused(500, "")}, {unsent, true}}),
       "领取完毕：成功 0 个，失败 3 个（HTTP 状态码 1 个，未发送 2 个）。\r\n" + written +
           "\r\n是否重试失败的 2 个兑换码？"},
      {"an empty pass", ReportOf({}), "领取完毕：成功 0 个。\r\n" + written},
      {"stopped: the codes not reached, after the counts, and the retry covers them",
       [&] {
         // Two codes are unreached. The question still offers 3 retries: the refused code and the
         // two unsent ones.
         PassReport r = ReportOf({{Ok("ok")}, {Refused(500, "no")}, {unsent}, {unsent}});
         r.stopped = true;
         r.unreached = 2;
         return r;
       }(),
       "领取完毕：成功 1 个，失败 3 个（HTTP 状态码 1 个，未发送 2 个）。\r\n已停止：2 个兑换码没有发送。\r\n"
       "成功的回答：\r\n1 个：「ok」\r\n失败的回答：\r\n1 个：「no」\r\n" +
           written + "\r\n是否重试失败的 3 个兑换码？"},
  };
  // AsksToRetry must hold exactly when the message ends with the retry question, so the question
  // and the flag cannot disagree.
  for (const auto& c : cases) {
    EXPECT_EQ(EndMessage(c.report), c.text) << c.name;
    EXPECT_EQ(AsksToRetry(c.report), c.text.ends_with("兑换码？")) << c.name;
  }
}

// A site that answers every code in its own words: the tally holds a bounded number of
// texts, counts the rest, and says that there were more kinds than it told apart.
TEST(EndMessageTest, TheTallyOfTextsIsBounded) {
  PassReport report;
  // One text per code up to the bound, then 500 more that the tally cannot hold, which it only
  // counts.
  const std::size_t codes = AnswerTally::kMaxTexts + 500;
  for (std::size_t i = 0; i < codes; ++i) report.Add(Refused(500, "码 " + std::to_string(i)), true);
  // A text held already still counts after the bound.
  report.Add(Refused(500, "码 3"), true);
  // 码 3 was held before the bound was reached, so these two adds raise its count to 3.
  report.Add(Refused(500, "码 3"), true);
  EXPECT_EQ(report.failureAnswers.Ranked().size(), AnswerTally::kMaxTexts);
  EXPECT_EQ(report.failureAnswers.Unheld(), 500u);
  // The top five are 码 3 with 3, then 码 0, 1, 2 and 4 with 1 each, in the order first seen. The
  // other kinds are the kMaxTexts - 5 held texts not shown plus at least one among the unheld,
  // hence "至少". Their codes are all codes + 2, less the 3 and 4 shown.
  const std::string text = EndMessage(report);
  EXPECT_NE(text.find("\r\n3 个：「码 3」\r\n1 个：「码 0」\r\n1 个：「码 1」\r\n1 个：「码 2」\r\n"
                      "1 个：「码 4」\r\n另有至少 " +
                          std::to_string(AnswerTally::kMaxTexts - 5 + 1) + " 种回答，共 " +
                          std::to_string(codes + 2 - 3 - 4) + " 个。\r\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessaro::app
