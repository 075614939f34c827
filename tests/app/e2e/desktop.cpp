#include "app/e2e/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/process.h"

namespace tessaro::test {

namespace {

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool Which(const std::string& program, std::string* path) {
  gchar* found = g_find_program_in_path(program.c_str());
  if (found == nullptr) return false;
  *path = found;
  g_free(found);
  return true;
}

}  // namespace

std::string RunCapture(const std::vector<std::string>& argv, int* status) {
  gchar* out = nullptr;
  gint waitStatus = 0;
  std::vector<char*> args = CStrings(argv);
  const bool ok = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               &out, nullptr, &waitStatus, nullptr);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (status != nullptr) *status = ok && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Desktop::~Desktop() {
  Stop();
}

bool Desktop::Start() {
  std::string xvfb, openbox;
  if (!Which("Xvfb", &xvfb) || !Which("openbox", &openbox)) {
    error_ = "Xvfb and openbox are needed (scripts/install-deps.sh installs them)";
    missing_ = true;
    return false;
  }
  // Xvfb writes the display number once it listens. A number can still be unusable for a
  // moment: a server of an earlier test that is going away may hold the display's socket
  // names while the new one takes the number. So the desktop counts as started only once a
  // client has reached it, and a server that cannot be reached is replaced by a new one.
  const std::string logs = MakeTempDir("tessaro-desktop-");
  const std::string xvfbLog = logs + "/xvfb.log";
  // X servers that start at the same moment race for display numbers: one may remove the
  // other's socket while taking a number it then gives up. Test programs running side by
  // side start their servers one at a time.
  XServerStartLock startLock;
  bool reached = false;
  for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
    int out = -1;
    // -noreset: by default the server starts afresh whenever its last client leaves, and a
    // client connecting in that moment (the window manager, right after the check below
    // has left) is turned away.
    xvfb_ = SpawnChild(
        {xvfb, "-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        &out, xvfbLog, &error_);
    if (xvfb_ == 0) return false;
    std::string number;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') number += c;
    close(out);
    if (!number.empty()) {
      display_ = ":" + number;
      setenv("DISPLAY", display_.c_str(), 1);
      reached = WaitUntil(
          [] {
            int status = 0;
            RunCapture({"xprop", "-root", "-len", "0", "_NET_SUPPORTED"}, &status);
            return status == 0;
          },
          5000);
    }
    if (!reached) StopChild(xvfb_);
  }
  if (!reached) {
    error_ = "Xvfb did not start, or could not be reached: " + ReadFileText(xvfbLog);
    return false;
  }
  unsetenv("WAYLAND_DISPLAY");
  setenv("NO_AT_BRIDGE", "1", 1);
  const std::string wmLog = logs + "/openbox.log";
  wm_ = SpawnChild({openbox, "--sm-disable"}, nullptr, wmLog, &error_);
  if (wm_ == 0) return false;
  // The window manager is up once it has announced itself on the root window.
  const bool up = WaitUntil(
      [this] {
        int status = 0;
        std::string p = RunCapture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &status);
        return (status == 0 && p.find("window id") != std::string::npos) || !ChildRunning(wm_);
      },
      30000);
  if (!up || !ChildRunning(wm_)) {
    error_ = std::string("openbox did not start on ") + display_ +
             (ChildRunning(wm_) ? "" : " (it exited)") + ": " + ReadFileText(wmLog) +
             "\nXvfb: " + ReadFileText(xvfbLog);
    return false;
  }
  return true;
}

void Desktop::Stop() {
  if (wm_ != 0) StopChild(wm_);
  if (xvfb_ != 0) StopChild(xvfb_);
}

Desktop& SharedDesktop() {
  static Desktop* desktop = [] {
    auto* d = new Desktop;
    d->Start();
    // Stopped, and waited for, before the process ends: a server killed with its test
    // process would still be going away while the next test's server starts.
    std::atexit([] { SharedDesktop().Stop(); });
    return d;
  }();
  return *desktop;
}

std::string Xdo(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCapture(argv, status);
}

namespace {

// Windows come and go while the program runs (menus, the browser's own), so a window may
// vanish between listing and asking: such errors are ignored.
int IgnoreXErrors(::Display*, XErrorEvent*) {
  return 0;
}

::Display* XConnection() {
  static ::Display* display = [] {
    XSetErrorHandler(IgnoreXErrors);
    return XOpenDisplay(nullptr);
  }();
  return display;
}

std::string Utf8Property(::Display* d, Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    value.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return value;
}

}  // namespace

Rect OuterFrame(const std::string& window) {
  Rect r;
  ::Display* d = XConnection();
  if (d == nullptr) return r;
  const Window w = std::stoul(window);
  XWindowAttributes a;
  Window child = 0;
  int x = 0, y = 0;
  if (XGetWindowAttributes(d, w, &a) == 0 ||
      !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return r;
  long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    for (unsigned long i = 0; i < count && i < 4; ++i)
      extents[i] = reinterpret_cast<const long*>(data)[i];
    XFree(data);
  }
  r.x = x - static_cast<int>(extents[0]);
  r.y = y - static_cast<int>(extents[2]);
  r.width = a.width + static_cast<int>(extents[0] + extents[1]);
  r.height = a.height + static_cast<int>(extents[2] + extents[3]);
  return r;
}

int PingWindow(const std::string& window, int timeoutMs) {
  // A connection of its own: the probe may run beside the test's other X calls.
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return -1;
  const Window w = std::stoul(window);
  const Window root = DefaultRootWindow(d);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  // The answer goes to the root window, to those who listen for its children's changes.
  XSelectInput(d, root, SubstructureNotifyMask);
  static std::atomic<long> serial{1};
  const long stamp = serial++;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = protocols;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(ping);
  e.xclient.data.l[1] = stamp;  // the timestamp field: any value comes back as it went
  e.xclient.data.l[2] = static_cast<long>(w);
  const auto start = std::chrono::steady_clock::now();
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  int result = -1;
  const int fd = ConnectionNumber(d);
  for (;;) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    while (XPending(d) > 0) {
      XEvent got;
      XNextEvent(d, &got);
      if (got.type == ClientMessage && got.xclient.message_type == protocols &&
          static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp) {
        result = static_cast<int>(elapsed);
      }
    }
    if (result >= 0 || elapsed >= timeoutMs) break;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long>(20, timeoutMs - elapsed)));
  }
  XCloseDisplay(d);
  return result;
}

