// The message box, the message pump and the default browser on Windows.
#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/wide.h"

namespace tessaro::platform {
namespace {

std::atomic<DWORD> g_guiThread{0};
MessageFilter g_filter = nullptr;
void* g_filterContext = nullptr;

// Jobs posted to the GUI thread wait in a queue of their own; a message to a message-only
// window of that thread only says that there are some. A message box's loop dispatches it
// too, and jobs never die unrun with a window's message queue.
constexpr UINT kRunPosted = WM_APP + 0x41;
constexpr UINT_PTR kPostedTimer = 1;
struct Posted {
  ULONGLONG due;
  std::function<void()> job;
};
std::mutex g_postedMutex;
std::deque<Posted> g_posted;  // guarded by g_postedMutex
std::atomic<HWND> g_postWindow{nullptr};

// Runs the jobs that are due, in order; a timer wakes the thread for the next one. A job
// may run a message loop (a message box) that comes back here: each job is taken out of
// the queue before it runs.
void RunDuePosted(HWND window) {
  KillTimer(window, kPostedTimer);
  for (;;) {
    std::function<void()> job;
    ULONGLONG next = 0;
    {
      std::lock_guard lock(g_postedMutex);
      const ULONGLONG now = GetTickCount64();
      for (auto it = g_posted.begin(); it != g_posted.end(); ++it) {
        if (it->due <= now) {
          job = std::move(it->job);
          g_posted.erase(it);
          break;
        }
        if (next == 0 || it->due < next) next = it->due;
      }
      if (!job) {
        if (next != 0) {
          SetTimer(window, kPostedTimer, static_cast<UINT>(std::max<ULONGLONG>(1, next - now)),
                   nullptr);
        }
        return;
      }
    }
    job();
  }
}

LRESULT CALLBACK PostedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunPosted || (message == WM_TIMER && wParam == kPostedTimer)) {
    RunDuePosted(window);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// On the GUI thread: the window that posted jobs are announced to.
void MakePostWindow() {
  if (g_postWindow.load() != nullptr) return;
  WNDCLASSEXW c = {};
  c.cbSize = sizeof c;
  c.lpfnWndProc = PostedProc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"TessaroPosted";
  RegisterClassExW(&c);
  g_postWindow = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 c.hInstance, nullptr);
}

}  // namespace

void PostToGui(std::function<void()> job, int delayMs) {
  HWND window = g_postWindow.load();
  if (window == nullptr) return;
  {
    std::lock_guard lock(g_postedMutex);
    g_posted.push_back({GetTickCount64() + static_cast<ULONGLONG>(std::max(0, delayMs)),
                        std::move(job)});
  }
  PostMessageW(window, kRunPosted, 0, 0);
}

void ServeGuiUntil(const std::function<bool()>& done) {
  InitGui();
  MSG msg;
  while (!done() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchGuiMessage(&msg);
}

void SetMessageFilter(MessageFilter filter, void* context) {
  g_filter = filter;
  g_filterContext = context;
}

void DispatchGuiMessage(MSG* msg) {
  if (g_filter != nullptr && g_filter(g_filterContext, msg)) return;
  TranslateMessage(msg);
  DispatchMessageW(msg);
}

// Windows always has its GUI; the first thread to ask becomes the GUI thread.
bool InitGui() {
  DWORD expected = 0;
  DWORD self = GetCurrentThreadId();
  const bool gui = g_guiThread.compare_exchange_strong(expected, self) || expected == self;
  if (gui) MakePostWindow();
  return gui;
}

namespace {

// The calling thread's main window: its visible top-level window that nothing owns. Null
// on a thread without one (a worker's message, the window closed or not shown yet).
HWND ThreadMainWindow() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER) != nullptr ||
            (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) != 0)
          return TRUE;
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

thread_local HWND t_boxOwner = nullptr;
thread_local HHOOK t_boxHook = nullptr;

