// The redemption run without a window, against the event-server on loopback.
#include "app/run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/code_list.h"
#include "app/gui_run_view.h"
#include "app/list_lock.h"
#include "app/results.h"
#include "http/web.h"
#include "platform/inet.h"
#include "platform/sys.h"
#include "platform/worker.h"
#include "support/event_server_env.h"
#include "support/process.h"
#include "support/test_env.h"

namespace tessaro::app {
namespace {

using tessaro::test::EventServer;
using tessaro::test::SharedEventServer;

// Stands in for the window: writes down what the run shows, in order (captions and the
// finished message in UTF-8), and answers its questions from a list.
class RecordingView : public RunView {
 public:
  std::vector<std::string> events;
  std::deque<bool> answers;     // Yes or No, in the order the questions come; No when out
  std::deque<int> choices;      // the buttons pressed in the choices; -1 (Escape) when out
  int closeAfterCaptions = -1;  // the user closes the window after that many captions
  int stopAfterCaptions = -1;   // the user presses 停止 after that many captions

  void SetCaption(const TextValue& caption) override {
    events.push_back("caption " + ToUtf8(caption));
    if (closeAfterCaptions > 0 && --closeAfterCaptions == 0) closing = true;
    if (stopAfterCaptions > 0 && --stopAfterCaptions == 0) stopping = true;
  }
  bool Stopping() const override { return stopping; }
  void ClearStop() override { stopping = false; }
  void SetButtonText(const std::string& text) override { events.push_back("button " + text); }
  int AskChoice(const std::string& text, const std::vector<std::string>& buttons,
                int defaultIndex) override {
    std::string event = "choice " + text;
    for (std::size_t i = 0; i < buttons.size(); ++i)
      event += (static_cast<int>(i) == defaultIndex ? " [*" : " [") + buttons[i] + "]";
    events.push_back(event);
    if (choices.empty()) return -1;
    const int choice = choices.front();
    choices.pop_front();
    return choice;
  }
  void SetButtonEnabled(bool enabled) override {
    events.push_back(enabled ? "button on" : "button off");
  }
  void ShowFinished(const std::string& text) override { events.push_back("message " + text); }
  bool AskYesNo(const std::string& text, bool yesIsDefault = true) override {
    events.push_back((yesIsDefault ? "question " : "question, No the default: ") + text);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  bool Closing() const override { return closing; }
  bool closing = false;
  bool stopping = false;

  // What the task bar and the desktop were told, apart from the events above.
  std::vector<std::string> progress;   // "done/total state"
  std::vector<std::string> attention;  // the first lines
  void SetProgress(std::int64_t done, std::int64_t total, ProgressState state) override {
    static const char* const names[] = {"none", "normal", "paused", "error"};
    progress.push_back(std::to_string(done) + "/" + std::to_string(total) + " " +
                       names[static_cast<int>(state)]);
  }
  void RequestAttention(const std::string& firstLine) override { attention.push_back(firstLine); }
};

// While code n of a pass of total codes is under way.
std::string Going(int n, int total) {
  return "caption 第" + std::to_string(n) + "个领取中…（共" + std::to_string(total) + "个）";
}
// Once code n has succeeded.
std::string Ok(int n) {
  return "caption 第" + std::to_string(n) + "个领取成功";
}
// Once code n has failed, and why.
std::string FailedCaption(int n, const std::string& why) {
  return "caption 第" + std::to_string(n) + "个领取失败（" + why + "）";
}
std::string NoAnswer(int n) {
  return FailedCaption(n, "无响应");
}
std::string BrokenOff(int n) {
  return FailedCaption(n, "中断");
}
std::string NotSent(int n) {
  return FailedCaption(n, "未发送");
}
std::string NotLoggedIn(int n) {
  return FailedCaption(n, "未登录");
}
std::string Status(int n, int status) {
  return FailedCaption(n, "HTTP 状态码 " + std::to_string(status));
}
// In a retry pass: code n, the pass's i-th of total.
std::string Retrying(int i, int total, int n) {
  return "caption 重试 " + std::to_string(i) + "/" + std::to_string(total) + "：第" +
         std::to_string(n) + "个领取中…";
}
std::string RetryFailed(int i, int total, int n, const std::string& why) {
  return "caption 重试 " + std::to_string(i) + "/" + std::to_string(total) + "：第" +
         std::to_string(n) + "个领取失败（" + why + "）";
}
std::string Started() {
  return "caption 兑换开始!!";
}
// The caption once the run is over: the count with what became of the codes, then the
// credit that the count caption ends with.
std::string After(int count, int succeeded, int failed) {
  const std::string countCaption = ToUtf8(CountCaption(0));
  const std::string credit =
      countCaption.substr(countCaption.find("个）") + std::string("个）").size());
  return "caption Tessaro（" + std::to_string(count) + "个）上次：成功 " +
         std::to_string(succeeded) + " 个，失败 " + std::to_string(failed) + " 个" + credit;
}
// The demo site's answers to a code sent with a login and without one.
const std::string kOk = R"({"result":1,"logged_in":true,"msg":"ok"})";
const std::string kNotLoggedIn = R"({"result":0,"logged_in":false,"msg":"not logged in"})";
// The site's page for "fault-login": a login asked for in GBK HTML.
const std::string kLoginPage = "请先登录后再领取";
std::string Refused(int status) {
  return "兑换码无效 " + std::to_string(status);
}
const std::string kBrokenOff = "{\"result\":";  // the start of an answer broken off

using Texts = std::vector<std::pair<int, std::string>>;
// The end message's lines of the site's words: the successes' texts, then the failures',
// each with its count, in order.
std::string Answers(const Texts& successes, const Texts& failures = {}) {
  std::string lines;
  for (const auto& [heading, texts] : {std::pair{"成功的回答：", &successes},
                                       std::pair{"失败的回答：", &failures}}) {
    if (texts->empty()) continue;
    lines += std::string(heading) + "\r\n";
    for (const auto& [count, text] : *texts) {
      lines += std::to_string(count) + " 个：「" + text + "」\r\n";
    }
  }
  return lines;
}
const std::string kNoFile = "结果未能写入文件。";
// The message of a pass in which every code succeeded.
std::string Finished(int succeeded, const std::string& answers, const std::string& where = kNoFile) {
  return "message 领取完毕：成功 " + std::to_string(succeeded) + " 个。\r\n" + answers + where;
}
std::string GoOn(const std::string& why) {
  return "question 连续 3 个兑换码领取失败（" + why + "），是否继续？";
}
// The end of a pass with failures: reasons as the first line gives them ("HTTP 状态码 2 个");
// the retry question for retry codes, one OK button when none can be sent again.
std::string Ended(int succeeded, int failed, const std::string& reasons, const std::string& where,
                  const std::string& answers = "", int retry = -1) {
  if (retry < 0) retry = failed;
  std::string text = "领取完毕：成功 " + std::to_string(succeeded) + " 个，失败 " +
                     std::to_string(failed) + " 个（" + reasons + "）。\r\n" + answers + where;
  if (retry == 0) return "message " + text;
  return "question " + text + "\r\n是否重试失败的 " + std::to_string(retry) + " 个兑换码？";
}
std::string LoginQuestion(const std::string& said, int rest) {
  return "question, No the default: 网站说你还没有登录：「" + said +
         "」\r\n请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 " + std::to_string(rest) +
         " 个吗？";
}

CodeList ListOf(std::string_view bytes) { return ParseCodeList(ByteSet(std::string(bytes))); }
std::vector<std::string> CodesOf(const CodeList& list) {
  std::vector<std::string> codes;
  for (std::int32_t n = 1; n <= list.Count(); ++n) codes.emplace_back(list.Code(n));
  return codes;
}
std::vector<bool> SendableOf(const CodeList& list) {
  std::vector<bool> flags;
  for (std::int32_t n = 1; n <= list.Count(); ++n) flags.push_back(list.Sendable(n));
  return flags;
}

class RunTest : public ::testing::Test {
 protected:
  // Logged in, as a user is who presses the button: the site takes the codes.
  void SetUp() override {
    ASSERT_TRUE(server().Running()) << server().Error();
    server().ClearRecord();
    host_ = "127.0.0.1:" + std::to_string(server().Port());
    const std::string session = server().Login("player1", "pw");
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(inet::InternetSetCookieA(server().Url("/").c_str(), "cfsession", session.c_str()),
              1u);
  }
  void TearDown() override { LogOut(); }
  static EventServer& server() { return SharedEventServer(); }
  // The login cookie leaves the store.
  static void LogOut() {
    inet::InternetSetCookieA(server().Url("/").c_str(), "cfsession",
                             "x; expires=Thu, 01-Jan-1970 00:00:01 GMT");
  }

  RunEnd Run(const CodeList& list, RecordingView& view, std::int32_t& redeemCount,
             const std::string& resultsFolder = "", const std::string& fallback = "") {
    return RedeemAll(http_, {list, host_, resultsFolder, fallback},
                     redeemCount, view);
  }
  std::vector<std::string> SentKeys() {
    std::vector<std::string> keys;
    for (const auto& e : server().Record("exchange")) keys.push_back(e.sKey.value_or("<none>"));
    return keys;
  }

