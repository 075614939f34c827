#include "app/app.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/code_list.h"
#include "app/options.h"
#include "app/run.h"
#include "app/window.h"
#include "http/http_class.h"
#include "platform/sys.h"
#include "platform/window.h"
#include "platform/worker.h"
#include "values/services.h"

namespace tessaro::app {

namespace {

// How long a click waits for the browser's latest cookies to reach the process store.
constexpr int kCookieSyncTimeoutMs = 3000;

// The application's globals, from start-up to the shutdown routine.
struct Globals {
  CodeList codes;
  std::int32_t redeemCount = 0;
  std::unique_ptr<HTTP类> http;
};
Globals* globals = nullptr;

// Run by the orderly end of the process, after the message loop has ended.
void ShutdownRoutine() {
  if (globals == nullptr) return;
  globals->codes = CodeList();
  if (globals->http) {
    globals->http->Destroy();
    globals->http.reset();
  }
  delete globals;
  globals = nullptr;
}

constexpr std::string_view kChooseListTitle = "选择兑换码列表";

// Makes the code list's folder the working folder: "" on success, else the message.
std::string WorkIn(const std::string& program, const CodeListPlace& place) {
  if (place.folder.empty()) return {};
  const std::string why = platform::ChangeWorkingFolderUtf8(place.folder);
  if (why.empty()) return {};
  return program + ": cannot work in " + place.folder + ": " + why;
}

// Window created: loads the code list and shows the count. False when the program must end.
// Without a PATH and without a list where it was started (a start from the desktop's
// menu), the user picks the list in the system's file dialog.
bool OnWindowCreated(MainWindow& window, const std::string& program, CodeListPlace place,
                     bool pathGiven) {
  if (!pathGiven && !platform::PathExistsUtf8(place.file)) {
    const std::string chosen = platform::ChooseFileUtf8(kChooseListTitle);
    if (!chosen.empty()) {
      place = PlaceOfCodeList(chosen);
      const std::string error = WorkIn(program, place);
      if (!error.empty()) {
        platform::ReportStartError(error);
        return false;
      }
    }
  }
  if (!platform::PathExistsUtf8(place.file)) {
    // Task-modal stop box with one OK button, as the values' message box shows it.
    platform::ShowMessageBox(MissingListText(place.file, platform::WorkingFolderUtf8()), "错误",
                             0x10 | 0x2000);
    return false;
  }
  LoadCodeList(place.file, globals->codes);
  window.SetCaptionNow(CountCaption(ArrayCount(globals->codes.codes)));
  return true;
}

// The run goes to the worker thread whole, and this thread goes back to the window's events;
// the run's end comes back here. The GUI thread never waits for the run.
void OnButtonClicked(MainWindow& window, const Options& options, bool& running) {
  if (running) return;  // a click queued while the cookies were being fetched
  running = true;
  window.SetBusy(true);
  window.SetButtonEnabledNow(false);
  // GUI thread, after the run: the window goes when it was closed meanwhile.
  auto ended = [&window, &running] {
    window.ShowPendingNow();
    window.SetBusy(false);
    running = false;
    if (window.Closing() || window.WindowClosing()) window.Destroy();  // the loop ends now
  };
  // A login that has just finished in the page may not have reached the store yet.
  window.SyncBrowserCookies(kCookieSyncTimeoutMs);
  if (window.Closing() || window.WindowClosing()) {
    ended();
    return;
  }
  // The results go beside the code list (the program works in its folder).
  const RunInput input{globals->codes.codes, globals->codes.sendable, options.exchangeHost,
                       platform::WorkingFolderUtf8(), platform::UserDataFolderUtf8()};
  platform::PostToWorker([&window, input, ended] {
    // The globals live until the GUI loop has ended, which waits for this run.
    RedeemAll(*globals->http, input, globals->redeemCount, window);
    platform::PostToGui(ended);
  });
}

void OnLabelPressed(const Options& options) {
  // Nothing is reported when no browser can be started.
  platform::OpenInDefaultBrowser(options.forumUrl);
}

// The program's file name, as messages name it, in UTF-8.
std::string ProgramName(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || argv[0][0] == '\0') return "tessaro";
  return platform::SystemTextToUtf8(platform::LastPathPart(argv[0]));
}

}  // namespace

int Main(int argc, char** argv) {
  platform::UseParentConsole();
  // The toolkit's own options (GTK's --display and the like) are taken out first.
  platform::TakeToolkitArguments(argc, argv);
  const ParsedOptions parsed = ParseOptions(platform::CommandLineUtf8(argc, argv));
  const std::string program = ProgramName(argc, argv);
  if (parsed.help) {
    platform::PrintUtf8(stdout, HelpText(program));
    return 0;
  }
  if (!parsed.error.empty()) {
    platform::ReportStartError(program + ": " + parsed.error + "\nTry '" + program + " --help'.");
    return 2;
  }
  const Options& options = parsed.options;
  // With a code list named on the command line the program works in its folder, as if it
  // had been started there.
  const CodeListPlace place = PlaceOfCodeList(parsed.codeListPath);
  if (const std::string error = WorkIn(program, place); !error.empty()) {
    platform::ReportStartError(error);
    return 2;
  }

  if (!platform::InitGui()) {
    std::fprintf(stderr, "%s: cannot open a display. Without one, run it as: xvfb-run -a %s\n",
                 program.c_str(), program.c_str());
    return 1;
  }

  globals = new Globals;
  globals->http = std::make_unique<HTTP类>();
  std::atexit(ShutdownRoutine);

  bool running = false;
  MainWindow* self = nullptr;
  MainWindow window(options, {
                                 .buttonClicked = [&] { OnButtonClicked(*self, options, running); },
                                 .labelPressed = [&] { OnLabelPressed(options); },
                             });
  self = &window;
  if (OnWindowCreated(window, program, place, !parsed.codeListPath.empty())) {
    window.Show();
    window.RunUntilClosed();
  }
  return 0;
}

}  // namespace tessaro::app
