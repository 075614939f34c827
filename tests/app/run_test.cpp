// The redemption run without a window, against the event-server on loopback.
#include "app/run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/code_list.h"
#include "app/results.h"
#include "platform/inet.h"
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
  int closeAfterCaptions = -1;  // the user closes the window after that many captions

  void SetCaption(const TextValue& caption) override {
    events.push_back("caption " + ToUtf8(caption));
    if (closeAfterCaptions > 0 && --closeAfterCaptions == 0) closing = true;
  }
  void SetButtonEnabled(bool enabled) override {
    events.push_back(enabled ? "button on" : "button off");
  }
  void ShowFinished(const TextValue& text) override { events.push_back("message " + ToUtf8(text)); }
  bool AskYesNo(const std::string& text) override {
    events.push_back("question " + text);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  bool Closing() const override { return closing; }
  bool closing = false;
};

std::string Step(int n) {
  return "caption 第" + std::to_string(n) + "个领取成功";
}
std::string NoAnswer(int n) {
  return "caption 第" + std::to_string(n) + "个领取失败（无响应）";
}
std::string NotSent(int n) {
  return "caption 第" + std::to_string(n) + "个领取失败（未发送）";
}
std::string Status(int n, int status) {
  return "caption 第" + std::to_string(n) + "个领取失败（HTTP 状态码 " + std::to_string(status) +
         "）";
}
std::string Started() {
  return "caption 兑换开始!!";
}
std::string Finished() {
  return "message 领取完毕";
}
const std::string kGoOn = "question 连续 3 个兑换码领取失败，是否继续？";
std::string EndQuestion(int succeeded, int failed, const std::string& where) {
  return "question 领取完毕：成功 " + std::to_string(succeeded) + " 个，失败 " +
         std::to_string(failed) + " 个。\r\n" + where + "\r\n是否重试失败的 " +
         std::to_string(failed) + " 个兑换码？";
}
const std::string kNoFile = "结果未能写入文件。";

CodeList ListOf(std::string_view bytes) {
  CodeList list;
  list.codeBytes = ByteSet(std::string(bytes));
  list.codeItems = SplitBytes(list.codeBytes, "\r\n");
  list.codeText = ToText(list.codeBytes);
  return list;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Running()) << server().Error();
    server().ClearRecord();
    host_ = "127.0.0.1:" + std::to_string(server().Port());
  }
  static EventServer& server() { return SharedEventServer(); }

  RunEnd Run(const CodeList& list, RecordingView& view, std::int32_t& redeemCount,
             const std::string& resultsFolder = "", const std::string& fallback = "") {
    return RedeemAll(http_, {list.codeItems, list.codeText, host_, resultsFolder, fallback},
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

TEST(ExchangeUrlTest, CodeGoesInByteForByte) {
  EXPECT_EQ(ExchangeUrl("h.example", "A1"),
            "http://h.example/cf/a20140424cfplive/exchange.php?sKey=A1&t=0.584");
  EXPECT_EQ(ExchangeUrl("h.example:81", ""),
            "http://h.example:81/cf/a20140424cfplive/exchange.php?sKey=&t=0.584");
  const std::string gbk = Gbk("码 #+&");
  EXPECT_EQ(ExchangeUrl("h", gbk),
            "http://h/cf/a20140424cfplive/exchange.php?sKey=" + gbk + "&t=0.584");
}

struct ListCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> sentKeys;  // as the server decodes them, in order
  int steps;                          // captions "第n个领取成功" shown
};

TEST_F(RunTest, EveryCodeInFileOrderThenTheMessage) {
  const std::string gbk = Gbk("兑换码");
  const ListCase cases[] = {
      {"two codes", "A\r\nB\r\n", {"A", "B"}, 2},
      {"no final CR LF", "A\r\nB", {"A", "B"}, 2},
      {"empty line in the middle", "A\r\n\r\nB", {"A", "", "B"}, 3},
      {"only CR LF", "\r\n", {""}, 1},
      {"empty list", "", {}, 0},
      {"lone CR and LF stay in the code", "a\rb\nc\r\n", {"a\rb\nc"}, 1},
      {"ampersand cuts the key, space and GBK go as they are",
       "x&y\r\na b\r\n" + gbk + "\r\n",
       {"x", "a b", gbk},
       3},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    RecordingView view;
    std::int32_t redeemCount = -7;
    EXPECT_EQ(Run(ListOf(c.bytes), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    std::vector<std::string> expected = {"button off", Started()};
    for (int n = 1; n <= c.steps; ++n) expected.push_back(Step(n));
    expected.push_back(Finished());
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
      RedeemAll(http_, {list.codeItems, list.codeText, "127.0.0.1:1", "", ""}, redeemCount, view),
      RunEnd::kFinished);
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"button off", Started(), Step(1), NoAnswer(1), Step(2),
                                      NoAnswer(2), EndQuestion(0, 2, kNoFile), "button on"}));
  EXPECT_EQ(redeemCount, 3);
}