  HTTP类 http_;
  std::string host_;
};

TEST(ExchangeUrlTest, EveryByteButLettersDigitsAndFourMarksIsPercentEncoded) {
  EXPECT_EQ(ExchangeUrl("h.example", "A1-._~z"),
            "http://h.example/cf/a20140424cfplive/exchange.php?sKey=A1-._~z&t=0.584");
  EXPECT_EQ(ExchangeUrl("h.example:81", ""),
            "http://h.example:81/cf/a20140424cfplive/exchange.php?sKey=&t=0.584");
  EXPECT_EQ(ExchangeUrl("h", Gbk("码") + " #+&=?/%\x01\x7F"),
            "http://h/cf/a20140424cfplive/exchange.php?sKey="
            "%C2%EB%20%23%2B%26%3D%3F%2F%25%01%7F&t=0.584");
}

struct ListCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> sentKeys;  // as the server decodes them, in order
  int steps;                          // codes of the run, each one under way and then done
};

TEST_F(RunTest, EveryCodeInFileOrderThenTheMessage) {
  const std::string gbk = Gbk("兑换码");
  const ListCase cases[] = {
      {"two codes", "A\r\nB\r\n", {"A", "B"}, 2},
      {"no final CR LF", "A\r\nB", {"A", "B"}, 2},
      {"an empty line is no code", "A\r\n\r\nB", {"A", "B"}, 2},
      {"only CR LF", "\r\n", {}, 0},
      {"empty list", "", {}, 0},
      {"lone CR and LF end lines too", "a\rb\nc\r\n", {"a", "b", "c"}, 3},
      {"ampersand, space and GBK arrive as written", "x&y\r\na b\r\n" + gbk + "\r\n",
       {"x&y", "a b", gbk}, 3},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    RecordingView view;
    std::int32_t redeemCount = -7;
    EXPECT_EQ(Run(ListOf(c.bytes), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    std::vector<std::string> expected = {"button off", Started(), "button 停止", "button on"};
    for (int n = 1; n <= c.steps; ++n) {
      expected.push_back(Going(n, c.steps));
      expected.push_back(Ok(n));
    }
    expected.push_back(Finished(c.steps, c.steps == 0 ? "" : Answers({{c.steps, kOk}})));
    expected.push_back(After(c.steps, c.steps, 0));
    expected.push_back("button 兑换");
    expected.push_back("button on");
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(redeemCount, c.steps + 1);
  }
}

TEST_F(RunTest, RequestsAreGetsWithTheLoginCookieOfTheStore) {
  const std::string session = server().Login("player1", "pw");
  ASSERT_FALSE(session.empty());
  const std::string root = server().Url("/");
  ASSERT_EQ(inet::InternetSetCookieA(root.c_str(), "cfsession", session.c_str()), 1u);
  RecordingView view;
  std::int32_t redeemCount = 0;
  Run(ListOf("K1\r\nK2\r\n"), view, redeemCount);
  const auto record = server().Record("exchange");
  ASSERT_EQ(record.size(), 2u);
  for (const auto& e : record) {
    EXPECT_EQ(e.method, "GET");
    EXPECT_TRUE(e.loggedIn);
    EXPECT_EQ(e.user.value_or(""), "player1");
    EXPECT_EQ(e.t.value_or(""), "0.584");
    EXPECT_EQ(e.bodyLength, 0);
  }
  EXPECT_EQ(record[0].target, "/cf/a20140424cfplive/exchange.php?sKey=K1&t=0.584");
}

TEST_F(RunTest, SecondRunRedeemsTheWholeListAgain) {
  const CodeList list = ListOf("A\r\nB\r\nC\r\n");
  RecordingView view;
  std::int32_t redeemCount = 0;
  Run(list, view, redeemCount);
  Run(list, view, redeemCount);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "B", "C", "A", "B", "C"}));
  EXPECT_EQ(redeemCount, 4);
}

TEST_F(RunTest, ARefusedConnectionIsAFailureShownAtOnce) {
  const CodeList list = ListOf("A\r\nB\r\n");
  RecordingView view;
  std::int32_t redeemCount = 0;
  // Port 1 on loopback: connection refused.
  EXPECT_EQ(
      RedeemAll(http_, {list, "127.0.0.1:1", "", ""}, redeemCount, view),
      RunEnd::kFinished);
  EXPECT_EQ(view.events, (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 2),
                                                   NoAnswer(1), Going(2, 2), NoAnswer(2),
                                                   Ended(0, 2, "无响应 2 个", kNoFile),
                                                   After(2, 0, 2), "button 兑换", "button on"}));
  EXPECT_EQ(redeemCount, 3);
}

// UTF-16 of a text of BMP characters, with its byte-order mark.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

// Lists as users save them. Code n is line n: the count, the codes, and the requests agree,
// and a code that cannot go out is counted, shown and reported, never sent.
TEST_F(RunTest, ListsAsUsersSaveThem) {
  const std::string ma = Gbk("码"), duihuan = Gbk("兑换码");
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> codes;  // GBK
    std::vector<bool> sendable;
    std::vector<std::string> sentKeys;  // as the server decodes them, in order
  };
  const Case cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}, {true, true}, {"A", "B"}},
      {"no final line end", "A\r\nB", {"A", "B"}, {true, true}, {"A", "B"}},
      {"LF only, as Linux editors save", "A\nB\nC\n", {"A", "B", "C"}, {true, true, true},
       {"A", "B", "C"}},
      {"mixed line ends, each line on its own", "M1\nM2\nM3\r\nM4\n",
       {"M1", "M2", "M3", "M4"}, {true, true, true, true}, {"M1", "M2", "M3", "M4"}},
      {"lone CR, and CR CR LF", "A\rB\r\r\nC", {"A", "B", "C"}, {true, true, true},
       {"A", "B", "C"}},
      {"a line ending in a byte that starts a GBK character", "A\xB0\r\nB&x\r\nC",
       {"A\xB0", "B&x", "C"}, {true, true, true}, {"A\xB0", "B&x", "C"}},
      {"blank lines and blanks around codes", "B1\r\n\r\n  B2  \r\nB3 \r\n\t\r\n\r\n",
       {"B1", "B2", "B3"}, {true, true, true}, {"B1", "B2", "B3"}},
      {"full-width spaces around a GBK code, a blank inside it kept",
       "\xA1\xA1" + Gbk("兑 换") + "\xA1\xA1\r\n\xA1\xA1\r\n", {Gbk("兑 换")}, {true},
       {Gbk("兑 换")}},
      {"A1 A1 across two characters is no full-width space", Gbk("啊") + "\xA1" + "\r\n",
       {Gbk("啊") + "\xA1"}, {true}, {Gbk("啊") + "\xA1"}},
      {"characters a query would change", "A&B=C\nX+Y Z#1\n%41\n" + Gbk("中文码") + "\n",
       {"A&B=C", "X+Y Z#1", "%41", Gbk("中文码")}, {true, true, true, true},
       {"A&B=C", "X+Y Z#1", "%41", Gbk("中文码")}},
      {"UTF-8 without a mark becomes GBK", "A1\n中文码\n\u3000兑换码\u3000\n",
       {"A1", Gbk("中文码"), duihuan}, {true, true, true}, {"A1", Gbk("中文码"), duihuan}},
      {"UTF-8 without a mark, a character GBK lacks", "中\nX한\nB",
       {Gbk("中"), "X?", "B"}, {true, false, true}, {Gbk("中"), "B"}},
      {"GBK of common words stays GBK", Gbk("兑换码\r\n礼包\r\n活动\r\n"),
       {duihuan, Gbk("礼包"), Gbk("活动")}, {true, true, true},
       {duihuan, Gbk("礼包"), Gbk("活动")}},
      {"GBK that reads as UTF-8 of two-byte characters stays GBK", Gbk("谢谢\n战士\n"),
       {Gbk("谢谢"), Gbk("战士")}, {true, true}, {Gbk("谢谢"), Gbk("战士")}},
      {"bytes of 0x80 or more that are no UTF-8 stay GBK bytes", "A\xB0\xA1\xFF\n",
       {"A\xB0\xA1\xFF"}, {true}, {"A\xB0\xA1\xFF"}},
      {"UTF-8 with its mark: the mark goes, the text becomes GBK",
       "\xEF\xBB\xBF" "A1\r\n兑换码\r\nB2\r\n", {"A1", duihuan, "B2"}, {true, true, true},
       {"A1", duihuan, "B2"}},
      {"UTF-16 LE", Utf16(u"A1\r\n码\r\nX한\r\nB2", false), {"A1", ma, "X?", "B2"},
       {true, true, false, true}, {"A1", ma, "B2"}},
      {"UTF-16 BE with LF", Utf16(u"码\nB", true), {ma, "B"}, {true, true}, {ma, "B"}},
      {"a NUL byte: that code is not sent", std::string("A\r\nB\0C\r\nD", 9),
       {"A", std::string("B\0C", 3), "D"}, {true, false, true}, {"A", "D"}},
      {"empty file", "", {}, {}, {}},
      {"only the UTF-8 mark", "\xEF\xBB\xBF", {}, {}, {}},
      {"only blanks", " \r\n\t\n\xA1\xA1\r", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    const CodeList list = ListOf(c.bytes);
    EXPECT_EQ(CodesOf(list), c.codes);
    EXPECT_EQ(SendableOf(list), c.sendable);
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(list, view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    // A CR LF inside a code never splits the request into more header lines.
    for (const auto& e : server().Record("exchange"))
      for (const std::string& h : e.headers) EXPECT_NE(h.find(": "), std::string::npos) << h;
    // The codes that cannot go out fail as not sent, and the end asks about them.
    std::vector<std::string> expected = {"button off", Started(), "button 停止", "button on"};
    const int steps = static_cast<int>(c.codes.size());
    int unsent = 0;
    for (int n = 1; n <= steps; ++n) {
      expected.push_back(Going(n, steps));
      const bool sendable = c.sendable[static_cast<std::size_t>(n - 1)];
      expected.push_back(sendable ? Ok(n) : NotSent(n));
      if (!sendable) ++unsent;
    }
    const int sent = steps - unsent;
    const std::string answers = sent == 0 ? "" : Answers({{sent, kOk}});
    if (unsent == 0) {
      expected.push_back(Finished(sent, answers));
    } else {
      // A retry could not send them either: the message only tells.
      expected.push_back(
          Ended(sent, unsent, "未发送 " + std::to_string(unsent) + " 个", kNoFile, answers, 0));
    }
    expected.push_back(After(steps, sent, unsent));
    expected.push_back("button 兑换");
    expected.push_back("button on");
    EXPECT_EQ(view.events, expected);
    EXPECT_EQ(redeemCount, steps + 1);
  }
}

// The lines of a results file, without their CR LF, the byte-order mark checked and taken
// off the first.
std::vector<std::string> ResultLines(const std::string& path) {
  std::string text = test::ReadFileText(path);
  std::vector<std::string> lines;
  if (text.rfind("\xEF\xBB\xBF", 0) != 0) {
    ADD_FAILURE() << "no byte-order mark in " << path;
    return lines;
  }
  text.erase(0, 3);
  std::size_t at = 0, end;
  while ((end = text.find("\r\n", at)) != std::string::npos) {
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(at, text.size()) << "a line without CR LF";
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0, tab;
  while ((tab = line.find('\t', at)) != std::string::npos) {
    fields.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  fields.push_back(line.substr(at));
  return fields;
}

// A block's first line: date and time, then the counts and the state (the list that follows
// is checked where it matters).
void ExpectHeader(const std::string& line, const std::string& counts) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t.*)");
  EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  std::string rest = line.substr(line.find('\t') + 1);
  if (const std::size_t list = rest.find("\t摘要 "); list != std::string::npos) rest.resize(list);
  EXPECT_EQ(rest, counts);
}

const std::string kColumns = "序号\t兑换码\t结果\t情况\t状态码\t毫秒\t网站的回答";

// One code's line without its milliseconds, which only have to be a number.
std::string WithoutTime(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() != 7) return "fields: " + std::to_string(f.size()) + " in " + line;
  EXPECT_TRUE(std::regex_match(f[5], std::regex(R"(\d+)"))) << line;
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[4] + "|" + f[6];
}

class RunResultsTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    folder_ = tessaro::test::MakeTempDir("run-results");
    ASSERT_FALSE(folder_.empty());
  }
  std::string File() const { return folder_ + "/兑换结果.txt"; }
  std::string Written() const { return "结果已写入 " + File() + "。"; }
  std::string folder_;
};

