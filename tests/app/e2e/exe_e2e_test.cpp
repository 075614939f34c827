// Tessaro.exe under Wine on a desktop of its own, driven with xdotool as a person would
// drive it on Windows, against the event-server on loopback. Wine's windows are X windows,
// so the harness of the Linux program serves as it is.
//
// The programs come from the environment, set by the Windows build's test:
//   TESSARO_WINE_RUN   cmake/wine-run.sh
//   TESSARO_EXE        Tessaro.exe
//   TESSARO_HTTP_EXE   tessaro-http.exe (stores the login cookie in WinInet's store)
// Without them every test is skipped.
//
// Wine's graphics driver is chosen by the first program of a prefix's session, from the
// display it finds: a prefix that programs without a display have used shows no window.
// So these tests make a prefix of their own once the desktop is up, and stop it at the end.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/e2e/desktop.h"
#include "app/e2e/held_exchange.h"
#include "app/e2e/window_checks.h"
#include "support/event_server_env.h"
#include "support/process.h"
#include "values/values.h"

namespace tessaro::test {
namespace {

// Wine starts slower than the Linux program, and a fresh prefix slower still.
constexpr int kLongWaitMs = 60000;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A program of the Windows build through the runner; its standard output, *status its exit.
std::string RunExe(const std::string& exe, const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{Env("TESSARO_WINE_RUN"), exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCapture(argv, status);
}

// The desktop, then a Wine prefix of the tests' own made while it is there.
class WineDesktop : public ::testing::Environment {
 public:
  static std::string& Problem() {
    static std::string problem;
    return problem;
  }
  static bool& Skipped() {
    static bool skipped = false;
    return skipped;
  }

  void SetUp() override {
    if (Env("TESSARO_WINE_RUN").empty() || Env("TESSARO_EXE").empty() ||
        Env("TESSARO_HTTP_EXE").empty()) {
      Skipped() = true;
      Problem() = "TESSARO_WINE_RUN, TESSARO_EXE and TESSARO_HTTP_EXE name the programs";
      return;
    }
    Desktop& desktop = SharedDesktop();
    if (!desktop.Error().empty()) {
      Skipped() = desktop.Missing();
      Problem() = desktop.Error();
      return;
    }
    folder_ = MakeTempDir("tessaro-wine-e2e");
    setenv("TESSARO_WINEPREFIX", (folder_ + "/prefix").c_str(), 1);
    int status = 0;
    const std::string date =
        RunExe(Env("TESSARO_HTTP_EXE"), {"cookie-date", "2014-05-07 12:00:00"}, &status);
    if (status != 0 || date.rfind("Wed, 7-May-2014", 0) != 0)
      Problem() = "the Wine prefix could not be made: " + date;
  }
  void TearDown() override {
    if (folder_.empty()) return;
    int status = 0;
    RunExe("--stop", {}, &status);
    RemoveTree(folder_);
  }

 private:
  std::string folder_;
};

const auto* const kWineDesktop = ::testing::AddGlobalTestEnvironment(new WineDesktop);

class ExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WineDesktop::Skipped()) GTEST_SKIP() << WineDesktop::Problem();
    ASSERT_TRUE(WineDesktop::Problem().empty()) << WineDesktop::Problem();
    folder_ = MakeTempDir("tessaro-exe-e2e");
  }
  void TearDown() override {
    if (!folder_.empty()) RemoveTree(folder_);
  }

  bool Start(AppProcess& app, const std::vector<std::string>& args) {
    app.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_EXE")});
    return app.Start(folder_, args);
  }

  // A lasting cookie in WinInet's store of the tests' prefix, as an earlier session leaves it.
  void StoreCookie(const std::string& url, const std::string& name, const std::string& value) {
    int status = 0;
    const std::string out = RunExe(Env("TESSARO_HTTP_EXE"),
                                   {"cookie-set", url, name, value, "2099-01-01 00:00:00"}, &status);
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
    if (!Start(app, {"--page", "about:blank", "--exchange-host",
                     "127.0.0.1:" + std::to_string(held.Port())})) {
      ADD_FAILURE() << app.Error();
      return "";
    }
    const std::string window = MainWindow(app);
    if (window.empty()) ADD_FAILURE() << app.Stderr();
    return window;
  }

