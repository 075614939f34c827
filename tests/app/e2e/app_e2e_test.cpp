// The real program on a desktop of its own, driven with xdotool as a person would drive
// it, against the event-server on loopback.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/e2e/desktop.h"
#include "app/e2e/held_exchange.h"
#include "app/e2e/window_checks.h"
#include "support/event_server_env.h"
#include "support/process.h"
#include "support/test_env.h"
#include "values/values.h"

namespace tessaro::test {
namespace {

constexpr int kLongWaitMs = 30000;

// A place inside the page, in the window's client area.
constexpr int kPageX = 16 + 600, kPageY = 300;
// The login form's fields on the event page, in the window's client area.
constexpr int kUserFieldX = 16 + 130, kPasswordFieldX = 16 + 343, kFieldsY = 127;

// True when a cookie file of the app started in folder (its Cookies folder under the XDG
// data folder AppProcess gives it) holds a cookie called name (with that value, when given).
bool CookieFilesHold(const std::string& folder, const std::string& name,
                     const std::string& value = "") {
  std::error_code ec;
  const std::filesystem::path cookies = folder + "/.local/share/tessaro/Cookies";
  for (const auto& entry : std::filesystem::directory_iterator(cookies, ec)) {
    if (entry.path().extension() != ".txt") continue;
    const std::string text = ReadFileText(entry.path().string());
    const std::size_t at = text.find("\t" + name + "\t");
    if (at == std::string::npos) continue;
    if (value.empty()) return true;
    // The value ends its field: a TAB (another field follows) or the line's end.
    const std::size_t start = at + name.size() + 2;
    const std::size_t end = text.find_first_of("\t\n", start);
    if (text.compare(start, end - start, value) == 0) return true;
  }
  return false;
}

// Every cookie file of the app started in folder, one after the other.
std::string CookieFilesText(const std::string& folder) {
  std::string all;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder + "/.local/share/tessaro/Cookies", ec))
    all += entry.path().filename().string() + ":\n" + ReadFileText(entry.path().string());
  return all;
}

// A session bus of the test's own, so the program's accessibility tree can be read.
class SessionBus {
 public:
  SessionBus() {
    int out = -1;
    std::string error;
    pid_ = SpawnChild({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, &out,
                      "", &error);
    if (pid_ == 0) return;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
    close(out);
  }
  ~SessionBus() { StopChild(pid_); }
  const std::string& Address() const { return address_; }

 private:
  pid_t pid_ = 0;
  std::string address_;
};

// The labels of the message box titled title as the accessibility tree shows them, CR and
// LF written \r and \n, a shown icon as "[icon]"; "" while there is none.
std::string MessageLabels(const std::string& busAddress, const std::string& title = "信息：") {
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + busAddress +
                              "' /usr/bin/python3 -W ignore " TESSARO_MESSAGE_LABELS " '" +
                              title + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Empty when the accessibility tree can be read here; else why not.
std::string AccessibilityMissing() {
  if (!IsExecutable("/usr/bin/dbus-daemon") ||
      std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Atspi\", \"2.0\")' "
                  "2>/dev/null") != 0) {
    return "dbus-daemon or python3-gi with Atspi missing (scripts/install-deps.sh)";
  }
  return "";
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Desktop& desktop = SharedDesktop();
    if (desktop.Missing()) GTEST_SKIP() << desktop.Error();
    ASSERT_TRUE(desktop.Error().empty()) << desktop.Error();
    folder_ = MakeTempDir("tessaro-e2e");
  }
  void TearDown() override {
    if (!folder_.empty()) RemoveTree(folder_);
  }

  std::vector<std::string> ServerArgs(const EventServer& server) const {
    return {"--page",          server.Url("/cfpl/s5/live.html"),
            "--exchange-host", "127.0.0.1:" + std::to_string(server.Port()),
            "--forum",         "http://127.0.0.1:9/forum/?board=7&from=tessaro"};
  }