PingProbe::PingProbe(std::string window, int intervalMs, int timeoutMs)
    : window_(std::move(window)), intervalMs_(intervalMs), timeoutMs_(timeoutMs) {
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs_);
      roundTrips_.push_back(PingWindow(window_, timeoutMs_));
      std::this_thread::sleep_until(next);
    }
  });
}

PingProbe::~PingProbe() {
  Stop();
}

void PingProbe::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int PingProbe::Unanswered() const {
  return static_cast<int>(std::count(roundTrips_.begin(), roundTrips_.end(), -1));
}

int PingProbe::Longest() const {
  return Percentile(100);
}

int PingProbe::Percentile(double p) const {
  if (roundTrips_.empty()) return -1;
  std::vector<int> sorted;
  for (int r : roundTrips_) sorted.push_back(r < 0 ? timeoutMs_ : r);
  std::sort(sorted.begin(), sorted.end());
  auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

Rect ScreenArea() {
  Rect r;
  ::Display* d = XConnection();
  if (d == nullptr) return r;
  r.width = DisplayWidth(d, DefaultScreen(d));
  r.height = DisplayHeight(d, DefaultScreen(d));
  return r;
}

std::vector<std::string> AllowedActions(const std::string& window) {
  std::vector<std::string> names;
  ::Display* d = XConnection();
  if (d == nullptr) return names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, std::stoul(window), XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False), 0,
                         64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success ||
      data == nullptr)
    return names;
  for (unsigned long i = 0; i < count; ++i) {
    char* name = XGetAtomName(d, reinterpret_cast<const Atom*>(data)[i]);
    if (name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  XFree(data);
  return names;
}

// The window manager's list of client windows, each with its title.
std::vector<std::string> FindWindows(const std::string& titleRegex) {
  std::vector<std::string> ids;
  ::Display* d = XConnection();
  if (d == nullptr) return ids;
  const std::regex pattern(titleRegex);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr)
    return ids;
  const auto* windows = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    const Window w = windows[i];
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable)
      continue;
    if (std::regex_search(Utf8Property(d, w, "_NET_WM_NAME"), pattern))
      ids.push_back(std::to_string(w));
  }
  XFree(data);
  return ids;
}

