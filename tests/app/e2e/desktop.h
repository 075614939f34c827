// A desktop of the tests' own for driving the real window as a person would: an X server
// (Xvfb) with a window manager (openbox), xdotool to type and click, the window manager's
// list of windows to find them by title, and the application as a child process with its
// own folders.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::test {

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts Xvfb on a free display and openbox on it, and points DISPLAY of this process
  // (and so of every child) at it. False with Error() set when either is missing or fails.
  bool Start();
  void Stop();
  const std::string& Error() const { return error_; }
  // True when Start() failed because Xvfb or openbox is not installed: a reason to skip.
  // Any other failure to start is a failure of the test.
  bool Missing() const { return missing_; }
  const std::string& Display() const { return display_; }

 private:
  bool missing_ = false;
  pid_t xvfb_ = 0;
  pid_t wm_ = 0;
  std::string display_;
  std::string error_;
};

// The desktop of this test process, started on first use.
Desktop& SharedDesktop();

// Runs a program (looked up on PATH) to its end: its standard output without the final
// newlines; *status gets its exit status, -1 when it could not run.
std::string RunCapture(const std::vector<std::string>& argv, int* status = nullptr);

// Runs xdotool with args and returns its standard output without the final newline;
// *status gets its exit status.
std::string Xdo(const std::vector<std::string>& args, int* status = nullptr);

// The visible windows whose title matches the regular expression, newest last.
std::vector<std::string> FindWindows(const std::string& titleRegex);
std::string WindowTitle(const std::string& window);

// Where a window is on the screen with the frame the window manager put around it, and the
// screen's size.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect OuterFrame(const std::string& window);
Rect ScreenArea();
// What the window manager lets the user do with the window: the names of the atoms in
// _NET_WM_ALLOWED_ACTIONS ("_NET_WM_ACTION_MAXIMIZE_HORZ" and so on).
std::vector<std::string> AllowedActions(const std::string& window);

// Asks the window whether it reads its events, as a window manager does before it offers to
// end a program: sends it _NET_WM_PING and waits for its answer. The round trip in
// milliseconds, or -1 when no answer came within timeoutMs.
int PingWindow(const std::string& window, int timeoutMs);

// Pings the window every intervalMs on a thread of its own, from construction until
// Stop(): how many pings went out, the longest round trip (an unanswered ping counts as its
// timeout) and how many were not answered within timeoutMs.
class PingProbe {
 public:
  PingProbe(std::string window, int intervalMs, int timeoutMs);
  ~PingProbe();
  PingProbe(const PingProbe&) = delete;
  PingProbe& operator=(const PingProbe&) = delete;
  void Stop();
  int Sent() const { return static_cast<int>(roundTrips_.size()); }
  int Unanswered() const;
  int Longest() const;
  // The round trip that p percent of the pings did not exceed (an unanswered one counts
  // as its timeout).
  int Percentile(double p) const;

 private:
  std::string window_;
  int intervalMs_, timeoutMs_;
  std::vector<int> roundTrips_;  // -1 for none; the probe thread's until Stop()
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Calls condition every 20 ms until it holds or timeoutMs has passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Sends keys to a window after giving it the focus, as typing into it would.
void PressKeys(const std::string& window, const std::vector<std::string>& keys);
void TypeText(const std::string& window, const std::string& text);
// Raises the window and gives it the focus, as a click on its title bar would: windows that
// lie over each other then take clicks where the test means them.
void Activate(const std::string& window);
// A left click at x,y of the window's client area.
void ClickAt(const std::string& window, int x, int y);

// The application under test, started in a folder of its own.
class AppProcess {
 public:
  AppProcess() = default;
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The command that starts the program, args following it: by default AppPath() alone; a
  // Windows build runs as {wine runner, Tessaro.exe}.
  void SetCommand(std::vector<std::string> command) { command_ = std::move(command); }
  // Starts the program in folder with args. XDG folders and HOME point into folder, so
  // nothing of the user's is read or written; extraEnv adds or replaces variables.
  bool Start(const std::string& folder, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extraEnv = {});
  // The exit code once the program has ended; -1 when it still runs after timeoutMs, -2
  // when it died of a signal.
  int Wait(int timeoutMs);
  bool Running();
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }
  std::string Stderr() const;

 private:
  std::vector<std::string> command_;
  pid_t pid_ = 0;
  int status_ = 0;
  bool ended_ = false;
  std::string stderrPath_;
  std::string error_;
};

// The application's binary of this build.
std::string AppPath();

// Closes the program's window with Alt+F4 as a person would and waits for the program to
// end: its exit status, or -1 after timeoutMs. A key pressed while the window manager is
// still taking the window in can go astray, so it is pressed again until the program ends.
int CloseWithKeyboard(AppProcess& app, const std::string& window, int timeoutMs);

}  // namespace tessaro::test