// The count comes from the bytes, the codes from the text: where the text holds fewer codes
// than the bytes count, the steps past the text's last code show their caption and send
// nothing.
TEST_F(RunTest, StepsWithoutACodeInTheTextSendNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> sentKeys;
    int steps;
  };
  const Case cases[] = {
      {"NUL byte", std::string("A\r\nB\0C\r\nD\r\nE", 12), {"A", "B"}, 4},
      // 0xB0 takes the CR as its second byte, so the text joins the first two lines. The
      // joined code is sent as the text holds it; the server reads its key up to the "&".
      {"CR LF behind a lead byte", "A\xB0\r\nB&x\r\nC", {"A\xB0\r\nB", "C"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    RecordingView view;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf(c.bytes), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    // A CR LF inside a code never splits the request into more header lines.
    for (const auto& e : server().Record("exchange"))
      for (const std::string& h : e.headers) EXPECT_NE(h.find(": "), std::string::npos) << h;
    // The steps without a code fail as not sent, and the end asks about them.
    const int sent = static_cast<int>(c.sentKeys.size());
    std::vector<std::string> expected = {"button off", Started()};
    for (int n = 1; n <= c.steps; ++n) {
      expected.push_back(Step(n));
      if (n > sent) expected.push_back(NotSent(n));
    }
    expected.push_back(EndQuestion(sent, c.steps - sent, kNoFile));
    expected.push_back("button on");
    EXPECT_EQ(view.events, expected);
  }
}

TEST_F(RunTest, ClosingTheWindowEndsTheRunAfterTheCurrentRequest) {
  RecordingView view;
  view.closeAfterCaptions = 3;  // "兑换开始!!", code 1, code 2: closed while 2 is sent
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("A\r\nB\r\nC\r\nD\r\n"), view, redeemCount), RunEnd::kClosed);
  EXPECT_EQ(SentKeys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(view.events, (std::vector<std::string>{"button off", Started(), Step(1), Step(2)}));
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

// A block's first line: date and time, then the counts.
void ExpectHeader(const std::string& line, const std::string& counts) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t.*)");
  EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  EXPECT_EQ(line.substr(line.find('\t') + 1), counts);
}