// Every kind of answer, each between successes so that the run never pauses.
TEST_F(RunResultsTest, EachCodeHasItsOutcomeInTheCaptionAndTheFile) {
  RecordingView view;
  std::int32_t redeemCount = 0;
  const CodeList list = ListOf(
      "A\r\nfault-302\r\nfault-404\r\nB\r\nfault-500\r\nC\r\nfault-empty\r\nD\r\nfault-drop\r\n");
  EXPECT_EQ(Run(list, view, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 9), Ok(1), Going(2, 9), Ok(2), Going(3, 9),
                                      Status(3, 404), Going(4, 9), Ok(4), Going(5, 9), Status(5, 500), Going(6, 9), Ok(6),
                                      Going(7, 9), NoAnswer(7), Going(8, 9), Ok(8), Going(9, 9), BrokenOff(9),
                                      Ended(5, 4, "HTTP 状态码 2 个，无响应 1 个，中断 1 个", Written(),
                                            Answers({{4, kOk}, {1, "redirected"}},
                                                    {{1, Refused(404)},
                                                     {1, Refused(500)},
                                                     {1, kBrokenOff}})),
                                      After(9, 5, 4), "button 兑换", "button on"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 11u);
  ExpectHeader(lines[0], "兑换 9 个\t成功 5 个\t失败 4 个\t已写完");
  EXPECT_EQ(lines[1], kColumns);
  const std::string ok = kOk;
  const std::vector<std::string> expected = {
      "1|A|成功|已应答|200|" + ok,
      "2|fault-302|成功|已应答|200|redirected",
      "3|fault-404|失败|已应答|404|兑换码无效 404",
      "4|B|成功|已应答|200|" + ok,
      "5|fault-500|失败|已应答|500|兑换码无效 500",
      "6|C|成功|已应答|200|" + ok,
      "7|fault-empty|失败|无响应||",
      "8|D|成功|已应答|200|" + ok,
      "9|fault-drop|失败|中断|200|{\"result\":",
  };
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(WithoutTime(lines[i + 2]), expected[i]);
}

// The file numbers the codes as the caption does, blank lines left out, and shows each code
// as the site received it.
TEST_F(RunResultsTest, TheFileShowsEachCodeAsSent) {
  RecordingView view;
  std::int32_t redeemCount = 0;
  const CodeList list =
      ListOf("  A&B=C \r\n\r\n\xA1\xA1" + Gbk("中文码") + "\t\n \n%41\r");
  EXPECT_EQ(Run(list, view, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A&B=C", Gbk("中文码"), "%41"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 5u);
  ExpectHeader(lines[0], "兑换 3 个\t成功 3 个\t失败 0 个\t已写完");
  const std::string ok = "|成功|已应答|200|" + kOk;
  EXPECT_EQ(WithoutTime(lines[2]), "1|A&B=C" + ok);
  EXPECT_EQ(WithoutTime(lines[3]), "2|中文码" + ok);
  EXPECT_EQ(WithoutTime(lines[4]), "3|%41" + ok);
}

// The line of one code in a block's lines, found by its ordinal; "" when there is none.
std::string LineOfCode(const std::vector<std::string>& lines, int ordinal) {
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (Fields(lines[i])[0] == std::to_string(ordinal)) return lines[i];
  return "";
}

bool HasField(const std::vector<std::string>& fields, const std::string& want) {
  return std::find(fields.begin(), fields.end(), want) != fields.end();
}

// A site that redirects without end did answer: the run says so with the last status, and
// not as a site that never answered.
TEST_F(RunResultsTest, ARedirectWithoutEndIsAnsweredWithItsLastStatus) {
  RecordingView view;
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("fault-loop\r\n"), view, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 1), Status(1, 302),
                                      Ended(0, 1, "HTTP 状态码 1 个", Written(),
                                            Answers({}, {{1, "redirect loop"}})),
                                      After(1, 0, 1), "button 兑换", "button on"}));
  EXPECT_GT(server().Record("exchange").size(), 2u) << "the redirects were not followed";
  const std::vector<std::string> lines = ResultLines(File());
  const std::vector<std::string> f = Fields(LineOfCode(lines, 1));
  ASSERT_GE(f.size(), 6u) << LineOfCode(lines, 1);
  EXPECT_EQ(f[1], "fault-loop");
  EXPECT_TRUE(HasField(f, "已应答")) << LineOfCode(lines, 1);
  EXPECT_TRUE(HasField(f, "302")) << LineOfCode(lines, 1);
  EXPECT_EQ(f.back(), "redirect loop");
}

struct PauseCase {
  const char* name;
  std::string codes;
  std::deque<bool> answers;
  std::vector<std::string> sentKeys;
  std::vector<std::string> events;  // after "button off" and the start caption
};

TEST_F(RunTest, ThreeFailuresInARowAskWhetherToGoOn) {
  const std::string f = "fault-500";
  const PauseCase cases[] = {
      {"yes goes on, and asks again after three more",
       "fault-500\r\nfault-500\r\nfault-500\r\nfault-500\r\nfault-500\r\nfault-500\r\nA\r\n",
       {true, true, false},
       {f, f, f, f, f, f, "A"},
       {Going(1, 7), Status(1, 500), Going(2, 7), Status(2, 500), Going(3, 7), Status(3, 500),
        GoOn("HTTP 状态码 500"), Going(4, 7), Status(4, 500), Going(5, 7), Status(5, 500), Going(6, 7),
        Status(6, 500), GoOn("HTTP 状态码 500"), Going(7, 7), Ok(7),
        Ended(1, 6, "HTTP 状态码 6 个", kNoFile, Answers({{1, kOk}}, {{6, Refused(500)}})),
        After(7, 1, 6), "button 兑换", "button on"}},
      {"no leaves the rest unsent, failed",
       "fault-500\r\nfault-404\r\nfault-drop\r\nA\r\nB\r\n",
       {false, false},
       {f, "fault-404", "fault-drop"},
       {Going(1, 5), Status(1, 500), Going(2, 5), Status(2, 404), Going(3, 5), BrokenOff(3),
        GoOn("中断"),
        Ended(0, 5, "HTTP 状态码 2 个，中断 1 个，未发送 2 个", kNoFile,
              Answers({}, {{1, Refused(500)}, {1, Refused(404)}, {1, kBrokenOff}})),
        After(5, 0, 5), "button 兑换", "button on"}},
      {"a success in between starts the count again",
       "fault-500\r\nfault-500\r\nA\r\nfault-500\r\nfault-500\r\nB\r\n",
       {false},
       {f, f, "A", f, f, "B"},
       {Going(1, 6), Status(1, 500), Going(2, 6), Status(2, 500), Going(3, 6), Ok(3), Going(4, 6), Status(4, 500), Going(5, 6),
        Status(5, 500), Going(6, 6), Ok(6),
        Ended(2, 4, "HTTP 状态码 4 个", kNoFile, Answers({{2, kOk}}, {{4, Refused(500)}})),
        After(6, 2, 4), "button 兑换", "button on"}},
      {"no question when nothing is left to send",
       "A\r\nfault-500\r\nfault-500\r\nfault-500\r\n",
       {false},
       {"A", f, f, f},
       {Going(1, 4), Ok(1), Going(2, 4), Status(2, 500), Going(3, 4), Status(3, 500), Going(4, 4), Status(4, 500),
        Ended(1, 3, "HTTP 状态码 3 个", kNoFile, Answers({{1, kOk}}, {{3, Refused(500)}})),
        After(4, 1, 3), "button 兑换", "button on"}},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    RecordingView view;
    view.answers = c.answers;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf(c.codes), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    std::vector<std::string> expected = {"button off", Started(), "button 停止", "button on"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(view.events, expected);
    EXPECT_TRUE(view.answers.empty()) << "questions not asked: " << view.answers.size();
  }
}

// The task bar follows the pass, waits in yellow while a question does and ends red when
// codes failed, then shows nothing; the end and every question ask for attention.
TEST_F(RunTest, TheTaskBarFollowsThePassAndTheQuestionsAskForAttention) {
  {
    RecordingView view;
    std::int32_t redeemCount = 0;
    Run(ListOf("A\r\nB\r\n"), view, redeemCount);
    EXPECT_EQ(view.progress,
              (std::vector<std::string>{"0/2 normal", "1/2 normal", "2/2 normal", "0/0 none"}));
    EXPECT_EQ(view.attention, std::vector<std::string>{"领取完毕：成功 2 个。"});
  }
  {
    RecordingView view;
    view.answers = {true, true, false};  // go on; retry; no second retry
    std::int32_t redeemCount = 0;
    Run(ListOf("A\r\nfault-500\r\nfault-500\r\nfault-500\r\nB\r\n"), view, redeemCount);
    EXPECT_EQ(view.progress, (std::vector<std::string>{"0/5 normal", "1/5 normal", "2/5 normal",
                                                       "3/5 normal", "4/5 normal", "4/5 paused",
                                                       "4/5 normal", "5/5 normal", "5/5 error",
                                                       // the retry of the three failed codes
                                                       "0/3 normal", "1/3 normal", "2/3 normal",
                                                       "3/3 normal", "3/3 error", "0/0 none"}));
    EXPECT_EQ(view.attention,
              (std::vector<std::string>{"连续 3 个兑换码领取失败（HTTP 状态码 500），是否继续？",
                                        "领取完毕：成功 2 个，失败 3 个（HTTP 状态码 3 个）。",
                                        "领取完毕：成功 0 个，失败 3 个（HTTP 状态码 3 个）。"}));
  }
}

// From the twentieth code of a pass on, the captions say how long the rest will take: here
// answers of a few milliseconds, so under a minute, and nothing once the last code is done.
TEST_F(RunTest, AfterTwentyCodesTheCaptionSaysTheTimeLeft) {
  std::string codes;
  for (int i = 1; i <= 23; ++i) codes += "K" + std::to_string(i) + "\r\n";
  RecordingView view;
  std::int32_t redeemCount = 0;
  Run(ListOf(codes), view, redeemCount);
  const std::string soon = "，不到 1 分钟";
  std::vector<std::string> expected = {"button off", Started(), "button 停止", "button on"};
  for (int n = 1; n <= 23; ++n) {
    expected.push_back(Going(n, 23) + (n > 20 ? soon : ""));
    expected.push_back(Ok(n) + (n >= 20 && n < 23 ? soon : ""));
  }
  expected.push_back(Finished(23, Answers({{23, kOk}})));
  expected.push_back(After(23, 23, 0));
  expected.push_back("button 兑换");
  expected.push_back("button on");
  EXPECT_EQ(view.events, expected);
}

// Yes sends exactly the failed codes again, in file order, with their own ordinals; the
// codes left unsent by a stop are among them.
TEST_F(RunResultsTest, YesRetriesTheFailedCodesOnly) {
  RecordingView view;
  view.answers = {true, false};
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("A\r\nfault-500\r\nB\r\nfault-404\r\n"), view, redeemCount, folder_),
            RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "fault-500", "B", "fault-404", "fault-500",
                                                  "fault-404"}));
  EXPECT_EQ(view.events,
            (std::vector<std::string>{
                "button off", Started(), "button 停止", "button on", Going(1, 4), Ok(1), Going(2, 4), Status(2, 500), Going(3, 4), Ok(3), Going(4, 4),
                Status(4, 404),
                Ended(2, 2, "HTTP 状态码 2 个", Written(),
                      Answers({{2, kOk}}, {{1, Refused(500)}, {1, Refused(404)}})),
                // The pass's place and size, and the code's own line.
                Retrying(1, 2, 2), RetryFailed(1, 2, 2, "HTTP 状态码 500"), Retrying(2, 2, 4),
                RetryFailed(2, 2, 4, "HTTP 状态码 404"),
                Ended(0, 2, "HTTP 状态码 2 个", Written(),
                      Answers({}, {{1, Refused(500)}, {1, Refused(404)}})),
                After(4, 2, 2), "button 兑换", "button on"}));
  EXPECT_EQ(redeemCount, 5);
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 10u);
  ExpectHeader(lines[0], "兑换 4 个\t成功 2 个\t失败 2 个\t已写完");
  ExpectHeader(lines[6], "重试 2 个\t成功 0 个\t失败 2 个\t已写完");
  EXPECT_EQ(lines[7], kColumns);
  EXPECT_EQ(WithoutTime(lines[8]), "2|fault-500|失败|已应答|500|兑换码无效 500");
  EXPECT_EQ(WithoutTime(lines[9]), "4|fault-404|失败|已应答|404|兑换码无效 404");

  // Codes left unsent by a stop are retried too; a retry pauses as a run does.
  server().ClearRecord();
  RecordingView again;
  again.answers = {false, true, true, false};
  EXPECT_EQ(
      Run(ListOf("fault-500\r\nfault-500\r\nfault-500\r\nA\r\nB\r\n"), again, redeemCount, folder_),
      RunEnd::kFinished);
  const std::string f = "fault-500";
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{f, f, f, f, f, f, "A", "B"}));
  EXPECT_TRUE(again.answers.empty());
  const std::vector<std::string> all = ResultLines(File());
  ASSERT_EQ(all.size(), 10u + 7u + 7u);
  ExpectHeader(all[10], "兑换 5 个\t成功 0 个\t失败 5 个\t已写完");
  EXPECT_EQ(WithoutTime(all[15]), "4|A|失败|未发送||");
  EXPECT_EQ(WithoutTime(all[16]), "5|B|失败|未发送||");
  ExpectHeader(all[17], "重试 5 个\t成功 2 个\t失败 3 个\t已写完");
  EXPECT_EQ(WithoutTime(all[22]), "4|A|成功|已应答|200|" + kOk);
}

