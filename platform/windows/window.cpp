// The main window on Win32, with the system's WebBrowser control in its pane.
#include "platform/window.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <memory>
#include <thread>

#include "platform/windows/browser_host.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/wide.h"

namespace tessaro::platform {

struct MainWindow::State {
  WindowHandlers handlers;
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

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

State* StateOf(HWND window) {
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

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
      if (s->lastFocus != nullptr && IsWindow(s->lastFocus) && IsWindowEnabled(s->lastFocus)) {
        SetFocus(s->lastFocus);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (s->busy) {
        // Work is in flight: it ends first and then destroys the window.
        s->closing = true;
        ShowWindow(window, SW_HIDE);
        return 0;
      }
      DestroyWindow(window);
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

// The system's message font (Microsoft YaHei UI on a Chinese Windows), at its own size or
// at pointSize.
HFONT MessageFont(int pointSize) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return nullptr;
  LOGFONTW font = metrics.lfMessageFont;
  if (pointSize > 0) {
    HDC screen = GetDC(nullptr);
    font.lfHeight = -MulDiv(pointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
  }
  return CreateFontIndirectW(&font);
}

HWND Child(const wchar_t* windowClass, const std::string& text, DWORD style, const Control& c,
           HWND parent, int id, HFONT font) {
  HWND child =
      CreateWindowExW(0, windowClass, Utf8ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                      c.left, c.top, c.width, c.height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (child != nullptr && font != nullptr)
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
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
  s_->font = MessageFont(0);
  s_->labelFont = MessageFont(8);

  // Title bar with the window menu and minimize; a fixed border and no maximize. The size
  // is the outer one, centred in the work area.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + (work.right - work.left - layout.outerWidth) / 2;
  const int y = work.top + (work.bottom - work.top - layout.outerHeight) / 2;
  s_->window = CreateWindowExW(0, kWindowClass, L"", style, x, y, layout.outerWidth,
                               layout.outerHeight, nullptr, nullptr, Instance(), s_.get());
  if (s_->window == nullptr) return;

  s_->pane = Child(kPaneClass, "", WS_CLIPCHILDREN, layout.browser, s_->window, kPaneId, nullptr);
  s_->label = Child(L"STATIC", layout.labelText, SS_LEFT | SS_NOTIFY | SS_NOPREFIX, layout.label,
                    s_->window, kLabelId, s_->labelFont);
  s_->labelProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(s_->label, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelProc)));
  s_->button = Child(L"BUTTON", layout.buttonText, BS_PUSHBUTTON | WS_TABSTOP, layout.button,
                     s_->window, kButtonId, s_->font);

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

void MainWindow::RunServingEvents(std::function<void()> work,
                                  const std::function<void()>& onClose) {
  // The window's thread never waits without dispatching: it sleeps until the worker is done
  // or a message arrives, and hands every message on as the window's own loop does. The
  // event outlives both threads, since a worker that a close does not end is let go.
  struct Done {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Done() {
      if (event != nullptr) CloseHandle(event);
    }
  };
  auto done = std::make_shared<Done>();
  if (done->event == nullptr) {
    work();  // nothing to wait on: the work runs on this thread
    return;
  }
  std::thread worker([done, work = std::move(work)] {
    work();
    SetEvent(done->event);
  });
  bool finished = false;
  bool closeSeen = false;
  ULONGLONG giveUpAt = 0;
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    DWORD wait = INFINITE;
    if (closeSeen) {
      const ULONGLONG now = GetTickCount64();
      if (now >= giveUpAt) break;
      wait = static_cast<DWORD>(giveUpAt - now);
    }
    const DWORD woke =
        MsgWaitForMultipleObjectsEx(1, &done->event, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) {
      finished = true;
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The end of the message loop belongs to the loop that waits for it, further out.
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        continue;
      }
      DispatchGuiMessage(&msg);
    }
    if (!closeSeen && s_->closing) {
      closeSeen = true;
      if (onClose) onClose();
      giveUpAt = GetTickCount64() + kCloseGraceMs;
    }
    if (woke == WAIT_FAILED) Sleep(10);  // never spin
  }
  if (finished) {
    worker.join();
  } else {
    worker.detach();
  }
  if (quit) PostQuitMessage(quitCode);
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
