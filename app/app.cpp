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
  std::string listPath;       // as messages name it (UTF-8)
  bool listRead = false;      // until then a click waits
  bool clickWaiting = false;  // 兑换 was clicked while the list was being read
  std::string listName;  // the code list's file name, in the working folder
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

// The list's path as messages show it: a name relative to the working folder gets that
// folder in front.
std::string ListPathForMessages(const std::string& file) {
  if (file.empty() || platform::IsPathSeparator(file.front()) ||
      (file.size() > 1 && file[1] == ':')) {
    return file;
  }
  std::string folder = platform::WorkingFolderUtf8();
  if (!folder.empty() && !platform::IsPathSeparator(folder.back())) {
    folder += platform::PathSeparator();
  }
  return folder + file;
}

// Window created: finds the code list. False when the program must end.
// Without a PATH and without a list where it was started (a start from the desktop's
// menu), the user picks the list in the system's file dialog.
bool OnWindowCreated(const std::string& program, CodeListPlace place, bool pathGiven) {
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
    // Only a user who started the program from the folder its archive was unpacked into is
    // told to unpack the archive: the list belongs beside it there.
    const std::string folder = platform::WorkingFolderUtf8();
    const bool ownFolder =
        !pathGiven && folder == platform::SystemTextToUtf8(platform::RunDirectory());
    const ListSearch how = ownFolder && !platform::RunFromInstalledFolder()
                               ? ListSearch::kUnpackedFolder
                               : ListSearch::kElsewhere;
    // Task-modal stop box with one OK button, as the values' message box shows it.
    platform::ShowMessageBox(MissingListText(place.file, folder, how, program), "错误",
                             0x10 | 0x2000);
    return false;
  }
  globals->listPath = ListPathForMessages(place.file);
  globals->listName = std::string(platform::LastPathPart(place.file));
  return true;
}

// The code list's whole path (UTF-8): the program works in its folder.
std::string ListPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return "";
  std::string path = folder;
  if (!platform::IsPathSeparator(path.back())) path += platform::PathSeparator();
  return path + name;
}

void OnButtonClicked(MainWindow& window, const Options& options, bool& running);
void ListRead(MainWindow& window, const Options& options, bool& running, CodeList& list,
              const std::string& error);

// Reads the list while the window, already shown, goes on reading its events, so a big list
// never holds it back; a click on 兑换 meanwhile waits for the list.
void ReadCodeList(MainWindow& window, const Options& options, bool& running) {
  // The read goes on the worker and owns what it fills; its end comes back to this thread.
  struct Read {
    std::string path;
    CodeList list;
    std::string error;
  };
  auto read = std::make_shared<Read>();
  read->path = globals->listPath;
  window.SetBusy(true);
  platform::PostToWorker([read, &window, &options, &running] {
    read->error = LoadCodeList(read->path, read->list);
    platform::PostToGui([read, &window, &options, &running] {
      window.SetBusy(false);
      if (window.WindowClosing()) {
        window.Destroy();
        return;
      }
      ListRead(window, options, running, read->list, read->error);
    });
  });
}

// GUI thread, once the list has been read: its count, or why it could not be read.
void ListRead(MainWindow& window, const Options& options, bool& running, CodeList& list,
              const std::string& error) {
  if (!error.empty()) {
    // A list that is there but cannot be read ends the program as a missing one does, with
    // the system's reason, rather than showing a list of 0 codes.
    platform::ShowMessageBox(UnreadableListText(globals->listPath, error), "错误",
                             0x10 | 0x2000);
    window.Destroy();
    return;
  }
  globals->codes = std::move(list);
  globals->listRead = true;
  window.SetCaptionNow(CountCaption(globals->codes.Count()));
  window.SetLabelText(UsageText(globals->codes.Count()));
  if (globals->clickWaiting && !window.Closing()) {
    globals->clickWaiting = false;
    OnButtonClicked(window, options, running);
  }
}

// The run goes to the worker thread whole, and this thread goes back to the window's events;
// the run's end comes back here. The GUI thread never waits for the run.
void OnButtonClicked(MainWindow& window, const Options& options, bool& running) {
  // While a run goes the button reads "停止".
  if (running) {
    window.RequestStop();
    return;
  }
  if (!globals->listRead) {
    globals->clickWaiting = true;
    return;
  }
  if (globals->codes.Count() == 0) {
    // Nothing to send: a run would only report a success of nothing.
    platform::ShowMessageBox("兑换码列表里没有兑换码：" + globals->listPath, "信息：", 0x2000);
    return;
  }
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
  const std::string folder = platform::WorkingFolderUtf8();
  const RunInput input{globals->codes, options.exchangeHost, folder,
                       platform::UserDataFolderUtf8(), ListPath(folder, globals->listName)};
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
    platform::PrintUtf8(stdout, HelpText(program, platform::UserReadsChinese()));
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
                                 // Escape stops a run as the button does; else it is the page's.
                                 .escapePressed =
                                     [&] {
                                       if (!running) return false;
                                       self->RequestStop();
                                       return true;
                                     },
                             });
  self = &window;
  if (OnWindowCreated(program, place, !parsed.codeListPath.empty())) {
    window.SetCaptionNow(Gbk("正在读取兑换码列表…"));
    window.Show();
    ReadCodeList(window, options, running);
    window.RunUntilClosed();
  }
  return 0;
}

}  // namespace tessaro::app
