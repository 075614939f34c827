// What the end-to-end tests of the Linux program and of Tessaro.exe under Wine check alike:
// the window's size, place and allowed actions, and a whole redemption run as a person
// makes it, against the event-server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/e2e/desktop.h"
#include "app/e2e/held_exchange.h"
#include "support/process.h"
#include "support/event_server_env.h"
#include "values/values.h"
#include "support/test_env.h"

namespace tessaro::test {

// The flags of the window's WM_HINTS as the X server holds them; -1 when there are none.
inline long WmHintsFlags(const std::string& window) {
  const std::string out =
      RunCapture({"xprop", "-id", window, "-notype", "-f", "WM_HINTS", "32x", " $0", "WM_HINTS"});
  const std::size_t at = out.find(" 0x");
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 1, nullptr, 16);
}
// The urgency hint of the window's WM_HINTS is set.
inline bool Urgent(const std::string& window) {
  constexpr long kUrgencyHint = 1L << 8;  // XUrgencyHint
  const long flags = WmHintsFlags(window);
  return flags >= 0 && (flags & kUrgencyHint) != 0;
}
// Another program's window, brought to the front as when the user turns away: its process
// (0 when it did not show) and its window in *window.
inline pid_t ShowAnotherWindow(std::string& window, int timeoutMs) {
  std::string error;
  pid_t pid = SpawnChild({"/usr/bin/xmessage", "-title", "another program", "another program"},
                         nullptr, "", &error);
  if (pid == 0) {
    ADD_FAILURE() << error;
    return 0;
  }
  WaitUntil(
      [&] {
        // An Xt program names its window in WM_NAME only, which xdotool reads.
        window = Xdo({"search", "--onlyvisible", "--name", "^another program$"});
        window = window.substr(0, window.find('\n'));
        return !window.empty();
      },
      timeoutMs);
  if (window.empty()) {
    ADD_FAILURE() << "xmessage shows no window";
    StopChild(pid);
    return 0;
  }
  Xdo({"windowactivate", "--sync", window});
  return pid;
}

// Places of the controls in the window's client area.
inline constexpr int kButtonX = 8 + 36, kButtonY = 392 + 14;
inline constexpr int kLabelX = 88 + 100, kLabelY = 388 + 8;

inline std::string Utf8(std::string_view gbk) {
  return ToUtf8(gbk);
}

// The newest window whose title matches, once there is one; "" after timeoutMs, or as soon
// as app (when given) has ended.
inline std::string WaitForWindow(const std::string& titleRegex, int timeoutMs,
                                 AppProcess* app = nullptr) {
  std::string id;
  WaitUntil(
      [&] {
        auto ids = FindWindows(titleRegex);
        if (!ids.empty()) id = ids.back();
        return !id.empty() || (app != nullptr && !app->Running());
      },
      timeoutMs);
  return id;
}

// The main window, once its caption shows the count of codes.
inline std::string MainWindow(AppProcess& app, int timeoutMs) {
  return WaitForWindow("^Tessaro", timeoutMs, &app);
}