  // A lasting cookie in the program's own Cookies folder before it starts, as a login of an
  // earlier session leaves it there.
  void StoreCookie(const std::string& url, const std::string& name, const std::string& value) {
    int status = -1;
    const std::string out = RunCapture(
        {"/usr/bin/env", "HOME=" + folder_ + "/.home", "XDG_CONFIG_HOME=" + folder_ + "/.config",
         "XDG_DATA_HOME=" + folder_ + "/.local/share", "XDG_CACHE_HOME=" + folder_ + "/.cache",
         TESSARO_HTTP_PATH, "cookie-set", url, name, value, "2099-01-01 00:00:00"},
        &status);
    EXPECT_EQ(status, 0) << out;
  }
  // Logged in to the event-server in an earlier session: its session cookie is stored.
  void StoreLogin(EventServer& server) {
    const std::string token = server.Login("player1", "secret");
    ASSERT_FALSE(token.empty());
    StoreCookie(server.Url("/"), "cfsession", token);
  }

  // The program on the code list `list`, its exchanges going to the held site, which has
  // left a cookie: its window once it shows, "" (a failure said) when it does not.
  std::string StartOnHeldSite(AppProcess& app, const HeldExchange& held, const std::string& list) {
    EXPECT_NE(held.Port(), 0u);
    StoreCookie("http://127.0.0.1:" + std::to_string(held.Port()) + "/", "visit", "1");
    test::WriteFileText(folder_ + "/Quorvel", list);
    if (!app.Start(folder_, {"--page", "about:blank", "--exchange-host",
                    "127.0.0.1:" + std::to_string(held.Port())})) {
      ADD_FAILURE() << app.Error();
      return "";
    }
    const std::string window = MainWindow(app);
    if (window.empty()) ADD_FAILURE() << app.Stderr();
    return window;
  }

  std::string MainWindow(AppProcess& app) { return test::MainWindow(app, kLongWaitMs); }
  std::string WaitForDialog(const std::string& titleRegex) {
    return WaitForWindow(titleRegex, kLongWaitMs);
  }

  std::string folder_;
};