// Centres the message box on its owner as it first becomes active, inside the work area of
// the owner's monitor; Windows itself would put it in the middle of the screen.
LRESULT CALLBACK CentreOnOwner(int code, WPARAM wParam, LPARAM lParam) {
  const HHOOK hook = t_boxHook;
  if (code == HCBT_ACTIVATE && hook != nullptr) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    RECT owner, own;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetWindowRect(t_boxOwner, &owner) && GetWindowRect(box, &own) &&
        GetMonitorInfoW(MonitorFromWindow(t_boxOwner, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const LONG width = own.right - own.left, height = own.bottom - own.top;
      const RECT& work = monitor.rcWork;
      LONG x = owner.left + (owner.right - owner.left - width) / 2;
      LONG y = owner.top + (owner.bottom - owner.top - height) / 2;
      x = std::max(work.left, std::min(x, work.right - width));
      y = std::max(work.top, std::min(y, work.bottom - height));
      SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    UnhookWindowsHookEx(hook);
    t_boxHook = nullptr;
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int ShowMessageBox(std::string_view textUtf8, std::string_view captionUtf8, std::uint32_t flags) {
  // Through Unicode, so that the program's Chinese texts read right whatever the machine's
  // ANSI code page.
  const std::wstring text = Utf8ToWide(textUtf8), caption = Utf8ToWide(captionUtf8);
  // Owned by the main window: in front of it, centred on it, and the window takes the focus
  // back into the page when the box has gone.
  const HWND owner = ThreadMainWindow();
  if (owner != nullptr) {
    t_boxOwner = owner;
    t_boxHook = SetWindowsHookExW(WH_CBT, CentreOnOwner, nullptr, GetCurrentThreadId());
  }
  int r = MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  if (t_boxHook != nullptr) {
    UnhookWindowsHookEx(t_boxHook);
    t_boxHook = nullptr;
  }
  // Windows numbers the buttons from 1 (IDOK); this layer from 0.
  return r > 0 ? r - 1 : 0;
}

namespace {

using TaskDialogIndirectCall = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looked up rather than imported: only the common controls of version 6, which the
// program's manifest asks for, have the task dialog, and a program without that manifest
// must still start.
TaskDialogIndirectCall TaskDialogCall() {
  static const TaskDialogIndirectCall call = [] {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    return controls == nullptr ? nullptr
                               : reinterpret_cast<TaskDialogIndirectCall>(reinterpret_cast<void*>(
                                     GetProcAddress(controls, "TaskDialogIndirect")));
  }();
  return call;
}

// Centres the task dialog on its owner once it exists.
HRESULT CALLBACK OnTaskDialog(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR owner) {
  if (notification == TDN_CREATED && owner != 0) {
    RECT o, own;
    if (GetWindowRect(reinterpret_cast<HWND>(owner), &o) && GetWindowRect(dialog, &own)) {
      const LONG width = own.right - own.left, height = own.bottom - own.top;
      SetWindowPos(dialog, nullptr, o.left + (o.right - o.left - width) / 2,
                   o.top + (o.bottom - o.top - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  return S_OK;
}

constexpr int kFirstButtonId = 1000;

}  // namespace

int AskChoice(std::string_view textUtf8, std::string_view captionUtf8,
              const std::vector<std::string>& buttonsUtf8, int defaultIndex) {
  const std::wstring text = Utf8ToWide(textUtf8), caption = Utf8ToWide(captionUtf8);
  std::vector<std::wstring> labels;
  for (const std::string& b : buttonsUtf8) labels.push_back(Utf8ToWide(b));
  const HWND owner = ThreadMainWindow();
  if (const TaskDialogIndirectCall call = TaskDialogCall()) {
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (std::size_t i = 0; i < labels.size(); ++i)
      buttons.push_back({kFirstButtonId + static_cast<int>(i), labels[i].c_str()});
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    // Escape and the close button answer "no choice" (IDCANCEL), never a button of ours.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = caption.c_str();
    config.pszContent = text.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = kFirstButtonId + defaultIndex;
    config.pfCallback = OnTaskDialog;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(owner);
    int pressed = 0;
    if (SUCCEEDED(call(&config, &pressed, nullptr, nullptr))) {
      const int index = pressed - kFirstButtonId;
      return index >= 0 && static_cast<std::size_t>(index) < labels.size() ? index : -1;
    }
  }
  // No task dialog: Yes, No and Cancel stand for the first three buttons, and the text
  // names what each one does.
  std::string spelled(textUtf8);
  static const char* const kStandIns[] = {"是", "否", "取消"};
  for (std::size_t i = 0; i < buttonsUtf8.size() && i < 3; ++i)
    spelled += std::string(i == 0 ? "\r\n\r\n" : "\r\n") + kStandIns[i] + "：" + buttonsUtf8[i];
  const auto defaultFlag = static_cast<std::uint32_t>(
      defaultIndex == 1 ? MB_DEFBUTTON2 : defaultIndex == 2 ? MB_DEFBUTTON3 : 0);
  const auto buttons =
      static_cast<std::uint32_t>(buttonsUtf8.size() >= 3 ? MB_YESNOCANCEL : MB_YESNO);
  const int r = ShowMessageBox(spelled, captionUtf8, buttons | defaultFlag);
  if (r == IDYES - 1) return 0;
  if (r == IDNO - 1) return 1;
  if (r == IDCANCEL - 1 && buttonsUtf8.size() >= 3) return 2;
  return -1;
}

void ProcessPendingEvents() {
  if (g_guiThread.load() != GetCurrentThreadId()) return;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // The end of the message loop belongs to the loop that waits for it, further out.
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    DispatchGuiMessage(&msg);
  }
}

bool OpenInDefaultBrowser(std::string_view url) {
  // Wide, so that an address with characters of any language arrives whole.
  const std::wstring u = Utf8ToWide(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", u.c_str(), nullptr, nullptr,
                                                   SW_SHOWNORMAL));
  return r > 32;
}

}  // namespace tessaro::platform