TEST_F(RunResultsTest, TheFileGoesToTheDataFolderWhenTheListsFolderCannotBeWritten) {
  const std::string fallback = folder_ + "/data/tessaro";
  struct Case {
    const char* name;
    std::string folder, fallback;
    std::string file;  // "" when none can be written
  };
  // A regular file where a folder should be: no one, root included, can write below it.
  ASSERT_TRUE(test::WriteFileText(folder_ + "/plain", "x"));
  const Case cases[] = {
      {"missing folder", folder_ + "/missing", fallback, fallback + "/兑换结果.txt"},
      {"neither", folder_ + "/plain", folder_ + "/plain/tessaro", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingView view;
    std::int32_t redeemCount = 0;
    Run(ListOf("fault-500\r\n"), view, redeemCount, c.folder, c.fallback);
    ASSERT_GE(view.events.size(), 3u);
    const std::string where = c.file.empty() ? kNoFile : "结果已写入 " + c.file + "。";
    EXPECT_EQ(view.events[view.events.size() - 4],
              Ended(0, 1, "HTTP 状态码 1 个", where, Answers({}, {{1, Refused(500)}})));
    if (!c.file.empty()) {
      EXPECT_EQ(ResultLines(c.file).size(), 3u);
    }
  }
}

// A code that cannot go out keeps its line and its number, with what it holds, so the
// numbers of the codes after it stay those of their lines.
TEST_F(RunResultsTest, ACodeThatCannotGoOutIsWrittenNotSentInItsPlace) {
  RecordingView view;
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf(Utf16(u"A1\r\nX한\r\nB2\r\n", false)), view, redeemCount, folder_),
            RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A1", "B2"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 5u);
  ExpectHeader(lines[0], "兑换 3 个\t成功 2 个\t失败 1 个\t已写完");
  EXPECT_EQ(WithoutTime(lines[2]), "1|A1|成功|已应答|200|" + kOk);
  EXPECT_EQ(WithoutTime(lines[3]), "2|X?|失败|未发送||");
  EXPECT_EQ(Fields(lines[4])[0] + "|" + Fields(lines[4])[1], "3|B2");
}

// A site that takes every connection and reads every request but never answers, as a
// busy event site does for minutes. It counts the requests that have arrived whole.
class SilentSite {
 public:
  SilentSite() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "the silent site cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentSite() {
    stop_ = true;
    thread_.join();
    for (int c : connections_) close(c);
    close(fd_);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }
  // Waits until n requests have arrived whole; false after 10 s.
  bool WaitForRequests(int n) const {
    for (int i = 0; i < 1000 && requests_.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return requests_.load() >= n;
  }

 private:
  void Serve() {
    std::vector<std::string> pending;
    while (!stop_) {
      std::vector<pollfd> polls{{fd_, POLLIN, 0}};
      for (int c : connections_) polls.push_back({c, POLLIN, 0});
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      if ((polls[0].revents & POLLIN) != 0) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          connections_.push_back(c);
          pending.emplace_back();
        }
      }
      for (std::size_t i = 1; i < polls.size(); ++i) {
        if ((polls[i].revents & POLLIN) == 0) continue;
        char buffer[4096];
        const ssize_t got = read(polls[i].fd, buffer, sizeof buffer);
        if (got <= 0) continue;
        std::string& bytes = pending[i - 1];
        bytes.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = bytes.find("\r\n\r\n")) != std::string::npos;) {
          bytes.erase(0, end + 4);
          ++requests_;
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::vector<int> connections_;  // the serving thread's, until it has been joined
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A view whose user closes the window at one point of the run: at a caption, while an
// exchange waits for its answer (the exchange runs on a thread of its own, as the window
// runs it), or at a question.
class ClosingView : public RecordingView {
 public:
  int closeDuringExchange = 0;  // the exchange (1-based) during which the window is closed
  std::function<void()> waitForRequest;
  bool closeAtQuestion = false;
  // The window is closed once this exchange (1-based) has ended, before the run reads it.
  int closeAfterExchange = 0;

  void Exchange(const std::function<void()>& work, const std::function<void()>& abort) override {
    if (++exchanges_ == closeAfterExchange) {
      work();
      events.push_back("close");
      closing = true;
      abort();
      return;
    }
    if (exchanges_ != closeDuringExchange) return work();
    std::thread worker(work);
    waitForRequest();
    events.push_back("close");
    closing = true;
    abort();
    worker.join();
  }
  bool AskYesNo(const std::string& text, bool yesIsDefault = true) override {
    const bool yes = RecordingView::AskYesNo(text, yesIsDefault);
    if (closeAtQuestion) closing = true;
    return yes;
  }

 private:
  int exchanges_ = 0;
};

// Closing the window ends the run where it is: no later code is sent and nothing more is
// shown; the code in flight is written down as broken off.
TEST_F(RunResultsTest, ClosingEndsTheRunAtOnceWhereverItIs) {
  {
    SCOPED_TRACE("after a code, before the next");
    ClosingView view;
    view.closeAfterCaptions = 3;  // "兑换开始!!", code 1 under way, code 1 done
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nB\r\nC\r\n"), view, redeemCount, folder_), RunEnd::kClosed);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(view.events, (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 3), Ok(1)}));
    // Every code has its line: those not reached as not sent.
    const std::vector<std::string> lines = ResultLines(File());
    ASSERT_EQ(lines.size(), 5u);
    ExpectHeader(lines[0], "兑换 3 个\t成功 1 个\t失败 2 个\t已关闭");
    EXPECT_EQ(WithoutTime(lines[3]), "2|B|失败|未发送||");
    EXPECT_EQ(WithoutTime(lines[4]), "3|C|失败|未发送||");
  }
  {
    SCOPED_TRACE("while a code waits for its answer");
    const std::string folder = test::MakeTempDir("run-close");
    SilentSite site;
    host_ = site.Host();
    ClosingView view;
    view.closeDuringExchange = 1;
    view.waitForRequest = [&] { EXPECT_TRUE(site.WaitForRequests(1)); };
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nB\r\n"), view, redeemCount, folder), RunEnd::kClosed);
    EXPECT_EQ(site.Requests(), 1);
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 2), "close"}));
    const std::vector<std::string> lines = ResultLines(folder + "/兑换结果.txt");
    ASSERT_EQ(lines.size(), 4u);
    ExpectHeader(lines[0], "兑换 2 个\t成功 0 个\t失败 2 个\t已关闭");
    EXPECT_EQ(WithoutTime(lines[2]), "1|A|失败|中断||");
    EXPECT_EQ(WithoutTime(lines[3]), "2|B|失败|未发送||");
    test::RemoveTree(folder);
  }
  host_ = "127.0.0.1:" + std::to_string(server().Port());
  {
    // The answer had arrived whole: its verdict stands, and it is not sent again.
    SCOPED_TRACE("after an answer had arrived whole");
    server().ClearRecord();
    const std::string folder = test::MakeTempDir("run-close-after");
    for (const auto& [code, line] : {std::pair{"A", "1|A|成功|已应答|200|" + kOk},
                                     std::pair{"fault-404", "1|fault-404|失败|已应答|404|" +
                                                                Refused(404)}}) {
      ClosingView view;
      view.closeAfterExchange = 1;
      std::int32_t redeemCount = 0;
      EXPECT_EQ(Run(ListOf(std::string(code) + "\r\nB\r\n"), view, redeemCount, folder),
                RunEnd::kClosed);
      EXPECT_EQ(view.events,
                (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 2), "close"}));
      // Code 1's line in this run's block, the newest; the rest of the block is not sent.
      std::string newest;
      for (const std::string& l : ResultLines(folder + "/兑换结果.txt"))
        if (Fields(l)[0] == "1") newest = l;
      EXPECT_EQ(WithoutTime(newest), line);
    }
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "fault-404"}));
    test::RemoveTree(folder);
  }
  const struct {
    const char* name;
    std::string codes;
    std::vector<std::string> sentKeys;
    std::string lastEvent;
  } questions[] = {
      {"at the question after three failures",
       "fault-500\r\nfault-500\r\nfault-500\r\nA\r\n",
       {"fault-500", "fault-500", "fault-500"},
       GoOn("HTTP 状态码 500")},
      {"at the question at the end",
       "A\r\nfault-500\r\n",
       {"A", "fault-500"},
       Ended(1, 1, "HTTP 状态码 1 个", kNoFile, Answers({{1, kOk}}, {{1, Refused(500)}}))},
  };
  for (const auto& c : questions) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    ClosingView view;
    view.closeAtQuestion = true;
    view.answers = {true};  // even a Yes given as the window closes starts nothing
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf(c.codes), view, redeemCount), RunEnd::kClosed);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    ASSERT_FALSE(view.events.empty());
    EXPECT_EQ(view.events.back(), c.lastEvent);
  }
}