// 751 x 456 with its frame (to within sizeTolerance pixels where the window manager's frame
// is not the program's own), centred on the screen; moved, minimised and closed, never
// resized or maximised.
inline void ExpectFixedCentredWindow(const std::string& window, int sizeTolerance, int timeoutMs) {
  // The frame comes from the window manager after the window has shown.
  Rect frame;
  WaitUntil(
      [&] {
        frame = OuterFrame(window);
        return std::abs(frame.width - 751) <= sizeTolerance &&
               std::abs(frame.height - 456) <= sizeTolerance;
      },
      timeoutMs);
  EXPECT_NEAR(frame.width, 751, sizeTolerance);
  EXPECT_NEAR(frame.height, 456, sizeTolerance);
  const Rect screen = ScreenArea();
  EXPECT_NEAR(frame.x + frame.width / 2, screen.width / 2, 2);
  EXPECT_NEAR(frame.y + frame.height / 2, screen.height / 2, 2);
  const std::vector<std::string> actions = AllowedActions(window);
  const struct {
    const char* action;
    bool allowed;
  } cases[] = {
      {"_NET_WM_ACTION_MOVE", true},           {"_NET_WM_ACTION_MINIMIZE", true},
      {"_NET_WM_ACTION_CLOSE", true},          {"_NET_WM_ACTION_RESIZE", false},
      {"_NET_WM_ACTION_MAXIMIZE_HORZ", false}, {"_NET_WM_ACTION_MAXIMIZE_VERT", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::find(actions.begin(), actions.end(), c.action) != actions.end(), c.allowed)
        << c.action;
}

// The caption while code n of a pass of total codes is under way, and once it succeeded.
inline std::string UnderWay(std::size_t n, std::size_t total) {
  return "第" + std::to_string(n) + "个领取中…（共" + std::to_string(total) + "个）";
}
inline std::string Succeeded(std::size_t n) {
  return "第" + std::to_string(n) + "个领取成功";
}
// The captions a run over codeCount codes that all succeed shows, in order, after
// countCaption.
inline std::vector<std::string> RunCaptions(const std::string& countCaption,
                                            std::size_t codeCount) {
  std::vector<std::string> order = {countCaption, Utf8(Gbk("兑换开始!!"))};
  for (std::size_t n = 1; n <= codeCount; ++n) {
    order.push_back(UnderWay(n, codeCount));
    order.push_back(Succeeded(n));
  }
  return order;
}

// Captions seen from outside while the run goes on: each one the run shows, in its order.
inline void ExpectInRunOrder(const std::vector<std::string>& seen,
                             const std::vector<std::string>& order) {
  std::size_t at = 0;
  for (const std::string& s : seen) {
    while (at < order.size() && order[at] != s) ++at;
    EXPECT_LT(at, order.size()) << "caption out of order or unknown: " << s;
  }
}

// The keys that choose 全部重新兑换 in the question before a run of a list that has been
// run whole: the focus is on the default, 取消, and the button before it is the one.
inline const std::vector<std::string> kAllAgainKeys = {"shift+Tab", "space"};

// One run: a click on "兑换", the captions watched until "领取完毕" shows, every code sent
// in file order with the login cookie, and the message closed with the keyboard. A list
// run before asks first; againKeys answer that question.
inline void RedeemAllOnce(AppProcess& app, const std::string& window, EventServer& server,
                          const std::vector<std::string>& codes, int timeoutMs,
                          const std::vector<std::string>& againKeys = {}) {
  // The run starts from whatever caption the window shows: the count of codes, or the last
  // caption of the run before, which may still be seen after the click.
  const std::vector<std::string> order = RunCaptions(WindowTitle(window), codes.size());
  server.ClearRecord();
  ClickAt(window, kButtonX, kButtonY);
  if (!againKeys.empty()) {
    const std::string question = WaitForWindow("^信息：$", timeoutMs, &app);
    ASSERT_FALSE(question.empty()) << "no question before the run again; " << app.Stderr();
    EXPECT_TRUE(server.Record("exchange").empty()) << "sent before the question was answered";
    PressKeys(question, againKeys);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto ids = FindWindows("^信息：$");
          return std::find(ids.begin(), ids.end(), question) == ids.end();
        },
        timeoutMs));
  }
  std::vector<std::string> seen;
  std::string done;
  WaitUntil(
      [&] {
        const std::string t = WindowTitle(window);
        if (seen.empty() || seen.back() != t) seen.push_back(t);
        auto ids = FindWindows("^信息：$");
        if (!ids.empty()) done = ids.back();
        return !done.empty();
      },
      timeoutMs);
  ASSERT_FALSE(done.empty()) << "no end message; " << app.Stderr();
  seen.push_back(WindowTitle(window));
  ExpectInRunOrder(seen, order);
  EXPECT_EQ(seen.back(), order.back());

  const auto record = server.Record("exchange");
  ASSERT_EQ(record.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE("code " + std::to_string(i + 1));
    // The site reads each code as it stands in the list, "&", "%" and spaces included.
    EXPECT_EQ(record[i].sKey.value_or("<none>"), codes[i]);
    EXPECT_EQ(record[i].t.value_or("<none>"), "0.584");
    EXPECT_TRUE(record[i].loggedIn) << record[i].cookie.value_or("<no cookie>");
    EXPECT_NE(record[i].cookie.value_or("").find("cfsession="), std::string::npos);
  }
  // Closed with the keyboard; the button works again afterwards.
  PressKeys(done, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
}