  std::string MainWindow(AppProcess& app) { return test::MainWindow(app, kLongWaitMs); }
  std::string WaitForWindow(const std::string& titleRegex) {
    return test::WaitForWindow(titleRegex, kLongWaitMs);
  }

  // The folder as Windows programs under Wine name it (drive Z: is the root).
  std::string WindowsPath(const std::string& path) const {
    std::string p = "Z:" + path;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }

  std::string folder_;
};

// A first start from the Start menu: the system's file dialog asks for the list; cancelled,
// the message, and the program ends.
TEST_F(ExeTest, WithoutCodeListAsksForItAndEndsWithTheMessageWhenCancelled) {
  AppProcess app;
  ASSERT_TRUE(Start(app, {"--page", "about:blank"})) << app.Error();
  const std::string chooser = WaitForWindow("^选择兑换码列表$");
  ASSERT_FALSE(chooser.empty()) << app.Stderr();
  // The dialog takes keys only once it has the focus, a while after it shows: Escape again
  // while it is there.
  std::string box;
  for (int i = 0; i < kLongWaitMs / 1000 && box.empty(); ++i) {
    if (!FindWindows("^选择兑换码列表$").empty()) PressKeys(chooser, {"Escape"});
    box = test::WaitForWindow("^错误$", 1000);
  }
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_TRUE(app.Running());
  PressKeys(box, {"Return"});
  EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
  EXPECT_TRUE(FindWindows("^Tessaro").empty());
}