// The window's view of a run that goes on the worker thread, with this thread as the GUI
// thread (it serves GLib's default main context, as the program's window does): what the
// run shows is drawn here, only the latest of each thing at a time; its questions are asked
// here once what came before them is drawn; a close made here ends the run at once.
class DrawingView : public GuiRunView {
 public:
  std::vector<std::string> drawn;  // the captions and button states drawn, in order
  std::vector<std::string> asked;  // each question, after the caption drawn when it came
  std::deque<bool> answers;        // Yes or No, in order; No when out
  bool offGuiThread = false;       // something was drawn or asked on another thread
  std::function<void(const std::string&)> onDrawn;  // GUI thread, after each caption drawn

  void SetCaption(const TextValue& caption) override {
    ShowLater(0, [this, caption] {
      Here();
      drawn.push_back("caption " + ToUtf8(caption));
      if (onDrawn) onDrawn(drawn.back());
    });
  }
  void SetButtonEnabled(bool enabled) override {
    ShowLater(1, [this, enabled] {
      Here();
      drawn.push_back(enabled ? "button on" : "button off");
    });
  }
  void ShowFinished(const std::string& text) override {
    Ask([this, text] { return Asked("message " + text), 0; }, 0);
  }
  bool Stopping() const override { return false; }
  void ClearStop() override {}
  void SetButtonText(const std::string& text) override {
    ShowLater(2, [this, text] {
      Here();
      drawn.push_back("button " + text);
    });
  }
  int AskChoice(const std::string& text, const std::vector<std::string>&, int) override {
    return Ask([this, text] { return Asked("choice " + text), -1; }, -1);
  }
  bool AskYesNo(const std::string& text, bool) override {
    constexpr int kYes = 5, kNo = 7;
    return Ask(
               [this, text] {
                 Asked("question " + text);
                 if (answers.empty()) return kNo;
                 const bool yes = answers.front();
                 answers.pop_front();
                 return yes ? kYes : kNo;
               },
               kNo) == kYes;
  }

 private:
  void Here() { offGuiThread = offGuiThread || std::this_thread::get_id() != gui_; }
  void Asked(const std::string& what) {
    Here();
    asked.push_back(LastCaption() + " | " + what);
  }
  std::string LastCaption() const {
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
      if (it->rfind("caption ", 0) == 0) return *it;
    return "";
  }
  std::thread::id gui_ = std::this_thread::get_id();
};

class GuiRunViewTest : public RunResultsTest {
 protected:
  // The run on the worker thread, as the window starts it, while this thread serves events.
  RunEnd RunOnWorker(const CodeList& list, DrawingView& view) {
    std::atomic<bool> ended{false};
    std::atomic<RunEnd> end{RunEnd::kFinished};
    std::int32_t redeemCount = 0;
    platform::PostToWorker([&] {
      end = RedeemAll(http_, {list, host_, folder_, ""}, redeemCount, view);
      platform::PostToGui([&] { ended = true; });
    });
    platform::ServeGuiUntil([&] { return ended.load(); });
    view.ShowPendingNow();
    return end.load();
  }
};

TEST_F(GuiRunViewTest, TheRunIsDrawnOnTheGuiThreadInItsOrderAndEachQuestionAfterItsCaption) {
  std::string codes;
  std::vector<std::string> order = {"button off", Started()};
  for (int n = 1; n <= 60; ++n) {
    codes += "A\r\n";
    order.push_back(Going(n, 63));
    order.push_back(Ok(n));
  }
  codes += "fault-500\r\nfault-500\r\nfault-500\r\n";
  for (int n = 61; n <= 63; ++n) {
    order.push_back(Going(n, 63));
    order.push_back(Status(n, 500));
  }
  for (int n = 61; n <= 63; ++n) {  // the retry
    order.push_back(Retrying(n - 60, 3, n));
    order.push_back(RetryFailed(n - 60, 3, n, "HTTP 状态码 500"));
  }
  // Yes to the retry, then No: the run goes on as each answer says.
  DrawingView view;
  view.answers = {true, false};
  EXPECT_EQ(RunOnWorker(ListOf(codes), view), RunEnd::kFinished);
  EXPECT_EQ(SentKeys().size(), 66u);
  EXPECT_FALSE(view.offGuiThread);
  // Every caption drawn is one the run showed, in the run's order; the last one before the
  // question is on the screen when it comes.
  order.push_back(After(63, 60, 3));
  std::vector<std::string> captions;
  for (const std::string& d : view.drawn) {
    if (d.rfind("caption ", 0) != 0) continue;
    // The time left that the captions add from the twentieth code on.
    captions.push_back(d.substr(0, std::min(d.find("，约"), d.find("，不到"))));
  }
  std::size_t at = 0;
  for (const std::string& c : captions) {
    while (at < order.size() && order[at] != c) ++at;
    EXPECT_LT(at, order.size()) << "drawn out of order or never shown: " << c;
  }
  EXPECT_EQ(view.asked,
            (std::vector<std::string>{
                Status(63, 500) + " | " +
                    Ended(60, 3, "HTTP 状态码 3 个", Written(),
                          Answers({{60, kOk}}, {{3, Refused(500)}})),
                RetryFailed(3, 3, 63, "HTTP 状态码 500") + " | " +
                    Ended(0, 3, "HTTP 状态码 3 个", Written(), Answers({}, {{3, Refused(500)}}))}));
  // The button's state last drawn: on again (its text is a thing of its own).
  const auto state = std::find_if(view.drawn.rbegin(), view.drawn.rend(), [](const std::string& d) {
    return d == "button on" || d == "button off";
  });
  ASSERT_NE(state, view.drawn.rend());
  EXPECT_EQ(*state, "button on");
  EXPECT_EQ(ResultLines(File()).size(), 65u + 5u);
}

TEST_F(GuiRunViewTest, AClosedWindowEndsTheExchangeInFlightAndAsksNothingMore) {
  {
    SCOPED_TRACE("closed while a code waits for its answer");
    SilentSite site;
    host_ = site.Host();
    DrawingView view;
    // Looks every 10 ms, from the GUI thread, whether the request has arrived; then closes.
    auto over = std::make_shared<bool>(false);  // a look still posted then does nothing
    std::function<void()> watch = [&, over] {
      if (*over) return;
      if (site.Requests() >= 1) return view.Close();
      platform::PostToGui(watch, 10);
    };
    platform::PostToGui(watch);
    EXPECT_EQ(RunOnWorker(ListOf("A\r\nB\r\n"), view), RunEnd::kClosed);
    *over = true;
    EXPECT_EQ(site.Requests(), 1);
    EXPECT_TRUE(view.asked.empty());
    // The code in flight broken off, the one not reached not sent.
    const std::vector<std::string> lines = ResultLines(File());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(WithoutTime(lines[2]), "1|A|失败|中断||");
    EXPECT_EQ(WithoutTime(lines[3]), "2|B|失败|未发送||");
  }
  host_ = "127.0.0.1:" + std::to_string(server().Port());
  {
    SCOPED_TRACE("closed as the third failure in a row is drawn, before its question");
    server().ClearRecord();
    DrawingView view;
    view.answers = {true};
    view.onDrawn = [&](const std::string& caption) {
      if (caption == Status(3, 500)) view.Close();
    };
    // Each caption is drawn at last when the run asks its question or ends.
    EXPECT_EQ(RunOnWorker(ListOf("fault-500\r\nfault-500\r\nfault-500\r\nA\r\n"), view),
              RunEnd::kClosed);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"fault-500", "fault-500", "fault-500"}));
    EXPECT_TRUE(view.asked.empty()) << view.asked.front();
  }
}

// A code whose request cannot be made (its URL is over 2 MiB) was never sent: so says the
// caption and the file, and it says nothing of the site, so it does not count toward the
// question after three failures in a row (nor does it break the row).
TEST_F(RunResultsTest, ACodeNeverSentIsNotSentEverywhere) {
  const std::string huge(2 * 1024 * 1024 + 1, 'h');
  RecordingView view;
  view.answers = {false};
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("fault-500\r\n" + huge + "\r\nfault-500\r\nfault-404\r\nA\r\n"), view,
                redeemCount, folder_),
            RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"fault-500", "fault-500", "fault-404"}));
  EXPECT_EQ(view.events,
            (std::vector<std::string>{
                "button off", Started(), "button 停止", "button on", Going(1, 5), Status(1, 500), Going(2, 5), NotSent(2), Going(3, 5),
                Status(3, 500), Going(4, 5), Status(4, 404), GoOn("HTTP 状态码 404"),
                // A retry could not send the long one either: it is not offered.
                Ended(0, 5, "HTTP 状态码 3 个，未发送 2 个", Written(),
                      Answers({}, {{2, Refused(500)}, {1, Refused(404)}}), 4),
                After(5, 0, 5), "button 兑换", "button on"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(Fields(lines[3])[2], "失败");
  EXPECT_EQ(Fields(lines[3])[3], "未发送");
  EXPECT_EQ(Fields(lines[3])[1].size(), huge.size());
}

// The first answer that says "not logged in" stops the pass and asks, No the default: No
// leaves the rest unsent (every code still has its line), Yes goes on and asks no more.
TEST_F(RunResultsTest, AnAnswerThatAsksForALoginStopsThePassAndAsks) {
  {
    SCOPED_TRACE("No");
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nfault-login\r\nB\r\nC\r\n"), view, redeemCount, folder_),
              RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "fault-login"}));
    EXPECT_EQ(view.events,
              (std::vector<std::string>{
                  "button off", Started(), "button 停止", "button on", Going(1, 4), Ok(1), Going(2, 4), NotLoggedIn(2),
                  LoginQuestion(kLoginPage, 2),
                  Ended(1, 3, "未登录 1 个，未发送 2 个", Written(),
                        Answers({{1, kOk}}, {{1, kLoginPage}})),
                  After(4, 1, 3), "button 兑换", "button on"}));
    const std::vector<std::string> lines = ResultLines(File());
    ASSERT_EQ(lines.size(), 6u);
    ExpectHeader(lines[0], "兑换 4 个\t成功 1 个\t失败 3 个\t已写完");
    EXPECT_EQ(WithoutTime(lines[3]), "2|fault-login|失败|未登录|200|" + kLoginPage);
    EXPECT_EQ(WithoutTime(lines[4]), "3|B|失败|未发送||");
    EXPECT_EQ(WithoutTime(lines[5]), "4|C|失败|未发送||");
  }
  {
    SCOPED_TRACE("Yes, then a retry of the refused codes");
    server().ClearRecord();
    RecordingView view;
    view.answers = {true, true, true, false};
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("fault-login\r\nA\r\nfault-login\r\nfault-401\r\n"), view,
                  redeemCount),
              RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"fault-login", "A", "fault-login",
                                                    "fault-401", "fault-login", "fault-login",
                                                    "fault-401"}));
    EXPECT_EQ(view.events,
              (std::vector<std::string>{
                  "button off", Started(), "button 停止", "button on", Going(1, 4), NotLoggedIn(1),
                  LoginQuestion(kLoginPage, 3), Going(2, 4), Ok(2), Going(3, 4), NotLoggedIn(3),
                  Going(4, 4), NotLoggedIn(4),
                  Ended(1, 3, "未登录 3 个", kNoFile,
                        Answers({{1, kOk}}, {{2, kLoginPage}, {1, Refused(401)}})),
                  // A retry pass asks again, once.
                  Retrying(1, 3, 1), RetryFailed(1, 3, 1, "未登录"),
                  LoginQuestion(kLoginPage, 2), Retrying(2, 3, 3), RetryFailed(2, 3, 3, "未登录"),
                  Retrying(3, 3, 4), RetryFailed(3, 3, 4, "未登录"),
                  Ended(0, 3, "未登录 3 个", kNoFile,
                        Answers({}, {{2, kLoginPage}, {1, Refused(401)}})),
                  After(4, 1, 3), "button 兑换", "button on"}));
  }
  {
    // A cookie of the site, but none of a login: the site's own answer stops the run.
    SCOPED_TRACE("the demo site without a login");
    server().ClearRecord();
    LogOut();
    ASSERT_EQ(inet::InternetSetCookieA(server().Url("/").c_str(), "cfvisit", "1"), 1u);
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nB\r\nC\r\n"), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(view.events,
              (std::vector<std::string>{"button off", Started(), "button 停止", "button on", Going(1, 3), NotLoggedIn(1),
                                        LoginQuestion(kNotLoggedIn, 2),
                                        Ended(0, 3, "未登录 1 个，未发送 2 个", kNoFile,
                                              Answers({}, {{1, kNotLoggedIn}})),
                                        After(3, 0, 3), "button 兑换", "button on"}));
    inet::InternetSetCookieA(server().Url("/").c_str(), "cfvisit",
                             "x; expires=Thu, 01-Jan-1970 00:00:01 GMT");
  }
}

