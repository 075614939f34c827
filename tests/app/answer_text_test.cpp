// The site's answer as a person reads it, and the end message built from the answers.
#include "app/answer_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/end_message.h"

namespace tessaro::app {
namespace {

struct AnswerCase {
  const char* name;
  std::string body, contentType, text;
};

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

TEST(AnswerTextTest, EveryControlAndFormatCharacterIsABlank) {
  const char* const invisible[] = {
      "\x01",         "\x1B",         "\x7F",         "\r\n",         "\t",
      "\xC2\x85",     /* NEL */       "\xC2\x9F",     "\xC2\xA0",     "\xC2\xAD",
      "\xD8\x9C",     /* ALM */       "\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F",
      "\xE2\x80\xA8", /* U+2028 */    "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAB",
      "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", /* RLO */       "\xE2\x81\xA6",
      "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", /* PDI */       "\xEF\xBB\xBF",
      "\xE3\x80\x80", /* ideographic space */
  };
  for (const char* c : invisible) {
    std::string hex;
    for (const char* p = c; *p != '\0'; ++p) hex += std::to_string(static_cast<unsigned char>(*p)) + " ";
    EXPECT_EQ(AnswerStart(std::string("a") + c + "b", "text/plain; charset=utf-8"), "a b") << hex;
    // A run of them, at either end too, is one blank or none.
    EXPECT_EQ(AnswerStart(std::string(c) + "a" + c + c + " b" + c, "text/plain; charset=utf-8"),
              "a b")
        << hex;
  }
  // Escaped in JSON, they are blanks as well.
  EXPECT_EQ(AnswerStart(R"({"m":"a\u202eb\u2028c\u0085d\u0000e"})", "application/json"),
            R"({"m":"a b c d e"})");
}

TEST(AnswerTextTest, OnlyTheStartOfALargeAnswerIsKept) {
  ExpectAnswers({
      {"200 characters of 100 KB", std::string(100 * 1024, 'x'), "text/plain",
       std::string(200, 'x')},
      {"characters, not bytes", [] {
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

TEST(AnswerTextTest, CutTextCountsCharacters) {
  EXPECT_EQ(CutText("兑换码", 3), "兑换码");
  EXPECT_EQ(CutText("兑换码", 2), "兑换…");
  EXPECT_EQ(CutText("", 2), "");
}

TEST(EndMessageTest, CountsAnswersAndTheFile) {
  const std::string file = "/home/u/码/兑换结果.txt";
  const std::string sixty(60, 'a');
  const struct {
    const char* name;
    PassReport report;
    std::string text;
  } cases[] = {
      {"all success, one text",
       {.succeeded = 3, .failed = 0, .answers = {"ok", "ok", "ok"}, .resultsPath = file,
        .resultsComplete = true},
       "领取完毕：成功 3 个。\r\n网站的回答：\r\n3 个：「ok」\r\n结果已写入 " + file + "。"},
      {"no answer at all, no file",
       {.succeeded = 0, .failed = 2, .answers = {"", ""}, .resultsPath = "",
        .resultsComplete = true},
       "领取完毕：成功 0 个，失败 2 个。\r\n结果未能写入文件。\r\n是否重试失败的 2 个兑换码？"},
      {"most codes first, a tie in the order first seen, at most five",
       {.succeeded = 5,
        .failed = 4,
        .answers = {"a", "b", "b", "c", "", "d", "e", "f", "g", "a"},
        .resultsPath = file,
        .resultsComplete = true},
       "领取完毕：成功 5 个，失败 4 个。\r\n网站的回答：\r\n2 个：「a」\r\n2 个：「b」\r\n1 个：「c」\r\n"
       "1 个：「d」\r\n1 个：「e」\r\n另有 2 种回答，共 2 个。\r\n结果已写入 " + file +
           "。\r\n是否重试失败的 4 个兑换码？"},
      {"a long text cut to 60 characters",
       {.succeeded = 2, .failed = 0, .answers = {sixty + "b", sixty}, .resultsPath = file,
        .resultsComplete = true},
       "领取完毕：成功 2 个。\r\n网站的回答：\r\n1 个：「" + sixty + "…」\r\n1 个：「" + sixty +
           "」\r\n结果已写入 " + file + "。"},
      {"a failed write, all success",
       {.succeeded = 1, .failed = 0, .answers = {"ok"}, .resultsPath = file,
        .resultsComplete = false},
       "领取完毕：成功 1 个。\r\n网站的回答：\r\n1 个：「ok」\r\n结果写入 " + file +
           " 时出错，文件不完整。"},
      {"stopped: the codes not reached, after the counts, and the retry covers them",
       {.succeeded = 1, .failed = 3, .answers = {"ok", "no"}, .resultsPath = file,
        .resultsComplete = true, .stopped = true, .unreached = 2},
       "领取完毕：成功 1 个，失败 3 个。\r\n已停止：2 个兑换码没有发送。\r\n网站的回答：\r\n"
       "1 个：「ok」\r\n1 个：「no」\r\n结果已写入 " + file + "。\r\n是否重试失败的 3 个兑换码？"},
      {"an empty pass",
       {.succeeded = 0, .failed = 0, .answers = {}, .resultsPath = file, .resultsComplete = true}, "领取完毕：成功 0 个。\r\n结果已写入 " + file + "。"},
  };
  for (const auto& c : cases) EXPECT_EQ(EndMessage(c.report), c.text) << c.name;
}

}  // namespace
}  // namespace tessaro::app
