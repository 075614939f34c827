// The application's main window as the toolkit builds it: a top-level window of a fixed
// outer size, centred, that cannot be resized or maximised, with an embedded web browser, a
// label that reacts to the left button being pressed and a push button. What goes where and
// what it says comes from the caller; this layer only builds and runs it. Plain C++: the
// Linux backend (GTK 3 and WebKitGTK) is in linux/, the Windows one (Win32 and the system's
// WebBrowser control) in windows/. Texts are UTF-8. Everything here runs on the GUI thread.
//
// The window's icon is the program's own: on Linux the PNG the program embeds as the
// GResource kIconResource, on Windows the executable's first icon resource (the one the
// shell shows for the file too).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaro::platform {

inline constexpr char kIconResource[] = "/org/tessaro/app/tessaro.png";

// A control: its name (what accessibility tools and tests see) and its place in the
// window's client area, in pixels (on Windows at 96 DPI, scaled to the monitor's DPI).
struct Control {
  std::string name;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct WindowLayout {
  std::string name;    // of the top-level window
  int outerWidth = 0;  // frame included
  int outerHeight = 0;
  // The client area at 96 DPI, which the controls fill. Windows builds the window around it
  // at the monitor's DPI, whatever the frame and caption take there; 0 derives it from the
  // outer size and the frame at 96 DPI. The Linux window keeps its outer size.
  int clientWidth = 0;
  int clientHeight = 0;
  Control browser;
  std::string browserStartUrl;  // opened by the browser itself once it exists
  Control label;
  std::string
      labelText;  // lines separated by CR LF; wrapped at the label's width, cut at its height
  Control button;
  std::string buttonText;
};

// What the task bar button (Windows) or the dock (Linux) shows of a run: a bar under way, one
// that waits for the user, one whose codes failed, or none.
enum class TaskbarState { kNone, kNormal, kPaused, kError };

// The permille of done out of total that a task bar shows, 0 to 1000; 0 for no total.
inline int Permille(std::int64_t done, std::int64_t total) {
  if (total <= 0 || done <= 0) return 0;
  if (done >= total) return 1000;
  return static_cast<int>(done * 1000 / total);  // a pass is far below 2^53 codes
}

struct WindowHandlers {
  std::function<void()> buttonClicked;
  std::function<void()> labelPressed;  // the left button pressed on the label (not released)
  // Escape pressed while the window has the focus, wherever in it: true when the key was
  // used (it then goes no further), false to let the focused control have it.
  std::function<bool()> escapePressed;
  // The user closed the window while it was busy (it is hidden now, and Closing() true).
  std::function<void()> closedWhileBusy;
};

// Takes the toolkit's own options (GTK's --display and the like) out of the command line
// before the program reads it; nothing on Windows.
void TakeToolkitArguments(int& argc, char**& argv);
// What --help says of those options, in English or in Chinese: a sentence and a space, or
// "".
const char* ToolkitOptionsHelp(bool chinese);

class MainWindow {
 public:
  // Builds the window, hidden, with its caption empty. InitGui() must have succeeded. A
  // browser that cannot be created (no engine) leaves an empty pane; the window still works.
  MainWindow(const WindowLayout& layout, WindowHandlers handlers);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void Show();
  // Runs the GUI's message loop until the window has been destroyed.
  void RunUntilDestroyed();

  // The caption is on the screen when this returns: the caller may block right after it.
  void SetCaption(std::string_view textUtf8);
  void SetButtonEnabled(bool enabled);
  // The usage label's text, which names the list's count once the list has been read.
  void SetLabelText(std::string_view textUtf8);
  void SetButtonText(std::string_view textUtf8);

  // The run's place on the task bar button or in the dock: done of total, and its state.
  // Cheap once a code: only a change a person can see (a permille, the state) goes out. On
  // Linux the dock learns it through the session bus (com.canonical.Unity.LauncherEntry);
  // without a bus, or with no dock listening, nothing happens.
  void SetProgress(std::int64_t done, std::int64_t total, TaskbarState state);
  // Something waits for the user. A window that is not in front asks for attention until
  // the user turns to it or the run goes on (the next SetProgress): the urgency hint and the
  // dock's urgent mark on Linux, FlashWindowEx on Windows. One desktop notification (a
  // balloon on Windows) says firstLineUtf8, replacing the one before. A window in front, or
  // closing, does nothing.
  void RequestAttention(std::string_view firstLineUtf8);

  // While busy, closing the window only hides it, marks it closing and tells
  // closedWhileBusy; the owner destroys it with Destroy() when the work is over. Idle,
  // closing destroys it at once.
  void SetBusy(bool busy);
  // True once the user has closed the window (or it has been destroyed).
  bool Closing() const;
  // Destroys the window; RunUntilDestroyed() returns.
  void Destroy();

  // Waits, bounded, until the cookies the browser holds are where the process's requests
  // find them. On Windows the control shares WinInet's store, so they always are.
  bool SyncBrowserCookies(int timeoutMs);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace tessaro::platform