// A first start from the desktop's menu: no PATH and no list where the program runs. The
// file dialog asks for it; cancelled, the stop box says how to open a list, what was looked
// for, and where.
TEST_F(AppTest, WithoutCodeListAsksForItAndEndsWithTheMessageWhenCancelled) {
  if (const std::string missing = AccessibilityMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank"},
                        {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", "0"}}))
      << app.Error();
  const std::string chooser = WaitForDialog("^选择兑换码列表$");
  ASSERT_FALSE(chooser.empty()) << app.Stderr();
  EXPECT_TRUE(FindWindows("^Tessaro").empty());
  PressKeys(chooser, {"Escape"});
  const std::string box = WaitForDialog("^错误$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  std::string labels;
  WaitUntil(
      [&] {
        labels = MessageLabels(bus.Address(), "错误");
        return labels.find("没有找到") != std::string::npos;
      },
      kLongWaitMs);
  EXPECT_EQ(labels,
            "[icon]\n打开兑换码列表的方法：直接启动 Tessaro，在“选择兑换码列表”对话框里选择它；"
            "或者在文件管理器里用“打开方式”选择 Tessaro；或者运行 tessaro 兑换码列表的路径。"
            "\\r\\n没有找到兑换码列表 Quorvel：" +
                folder_);
  // The box blocks the program until the user closes it.
  EXPECT_TRUE(app.Running());
  PressKeys(box, {"Return"});
  EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
  EXPECT_TRUE(FindWindows("^Tessaro").empty());
}

// After Cancel, the advice fits how the program was started: a copy started in the folder
// it was unpacked into asks for the archive to be unpacked; the same copy in a "bin" folder,
// as a package installs it, says how to open a list.
TEST_F(AppTest, TheMissingListAdviceFitsWhereTheProgramRuns) {
  if (const std::string missing = AccessibilityMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  const std::string tail = "\\r\\n没有找到兑换码列表 Quorvel：";
  struct Case {
    const char* folder;  // where the copy runs, and is started in
    std::string advice;
  };
  const Case cases[] = {
      {"/解压", "请把压缩包里面的文件一起解压到一个目录"},
      {"/prefix/bin",
       "打开兑换码列表的方法：直接启动 Tessaro，在“选择兑换码列表”对话框里选择它；"
       "或者在文件管理器里用“打开方式”选择 Tessaro；或者运行 tessaro 兑换码列表的路径。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = folder_ + c.folder;
    ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0755), 0);
    std::filesystem::copy_file(AppPath(), folder + "/tessaro",
                               std::filesystem::copy_options::overwrite_existing);
    AppProcess app;
    app.SetCommand({folder + "/tessaro"});
    ASSERT_TRUE(app.Start(folder, {"--page", "about:blank"},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", "0"}}))
        << app.Error();
    const std::string chooser = WaitForDialog("^选择兑换码列表$");
    ASSERT_FALSE(chooser.empty()) << app.Stderr();
    PressKeys(chooser, {"Escape"});
    const std::string box = WaitForDialog("^错误$");
    ASSERT_FALSE(box.empty()) << app.Stderr();
    std::string labels;
    WaitUntil(
        [&] {
          labels = MessageLabels(bus.Address(), "错误");
          return labels.find("没有找到") != std::string::npos;
        },
        kLongWaitMs);
    EXPECT_EQ(labels, "[icon]\n" + c.advice + tail + folder);
    PressKeys(box, {"Return"});
    EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
  }
}

// The dialog opens in the user's documents folder (here a Chinese one, as user-dirs names
// it on a Chinese desktop); the list picked there, saved by a Linux editor, is counted.
TEST_F(AppTest, TheListChosenAtAFirstStartIsCountedAndWorkedIn) {
  const std::string documents = folder_ + "/.home/文档";
  ASSERT_EQ(g_mkdir_with_parents(documents.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((folder_ + "/.config").c_str(), 0755), 0);
  test::WriteFileText(folder_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
  test::WriteFileText(documents + "/codes", "L1\nL2\nL3\n");
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank"})) << app.Error();
  const std::string chooser = WaitForDialog("^选择兑换码列表$");
  ASSERT_FALSE(chooser.empty()) << app.Stderr();
  // The name alone, typed into the location field: found only in the folder shown.
  PressKeys(chooser, {"ctrl+l"});
  TypeText(chooser, "codes");
  PressKeys(chooser, {"Return"});
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  const std::string caption = WindowTitle(window);
  EXPECT_EQ(caption.rfind(Utf8(Gbk("Tessaro（3个）")), 0), 0u) << caption;
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// The window is 751 x 456 with its frame, centred on the screen, and can be moved,
// minimised and closed but neither resized nor maximised.
TEST_F(AppTest, TheWindowHasItsSizeInTheMiddleOfTheScreenAndCannotBeResized) {
  test::WriteFileText(folder_ + "/Quorvel", "A\r\n");
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank"})) << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  // The size is fitted to the window manager's frame once it is there: exactly.
  ExpectFixedCentredWindow(window, 0, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// Started elsewhere, as from the desktop's menu, with the code list named on the command
// line: the count of that list, not of a "Quorvel" where the program was started.
TEST_F(AppTest, ReadsTheCodeListNamedOnTheCommandLineWhereverItStarts) {
  const std::string start = folder_ + "/start";
  const std::string event = folder_ + "/event";
  ASSERT_EQ(g_mkdir_with_parents(start.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents(event.c_str(), 0755), 0);
  test::WriteFileText(start + "/Quorvel", "S1\r\nS2\r\n");
  test::WriteFileText(event + "/Quorvel", "E1\r\nE2\r\nE3\r\n");
  test::WriteFileText(event + "/codes.txt", "F1\r\nF2\r\nF3\r\nF4\r\n");
  struct Case {
    std::string path;
    const char* caption;  // what the caption starts with
  };
  const Case cases[] = {
      {event, "Tessaro（3个）"},
      {event + "/codes.txt", "Tessaro（4个）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AppProcess app;
    ASSERT_TRUE(app.Start(start, {"--page", "about:blank", c.path})) << app.Error();
    const std::string window = MainWindow(app);
    ASSERT_FALSE(window.empty()) << app.Stderr();
    const std::string caption = WindowTitle(window);
    EXPECT_EQ(caption.rfind(Utf8(Gbk(c.caption)), 0), 0u) << caption;
    EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
  }
}

TEST_F(AppTest, LoginThenRedeemEveryCodeTwiceWithTheLoginCookie) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  // What the site receives: the list's codes without the blank line, the blanks around a
  // code and the line ends, which differ from line to line as in a list joined from two
  // editors.
  const std::vector<std::string> codes = {"A1", "x&y", "a b", Gbk("兑换码"), "Z9", "%41"};
  const std::string list = "A1\r\n\r\n x&y\na b \r\n" + Gbk("兑换码") + "\rZ9\r\n%41\r\n";
  test::WriteFileText(folder_ + "/Quorvel", list);

  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, ServerArgs(server))) << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  const std::string countCaption = WindowTitle(window);
  EXPECT_EQ(countCaption.rfind(Utf8(Gbk("Tessaro（6个）")), 0), 0u) << countCaption;

  // The page opens by itself; log in inside it with the keyboard.
  // The page's script, after the form, sets the lasting cookie cfvisit; once the browser
  // bridge has written it to the app's cookie files, the form is in the page and a click
  // finds the field (hit testing lays the page out first).
  ASSERT_TRUE(WaitUntil([&] { return !server.Record("live").empty(); }, kLongWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return CookieFilesHold(folder_, "cfvisit"); }, kLongWaitMs))
      << "the page's script never ran; " << app.Stderr();
  ClickAt(window, kPageX, kPageY);
  PressKeys(window, {"Tab"});
  TypeText(window, "player1");
  PressKeys(window, {"Tab"});
  TypeText(window, "secret");
  PressKeys(window, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return !server.Record("login").empty(); }, kLongWaitMs));
  const auto logins = server.Record("login");
  ASSERT_EQ(logins.back().method, "POST");
  // The answer to the login carries the session cookie; it is HttpOnly, so only the store
  // can hand it on. The click below must find it there at once; a second click asks, and
  // 全部重新兑换 redeems the whole list again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RedeemAllOnce(app, window, server, codes, kLongWaitMs,
                  round == 1 ? std::vector<std::string>{} : kAllAgainKeys);
  }
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// A list with no code in it: the caption counts 0, and 兑换 says the list is empty, sends
// nothing and writes no results file.
TEST_F(AppTest, AnEmptyListIsSaidToBeEmpty) {
  if (const std::string missing = AccessibilityMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  test::WriteFileText(folder_ + "/Quorvel", " \r\n\r\n\t\n");  // blank lines only
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, ServerArgs(server),
                        {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", "0"}}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  const std::string count = WindowTitle(window);
  EXPECT_EQ(count.rfind(Utf8(Gbk("Tessaro（0个）")), 0), 0u) << count;
  ClickAt(window, kButtonX, kButtonY);
  const std::string box = WaitForDialog("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  std::string labels;
  WaitUntil(
      [&] {
        labels = MessageLabels(bus.Address());
        return !labels.empty();
      },
      kLongWaitMs);
  EXPECT_EQ(labels, "兑换码列表里没有兑换码：" + folder_ + "/Quorvel");
  EXPECT_EQ(WindowTitle(window), count);
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_TRUE(server.Record("exchange").empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/兑换结果.txt"));
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// A "Quorvel" that is a folder cannot be read: the caption counts 0 and a stop box says why.
TEST_F(AppTest, AListThatCannotBeReadIsSaidSo) {
  if (const std::string missing = AccessibilityMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  ASSERT_EQ(g_mkdir_with_parents((folder_ + "/Quorvel").c_str(), 0755), 0);
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank"},
                        {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", "0"}}))
      << app.Error();
  const std::string box = WaitForDialog("^错误$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  std::string labels;
  WaitUntil(
      [&] {
        labels = MessageLabels(bus.Address(), "错误");
        return labels.find("无法读取") != std::string::npos;
      },
      kLongWaitMs);
  // The system's own reason follows the path.
  const std::string head = "[icon]\n无法读取兑换码列表 " + folder_ + "/Quorvel：";
  EXPECT_EQ(labels.rfind(head, 0), 0u) << labels;
  EXPECT_GT(labels.size(), head.size()) << labels;
  PressKeys(box, {"Return"});
  // As for a missing list, the program ends: no window of 0 codes is left behind.
  EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
}

TEST_F(AppTest, LabelOpensTheForumInTheDefaultBrowser) {
  // A stand-in default browser that writes down what it was given.
  const std::string given = folder_ + "/browser-was-given.txt";
  const std::string script = folder_ + "/record-browser.sh";
  test::WriteFileText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + given + "\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const std::string apps = folder_ + "/.local/share/applications";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0755), 0);
  ASSERT_EQ(g_mkdir_with_parents((folder_ + "/.config").c_str(), 0755), 0);
  test::WriteFileText(apps + "/record-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  test::WriteFileText(folder_ + "/.config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=record-browser.desktop\n"
             "x-scheme-handler/https=record-browser.desktop\n");
  test::WriteFileText(folder_ + "/Quorvel", "A\r\n");

  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank", "--forum",
                                  "http://127.0.0.1:9/forum/?board=7&from=tessaro"}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ClickAt(window, kLabelX, kLabelY);
  ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(given).empty(); }, kLongWaitMs)) << app.Stderr();
  EXPECT_EQ(ReadFileText(given), "http://127.0.0.1:9/forum/?board=7&from=tessaro\n");
  EXPECT_TRUE(app.Running());
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// Codes the site fails show as failed, the end asks, and Yes sends just those again.
TEST_F(AppTest, FailedCodesAreShownWrittenDownAndRetried) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  StoreLogin(server);
  test::WriteFileText(folder_ + "/Quorvel", FailingCodeList());
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, ServerArgs(server))) << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  // Escape closes the GTK question unanswered, which is No.
  RedeemWithFailuresAndRetry(app, window, server, folder_, {"Escape"}, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// The demo site without a login: its page has left a cookie, and the first answer says
// "not logged in". One request reaches the site; the question says what the site said (No
// the default), and the end message why every code failed and where the file went.
TEST_F(AppTest, WithoutALoginTheFirstAnswerStopsTheRun) {
  if (const std::string missing = AccessibilityMissing(); !missing.empty()) GTEST_SKIP() << missing;
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  test::WriteFileText(folder_ + "/Quorvel", NotLoggedInCodeList());
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, ServerArgs(server),
                        {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"NO_AT_BRIDGE", "0"}}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ASSERT_TRUE(WaitUntil([&] { return CookieFilesHold(folder_, "cfvisit"); }, kLongWaitMs))
      << "the page's script never ran; " << app.Stderr();
  ClickAt(window, kButtonX, kButtonY);
  std::string box = WaitForDialog("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  std::string labels;
  WaitUntil(
      [&] {
        labels = MessageLabels(bus.Address());
        return labels.find("仍要继续") != std::string::npos;
      },
      kLongWaitMs);
  auto escaped = [](std::string text) {  // as the labels come: CR and LF written \r and \n
    for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos;) {
      text.replace(at, 1, text[at] == '\r' ? "\\r" : "\\n");
      at += 2;
    }
    return text;
  };
  EXPECT_EQ(labels, escaped(NotLoggedInQuestion()));
  EXPECT_EQ(server.Record("exchange").size(), 1u);
  EXPECT_EQ(WindowTitle(window), "第1个领取失败（未登录）");
  PressKeys(box, {"Return"});  // the default: No
  ASSERT_TRUE(WaitUntil(
      [&] {
        labels = MessageLabels(bus.Address());
        return labels.find("领取完毕") != std::string::npos;
      },
      kLongWaitMs));
  EXPECT_EQ(labels, escaped(NotLoggedInEnd(folder_ + "/兑换结果.txt")));
  box = WaitForDialog("^信息：$");
  PressKeys(box, {"Escape"});  // No
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_EQ(server.Record("exchange").size(), 1u);
  ExpectNotLoggedInRunInResultsFile(folder_);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// A run the desktop follows while the user is elsewhere: the dock hears its progress on the
// session bus, and when the end message waits, the window is marked urgent on the X server
// and in the dock, and one notification gives the message's first line. Answering the
// message ends the urgency, and the dock's bar goes.
TEST_F(AppTest, TheDesktopFollowsARunAndIsToldWhenItEnds) {
  if (!IsExecutable("/usr/bin/dbus-daemon") || !IsExecutable("/usr/bin/xprop") ||
      std::system("/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null") != 0) {
    GTEST_SKIP() << "dbus-daemon, xprop or python3-gi missing (scripts/install-deps.sh)";
  }
  SessionBus bus;
  ASSERT_FALSE(bus.Address().empty());
  const std::string heard = folder_ + "/desktop.log";
  std::string error;
  pid_t listener = SpawnChild({"/usr/bin/python3", TESSARO_DESKTOP_LISTENER, bus.Address(), heard},
                              nullptr, "", &error);
  ASSERT_NE(listener, 0) << error;
  auto log = [&] { return ReadFileText(heard); };
  auto hasLine = [&](const std::string& line) {
    return ("\n" + log()).find("\n" + line + "\n") != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil([&] { return hasLine("ready"); }, kLongWaitMs)) << log();

  HeldExchange held;
  // A cookie for the site, so the run starts without asking about the login.
  StoreCookie("http://127.0.0.1:" + std::to_string(held.Port()) + "/", "visit", "1");
  test::WriteFileText(folder_ + "/Quorvel", "A\r\nB\r\n");
  AppProcess app;
  ASSERT_TRUE(app.Start(
      folder_,
      {"--page", "about:blank", "--exchange-host", "127.0.0.1:" + std::to_string(held.Port())},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.Address()}}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, kLongWaitMs));
  // The user turns to another program while the first code is on its way.
  std::string otherWindow;
  pid_t other = ShowAnotherWindow(otherWindow, kLongWaitMs);
  ASSERT_NE(other, 0);
  const std::string entry = "launcher application://tessaro.desktop ";
  EXPECT_TRUE(WaitUntil([&] { return hasLine(entry + "progress=0.000 visible=True urgent=False"); },
                        kLongWaitMs))
      << log();
  EXPECT_FALSE(Urgent(window)) << "urgent while nothing waits";
  held.Release();

  const std::string box = WaitForDialog("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_TRUE(WaitUntil([&] { return Urgent(window); }, kLongWaitMs))
      << "WM_HINTS flags " << WmHintsFlags(window);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return hasLine(
            "notify replaces=0 summary=Tessaro entry=tessaro body=领取完毕：成功 2 个。");
      },
      kLongWaitMs))
      << log();
  // The window draws the latest progress a frame at a time: a step between may be merged
  // into the next, the end never is.
  for (const char* line :
       {"progress=1.000 visible=True urgent=False", "progress=1.000 visible=True urgent=True"}) {
    EXPECT_TRUE(hasLine(entry + line)) << line << "\n" << log();
  }

  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_TRUE(WaitUntil(
      [&] { return hasLine(entry + "progress=0.000 visible=False urgent=False"); }, kLongWaitMs))
      << log();
  EXPECT_TRUE(WaitUntil([&] { return !Urgent(window); }, kLongWaitMs));
  // One notification for the one message.
  std::size_t notifications = 0;
  for (std::size_t at = 0; (at = log().find("notify ", at)) != std::string::npos; ++at) {
    ++notifications;
  }
  EXPECT_EQ(notifications, 1u) << log();

  StopChild(other);
  Xdo({"windowactivate", "--sync", window});
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
  StopChild(listener);
}

TEST_F(AppTest, TheWindowAnswersWhileAnAnswerIsHeld) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  AnswersWhileAnAnswerIsHeld(app, window, held, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// The page takes typing while a code waits for its answer: a login typed then arrives
// whole at the site.
TEST_F(AppTest, ThePageTakesTypingWhileAnAnswerIsHeld) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  HeldExchange held;
  ASSERT_NE(held.Port(), 0u);
  test::WriteFileText(folder_ + "/Quorvel", "C1\r\n");
  AppProcess app;
  ASSERT_TRUE(app.Start(folder_, {"--page", server.Url("/cfpl/s5/live.html"), "--exchange-host",
                                  "127.0.0.1:" + std::to_string(held.Port())}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ASSERT_TRUE(WaitUntil([&] { return CookieFilesHold(folder_, "cfvisit"); }, kLongWaitMs))
      << "the page's script never ran; " << app.Stderr();
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, kLongWaitMs)) << app.Stderr();
  // Each field clicked into, as a person would: the user field, then the password field.
  // The browser's own process puts the caret into a field a moment after the click, as a
  // person sees before typing; the page's script writes down which field has it (the cookie
  // cffocus), and the typing waits for that.
  ClickAt(window, kUserFieldX, kFieldsY);
  ASSERT_TRUE(WaitUntil([&] { return CookieFilesHold(folder_, "cffocus", "user"); }, kLongWaitMs))
      << "the click never reached the user field; cookie files:\n"
      << CookieFilesText(folder_);
  TypeText(window, "player1");
  ClickAt(window, kPasswordFieldX, kFieldsY);
  ASSERT_TRUE(
      WaitUntil([&] { return CookieFilesHold(folder_, "cffocus", "password"); }, kLongWaitMs))
      << "the click never reached the password field; cookie files:\n"
      << CookieFilesText(folder_);
  TypeText(window, "secret");
  PressKeys(window, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return !server.Record("login").empty(); }, kLongWaitMs))
      << "the login never reached the site while the answer was held";
  EXPECT_EQ(held.Requests(), 1);
  EXPECT_EQ(server.Record("login").back().body, "user=player1&password=secret");
  held.Release();
  const std::string box = WaitForDialog("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

TEST_F(AppTest, ClosingDuringARunEndsItAtOnce) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, CloseCodeList());
  ASSERT_FALSE(window.empty());
  CloseDuringARun(app, window, held, folder_, 2000, kLongWaitMs);
}

TEST_F(AppTest, TheButtonStopsARunAndTheNextClickGoesOn) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  StopDuringARun(app, window, held, folder_, false, {"Escape"}, kLongWaitMs);
}

TEST_F(AppTest, EscapeStopsARun) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  StopDuringARun(app, window, held, folder_, true, {"Escape"}, kLongWaitMs);
}

TEST_F(AppTest, ASecondProgramOnTheListSendsNothingWhileTheFirstRuns) {
  HeldExchange held;
  AppProcess first, second;
  const std::string window = StartOnHeldSite(first, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(second.Start(folder_, {"--page", "about:blank", "--exchange-host",
                           "127.0.0.1:" + std::to_string(held.Port())}))
      << second.Error();
  const std::string other = SecondMainWindow(window, kLongWaitMs);
  ASSERT_FALSE(other.empty()) << second.Stderr();
  ASecondProgramOnTheListSendsNothing(first, window, second, other, held, kLongWaitMs);
}

}  // namespace
}  // namespace tessaro::test