// No cookie at all for the exchange: asked before the first code, No the default; No sends
// nothing and writes nothing.
TEST_F(RunResultsTest, WithoutAnyCookieTheRunAsksBeforeItStarts) {
  LogOut();
  const std::string question = "question, No the default: 没有找到 " + host_ +
                               " 的登录信息（Cookie），你可能还没有在上面的网页里登录。仍要开始兑换吗？";
  {
    SCOPED_TRACE("No");
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nB\r\n"), view, redeemCount, folder_), RunEnd::kNotStarted);
    EXPECT_EQ(SentKeys(), std::vector<std::string>{});
    EXPECT_EQ(view.events, (std::vector<std::string>{"button off", question, "button on"}));
    EXPECT_NE(access(File().c_str(), F_OK), 0) << "no block for a run that never started";
  }
  {
    SCOPED_TRACE("Yes: the site's answer then says the rest");
    RecordingView view;
    view.answers = {true};
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf("A\r\nB\r\n"), view, redeemCount, folder_), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A"}));
    ASSERT_GE(view.events.size(), 7u);
    EXPECT_EQ(view.events[1], question);
    EXPECT_EQ(view.events[6], NotLoggedIn(1));
  }
  {
    SCOPED_TRACE("an empty list asks nothing");
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf(""), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(view.events[1], Started());
  }
}

// Six texts and more: the five with the most codes are quoted, the rest counted.
TEST_F(RunTest, TheEndMessageQuotesFiveTextsAndCountsTheRest) {
  RecordingView view;
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("fault-403\r\nA\r\nfault-404\r\nfault-404\r\nB\r\nfault-410\r\nC\r\n"
                       "fault-500\r\nD\r\nfault-502\r\nE\r\nfault-503\r\nfault-empty\r\n"),
                view, redeemCount),
            RunEnd::kFinished);
  // Each code under way, then done or failed; the five successes each have their caption.
  ASSERT_EQ(view.events.size(), 4u + 13u + 5u + 8u + 4u);
  EXPECT_EQ(view.events[view.events.size() - 4],
            Ended(5, 8, "HTTP 状态码 7 个，无响应 1 个", kNoFile,
                  Answers({{5, kOk}}, {{2, Refused(404)},
                                       {1, Refused(403)},
                                       {1, Refused(410)},
                                       {1, Refused(500)},
                                       {1, Refused(502)}}) +
                      "另有 1 种回答，共 1 个。\r\n"));
}

// A line cut short by a crash of an earlier run: the next block starts on a line of its own.
TEST_F(RunResultsTest, ABlockStartsOnALineOfItsOwnAfterACutLine) {
  const std::string cut = "\xEF\xBB\xBF" "2026-01-01 10:00:00\t兑换 2 个\t成功 1 个\t失败 0 个\t写入中\r\n"
                          "序号\t兑换码\t结果\t情况\t状态码\t毫秒\t网站的回答\r\n1\tA\t成";
  for (const std::string& end : {std::string(""), std::string("\r")}) {
    ASSERT_TRUE(test::WriteFileText(File(), cut + end));
    RecordingView view;
    std::int32_t redeemCount = 0;
    Run(ListOf("B\r\n"), view, redeemCount, folder_);
    const std::vector<std::string> lines = ResultLines(File());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "1\tA\t成");
    ExpectHeader(lines[3], "兑换 1 个\t成功 1 个\t失败 0 个\t已写完");
    EXPECT_EQ(lines[4], kColumns);
    EXPECT_EQ(WithoutTime(lines[5]), "1|B|成功|已应答|200|" + kOk);
  }
}

// The results folder on a tmpfs that fills up mid-run, in a mount namespace of the test's
// own: the test starts itself again under unshare, and the child below does the run.
TEST(RunFullDiskTest, WholeLinesOnlyAndTheBlockMarkedIncomplete) {
  if (std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no mount namespace can be made here";
  }
  const std::string folder = test::MakeTempDir("full-disk");
  ASSERT_FALSE(folder.empty());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string command =
      "TESSARO_FULL_DISK_FOLDER='" + folder + "' unshare -m sh -c 'mount -t tmpfs -o size=64k "
      "tmpfs \"$1\" && exec \"$0\" --gtest_filter=RunFullDiskChild.*' '" + self + "' '" + folder +
      "'";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

class RunFullDiskChild : public RunTest {};

TEST_F(RunFullDiskChild, Run) {
  const char* folder = std::getenv("TESSARO_FULL_DISK_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "started by RunFullDiskTest";
  const std::string file = std::string(folder) + "/兑换结果.txt";
  const std::string filler = std::string(folder) + "/filler";
  // Everything but one page taken: the file holds a few dozen lines.
  struct statvfs fs {};
  ASSERT_EQ(statvfs(folder, &fs), 0);
  const auto free = static_cast<std::size_t>(fs.f_bavail * fs.f_bsize);
  ASSERT_GT(free, 8192u);
  ASSERT_TRUE(test::WriteFileText(filler, std::string(free - 4096, 'f')));

  std::string codes;
  for (int i = 1; i <= 200; ++i) codes += "C" + std::to_string(i) + "\r\n";
  RecordingView view;
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf(codes), view, redeemCount, folder), RunEnd::kFinished);
  // Every code succeeded, and the message still says the file is incomplete.
  EXPECT_EQ(view.events[view.events.size() - 4],
            Finished(200, Answers({{200, kOk}}),
                     "结果写入 " + file + " 时出错，文件不完整。"));
  const std::vector<std::string> lines = ResultLines(file);
  ASSERT_GT(lines.size(), 10u);
  ASSERT_LT(lines.size(), 202u);
  ExpectHeader(lines[0], "兑换 200 个\t成功 200 个\t失败   0 个\t不完整");
  EXPECT_EQ(lines[1], kColumns);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_EQ(WithoutTime(lines[i]),
              std::to_string(i - 1) + "|C" + std::to_string(i - 1) + "|成功|已应答|200|" +
                  kOk);
  }

  // Room again: the next block starts on its own line, after the last whole one.
  ASSERT_EQ(std::remove(filler.c_str()), 0);
  RecordingView again;
  EXPECT_EQ(Run(ListOf("A\r\n"), again, redeemCount, folder), RunEnd::kFinished);
  EXPECT_EQ(again.events[again.events.size() - 4],
            Finished(1, Answers({{1, kOk}}), "结果已写入 " + file + "。"));
  const std::vector<std::string> after = ResultLines(file);
  ASSERT_EQ(after.size(), lines.size() + 3);
  ExpectHeader(after[lines.size()], "兑换 1 个\t成功 1 个\t失败 0 个\t已写完");

  // No room even for a block's first line in a new file: the block goes to the data folder.
  const std::string sub = std::string(folder) + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(statvfs(folder, &fs), 0);
  ASSERT_TRUE(test::WriteFileText(filler, std::string(fs.f_bavail * fs.f_bsize, 'f')));
  const std::string data = test::MakeTempDir("full-disk-data");
  ASSERT_FALSE(data.empty());
  RecordingView elsewhere;
  EXPECT_EQ(Run(ListOf("B\r\n"), elsewhere, redeemCount, sub, data), RunEnd::kFinished);
  EXPECT_EQ(elsewhere.events[elsewhere.events.size() - 4],
            Finished(1, Answers({{1, kOk}}), "结果已写入 " + data + "/兑换结果.txt。"));
  EXPECT_EQ(test::ReadFileText(sub + "/兑换结果.txt"), "");
  EXPECT_EQ(ResultLines(data + "/兑换结果.txt").size(), 3u);
}

CodeResult Failed(int n, const std::string& code) {
  CodeResult r;
  r.ordinal = n;
  r.code = code;
  r.outcome = CodeOutcome::kAnswered;
  r.status = 500;
  r.milliseconds = 7;
  r.answerStart = "兑换码无效 500";
  return r;
}

// The counts grow to two digits while the block is written; the first line keeps its width,
// so rewriting it in place never reaches the lines below.
TEST_F(RunResultsTest, CountsOfTwoDigitsAreRewrittenWithoutTouchingTheLinesBelow) {
  std::vector<CodeResult> results;
  {
    ResultsFile file(folder_, "");
    file.Begin(12, false);
    for (int n = 1; n <= 12; ++n) {
      results.push_back(Failed(n, "CODE" + std::to_string(n)));
      file.Add(results.back());
    }
  }
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_FALSE(lines.empty());
  ExpectHeader(lines[0], "兑换 12 个\t成功  0 个\t失败 12 个\t已写完");
  EXPECT_EQ(LineOfCode(lines, 1), ResultLine(results[0]));
  EXPECT_EQ(LineOfCode(lines, 12), ResultLine(results[11]));
}