// One code's line without its milliseconds, which only have to be a number.
std::string WithoutTime(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() != 6) return "fields: " + std::to_string(f.size()) + " in " + line;
  EXPECT_TRUE(std::regex_match(f[4], std::regex(R"(\d+)"))) << line;
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[3] + "|" + f[5];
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
            (std::vector<std::string>{"button off", Started(), Step(1), Step(2), Step(3),
                                      Status(3, 404), Step(4), Step(5), Status(5, 500), Step(6),
                                      Step(7), NoAnswer(7), Step(8), Step(9), NoAnswer(9),
                                      EndQuestion(5, 4, Written()), "button on"}));
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 10u);
  ExpectHeader(lines[0], "兑换 9 个\t成功 5 个\t失败 4 个");
  const std::string ok = R"({"result":0,"logged_in":false,"msg":"not logged in"})";
  const std::vector<std::string> expected = {
      "1|A|已应答|200|" + ok,
      "2|fault-302|已应答|200|redirected",
      "3|fault-404|已应答|404|兑换码无效 404",
      "4|B|已应答|200|" + ok,
      "5|fault-500|已应答|500|兑换码无效 500",
      "6|C|已应答|200|" + ok,
      "7|fault-empty|无响应||",
      "8|D|已应答|200|" + ok,
      "9|fault-drop|中断|200|{\"result\":",
  };
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(WithoutTime(lines[i + 1]), expected[i]);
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
  EXPECT_EQ(view.events, (std::vector<std::string>{"button off", Started(), Step(1), Status(1, 302),
                                                   EndQuestion(0, 1, Written()), "button on"}));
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
       {Step(1), Status(1, 500), Step(2), Status(2, 500), Step(3), Status(3, 500), kGoOn, Step(4),
        Status(4, 500), Step(5), Status(5, 500), Step(6), Status(6, 500), kGoOn, Step(7),
        EndQuestion(1, 6, kNoFile), "button on"}},
      {"no leaves the rest unsent, failed",
       "fault-500\r\nfault-404\r\nfault-drop\r\nA\r\nB\r\n",
       {false, false},
       {f, "fault-404", "fault-drop"},
       {Step(1), Status(1, 500), Step(2), Status(2, 404), Step(3), NoAnswer(3), kGoOn,
        EndQuestion(0, 5, kNoFile), "button on"}},
      {"a success in between starts the count again",
       "fault-500\r\nfault-500\r\nA\r\nfault-500\r\nfault-500\r\nB\r\n",
       {false},
       {f, f, "A", f, f, "B"},
       {Step(1), Status(1, 500), Step(2), Status(2, 500), Step(3), Step(4), Status(4, 500), Step(5),
        Status(5, 500), Step(6), EndQuestion(2, 4, kNoFile), "button on"}},
      {"no question when nothing is left to send",
       "A\r\nfault-500\r\nfault-500\r\nfault-500\r\n",
       {false},
       {"A", f, f, f},
       {Step(1), Step(2), Status(2, 500), Step(3), Status(3, 500), Step(4), Status(4, 500),
        EndQuestion(1, 3, kNoFile), "button on"}},
  };
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    RecordingView view;
    view.answers = c.answers;
    std::int32_t redeemCount = 0;
    EXPECT_EQ(Run(ListOf(c.codes), view, redeemCount), RunEnd::kFinished);
    EXPECT_EQ(SentKeys(), c.sentKeys);
    std::vector<std::string> expected = {"button off", Started()};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(view.events, expected);
    EXPECT_TRUE(view.answers.empty()) << "questions not asked: " << view.answers.size();
  }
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
                "button off", Started(), Step(1), Step(2), Status(2, 500), Step(3), Step(4),
                Status(4, 404), EndQuestion(2, 2, Written()), Step(2), Status(2, 500), Step(4),
                Status(4, 404), EndQuestion(0, 2, Written()), "button on"}));
  EXPECT_EQ(redeemCount, 5);
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 8u);
  ExpectHeader(lines[0], "兑换 4 个\t成功 2 个\t失败 2 个");
  ExpectHeader(lines[5], "重试 2 个\t成功 0 个\t失败 2 个");
  EXPECT_EQ(WithoutTime(lines[6]), "2|fault-500|已应答|500|兑换码无效 500");
  EXPECT_EQ(WithoutTime(lines[7]), "4|fault-404|已应答|404|兑换码无效 404");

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
  ASSERT_EQ(all.size(), 8u + 6u + 6u);
  ExpectHeader(all[8], "兑换 5 个\t成功 0 个\t失败 5 个");
  EXPECT_EQ(WithoutTime(all[12]), "4|A|未发送||");
  EXPECT_EQ(WithoutTime(all[13]), "5|B|未发送||");
  ExpectHeader(all[14], "重试 5 个\t成功 2 个\t失败 3 个");
  EXPECT_EQ(WithoutTime(all[18]),
            "4|A|已应答|200|{\"result\":0,\"logged_in\":false,\"msg\":\"not logged in\"}");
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
    ASSERT_GE(view.events.size(), 2u);
    const std::string where = c.file.empty() ? kNoFile : "结果已写入 " + c.file + "。";
    EXPECT_EQ(view.events[view.events.size() - 2], EndQuestion(0, 1, where));
    if (!c.file.empty()) {
      EXPECT_EQ(ResultLines(c.file).size(), 2u);
    }
  }
}

// Lines are on disk as the run goes: closing the window keeps every code sent until then.
TEST_F(RunResultsTest, ClosingDuringARunKeepsTheLinesOfTheCodesSent) {
  RecordingView view;
  view.closeAfterCaptions = 3;
  std::int32_t redeemCount = 0;
  EXPECT_EQ(Run(ListOf("A\r\nB\r\nC\r\n"), view, redeemCount, folder_), RunEnd::kClosed);
  const std::vector<std::string> lines = ResultLines(File());
  ASSERT_EQ(lines.size(), 3u);
  ExpectHeader(lines[0], "兑换 3 个\t成功 2 个\t失败 0 个");
  EXPECT_EQ(Fields(lines[2])[1], "B");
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
  ExpectHeader(lines[0], "兑换 12 个\t成功  0 个\t失败 12 个");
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
  ExpectHeader(lines[0], "兑换 2 个\t成功 0 个\t失败 2 个");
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

TEST(ResultsTextTest, TheAnswersStartIsDecodedOnOneLine) {
  const std::string gbk = "\xB6\xD2\xBB\xBB\xC2\xEB";  // 兑换码
  const struct {
    std::string body, contentType, start;
  } cases[] = {
      {"{\"result\":1}\n", "application/json", "{\"result\":1}"},
      {gbk, "text/plain; charset=gbk", "兑换码"},
      {gbk, "text/html; Charset=\"GB2312\"", "兑换码"},
      {gbk, "text/html", "兑换码"},       // not UTF-8: GBK
      {"兑换码", "text/html", "兑换码"},  // UTF-8 as it is
      {"兑换码", "text/html;charset=utf-8", "兑换码"},
      {gbk, "text/html; charset=x-no-such-set", "兑换码"},
      {"a\r\n\t b\x01"
       "c ",
       "text/plain", "a b c"},
      {std::string(300, 'x'), "", std::string(200, 'x')},
      {"\xE5\x85\x91\xE6", "text/plain; charset=utf-8", "兑"},  // a character cut off
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerStart(c.body, c.contentType), c.start) << c.start;
}

}  // namespace
}  // namespace tessaro::app