std::string WindowTitle(const std::string& window) {
  ::Display* d = XConnection();
  if (d == nullptr) return "";
  return Utf8Property(d, static_cast<Window>(std::stoul(window)), "_NET_WM_NAME");
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PressKeys(const std::string& window, const std::vector<std::string>& keys) {
  Xdo({"windowactivate", "--sync", window});
  std::vector<std::string> args{"key", "--delay", "30"};
  args.insert(args.end(), keys.begin(), keys.end());
  Xdo(args);
}

void TypeText(const std::string& window, const std::string& text) {
  Xdo({"windowactivate", "--sync", window});
  Xdo({"type", "--delay", "30", text});
}

void Activate(const std::string& window) {
  Xdo({"windowactivate", "--sync", window});
}

void ClickAt(const std::string& window, int x, int y) {
  // No --sync: it waits for the pointer to move, which never happens when it is there already.
  Xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

int CloseWithKeyboard(AppProcess& app, const std::string& window, int timeoutMs) {
  int status = -1;
  WaitUntil(
      [&] {
        PressKeys(window, {"alt+F4"});
        status = app.Wait(2000);
        return status != -1;
      },
      timeoutMs);
  return status;
}

AppProcess::~AppProcess() {
  if (pid_ != 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool AppProcess::Start(const std::string& folder, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& extraEnv) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = folder + "/.home";
  env["XDG_CONFIG_HOME"] = folder + "/.config";
  env["XDG_DATA_HOME"] = folder + "/.local/share";
  env["XDG_CACHE_HOME"] = folder + "/.cache";
  env["NO_AT_BRIDGE"] = "1";
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envList;
  for (const auto& [k, v] : env) envList.push_back(k + "=" + v);

  std::vector<std::string> argv = command_.empty() ? std::vector<std::string>{AppPath()} : command_;
  argv.insert(argv.end(), args.begin(), args.end());
  stderrPath_ = folder + "/.app-stderr.txt";
  // The program's standard error goes to a file, for the failure messages of the tests.
  std::vector<std::string> shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$STDERR_PATH\""};
  shell.insert(shell.end(), argv.begin(), argv.end());
  envList.push_back("STDERR_PATH=" + stderrPath_);
  std::vector<char*> a = CStrings(shell);
  std::vector<char*> e = CStrings(envList);
  GError* error = nullptr;
  GPid pid = 0;
  if (!g_spawn_async(folder.c_str(), a.data(), e.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                     nullptr, &pid, &error)) {
    error_ = error->message;
    g_error_free(error);
    return false;
  }
  pid_ = pid;
  ended_ = false;
  return true;
}

bool AppProcess::Running() {
  if (pid_ == 0 || ended_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

int AppProcess::Wait(int timeoutMs) {
  if (!WaitUntil([this] { return !Running(); }, timeoutMs)) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return -2;
}

std::string AppProcess::Stderr() const {
  return ReadFileText(stderrPath_);
}

std::string AppPath() {
  return TESSARO_APP_PATH;
}

}  // namespace tessaro::test
