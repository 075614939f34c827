// The main window on Win32, with the system's WebBrowser control in its pane.
#include "platform/window.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <memory>

#include "platform/windows/browser_host.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/wide.h"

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
};

namespace {

using State = MainWindow::State;

constexpr wchar_t kWindowClass[] = L"TessaroMainWindow";
constexpr wchar_t kPaneClass[] = L"TessaroBrowserPane";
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
    x = suggested->left;
    y = suggested->top;
  }
  x = std::max(work.left, std::min(x, work.right - outer.cx));
  y = std::max(work.top, std::min(y, work.bottom - outer.cy));
  SetWindowPos(s->window, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);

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
  if (s->browser) s->browser->Fit();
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

const char* ToolkitOptionsHelp() {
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
  }
  SetMessageFilter(FilterMessage, s_.get());
}

MainWindow::~MainWindow() {
  SetMessageFilter(nullptr, nullptr);
  Destroy();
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

void MainWindow::SetButtonEnabled(bool enabled) {
  if (s_->button == nullptr) return;
  // A disabled control keeps no focus: the window takes it, so the keyboard still works.
  if (!enabled && GetFocus() == s_->button) SetFocus(s_->window);
  EnableWindow(s_->button, enabled ? TRUE : FALSE);
}

void MainWindow::SetBusy(bool busy) {
  s_->busy = busy;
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