// Windows makes the window 751 x 456 with its own frame, centred in the work area; Wine
// hands the frame to the window manager, whose frame is a few pixels smaller, so the size
// seen here is close to it rather than equal. Moved, minimised and closed, never resized or
// maximised.
TEST_F(ExeTest, TheWindowHasItsSizeInTheMiddleOfTheScreenAndCannotBeResized) {
  test::WriteFileText(folder_ + "/Quorvel", "A\r\n");
  AppProcess app;
  ASSERT_TRUE(Start(app, {"--page", "about:blank"})) << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ExpectFixedCentredWindow(window, 8, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// A list named with a Windows path, by its folder and by its file: the count of that list,
// not of a "Quorvel" where the program was started.
TEST_F(ExeTest, ReadsTheCodeListNamedWithAWindowsPath) {
  const std::string event = folder_ + "/event";
  ASSERT_EQ(g_mkdir_with_parents(event.c_str(), 0755), 0);
  test::WriteFileText(folder_ + "/Quorvel", "S1\r\n");
  test::WriteFileText(event + "/Quorvel", "E1\r\nE2\r\nE3\r\n");
  test::WriteFileText(event + "/codes.txt", "F1\r\nF2\r\nF3\r\nF4\r\n");
  // A folder with a Chinese name, as one dragged onto the program names it: no final "\\",
  // and in the code page on the program's command line.
  const std::string chinese = event + "/兑换 活动";
  ASSERT_EQ(g_mkdir_with_parents(chinese.c_str(), 0755), 0);
  test::WriteFileText(chinese + "/Quorvel", "C1\r\nC2\r\n");
  // Names code page 936 has no characters for (the narrow command line has "?" for them),
  // and folders whose last character ends in the byte of "\\" in GBK (運), or not (表).
  const std::string foreign = event + "/Jörg 한국 䶮";
  const std::string yun = event + "/活动運";
  const std::string biao = event + "/兑换码列表";
  for (const std::string& dir : {foreign, yun, biao})
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
  test::WriteFileText(foreign + "/Quorvel", "G1\r\nG2\r\nG3\r\nG4\r\nG5\r\n");
  test::WriteFileText(foreign + "/列表 ö.txt", "H1\nH2\nH3\nH4\nH5\nH6\n");
  test::WriteFileText(yun + "/Quorvel", "Y1\r\nY2\r\nY3\r\nY4\r\nY5\r\nY6\r\nY7\r\n");
  test::WriteFileText(biao + "/Quorvel", "B1\r\nB2\r\nB3\r\nB4\r\nB5\r\nB6\r\nB7\r\nB8\r\n");
  const struct {
    std::string path;
    const char* caption;
  } cases[] = {
      {WindowsPath(event) + "\\", "Tessaro（3个）"},
      {WindowsPath(event + "/codes.txt"), "Tessaro（4个）"},
      {WindowsPath(chinese), "Tessaro（2个）"},
      {WindowsPath(foreign), "Tessaro（5个）"},
      {WindowsPath(foreign + "/列表 ö.txt"), "Tessaro（6个）"},
      {WindowsPath(yun), "Tessaro（7个）"},
      {WindowsPath(yun) + "\\", "Tessaro（7个）"},
      {WindowsPath(biao), "Tessaro（8个）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AppProcess app;
    ASSERT_TRUE(Start(app, {"--page", "about:blank", c.path})) << app.Error();
    const std::string window = MainWindow(app);
    ASSERT_FALSE(window.empty()) << app.Stderr();
    const std::string caption = WindowTitle(window);
    EXPECT_EQ(caption.rfind(Utf8(Gbk(c.caption)), 0), 0u) << caption;
    EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
  }
}

// Started from Explorer, a window program has no console: a path it cannot work in is
// reported in a message box, not on a standard error that nobody reads.
TEST_F(ExeTest, ABadPathWithoutAConsoleIsShownInAMessageBox) {
  AppProcess app;
  // Started by a Windows program (start.exe), as Explorer starts it: without standard
  // output or error.
  app.SetCommand({Env("TESSARO_WINE_RUN"), "start", "/wait", "/unix", Env("TESSARO_EXE")});
  ASSERT_TRUE(app.Start(
      folder_, {"--page", "about:blank", WindowsPath(folder_ + "/没有这个目录/codes.txt")}))
      << app.Error();
  const std::string box = WaitForWindow("^错误$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_TRUE(FindWindows("^Tessaro").empty());
  PressKeys(box, {"Return"});
  EXPECT_EQ(app.Wait(kLongWaitMs), 2) << app.Stderr();
}

// The login a user made in the browser control lives in WinInet's store, which every
// program of the prefix shares: here it is put there by tessaro-http.exe, as a persistent
// cookie, and the exchange requests must carry it.
TEST_F(ExeTest, RedeemsEveryCodeWithTheStoredLoginTwice) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  StoreLogin(server);

  // What the site receives: the list's codes without the blank line, the blanks around a
  // code and the line ends, which differ from line to line as in a list joined from two
  // editors.
  const std::vector<std::string> codes = {"A1", "x&y", "a b", Gbk("兑换码"), "Z9", "%41"};
  const std::string list = "A1\r\n\r\n x&y\na b \r\n" + Gbk("兑换码") + "\rZ9\r\n%41\r\n";
  test::WriteFileText(folder_ + "/Quorvel", list);

  AppProcess app;
  ASSERT_TRUE(Start(app, {"--page", server.Url("/cfpl/s5/live.html"), "--exchange-host",
                          "127.0.0.1:" + std::to_string(server.Port())}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  const std::string countCaption = WindowTitle(window);
  EXPECT_EQ(countCaption.rfind(Utf8(Gbk("Tessaro（6个）")), 0), 0u) << countCaption;

  // A second click asks, and 全部重新兑换 redeems the whole list again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RedeemAllOnce(app, window, server, codes, kLongWaitMs,
                  round == 1 ? std::vector<std::string>{} : kAllAgainKeys);
  }
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// Wine opens web addresses with the first program of its browser list that it finds on
// PATH; a stand-in there writes down what it was given. Both addresses of the command line
// may hold any characters: the forum's reaches the browser whole, and so does the page's
// reach the browser control (as Wine's trace of the control's Navigate shows it).
TEST_F(ExeTest, LabelOpensTheForumInTheDefaultBrowser) {
  const std::string bin = folder_ + "/bin";
  ASSERT_EQ(g_mkdir_with_parents(bin.c_str(), 0755), 0);
  const std::string given = folder_ + "/browser-was-given.txt";
  test::WriteFileText(bin + "/record-browser",
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + given + "\"\n");
  ASSERT_EQ(chmod((bin + "/record-browser").c_str(), 0755), 0);
  int status = 0;
  RunExe(
      "reg",
      {"add", "HKCU\\Software\\Wine\\WineBrowser", "/v", "Browsers", "/d", "record-browser", "/f"},
      &status);
  ASSERT_EQ(status, 0);
  test::WriteFileText(folder_ + "/Quorvel", "A\r\n");

  const struct {
    const char* page;
    const char* pageTraced;  // as Wine's trace writes the address the control was given
    const char* forum;
  } cases[] = {
      {"about:blank", "L\"about:blank\"", "http://127.0.0.1:9/forum/?board=7&from=tessaro"},
      {"http://127.0.0.1:9/活动/登录.html?区=华东",
       "L\"http://127.0.0.1:9/\\6d3b\\52a8/\\767b\\5f55.html?\\533a=\\534e\\4e1c\"",
       "http://127.0.0.1:9/论坛/?版块=兑换&from=tessaro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forum);
    std::remove(given.c_str());
    AppProcess app;
    app.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_EXE")});
    ASSERT_TRUE(app.Start(folder_, {"--page", c.page, "--forum", c.forum},
                          {{"PATH", bin + ":" + Env("PATH")},
                           {"TESSARO_WINEDEBUG", "trace+ieframe,-all"}}))
        << app.Error();
    const std::string window = MainWindow(app);
    ASSERT_FALSE(window.empty()) << app.Stderr();
    ClickAt(window, kLabelX, kLabelY);
    ASSERT_TRUE(WaitUntil([&] { return !ReadFileText(given).empty(); }, kLongWaitMs))
        << app.Stderr();
    EXPECT_EQ(ReadFileText(given), std::string(c.forum) + "\n");
    EXPECT_TRUE(app.Running());
    EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
    EXPECT_NE(app.Stderr().find(std::string("Navigate") ), std::string::npos) << app.Stderr();
    EXPECT_NE(app.Stderr().find(c.pageTraced), std::string::npos) << app.Stderr();
  }
}

// The browser control's document mode for Tessaro.exe: the newest (11001) unless the user
// has chosen one.
TEST_F(ExeTest, SetsTheBrowserDocumentModeWhereTheUserHasNot) {
  const std::string key =
      "HKCU\\Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
      "FEATURE_BROWSER_EMULATION";
  test::WriteFileText(folder_ + "/Quorvel", "A\r\n");
  const struct {
    const char* before;  // the user's value, or none
    const char* after;
  } cases[] = {{nullptr, "0x2af9"}, {"8000", "0x1f40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "none");
    int status = 0;
    RunExe("reg", {"delete", key, "/v", "Tessaro.exe", "/f"}, &status);
    if (c.before != nullptr) {
      RunExe("reg", {"add", key, "/v", "Tessaro.exe", "/t", "REG_DWORD", "/d", c.before, "/f"},
             &status);
      ASSERT_EQ(status, 0);
    }
    AppProcess app;
    ASSERT_TRUE(Start(app, {"--page", "about:blank"})) << app.Error();
    const std::string window = MainWindow(app);
    ASSERT_FALSE(window.empty()) << app.Stderr();
    EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
    const std::string value = RunExe("reg", {"query", key, "/v", "Tessaro.exe"}, &status);
    EXPECT_NE(value.find(std::string("REG_DWORD") + "    " + c.after), std::string::npos) << value;
  }
}

// The keyboard outside the page: Escape and Enter on the window itself start nothing; the
// button, once it has the focus (Tab), runs with Space or Enter as a click does.
TEST_F(ExeTest, KeysOutsideThePageStartARunOnlyThroughTheButton) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  StoreLogin(server);
  test::WriteFileText(folder_ + "/Quorvel", "K1\r\n");
  const struct {
    std::vector<std::string> keys;
    bool runs;
  } cases[] = {
      {{"Escape"}, false},
      {{"Return"}, false},
      {{"Tab", "space"}, true},
      {{"Tab", "Return"}, true},
  };
  for (const auto& c : cases) {
    std::string keys;
    for (const std::string& k : c.keys) keys += k + " ";
    SCOPED_TRACE(keys);
    server.ClearRecord();
    // A list never run: a run before would be asked about first.
    std::remove((folder_ + "/兑换结果.txt").c_str());
    AppProcess app;
    ASSERT_TRUE(Start(app, {"--page", "about:blank", "--exchange-host",
                            "127.0.0.1:" + std::to_string(server.Port())}))
        << app.Error();
    const std::string window = MainWindow(app);
    ASSERT_FALSE(window.empty()) << app.Stderr();
    PressKeys(window, c.keys);
    const std::string done =
        c.runs ? WaitForWindow("^信息：$")
               : (WaitUntil([&] { return !FindWindows("^信息：$").empty(); }, 2000), std::string());
    EXPECT_EQ(server.Record("exchange").size(), c.runs ? 1u : 0u);
    EXPECT_EQ(FindWindows("^信息：$").empty(), !c.runs);
    if (!done.empty()) PressKeys(done, {"Return"});
    EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
  }
}

// Codes the site fails show as failed, the end asks, and Yes sends just those again.
TEST_F(ExeTest, FailedCodesAreShownWrittenDownAndRetried) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  StoreLogin(server);
  test::WriteFileText(folder_ + "/Quorvel", FailingCodeList());
  AppProcess app;
  ASSERT_TRUE(Start(app, {"--page", "about:blank", "--exchange-host",
                          "127.0.0.1:" + std::to_string(server.Port())}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  // A Windows Yes/No box has no Escape and no close button: No is Tab, then Enter.
  RedeemWithFailuresAndRetry(app, window, server, folder_, {"Tab", "Return"}, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// The text of the last message box the program showed, as Wine's trace of the box gives it
// (TESSARO_WINEDEBUG=trace+msgbox): UTF-8, and cut where the trace cuts it.
std::string LastMessageBoxText(const std::string& stderrText) {
  const std::string mark = "trace:msgbox:MSGBOX_OnInit L\"";
  const std::size_t at = stderrText.rfind(mark);
  if (at == std::string::npos) return "";
  std::string out;
  auto utf8 = [&](unsigned c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = at + mark.size(); i < stderrText.size() && stderrText[i] != '"'; ++i) {
    if (stderrText[i] != '\\' || i + 1 == stderrText.size()) {
      out += stderrText[i];
      continue;
    }
    const char e = stderrText[++i];
    if (e == 'r') {
      out += '\r';
    } else if (e == 'n') {
      out += '\n';
    } else if (std::isxdigit(static_cast<unsigned char>(e)) && i + 3 < stderrText.size()) {
      utf8(static_cast<unsigned>(std::stoul(stderrText.substr(i, 4), nullptr, 16)));
      i += 3;
    } else {
      out += e;
    }
  }
  return out;
}

// The demo site without a login, with a cookie of its own: one request reaches the site,
// whose answer says "not logged in"; the question says so (No the default, so Enter is No),
// and the end message why every code failed, as the Linux window does.
TEST_F(ExeTest, WithoutALoginTheFirstAnswerStopsTheRun) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  int status = 0;
  RunExe(Env("TESSARO_HTTP_EXE"), {"cookie-clear", server.Url("/")}, &status);
  ASSERT_EQ(status, 0) << "no login left by an earlier test";
  StoreCookie(server.Url("/"), "cfvisit", "1");
  test::WriteFileText(folder_ + "/Quorvel", NotLoggedInCodeList());
  AppProcess app;
  app.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_EXE")});
  ASSERT_TRUE(app.Start(
      folder_,
      {"--page", "about:blank", "--exchange-host", "127.0.0.1:" + std::to_string(server.Port())},
      {{"TESSARO_WINEDEBUG", "trace+msgbox,-all"}}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  ClickAt(window, kButtonX, kButtonY);
  std::string box = WaitForWindow("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  // The trace gives the start of a long text.
  std::string shown = LastMessageBoxText(app.Stderr());
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(NotLoggedInQuestion().rfind(shown, 0), 0u) << shown;
  EXPECT_EQ(server.Record("exchange").size(), 1u);
  PressKeys(box, {"Return"});  // the default: No
  ASSERT_TRUE(WaitUntil(
      [&] {
        shown = LastMessageBoxText(app.Stderr());
        return shown.rfind("领取完毕", 0) == 0;
      },
      kLongWaitMs))
      << shown;
  const std::string end = NotLoggedInEnd(WindowsPath(folder_) + "\\兑换结果.txt");
  EXPECT_EQ(end.rfind(shown, 0), 0u) << shown;
  box = WaitForWindow("^信息：$");
  PressKeys(box, {"Tab", "Return"});  // No
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_EQ(server.Record("exchange").size(), 1u);
  ExpectNotLoggedInRunInResultsFile(folder_);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

// A list of blank lines holds no code: the caption counts 0, and 兑换 says the list is empty
// and sends and writes nothing.
TEST_F(ExeTest, AnEmptyListIsSaidToBeEmpty) {
  EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  test::WriteFileText(folder_ + "/Quorvel", "\r\n \r\n\t\n");
  AppProcess app;
  app.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_EXE")});
  ASSERT_TRUE(app.Start(
      folder_,
      {"--page", "about:blank", "--exchange-host", "127.0.0.1:" + std::to_string(server.Port())},
      {{"TESSARO_WINEDEBUG", "trace+msgbox,-all"}}))
      << app.Error();
  const std::string window = MainWindow(app);
  ASSERT_FALSE(window.empty()) << app.Stderr();
  const std::string count = WindowTitle(window);
  EXPECT_EQ(count.rfind(Utf8(Gbk("Tessaro（0个）")), 0), 0u) << count;
  ClickAt(window, kButtonX, kButtonY);
  const std::string box = WaitForWindow("^信息：$");
  ASSERT_FALSE(box.empty()) << app.Stderr();
  EXPECT_EQ(LastMessageBoxText(app.Stderr()),
            "兑换码列表里没有兑换码：" + WindowsPath(folder_) + "\\Quorvel");
  PressKeys(box, {"Return"});
  ASSERT_TRUE(WaitUntil([&] { return FindWindows("^信息：$").empty(); }, kLongWaitMs));
  EXPECT_EQ(WindowTitle(window), count);
  EXPECT_TRUE(server.Record("exchange").empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/兑换结果.txt"));
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

TEST_F(ExeTest, TheWindowAnswersWhileAnAnswerIsHeld) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  AnswersWhileAnAnswerIsHeld(app, window, held, kLongWaitMs);
  EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
}

TEST_F(ExeTest, ClosingDuringARunEndsItAtOnce) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, CloseCodeList());
  ASSERT_FALSE(window.empty());
  CloseDuringARun(app, window, held, folder_, 2000, kLongWaitMs);
}

// A log-off in the middle of a run, as Windows ends a session: the run ends as a close
// ends it, and by the time every window of the program has returned from WM_ENDSESSION the
// code in flight has its line and the block is on the disk. Nothing more is sent.
TEST_F(ExeTest, TheEndOfTheSessionMidRunLeavesTheCodeInFlightWrittenDown) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "S1\r\nS2\r\n");
  ASSERT_FALSE(window.empty());
  ClickAt(window, kButtonX, kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return held.Requests() == 1; }, kLongWaitMs)) << app.Stderr();
  int status = -1;
  const std::string said = RunExe(Env("TESSARO_SESSION_TOOL"), {"end-session"}, &status);
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("query refused"), std::string::npos) << said;
  // Read at once: the session could end any moment now.
  const std::vector<std::string> lines = ResultsFileLines(folder_);
  // As a close does: the code in flight broken off, the one not reached not sent.
  ASSERT_EQ(lines.size(), 4u) << ReadFileText(folder_ + "/兑换结果.txt");
  EXPECT_NE(lines[0].find("\t兑换 2 个\t成功 0 个\t失败 2 个\t已关闭"), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[2].rfind("1\tS1\t失败\t中断\t", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("2\tS2\t失败\t未发送\t", 0), 0u) << lines[3];
  EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
  held.Release();
  EXPECT_EQ(held.Keys(), (std::vector<std::string>{"S1"}));
}

// Excel and WPS keep the file they show open for writing: the list is read all the same.
// A program that lets nobody in makes the list unreadable, which is said, with the system's
// reason, and the program ends.
TEST_F(ExeTest, AListOpenInAnotherProgramIsReadOrSaidToBeInUse) {
  test::WriteFileText(folder_ + "/Quorvel", "A1\r\nA2\r\nA3\r\n");
  const struct {
    const char* share;
    bool read;
  } cases[] = {{"write", true}, {"none", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    // The holder's own folder, for its own output.
    const std::string holderFolder = folder_ + "/holder-" + c.share;
    ASSERT_EQ(g_mkdir_with_parents(holderFolder.c_str(), 0755), 0);
    const std::string release = holderFolder + "/release";
    AppProcess holder;
    holder.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_SESSION_TOOL")});
    ASSERT_TRUE(holder.Start(holderFolder, {"hold", WindowsPath(folder_ + "/Quorvel"), c.share,
                                            WindowsPath(release)}))
        << holder.Error();
    ASSERT_TRUE(WaitUntil([&] { return holder.Stderr().find("held") != std::string::npos; },
                          kLongWaitMs))
        << holder.Stderr();
    AppProcess app;
    app.SetCommand({Env("TESSARO_WINE_RUN"), Env("TESSARO_EXE")});
    ASSERT_TRUE(app.Start(folder_, {"--page", "about:blank"},
                          {{"TESSARO_WINEDEBUG", "trace+msgbox,-all"}}))
        << app.Error();
    if (c.read) {
      const std::string window = MainWindow(app);
      ASSERT_FALSE(window.empty()) << app.Stderr();
      // The list is read once the window shows.
      std::string caption;
      EXPECT_TRUE(WaitUntil(
          [&] {
            caption = WindowTitle(window);
            return caption.rfind(Utf8(Gbk("Tessaro（3个）")), 0) == 0;
          },
          kLongWaitMs))
          << caption;
      EXPECT_EQ(CloseWithKeyboard(app, window, kLongWaitMs), 0) << app.Stderr();
    } else {
      const std::string box = WaitForWindow("^错误$");
      ASSERT_FALSE(box.empty()) << app.Stderr();
      const std::string shown = LastMessageBoxText(app.Stderr());
      const std::string head = "无法读取兑换码列表 " + WindowsPath(folder_) + "\\Quorvel：";
      EXPECT_EQ(shown.rfind(head, 0), 0u) << shown;
      EXPECT_GT(shown.size(), head.size()) << "the system's reason";
      EXPECT_TRUE(FindWindows("^Tessaro").empty());
      PressKeys(box, {"Return"});
      EXPECT_EQ(app.Wait(kLongWaitMs), 0) << app.Stderr();
    }
    test::WriteFileText(release, "");
    EXPECT_EQ(holder.Wait(kLongWaitMs), 0) << holder.Stderr();
  }
}

TEST_F(ExeTest, TheButtonStopsARunAndTheNextClickGoesOn) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  // A Yes/No box has no Escape there: No is Tab, then Enter.
  StopDuringARun(app, window, held, folder_, false, {"Tab", "Return"}, kLongWaitMs);
}

TEST_F(ExeTest, EscapeStopsARun) {
  HeldExchange held;
  AppProcess app;
  const std::string window = StartOnHeldSite(app, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  StopDuringARun(app, window, held, folder_, true, {"Tab", "Return"}, kLongWaitMs);
}

TEST_F(ExeTest, ASecondProgramOnTheListSendsNothingWhileTheFirstRuns) {
  HeldExchange held;
  AppProcess first, second;
  const std::string window = StartOnHeldSite(first, held, "C1\r\nC2\r\n");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(Start(second, {"--page", "about:blank", "--exchange-host",
                            "127.0.0.1:" + std::to_string(held.Port())}))
      << second.Error();
  const std::string other = SecondMainWindow(window, kLongWaitMs);
  ASSERT_FALSE(other.empty()) << second.Stderr();
  ASecondProgramOnTheListSendsNothing(first, window, second, other, held, kLongWaitMs);
}

}  // namespace
}  // namespace tessaro::test
