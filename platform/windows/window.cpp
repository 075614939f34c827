// The main window on Win32, with the system's WebBrowser control in its pane.
#include "platform/window.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/windows/browser_host.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/taskbar.h"
#include "platform/windows/wide.h"
#include "platform/worker.h"

namespace tessaro::platform {

struct MainWindow::State {
  WindowHandlers handlers;
  WindowLayout layout;  // at 96 DPI, client size filled in
  UINT dpi = 96;
  HANDLE running = nullptr;  // the mutex that tells the installer Tessaro runs
  HWND window = nullptr;
  HWND pane = nullptr;
  HWND label = nullptr;
  HWND button = nullptr;
  HFONT font = nullptr;
  HFONT labelFont = nullptr;
  WNDPROC labelProc = nullptr;
  HWND lastFocus = nullptr;  // the control that had the focus when the window was left
  std::unique_ptr<BrowserHost> browser;
  bool oleReady = false;
  bool busy = false;
  bool closing = false;
  std::unique_ptr<TaskbarButton> taskbar;  // made at the first progress, once the window shows
  bool taskbarTried = false;
  TaskbarProgress progress;
  bool notifyIcon = false;  // the icon that carries the balloon is in the notification area
  bool flashing = false;
  // The end of the session's watcher, while work is in flight.
  std::shared_ptr<struct SessionWatch> session;
  bool blockingSession = false;  // a shutdown block reason is set
};

// The end of the session (log off, shut down, restart) seen from a hidden top-level window
// on a thread of its own. Windows ends the session once every top-level window has returned
// from WM_ENDSESSION; the main window's thread must go on running the run meanwhile (its
// handler may be called from the middle of that run), so this window is the one that holds
// the session until the run has ended as a close ends it: the line of the code in flight
// written and the results file flushed.
struct SessionWatch {
  HANDLE idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // set: no work in flight
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set: the thread has a queue
  HWND main = nullptr;
  HWND window = nullptr;  // the watcher's, made on its thread
  HANDLE thread = nullptr;
  ~SessionWatch() {
    if (thread != nullptr) CloseHandle(thread);
    if (ready != nullptr) CloseHandle(ready);
    if (idle != nullptr) CloseHandle(idle);
  }
};

namespace {

using State = MainWindow::State;

constexpr wchar_t kWindowClass[] = L"TessaroMainWindow";
constexpr wchar_t kPaneClass[] = L"TessaroBrowserPane";
constexpr wchar_t kSessionClass[] = L"TessaroSessionWatch";
// What Windows shows beside the program's name while a run holds a log-off or shutdown back.
constexpr wchar_t kBlockReason[] = L"正在兑换";
// How long the watcher holds the session for the run to end: the close's grace for the
// exchange in flight (1 s), and time to write its line.
constexpr DWORD kSessionHoldMs = 1000 + 4000;
// Control ids from 100 on: 1 and 2 are IDOK and IDCANCEL, which the dialog keys (Enter,
// Escape) send on their own.
constexpr int kPaneId = 100;
constexpr int kLabelId = 101;
constexpr int kButtonId = 102;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Held while the window exists; the installer refuses to replace or remove the program
// while it is there. Local: per session, as the installer is per user.
constexpr wchar_t kRunningMutex[] = L"Local\\TessaroRunning";

// The per-monitor DPI calls of Windows 10 (1607 on), looked up so that older systems still
// start the program: there every monitor has the system's DPI.
struct DpiCalls {
  UINT(WINAPI* forWindow)(HWND) = nullptr;
  BOOL(WINAPI* adjustRect)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  BOOL(WINAPI* parametersInfo)(UINT, UINT, PVOID, UINT, UINT) = nullptr;
};

const DpiCalls& Dpi() {
  static const DpiCalls calls = [] {
    DpiCalls c;
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
      c.forWindow = reinterpret_cast<decltype(c.forWindow)>(
          reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
      c.adjustRect = reinterpret_cast<decltype(c.adjustRect)>(
          reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
      c.parametersInfo = reinterpret_cast<decltype(c.parametersInfo)>(
          reinterpret_cast<void*>(GetProcAddress(user, "SystemParametersInfoForDpi")));
    }
    return c;
  }();
  return calls;
}

UINT SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT WindowDpi(HWND window) {
  const UINT dpi = Dpi().forWindow != nullptr ? Dpi().forWindow(window) : 0;
  return dpi != 0 ? dpi : SystemDpi();
}

int Scale(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// The outer size of a window whose client area is width x height at dpi.
SIZE OuterSize(int width, int height, UINT dpi) {
  RECT r = {0, 0, width, height};
  if (Dpi().adjustRect != nullptr)
    Dpi().adjustRect(&r, kStyle, FALSE, 0, dpi);
  else
    AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

State* StateOf(HWND window) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void ApplyDpi(State* s, UINT dpi, const RECT* suggested);
void StopSessionWatch(std::shared_ptr<SessionWatch>& session);

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  State* s = StateOf(window);
  if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      // A click of the button itself, nothing that only carries its number.
      if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED &&
          reinterpret_cast<HWND>(lParam) == s->button && s->handlers.buttonClicked) {
        s->handlers.buttonClicked();
        return 0;
      }
      break;
    case DM_GETDEFID:
      // Enter presses the button when the button has the focus, as Space does.
      if (s->button != nullptr && GetFocus() == s->button)
        return MAKELRESULT(kButtonId, DC_HASDEFID);
      return 0;
    case WM_ACTIVATE:
      // The focus goes back where it was when the user returns to the window (in the page,
      // typing goes on there); the page learns that its frame is active or not.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window, focus)) s->lastFocus = focus;
        if (s->browser) s->browser->FrameActivated(false);
        return 0;
      }
      if (s->browser) s->browser->FrameActivated(true);
      if (s->lastFocus != nullptr && s->lastFocus != window && IsWindow(s->lastFocus) &&
          IsWindowEnabled(s->lastFocus)) {
        SetFocus(s->lastFocus);
        return 0;
      }
      // Nowhere to go back to (the button was disabled by a run, say): the page, where the
      // user logs in and types.
      if (s->browser) {
        s->browser->Focus();
        return 0;
      }
      if (s->pane != nullptr) {
        SetFocus(s->pane);
        return 0;
      }
      break;
    case WM_ENDSESSION:
      // The session ends: the run ends as a close ends it. A question the run is waiting on
      // is answered No (the run asks nothing more once closing); the watcher's window holds
      // the session until the run's line is written.
      if (wParam != FALSE) {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM owner) -> BOOL {
              wchar_t name[16] = {};
              GetClassNameW(w, name, 16);
              if (std::wstring(name) == L"#32770" &&
                  GetWindow(w, GW_OWNER) == reinterpret_cast<HWND>(owner))
                EndDialog(w, IDNO);
              return TRUE;
            },
            reinterpret_cast<LPARAM>(window));
        SendMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_CLOSE:
      if (s->busy) {
        // Work is in flight: it ends first and then destroys the window.
        s->closing = true;
        ShowWindow(window, SW_HIDE);
        if (s->handlers.closedWhileBusy) s->handlers.closedWhileBusy();
        return 0;
      }
      DestroyWindow(window);
      return 0;
    case WM_GETDPISCALEDSIZE: {
      // While the window is dragged onto a monitor of another scale: its exact size there,
      // not the system's linear guess, so the suggested place of WM_DPICHANGED fits.
      const SIZE outer = OuterSize(Scale(s->layout.clientWidth, static_cast<UINT>(wParam)),
                                   Scale(s->layout.clientHeight, static_cast<UINT>(wParam)),
                                   static_cast<UINT>(wParam));
      *reinterpret_cast<SIZE*>(lParam) = outer;
      return TRUE;
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another scale: the window keeps its layout at the new scale,
      // where the system suggests.
      ApplyDpi(s, HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CTLCOLORSTATIC:
      // The label on the window's own background.
      if (reinterpret_cast<HWND>(lParam) == s->label) {
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_DESTROY:
      // The control goes before its pane does.
      s->browser.reset();
      StopSessionWatch(s->session);
      s->taskbar.reset();
      if (s->notifyIcon) {
        NOTIFYICONDATAW icon = {};
        icon.cbSize = sizeof icon;
        icon.hWnd = window;
        icon.uID = 1;
        Shell_NotifyIconW(NIM_DELETE, &icon);
        s->notifyIcon = false;
      }
      s->window = s->pane = s->label = s->button = nullptr;
      s->closing = true;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Before any loop dispatches a message: the page's keys go to the browser control; Tab,
// Space and the other dialog keys work the button when the focus is outside the page (keys
// typed into the page are the page's, arrows and Enter included).
bool FilterMessage(void* context, MSG* msg) {
  State* s = static_cast<State*>(context);
  // Escape anywhere in the window, the page included, before the page sees it.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && s->window != nullptr &&
      s->handlers.escapePressed &&
      (msg->hwnd == s->window || IsChild(s->window, msg->hwnd)) && s->handlers.escapePressed())
    return true;
  if (s->browser && s->browser->TranslateAccelerator(msg)) return true;
  if (s->window == nullptr) return false;
  HWND focus = GetFocus();
  const bool inPage =
      focus != nullptr && s->pane != nullptr && (focus == s->pane || IsChild(s->pane, focus));
  return !inPage && IsDialogMessageW(s->window, msg);
}

// The label reacts when the left button goes down on it, not when it is released.
LRESULT CALLBACK LabelProc(HWND label, UINT message, WPARAM wParam, LPARAM lParam) {
  State* s = StateOf(GetParent(label));
  if (s == nullptr) return DefWindowProcW(label, message, wParam, lParam);
  if (message == WM_LBUTTONDOWN && s->handlers.labelPressed) {
    s->handlers.labelPressed();
    return 0;
  }
  if (message == WM_SETCURSOR) {
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
    return TRUE;
  }
  return CallWindowProcW(s->labelProc, label, message, wParam, lParam);
}

LRESULT CALLBACK SessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* watch = reinterpret_cast<SessionWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_ENDSESSION && wParam != FALSE && watch != nullptr) {
    // As the user's close: the main window's thread ends the run, and this one returns once
    // the run is over (bounded, should the run never get there).
    PostMessageW(watch->main, WM_ENDSESSION, TRUE, lParam);
    WaitForSingleObject(watch->idle, kSessionHoldMs);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI SessionThread(void* parameter) {
  auto* watch = static_cast<SessionWatch*>(parameter);
  WNDCLASSEXW c = {};
  c.cbSize = sizeof c;
  c.lpfnWndProc = SessionProc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = kSessionClass;
  RegisterClassExW(&c);  // fails harmlessly once it is registered
  // Top-level (not message-only, which the session's messages never reach) and never shown.
  watch->window = CreateWindowExW(0, kSessionClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  c.hInstance, watch);
  MSG msg;
  // The thread's queue exists from here on: a quit posted to it is no longer lost.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(watch->ready);
  while (watch->window != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  if (watch->window != nullptr) DestroyWindow(watch->window);
  return 0;
}

// The watcher of one piece of work, from its start to its end: made only then, since a
// second window thread in the process costs Wine's keyboard its state (Space on the button
// went unanswered). The thread keeps its own reference: it may outlive the window.
std::shared_ptr<SessionWatch> StartSessionWatch(HWND main) {
  auto session = std::make_shared<SessionWatch>();
  session->main = main;
  ResetEvent(session->idle);
  auto* held = new std::shared_ptr<SessionWatch>(session);
  session->thread = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        std::unique_ptr<std::shared_ptr<SessionWatch>> own(
            static_cast<std::shared_ptr<SessionWatch>*>(p));
        return SessionThread(own->get());
      },
      held, 0, nullptr);
  if (session->thread == nullptr) {
    delete held;
    return nullptr;
  }
  WaitForSingleObject(session->ready, 5000);
  return session;
}

// The work is over: a session that ends now may end; the watcher's thread ends too.
void StopSessionWatch(std::shared_ptr<SessionWatch>& session) {
  if (!session) return;
  SetEvent(session->idle);
  PostThreadMessageW(GetThreadId(session->thread), WM_QUIT, 0, 0);
  session.reset();
}

// Once for the process; the icons are the module's shared ones, never destroyed.
bool RegisterClasses() {
  static const bool registered = [] {
    const HICON icon = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXICON),
                                                     GetSystemMetrics(SM_CYICON), LR_SHARED));
    const HICON smallIcon = static_cast<HICON>(
        LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    WNDCLASSEXW main = {};
    main.cbSize = sizeof main;
    main.lpfnWndProc = WindowProc;
    main.hInstance = Instance();
    main.hIcon = icon;
    main.hIconSm = smallIcon;
    main.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    main.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    main.lpszClassName = kWindowClass;
    RegisterClassExW(&main);

    WNDCLASSEXW pane = {};
    pane.cbSize = sizeof pane;
    pane.lpfnWndProc = DefWindowProcW;
    pane.hInstance = Instance();
    pane.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    pane.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    pane.lpszClassName = kPaneClass;
    return RegisterClassExW(&pane) != 0;
  }();
  return registered;
}

// The system's message font (Microsoft YaHei UI on a Chinese Windows) for dpi, at its own
// size or at pointSize.
HFONT MessageFont(int pointSize, UINT dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font;
  if (Dpi().parametersInfo != nullptr &&
      Dpi().parametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    font = metrics.lfMessageFont;
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // The system's metrics are at the system's DPI.
    font = metrics.lfMessageFont;
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  } else {
    return nullptr;
  }
  if (pointSize > 0) font.lfHeight = -MulDiv(pointSize, static_cast<int>(dpi), 72);
  return CreateFontIndirectW(&font);
}

void Place(HWND child, const Control& c, UINT dpi) {
  if (child == nullptr) return;
  SetWindowPos(child, nullptr, Scale(c.left, dpi), Scale(c.top, dpi), Scale(c.width, dpi),
               Scale(c.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Sizes the window around its client area at dpi, the controls and their fonts with it.
// Without a suggested place, the window is centred on its monitor's work area; either way
// it is kept inside that work area, title bar first, so it can always be moved.
void ApplyDpi(State* s, UINT dpi, const RECT* suggested) {
  if (s->window == nullptr || dpi == 0) return;
  s->dpi = dpi;
  const SIZE outer =
      OuterSize(Scale(s->layout.clientWidth, dpi), Scale(s->layout.clientHeight, dpi), dpi);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(s->window, MONITOR_DEFAULTTONEAREST), &monitor))
    work = monitor.rcWork;
  LONG x = work.left + (work.right - work.left - outer.cx) / 2;
  LONG y = work.top + (work.bottom - work.top - outer.cy) / 2;
  if (suggested != nullptr) {
    // Moved to another monitor, most often by a drag: the rectangle Windows suggests as it
    // is (sized by WM_GETDPISCALEDSIZE), so the window stays under the pointer and does not
    // jump back and forth across the monitors' edge.
    SetWindowPos(s->window, nullptr, suggested->left, suggested->top,
                 suggested->right - suggested->left, suggested->bottom - suggested->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    x = std::max(work.left, std::min(x, work.right - outer.cx));
    y = std::max(work.top, std::min(y, work.bottom - outer.cy));
    SetWindowPos(s->window, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HFONT font = MessageFont(0, dpi), labelFont = MessageFont(8, dpi);
  if (s->label != nullptr)
    SendMessageW(s->label, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont), TRUE);
  if (s->button != nullptr)
    SendMessageW(s->button, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (s->font != nullptr) DeleteObject(s->font);
  if (s->labelFont != nullptr) DeleteObject(s->labelFont);
  s->font = font;
  s->labelFont = labelFont;
  Place(s->pane, s->layout.browser, dpi);
  Place(s->label, s->layout.label, dpi);
  Place(s->button, s->layout.button, dpi);
  if (s->browser) {
    s->browser->Fit();
    s->browser->MatchDpi(dpi, SystemDpi());
  }
}

HWND Child(const wchar_t* windowClass, const std::string& text, DWORD style, const Control& c,
           HWND parent, int id) {
  HWND child =
      CreateWindowExW(0, windowClass, Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                      c.left, c.top, c.width, c.height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  return child;
}

}  // namespace

void TakeToolkitArguments(int&, char**&) {}

const char* ToolkitOptionsHelp(bool) {
  return "";
}

MainWindow::MainWindow(const WindowLayout& layout, WindowHandlers handlers)
    : s_(std::make_unique<State>()) {
  s_->handlers = std::move(handlers);
  // The browser control is an in-place OLE object: the GUI thread is a single-threaded
  // apartment with OLE's services.
  s_->oleReady = SUCCEEDED(OleInitialize(nullptr));
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  RegisterClasses();

  s_->running = CreateMutexW(nullptr, FALSE, kRunningMutex);

  // The layout's client area at 96 DPI; an outer size alone stands for the client area the
  // classic frame leaves at 96 DPI.
  s_->layout = layout;
  if (s_->layout.clientWidth <= 0 || s_->layout.clientHeight <= 0) {
    const SIZE frame = OuterSize(0, 0, 96);
    s_->layout.clientWidth = layout.outerWidth - frame.cx;
    s_->layout.clientHeight = layout.outerHeight - frame.cy;
  }

  // Title bar with the window menu and minimize; a fixed border and no maximize. Made on
  // the primary monitor, then sized and centred at that monitor's DPI.
  s_->window =
      CreateWindowExW(0, kWindowClass, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, layout.outerWidth,
                      layout.outerHeight, nullptr, nullptr, Instance(), s_.get());
  if (s_->window == nullptr) return;

  s_->pane = Child(kPaneClass, "", WS_CLIPCHILDREN, layout.browser, s_->window, kPaneId);
  s_->label = Child(L"STATIC", layout.labelText, SS_LEFT | SS_NOTIFY | SS_NOPREFIX, layout.label,
                    s_->window, kLabelId);
  s_->labelProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(s_->label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelProc)));
  s_->button = Child(L"BUTTON", layout.buttonText, BS_PUSHBUTTON | WS_TABSTOP, layout.button,
                     s_->window, kButtonId);
  ApplyDpi(s_.get(), WindowDpi(s_->window), nullptr);


  if (s_->oleReady && s_->pane != nullptr) {
    UseNewestBrowserEngine();
    s_->browser = BrowserHost::Create(s_->pane, layout.browserStartUrl);
    if (s_->browser) s_->browser->MatchDpi(s_->dpi, SystemDpi());
  }
  SetMessageFilter(FilterMessage, s_.get());
}

MainWindow::~MainWindow() {
  SetMessageFilter(nullptr, nullptr);
  Destroy();
  StopSessionWatch(s_->session);
  s_->browser.reset();
  if (s_->font != nullptr) DeleteObject(s_->font);
  if (s_->labelFont != nullptr) DeleteObject(s_->labelFont);
  if (s_->oleReady) OleUninitialize();
  if (s_->running != nullptr) CloseHandle(s_->running);
}

void MainWindow::Show() {
  if (s_->window == nullptr) return;
  ShowWindow(s_->window, SW_SHOWNORMAL);
  UpdateWindow(s_->window);
}

void MainWindow::RunUntilDestroyed() {
  MSG msg;
  while (s_->window != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchGuiMessage(&msg);
  }
}

void MainWindow::SetCaption(std::string_view textUtf8) {
  if (s_->window == nullptr) return;
  SetWindowTextW(s_->window, Utf8ToWide(textUtf8).c_str());
  // The title bar is drawn now, whatever the thread does next.
  RedrawWindow(s_->window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  GdiFlush();
}

void MainWindow::SetLabelText(std::string_view textUtf8) {
  if (s_->label == nullptr) return;
  SetWindowTextW(s_->label, Utf8ToWide(textUtf8).c_str());
}

void MainWindow::SetButtonEnabled(bool enabled) {
  if (s_->button == nullptr) return;
  // A disabled control keeps no focus: the window takes it, so the keyboard still works.
  if (!enabled && GetFocus() == s_->button) SetFocus(s_->window);
  EnableWindow(s_->button, enabled ? TRUE : FALSE);
}

void MainWindow::SetButtonText(std::string_view textUtf8) {
  if (s_->button == nullptr) return;
  SetWindowTextW(s_->button, Utf8ToWide(textUtf8).c_str());
}

void MainWindow::SetProgress(std::int64_t done, std::int64_t total, TaskbarState state) {
  if (s_->window == nullptr) return;
  if (!s_->taskbarTried && s_->oleReady) {
    s_->taskbarTried = true;
    s_->taskbar = ShellTaskbarButton(s_->window);
  }
  // The run goes on, so what waited has been answered (in its box, which may have had the
  // foreground instead of the window): the flashing stops.
  if (s_->flashing) {
    FLASHWINFO stop = {};
    stop.cbSize = sizeof stop;
    stop.hwnd = s_->window;
    stop.dwFlags = FLASHW_STOP;
    FlashWindowEx(&stop);
    s_->flashing = false;
  }
  s_->progress.Set(s_->taskbar.get(), done, total, state);
}

void MainWindow::RequestAttention(std::string_view firstLineUtf8) {
  HWND window = s_->window;
  if (window == nullptr || s_->closing || GetForegroundWindow() == window) return;
  // The caption and the task bar button flash until the user brings the window to the front.
  FLASHWINFO flash = {};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
  s_->flashing = true;
  // One balloon from the notification area, which the next replaces; the icon stays until
  // the window goes.
  NOTIFYICONDATAW icon = {};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  icon.hIcon = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  lstrcpynW(icon.szTip, L"Tessaro", ARRAYSIZE(icon.szTip));
  lstrcpynW(icon.szInfoTitle, L"Tessaro", ARRAYSIZE(icon.szInfoTitle));
  lstrcpynW(icon.szInfo, Utf8ToWide(firstLineUtf8).c_str(), ARRAYSIZE(icon.szInfo));
  icon.dwInfoFlags = NIIF_INFO;
  if (s_->notifyIcon) {
    Shell_NotifyIconW(NIM_MODIFY, &icon);
  } else {
    s_->notifyIcon = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
  }
}

void MainWindow::SetBusy(bool busy) {
  s_->busy = busy;
  // The run is over once its owner says so (its results file ended): the end of the session
  // may go on. Meanwhile a log-off or shutdown waits for it, and Windows says why.
  if (busy && !s_->session && s_->window != nullptr) {
    s_->session = StartSessionWatch(s_->window);
    s_->blockingSession = ShutdownBlockReasonCreate(s_->window, kBlockReason) != FALSE;
  } else if (!busy) {
    StopSessionWatch(s_->session);
    if (s_->blockingSession && s_->window != nullptr) ShutdownBlockReasonDestroy(s_->window);
    s_->blockingSession = false;
  }
}

bool MainWindow::Closing() const {
  return s_->closing;
}

void MainWindow::Destroy() {
  if (s_->window != nullptr) DestroyWindow(s_->window);
}

bool MainWindow::SyncBrowserCookies(int) {
  return true;
}

}  // namespace tessaro::platform