// Started by the test below as a process of its own: writes a block of one code while that
// test holds a block of the same file open.
TEST(ResultsFileChild, WritesABlockBesideAnotherProcess) {
  const char* folder = std::getenv("TESSARO_RESULTS_CHILD_FOLDER");
  const char* fallback = std::getenv("TESSARO_RESULTS_CHILD_FALLBACK");
  if (folder == nullptr || fallback == nullptr) GTEST_SKIP() << "started by its parent";
  ResultsFile file(folder, fallback);
  file.Begin(1, false);
  file.Add(Failed(1, "CHILD"));
  EXPECT_EQ(file.Path(), std::string(fallback) + "/兑换结果.txt");
}

// While one block is open, a second writer of the same file, in this process or another,
// writes to the data folder and never over the first one's lines.
TEST_F(RunResultsTest, ASecondWriterOfTheFileGoesToTheDataFolder) {
  const std::string fallback = test::MakeTempDir("run-results-fallback");
  ASSERT_FALSE(fallback.empty());
  const std::string fallbackFile = fallback + "/兑换结果.txt";
  const CodeResult first = Failed(1, "FIRST"), second = Failed(2, "SECOND");
  ResultsFile open(folder_, fallback);
  open.Begin(2, false);
  ASSERT_EQ(open.Path(), File());
  open.Add(first);
  {
    ResultsFile same(folder_, fallback);
    same.Begin(1, false);
    EXPECT_EQ(same.Path(), fallbackFile);
    same.Add(Failed(1, "SAME-PROCESS"));
  }
  {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    test::SetEnv("TESSARO_RESULTS_CHILD_FOLDER", folder_.c_str());
    test::SetEnv("TESSARO_RESULTS_CHILD_FALLBACK", fallback.c_str());
    int out = -1;
    std::string error;
    const pid_t child = test::SpawnChild(
        {std::string(self, static_cast<std::size_t>(length)), "--gtest_filter=ResultsFileChild.*"},
        &out, "", &error);
    test::UnsetEnv("TESSARO_RESULTS_CHILD_FOLDER");
    test::UnsetEnv("TESSARO_RESULTS_CHILD_FALLBACK");
    ASSERT_GT(child, 0) << error;
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out, buffer, sizeof buffer)) > 0)
      output.append(buffer, static_cast<std::size_t>(n));
    close(out);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
  open.Add(second);
  open.End();

  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_FALSE(lines.empty());
  ExpectHeader(lines[0], "兑换 2 个\t成功 0 个\t失败 2 个\t已写完");
  EXPECT_EQ(LineOfCode(lines, 1), ResultLine(first));
  EXPECT_EQ(LineOfCode(lines, 2), ResultLine(second));
  const std::string text = test::ReadFileText(File());
  EXPECT_EQ(text.find("SAME-PROCESS"), std::string::npos) << text;
  EXPECT_EQ(text.find("CHILD"), std::string::npos) << text;
  const std::string moved = test::ReadFileText(fallbackFile);
  EXPECT_NE(moved.find("\tSAME-PROCESS\t"), std::string::npos) << moved;
  EXPECT_NE(moved.find("\tCHILD\t"), std::string::npos) << moved;
  test::RemoveTree(fallback);
}

TEST(ResultsTextTest, CodesAreWrittenSoTheirBytesCanBeToldExactly) {
  const struct {
    std::string code, written;
  } cases[] = {
      {"QV000001", "QV000001"},
      {Gbk("兑换码 #&"), "兑换码 #&"},
      {"a\\b", "a\\\\b"},
      {"tab\tcr\r", "tab\\x09cr\\x0D"},
      {"\x80\xFF", "\\x80\\xFF"},  // no GBK lead bytes
      {"x\x81", "x\\x81"},         // a lead byte at the end
      {"\x81\x7F"
       "A",
       "\\x81\\x7FA"},         // 0x7F is no trail byte
      {"\xA1\xA1", "\u3000"},  // the ideographic space
      {"\xB6\xD2\xB6", "兑\\xB6"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeForFile(c.code), c.written) << c.written;
}

// The question after three failures in a row, and the end question of a stopped pass.
std::string StoppedQuestion(int succeeded, int failed, const std::string& reasons,
                            int unreached, const std::string& where, const std::string& answers) {
  return "question 领取完毕：成功 " + std::to_string(succeeded) + " 个，失败 " +
         std::to_string(failed) + " 个（" + reasons + "）。\r\n已停止：" +
         std::to_string(unreached) + " 个兑换码没有发送。\r\n" + answers + where +
         "\r\n是否重试失败的 " + std::to_string(failed) + " 个兑换码？";
}
std::string GoOnChoice(int reached, int succeeded, int failed, int unsent) {
  return "choice 上次兑换到第 " + std::to_string(reached) + " 个停止了（成功 " +
         std::to_string(succeeded) + " 个，失败 " + std::to_string(failed) + " 个，没有发送 " +
         std::to_string(unsent) + " 个）。 [*继续] [全部重新兑换] [取消]";
}
std::string DoneChoice(int succeeded, int failed) {
  const std::string text = "choice 这个列表已经兑换过了（成功 " + std::to_string(succeeded) +
                           " 个，失败 " + std::to_string(failed) + " 个）。";
  return failed == 0 ? text + " [全部重新兑换] [*取消]"
                     : text + " [*只兑换没有成功的] [全部重新兑换] [取消]";
}

// A stop lets the code under way end with its verdict and sends nothing more; the codes not
// reached are written as not sent, the block says it was stopped, and the retry question
// covers them. A Yes sends them, and the button stops that pass too.
TEST_F(RunResultsTest, AStopEndsThePassAfterTheCodeUnderWay) {
  const CodeList list = ListOf("A\r\nfault-500\r\nB\r\nC\r\nD\r\n");
  RecordingView view;
  view.stopAfterCaptions = 6;  // "兑换开始!!", codes 1 and 2 under way and done, code 3 under way
  view.answers = {false};
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(list, view, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "fault-500", "B"}));
  EXPECT_EQ(view.events,
            (std::vector<std::string>{
                "button off", Started(), "button 停止", "button on", Going(1, 5), Ok(1),
                Going(2, 5), Status(2, 500), Going(3, 5), Ok(3),
                StoppedQuestion(2, 3, "HTTP 状态码 1 个，未发送 2 个", 2, Written(),
                                Answers({{2, kOk}}, {{1, Refused(500)}})),
                After(5, 2, 3), "button 兑换", "button on"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 7u);
  ExpectHeader(lines[0], "兑换 5 个\t成功 2 个\t失败 3 个\t已停止");
  EXPECT_EQ(WithoutTime(lines[4]), "3|B|成功|已应答|200|" + kOk);
  EXPECT_EQ(WithoutTime(lines[5]), "4|C|失败|未发送||");
  EXPECT_EQ(WithoutTime(lines[6]), "5|D|失败|未发送||");

  server().ClearRecord();
  RecordingView again;
  again.stopAfterCaptions = 2;  // stopped while code 1 is under way: it ends, nothing more
  again.answers = {true};        // the retry: the stop is over
  again.choices = {1};           // the whole list again
  EXPECT_EQ(Run(list, again, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "fault-500", "B", "C", "D"}));
  ASSERT_GE(again.events.size(), 8u);
  EXPECT_EQ(again.events[1], GoOnChoice(3, 2, 1, 2));
  EXPECT_EQ(again.events[6], Ok(1));
  EXPECT_EQ(again.events[7],
            StoppedQuestion(1, 4, "未发送 4 个", 4, Written(), Answers({{1, kOk}})));
}

// Going on after a stop sends only the codes that did not succeed, in file order; after a
// finished run the question offers the failed codes only, and with none failed, the
// whole list again is a choice that Enter does not make.
TEST_F(RunResultsTest, TheNextRunOfAListGoesOnWhereItStopped) {
  const CodeList list = ListOf("A\r\nfault-500\r\nB\r\nC\r\nD\r\n");
  const struct Step {
    const char* name;
    int stopAfterCaptions;
    std::deque<int> choices;
    std::vector<std::string> sentKeys;
    std::string question;  // "" when the run asks none before it starts
    RunEnd end;
  } steps[] = {
      {"a run stopped after code 3", 7, {}, {"A", "fault-500", "B"}, "", RunEnd::kFinished},
      {"go on: the failed code and those not sent", -1, {0}, {"fault-500", "C", "D"},
       GoOnChoice(3, 2, 1, 2), RunEnd::kFinished},
      {"finished with a failure: Escape sends nothing", -1, {}, {}, DoneChoice(4, 1),
       RunEnd::kNotStarted},
      {"the failed codes only", -1, {0}, {"fault-500"}, DoneChoice(4, 1), RunEnd::kFinished},
      {"the whole list again", -1, {1}, {"A", "fault-500", "B", "C", "D"}, DoneChoice(4, 1),
       RunEnd::kFinished},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    server().ClearRecord();
    RecordingView view;
    view.stopAfterCaptions = step.stopAfterCaptions;
    view.choices = step.choices;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(list, view, redeemCount, folder_), step.end);
    EXPECT_EQ(SentKeys(), step.sentKeys);
    ASSERT_GE(view.events.size(), 2u);
    if (step.question.empty()) {
      EXPECT_EQ(view.events[1], Started());
    } else {
      EXPECT_EQ(view.events[1], step.question);
    }
    if (step.end == RunEnd::kNotStarted) {
      EXPECT_EQ(view.events.size(), 3u);
      EXPECT_EQ(view.events.back(), "button on");
    }
  }
  // The continuing pass is a block of its own, with the codes' own ordinals.
  const std::vector<std::string> lines = ResultLines(File());
  const auto go = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("\t继续 3 个\t") != std::string::npos;
  });
  ASSERT_NE(go, lines.end());
  ASSERT_GT(std::distance(go, lines.end()), 4);
  ExpectHeader(*go, "继续 3 个\t成功 2 个\t失败 1 个\t已写完");
  EXPECT_EQ(WithoutTime(*(go + 2)), "2|fault-500|失败|已应答|500|兑换码无效 500");
  EXPECT_EQ(WithoutTime(*(go + 3)), "4|C|成功|已应答|200|" + kOk);

  // All done: the question defaults to 取消.
  server().ClearRecord();
  RecordingView done;
  std::int32_t redeemCount = 0;
  const CodeList good = ListOf("A\r\nB\r\n");
  EXPECT_EQ(Run(good, done, redeemCount, folder_), RunEnd::kFinished);
  EXPECT_EQ(Run(good, done, redeemCount, folder_), RunEnd::kNotStarted);
  EXPECT_EQ(done.events.back(), "button on");
  EXPECT_EQ(done.events[done.events.size() - 2], DoneChoice(2, 0));
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "B"}));
}