// The line of a block of the results file that names its columns.
inline const std::string kResultColumns = "序号\t兑换码\t结果\t情况\t状态码\t毫秒\t网站的回答";

// The lines of the results file in folder, without the byte-order mark and the CR LF.
inline std::vector<std::string> ResultsFileLines(const std::string& folder) {
  const std::string text = ReadFileText(folder + "/兑换结果.txt");
  std::vector<std::string> lines;
  if (text.rfind("\xEF\xBB\xBF", 0) != 0) return lines;
  std::size_t at = 3, end;
  while ((end = text.find("\r\n", at)) != std::string::npos) {
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A run, logged in, in which the site fails some codes: the caption says why right after
// each failed code, the end asks whether to retry (Enter: Yes, the default), the retry sends
// exactly the failed codes again and says it is one, and the second question is answered No
// with noKeys. The results file in folder (the code list's) holds both blocks. The code list
// must be FailingCodeList().
inline std::string FailingCodeList() {
  return "A1\r\nfault-500\r\nB2\r\nfault-drop\r\nC3\r\n";
}
inline void RedeemWithFailuresAndRetry(AppProcess& app, const std::string& window,
                                       EventServer& server, const std::string& folder,
                                       const std::vector<std::string>& noKeys, int timeoutMs) {
  const std::string failed500 = "第2个领取失败（HTTP 状态码 500）";
  const std::string brokenOff = "第4个领取失败（中断）";
  const std::vector<std::string> order = {
      WindowTitle(window), "兑换开始!!",   UnderWay(1, 5), Succeeded(1), UnderWay(2, 5),
      failed500,           UnderWay(3, 5), Succeeded(3),   UnderWay(4, 5), brokenOff,
      UnderWay(5, 5),      Succeeded(5)};
  // A retry pass says where it is in itself, and which line of the list the code is.
  const std::vector<std::string> retryOrder = {
      Succeeded(5), "重试 1/2：第2个领取中…", "重试 1/2：" + failed500, "重试 2/2：第4个领取中…",
      "重试 2/2：" + brokenOff};
  server.ClearRecord();
  // Watches the captions until a message shows; the message's window.
  // Under Wine a message box that is going away can still be listed for a moment under
  // another window: a box counts once the requests it ends have all reached the server.
  auto watch = [&](std::vector<std::string>& seen, const std::string& old, std::size_t sent) {
    std::string box;
    WaitUntil(
        [&] {
          const std::string t = WindowTitle(window);
          if (seen.empty() || seen.back() != t) seen.push_back(t);
          auto ids = FindWindows("^信息：$");
          if (!ids.empty() && ids.back() != old && server.Record("exchange").size() >= sent) {
            box = ids.back();
          }
          return !box.empty();
        },
        timeoutMs);
    seen.push_back(WindowTitle(window));
    return box;
  };
  ClickAt(window, kButtonX, kButtonY);
  std::vector<std::string> seen;
  std::string box = watch(seen, "", 5);
  ASSERT_FALSE(box.empty()) << "no end message; " << app.Stderr();
  ExpectInRunOrder(seen, order);
  EXPECT_EQ(seen.back(), order.back());
  // The failed caption stays until the next code's: it was seen unless that code came first.
  EXPECT_EQ(server.Record("exchange").size(), 5u);

  PressKeys(box, {"Return"});  // Yes
  // The retry is short: the next message may be up before this one is seen gone.
  auto gone = [&](const std::string& shown) {
    const auto ids = FindWindows("^信息：$");
    return std::find(ids.begin(), ids.end(), shown) == ids.end();
  };
  ASSERT_TRUE(WaitUntil([&] { return gone(box); }, timeoutMs));
  std::vector<std::string> retrySeen;
  box = watch(retrySeen, box, 7);
  ASSERT_FALSE(box.empty()) << "no second end message after " << retrySeen.size()
                            << " captions, the last " << retrySeen.back() << ", and "
                            << server.Record("exchange").size() << " requests; results file:\n"
                            << ReadFileText(folder + "/兑换结果.txt") << app.Stderr();
  ExpectInRunOrder(retrySeen, retryOrder);
  EXPECT_EQ(retrySeen.back(), retryOrder.back());
  const auto record = server.Record("exchange");
  std::vector<std::string> keys;
  for (const auto& e : record) keys.push_back(e.sKey.value_or("<none>"));
  EXPECT_EQ(keys, (std::vector<std::string>{"A1", "fault-500", "B2", "fault-drop", "C3",
                                            "fault-500", "fault-drop"}));
  PressKeys(box, noKeys);
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
  // No sends nothing more.
  EXPECT_EQ(server.Record("exchange").size(), 7u);

  const std::vector<std::string> lines = ResultsFileLines(folder);
  ASSERT_EQ(lines.size(), 7u + 4u);
  EXPECT_NE(lines[0].find("\t兑换 5 个\t成功 3 个\t失败 2 个\t已写完"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], kResultColumns);
  EXPECT_EQ(lines[3].rfind("2\tfault-500\t失败\t已应答\t500\t", 0), 0u) << lines[3];
  EXPECT_EQ(lines[5].rfind("4\tfault-drop\t失败\t中断\t200\t", 0), 0u) << lines[5];
  EXPECT_NE(lines[7].find("\t重试 2 个\t成功 0 个\t失败 2 个\t已写完"), std::string::npos)
      << lines[7];
  EXPECT_EQ(lines[9].rfind("2\tfault-500\t失败\t已应答\t500\t", 0), 0u) << lines[9];
}

// A run on the demo site without a login, whose page has left a cookie: the site's first
// answer says "not logged in", and the run stops there and asks. The code list must be
// NotLoggedInCodeList().
inline std::string NotLoggedInCodeList() {
  return "Q1\r\nQ2\r\nfault-404\r\n";
}
// The question after the first answer, and the end message after No (CR LF between lines).
inline const std::string kNotLoggedInAnswer =
    "{\"result\":0,\"logged_in\":false,\"msg\":\"not logged in\"}";
inline std::string NotLoggedInQuestion() {
  return "网站说你还没有登录：「" + kNotLoggedInAnswer +
         "」\r\n请在上面的网页里登录，再按“兑换”。仍要继续兑换其余 2 个吗？";
}
inline std::string NotLoggedInEnd(const std::string& resultsFile) {
  return "领取完毕：成功 0 个，失败 3 个（未登录 1 个，未发送 2 个）。\r\n失败的回答：\r\n1 个：「" +
         kNotLoggedInAnswer + "」\r\n结果已写入 " + resultsFile +
         "。\r\n是否重试失败的 3 个兑换码？";
}
// The results file in folder after that run: every code has its line, only the first was
// sent.
inline void ExpectNotLoggedInRunInResultsFile(const std::string& folder) {
  const std::vector<std::string> lines = ResultsFileLines(folder);
  ASSERT_EQ(lines.size(), 5u) << ReadFileText(folder + "/兑换结果.txt");
  EXPECT_NE(lines[0].find("\t兑换 3 个\t成功 0 个\t失败 3 个\t已写完"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], kResultColumns);
  EXPECT_EQ(lines[2].rfind("1\tQ1\t失败\t未登录\t200\t", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("\t" + kNotLoggedInAnswer), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "2\tQ2\t失败\t未发送\t\t0\t");
  EXPECT_EQ(lines[4], "3\tfault-404\t失败\t未发送\t\t0\t");
}

// The window reads its events while an answer is held: it answers the window manager's
// pings, and its caption says which code is under way. The held answer is then let go.
inline void AnswersWhileAnAnswerIsHeld(AppProcess& app, const std::string& window,
                                       HeldExchange& held, int timeoutMs) {
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, timeoutMs)) << app.Stderr();
  // The run shows its captions without waiting for the window: this one within a frame.
  EXPECT_TRUE(WaitUntil([&] { return WindowTitle(window) == UnderWay(1, 2); }, timeoutMs))
      << WindowTitle(window);
  // Pings through a second of the wait: each one answered, none late enough for a window
  // manager to call the window hung.
  PingProbe probe(window, 100, 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  probe.Stop();
  EXPECT_EQ(held.Requests(), 1);  // the answer was held all along
  EXPECT_GT(probe.Sent(), 0);
  EXPECT_EQ(probe.Unanswered(), 0) << "longest round trip " << probe.Longest() << " ms";
  held.Release();
  const std::string box = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_EQ(WindowTitle(window), Succeeded(2));
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
}

// Closed while the third failing code in a row waits for its answer, with a fourth code
// behind it: the window goes and the program ends with 0 within closeBoundMs, whatever the
// site does, with no question or message after the close and no later request. The code in
// flight is written down as broken off. The code list must be CloseCodeList().
inline std::string CloseCodeList() {
  return "fault-1\r\nfault-2\r\nfault-3\r\nD4\r\n";
}
inline void CloseDuringARun(AppProcess& app, const std::string& window, HeldExchange& held,
                            const std::string& folder, int closeBoundMs, int timeoutMs) {
  ClickAt(window, kButtonX, kButtonY);
  for (int n = 1; n <= 2; ++n) {
    ASSERT_TRUE(WaitUntil([&] { return held.Requests() == n; }, timeoutMs)) << app.Stderr();
    held.ReleaseHeld();
  }
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 3; }, timeoutMs)) << app.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return WindowTitle(window) == UnderWay(3, 4); }, timeoutMs))
      << WindowTitle(window);
  PressKeys(window, {"alt+F4"});
  const auto pressed = std::chrono::steady_clock::now();
  // Anything the program shows after the close would show while it is still running.
  bool boxSeen = false;
  int status = -1;
  WaitUntil(
      [&] {
        boxSeen = boxSeen || !FindWindows("^信息：$").empty();
        status = app.Wait(0);
        return status != -1;
      },
      timeoutMs);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - pressed)
                        .count();
  EXPECT_EQ(status, 0) << app.Stderr();
  EXPECT_LE(took, closeBoundMs) << "the close waited for the site";
  EXPECT_FALSE(boxSeen) << "a question or message after the close";
  held.Release();
  EXPECT_EQ(held.Keys(), (std::vector<std::string>{"fault-1", "fault-2", "fault-3"}));
  // The code in flight broke off; the one never reached is written as not sent.
  const std::vector<std::string> lines = ResultsFileLines(folder);
  ASSERT_EQ(lines.size(), 6u) << ReadFileText(folder + "/兑换结果.txt");
  EXPECT_NE(lines[0].find("\t失败 4 个\t已关闭"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[4].rfind("3\tfault-3\t失败\t中断\t", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].rfind("4\tD4\t失败\t未发送\t", 0), 0u) << lines[5];
}
// The code list is read once, at the start: rewritten before the click, it changes nothing.
// While the run goes the button reads 停止: a click on it (or Escape, with escape) lets the
// code under way end and sends nothing more; the end question (answered with noKeys) counts
// the code not reached, and the file says so. The next click asks whether to go on, and
// Enter goes on with the code not sent. The code list must be "C1\r\nC2\r\n".
inline void StopDuringARun(AppProcess& app, const std::string& window, HeldExchange& held,
                           const std::string& folder, bool escape,
                           const std::vector<std::string>& noKeys, int timeoutMs) {
  test::WriteFileText(folder + "/Quorvel", "X1\r\nX2\r\nX3\r\n");
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, timeoutMs)) << app.Stderr();
  if (escape) {
    PressKeys(window, {"Escape"});
  } else {
    ClickAt(window, kButtonX, kButtonY);
  }
  // The stop is taken in while the answer is held: the window handles its events in
  // order, so pings answered after it show it handled.
  PingProbe probe(window, 50, 2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  probe.Stop();
  EXPECT_GT(probe.Sent(), 0);
  EXPECT_EQ(probe.Unanswered(), 0);
  held.Release();
  std::string box = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_EQ(WindowTitle(window), Succeeded(1));
  PressKeys(box, noKeys);
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
  EXPECT_EQ(held.Keys(), (std::vector<std::string>{"C1"}));
  std::vector<std::string> lines = ResultsFileLines(folder);
  ASSERT_EQ(lines.size(), 4u) << ReadFileText(folder + "/兑换结果.txt");
  EXPECT_NE(lines[0].find("\t成功 1 个\t失败 1 个\t已停止\t"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("2\tC2\t失败\t未发送\t", 0), 0u) << lines[3];

  // Going on: the question, then the code not sent, alone.
  ClickAt(window, kButtonX, kButtonY);
  box = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(box.empty()) << app.Stderr();
  PressKeys(box, {"Return"});  // 继续
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 2; }, timeoutMs)) << app.Stderr();
  const auto questionGone = [&](const std::string& shown) {
    const auto ids = FindWindows("^信息：$");
    return std::find(ids.begin(), ids.end(), shown) == ids.end();
  };
  ASSERT_TRUE(WaitUntil([&] { return questionGone(box); }, timeoutMs));
  box = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(box.empty()) << app.Stderr();
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
  EXPECT_EQ(held.Keys(), (std::vector<std::string>{"C1", "C2"}));
  lines = ResultsFileLines(folder);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[4].find("\t继续 1 个\t成功 1 个\t失败 0 个\t已写完\t"), std::string::npos)
      << lines[4];
  EXPECT_EQ(CloseWithKeyboard(app, window, timeoutMs), 0) << app.Stderr();
}

// The window of a second program, beside first's: once it shows.
inline std::string SecondMainWindow(const std::string& first, int timeoutMs) {
  std::string other;
  WaitUntil(
      [&] {
        for (const std::string& id : FindWindows("^Tessaro"))
          if (id != first) other = id;
        return !other.empty();
      },
      timeoutMs);
  return other;
}

// Two programs on one list: the second may open, but its click sends nothing while the
// first one runs, and says why.
inline void ASecondProgramOnTheListSendsNothing(AppProcess& first, const std::string& window,
                                                AppProcess& second, const std::string& other,
                                                HeldExchange& held, int timeoutMs) {
  // The two windows lie over each other, in the middle of the screen.
  Activate(window);
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, timeoutMs)) << first.Stderr();
  Activate(other);
  ClickAt(other, kButtonX, kButtonY);
  const std::string box = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(box.empty()) << second.Stderr();
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
  EXPECT_EQ(held.Requests(), 1);
  held.Release();
  const std::string end = WaitForWindow("^信息：$", timeoutMs);
  ASSERT_FALSE(end.empty()) << first.Running() << first.Stderr();
  PressKeys(end, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, timeoutMs));
  EXPECT_EQ(held.Keys(), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(CloseWithKeyboard(second, other, timeoutMs), 0) << second.Stderr();
  EXPECT_EQ(CloseWithKeyboard(first, window, timeoutMs), 0) << first.Stderr();
}

}  // namespace tessaro::test