// A block's first line names its list: the digest of its codes and its path.
TEST_F(RunResultsTest, TheBlockNamesItsList) {
  const CodeList list = ListOf("A\r\n");
  RecordingView view;
  std::int32_t redeemCount = 0;
  const std::string listPath = folder_ + "/Quorvel";
  EXPECT_EQ(RedeemAll(http_, {list, host_, folder_, "", listPath},
                      redeemCount, view),
            RunEnd::kFinished);
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> f = Fields(lines[0]);
  ASSERT_EQ(f.size(), 7u) << lines[0];
  EXPECT_EQ(f[4], "已写完");
  EXPECT_EQ(f[5], "摘要 " + ListDigest(list));
  EXPECT_EQ(f[6], "列表 " + listPath);
  EXPECT_TRUE(std::regex_match(f[5], std::regex("摘要 [0-9a-f]{64}"))) << f[5];
  // The same codes, however the file was saved, are the same list; other codes are not.
  EXPECT_EQ(ListDigest(ListOf("A\n")), ListDigest(list));
  EXPECT_EQ(ListDigest(ListOf("A\r\n\r\n")), ListDigest(list));
  EXPECT_NE(ListDigest(ListOf("A\r\nA\r\n")), ListDigest(list));
  EXPECT_NE(ListDigest(ListOf("AB\r\n")), ListDigest(ListOf("A\r\nB\r\n")));
}

// Started by the test below as a process of its own: runs a list and dies at a caption,
// as a crashed program does, with its block left 写入中.
TEST(RunCrashChild, DiesDuringTheRun) {
  const char* folder = std::getenv("TESSARO_CRASH_FOLDER");
  const char* host = std::getenv("TESSARO_CRASH_HOST");
  const char* session = std::getenv("TESSARO_CRASH_SESSION");
  if (folder == nullptr || host == nullptr || session == nullptr) {
    GTEST_SKIP() << "started by its parent";
  }
  // Logged in as the parent is: a process of its own has a cookie store of its own.
  ASSERT_EQ(inet::InternetSetCookieA(("http://" + std::string(host) + "/").c_str(), "cfsession",
                                     session),
            1u);
  class Dying : public RecordingView {
   public:
    void SetCaption(const TextValue& caption) override {
      if (ToUtf8(caption) == "第4个领取中…（共5个）") std::_Exit(3);
    }
  } view;
  const CodeList list = ListOf("A\r\nfault-500\r\nB\r\nC\r\nD\r\n");
  HTTP类 http;
  std::int32_t redeemCount = 0;
  RedeemAll(http, {list, host, folder, ""}, redeemCount, view);
}

// A run that crashed is cut short: the next one goes on with the codes that did not
// succeed, including the one whose line the crash kept from being written.
TEST_F(RunResultsTest, AfterACrashTheNextRunGoesOnWhereItStopped) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  test::SetEnv("TESSARO_CRASH_FOLDER", folder_.c_str());
  test::SetEnv("TESSARO_CRASH_HOST", host_.c_str());
  const std::string session = server().Login("player1", "pw");
  test::SetEnv("TESSARO_CRASH_SESSION", session.c_str());
  std::string error;
  pid_t child = test::SpawnChild(
      {std::string(self, static_cast<std::size_t>(length)), "--gtest_filter=RunCrashChild.*"},
      nullptr, "", &error);
  test::UnsetEnv("TESSARO_CRASH_FOLDER");
  test::UnsetEnv("TESSARO_CRASH_HOST");
  test::UnsetEnv("TESSARO_CRASH_SESSION");
  ASSERT_GT(child, 0) << error;
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  const std::vector<std::string> cut = ResultLines(File());
  ASSERT_EQ(cut.size(), 5u);
  ExpectHeader(cut[0], "兑换 5 个\t成功 2 个\t失败 1 个\t写入中");

  server().ClearRecord();
  RecordingView view;
  view.choices = {0};
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("A\r\nfault-500\r\nB\r\nC\r\nD\r\n"), view, redeemCount, folder_),
            RunEnd::kFinished);
  ASSERT_GE(view.events.size(), 2u);
  EXPECT_EQ(view.events[1], GoOnChoice(3, 2, 1, 2));
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"fault-500", "C", "D"}));
}

// Started by the test below: holds the lock of a list until it is killed.
TEST(ListLockChild, HoldsTheLock) {
  const char* list = std::getenv("TESSARO_LOCK_LIST");
  const char* data = std::getenv("TESSARO_LOCK_DATA");
  if (list == nullptr || data == nullptr) GTEST_SKIP() << "started by its parent";
  ListLock lock;
  ASSERT_TRUE(lock.Take(list, data));
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) pause();
}

// One run per list: while another process holds the list's lock, a run sends nothing and
// says why; once that process has died (it never let go itself), the run goes.
TEST_F(RunResultsTest, AListRunByAnotherProcessIsNotSent) {
  const std::string data = test::MakeTempDir("run-lock-data");
  ASSERT_FALSE(data.empty());
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const CodeList list = ListOf("A\r\nB\r\n");
  for (const bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "the lock beside the list" : "the data folder's lock");
    server().ClearRecord();
    // Where no lock can be made beside the list (here its folder is missing), two programs
    // meet in the data folder; the other one takes only the lock beside the list.
    const std::string listPath = folder_ + (beside ? "/Quorvel" : "/missing/Quorvel");
    test::SetEnv("TESSARO_LOCK_LIST", listPath.c_str());
    test::SetEnv("TESSARO_LOCK_DATA", beside ? "" : data.c_str());
    int out = -1;
    std::string error;
    pid_t child = test::SpawnChild(
        {std::string(self, static_cast<std::size_t>(length)), "--gtest_filter=ListLockChild.*"},
        &out, "", &error);
    test::UnsetEnv("TESSARO_LOCK_LIST");
    test::UnsetEnv("TESSARO_LOCK_DATA");
    ASSERT_GT(child, 0) << error;
    // The child's test runner speaks first; its line "held" says the lock is taken.
    std::string said;
    char c;
    while (said.find("\nheld\n") == std::string::npos && read(out, &c, 1) == 1) said += c;
    close(out);
    ASSERT_NE(said.find("\nheld\n"), std::string::npos) << said;
    RecordingView view;
    std::int32_t redeemCount = 0;
    const RunInput input{list, host_, "", data, listPath};
    EXPECT_EQ(RedeemAll(http_, input, redeemCount, view), RunEnd::kNotStarted);
    EXPECT_EQ(view.events, (std::vector<std::string>{
                               "button off", "message 另一个 Tessaro 正在兑换这个列表。",
                               "button on"}));
    EXPECT_TRUE(SentKeys().empty());
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    RecordingView after;
    after.choices = {0};  // run whole in the first round: all of it again
    EXPECT_EQ(RedeemAll(http_, input, redeemCount, after), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "B"}));
  }
  test::RemoveTree(data);
}

// The history of a list is read from the end of the file, through blocks of other lists
// (one longer than the piece read at a time), back to the list's last whole pass; each
// code's newest line decides.
TEST_F(RunResultsTest, TheHistoryOfAListComesFromItsNewestBlocks) {
  const std::string x(64, 'a'), y(64, 'b');
  auto head = [](const std::string& stamp, const std::string& pass, const std::string& state,
                 const std::string& digest) {
    return stamp + "\t" + pass + "\t成功 0 个\t失败 0 个\t" + state + "\t摘要 " + digest +
           "\t列表 /l\r\n" + kColumns + "\r\n";
  };
  std::string text = "\xEF\xBB\xBF" + head("2026-01-01 10:00:00", "兑换 3 个", "已停止", x) +
                     "1\tA\t成功\t已应答\t200\t5\tok\r\n2\tB\t失败\t已应答\t500\t5\tno\r\n"
                     "3\tC\t失败\t未发送\t\t0\t\r\n";
  text += head("2026-01-01 10:01:00", "兑换 40000 个", "已写完", y);
  for (int n = 1; n <= 40000; ++n)
    text += std::to_string(n) + "\tCODE" + std::to_string(n) + "\t成功\t已应答\t200\t3\tok\r\n";
  text += head("2026-01-01 10:02:00", "继续 2 个", "已写完", x) +
          "2\tB\t成功\t已应答\t200\t5\tok\r\n3\tC\t失败\t已应答\t404\t5\tno\r\n";
  ASSERT_GT(text.size(), 1u << 20);  // more than one piece read at a time
  ASSERT_TRUE(test::WriteFileText(File(), text));

  ListHistory h = ReadListHistory(File(), x, 3);
  EXPECT_TRUE(h.found);
  EXPECT_TRUE(h.finished);
  EXPECT_EQ(h.stamp, "2026-01-01 10:02:00");
  EXPECT_EQ(h.lastReached, 3);
  EXPECT_EQ(std::vector<int>({h.succeeded, h.failed, h.unsent}), std::vector<int>({2, 1, 0}));
  EXPECT_EQ(h.notSucceeded, std::vector<std::int32_t>({3}));

  const ListHistory other = ReadListHistory(File(), y, 40000);
  EXPECT_TRUE(other.finished);
  EXPECT_EQ(other.succeeded, 40000);
  EXPECT_FALSE(ReadListHistory(File(), std::string(64, 'c'), 3).found);
  EXPECT_FALSE(ReadListHistory(folder_ + "/none.txt", x, 3).found);

  // A crash during a retry: its block is 写入中 and its line cut; the lines before decide.
  text += head("2026-01-01 10:03:00", "重试 1 个", "写入中", x) + "3\tC\t成";
  ASSERT_TRUE(test::WriteFileText(File(), text));
  h = ReadListHistory(File(), x, 3);
  EXPECT_FALSE(h.finished);
  EXPECT_EQ(h.lastReached, 0);
  EXPECT_EQ(std::vector<int>({h.succeeded, h.failed, h.unsent}), std::vector<int>({2, 1, 0}));

  // A block in the data folder that is newer than the list folder's counts.
  const std::string data = test::MakeTempDir("run-history-data");
  ASSERT_TRUE(test::WriteFileText(data + "/兑换结果.txt",
                                  "\xEF\xBB\xBF" + head("2026-01-02 09:00:00", "重试 1 个", "已写完", x) +
                                      "3\tC\t成功\t已应答\t200\t5\tok\r\n"));
  h = NewestListHistory(folder_, data, x, 3);
  EXPECT_TRUE(h.finished);
  EXPECT_EQ(h.stamp, "2026-01-02 09:00:00");
  EXPECT_EQ(std::vector<int>({h.succeeded, h.failed, h.unsent}), std::vector<int>({3, 0, 0}));
  test::RemoveTree(data);
}

}  // namespace
}  // namespace tessaro::app
