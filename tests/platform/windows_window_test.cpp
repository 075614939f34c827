// The main window's message handling on Windows and the browser control's events, with no
// browser engine (the control is created, but renders nothing here).
#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/sys.h"
#include "platform/window.h"
#include "platform/windows/browser_host.h"

namespace tessaro::platform {
namespace {

WindowLayout Layout() {
  WindowLayout layout;
  layout.name = "窗口";
  layout.outerWidth = 751;
  layout.outerHeight = 456;
  layout.clientWidth = 745;
  layout.clientHeight = 427;
  layout.browser = {"超文本浏览框1", 16, 0, 720, 384};
  layout.browserStartUrl = "about:blank";
  layout.label = {"标签1", 16, 392, 600, 30};
  layout.labelText = "usage";
  layout.button = {"按钮2", 640, 392, 96, 28};
  layout.buttonText = "兑换";
  return layout;
}

HWND ThreadWindow(const wchar_t* windowClass) {
  struct Search {
    const wchar_t* windowClass;
    HWND found;
  } search{windowClass, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (std::wstring(name) != s->windowClass) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// While a response is read, the event pump hands the keys on as the window's own loop
// does: Tab outside the page moves to the button (the window's dialog keys); in the page
// it stays the page's.
TEST(WindowsWindow, ThePumpGivesTheKeysWhereTheMessageLoopDoes) {
  ASSERT_TRUE(InitGui());
  MainWindow window(Layout(), {});
  window.Show();
  const HWND main = ThreadWindow(L"TessaroMainWindow");
  ASSERT_NE(main, nullptr);
  const HWND button = FindWindowExW(main, nullptr, L"BUTTON", nullptr);
  const HWND pane = FindWindowExW(main, nullptr, L"TessaroBrowserPane", nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(pane, nullptr);
  SetForegroundWindow(main);
  ProcessPendingEvents();
  const struct {
    HWND focus;
    HWND after;
  } cases[] = {{main, button}, {pane, pane}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focus == main ? "focus on the window" : "focus in the page");
    SetFocus(c.focus);
    ASSERT_EQ(GetFocus(), c.focus);
    PostMessageW(c.focus, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(c.focus, WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001u));
    ProcessPendingEvents();
    EXPECT_EQ(GetFocus(), c.after);
  }
  window.Destroy();
}

RECT RectIn(HWND window, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT WorkArea(HWND window) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// The client area is the layout's at the window's DPI, whatever the frame takes; each
// control is where the layout puts it, scaled, and inside the client area; the label's
// text is scaled too; the title bar is on the screen. At the DPI the prefix is set to
// (TESSARO_EXPECT_DPI, from Wine's LogPixels), then after a move to a monitor of another
// scale (WM_DPICHANGED), and after one whose suggested place is off the screen.
TEST(WindowsWindow, TheLayoutScalesWithTheMonitorsDpi) {
  // Per-monitor aware, from the program's manifest that this test carries too.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  ASSERT_TRUE(InitGui());
  const WindowLayout layout = Layout();
  MainWindow window(layout, {});
  window.Show();
  const HWND main = ThreadWindow(L"TessaroMainWindow");
  ASSERT_NE(main, nullptr);
  const HWND pane = FindWindowExW(main, nullptr, L"TessaroBrowserPane", nullptr);
  const HWND label = FindWindowExW(main, nullptr, L"STATIC", nullptr);
  const HWND button = FindWindowExW(main, nullptr, L"BUTTON", nullptr);
  ASSERT_TRUE(pane != nullptr && label != nullptr && button != nullptr);
  const UINT dpi = GetDpiForWindow(main);
  if (const char* expected = std::getenv("TESSARO_EXPECT_DPI")) {
    ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected))) << "LogPixels did not take";
  }

  const auto check = [&](UINT at, const char* when) {
    SCOPED_TRACE(std::string(when) + " at " + std::to_string(at) + " DPI");
    const RECT client = {0, 0, MulDiv(745, static_cast<int>(at), 96),
                         MulDiv(427, static_cast<int>(at), 96)};
    RECT outer;
    GetWindowRect(main, &outer);
    if (at == GetDpiForWindow(main)) {
      RECT actual;
      GetClientRect(main, &actual);
      EXPECT_EQ(actual.right, client.right);
      EXPECT_EQ(actual.bottom, client.bottom);
    } else {
      // A move sent by the test: Wine keeps drawing the frame at the window's own DPI, so
      // the outer size is what the window asked for, the frame at the new DPI around it.
      RECT asked = client;
      AdjustWindowRectExForDpi(&asked, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)),
                               FALSE, 0, at);
      EXPECT_EQ(outer.right - outer.left, asked.right - asked.left);
      EXPECT_EQ(outer.bottom - outer.top, asked.bottom - asked.top);
    }
    const struct {
      HWND child;
      Control control;
    } children[] = {{pane, layout.browser}, {label, layout.label}, {button, layout.button}};
    for (const auto& c : children) {
      SCOPED_TRACE(c.control.name);
      const RECT r = RectIn(main, c.child);
      EXPECT_EQ(r.left, MulDiv(c.control.left, static_cast<int>(at), 96));
      EXPECT_EQ(r.top, MulDiv(c.control.top, static_cast<int>(at), 96));
      EXPECT_EQ(r.right - r.left, MulDiv(c.control.width, static_cast<int>(at), 96));
      EXPECT_EQ(r.bottom - r.top, MulDiv(c.control.height, static_cast<int>(at), 96));
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right &&
                  r.bottom <= client.bottom);
    }
    LOGFONTW font = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, static_cast<int>(at), 72));
    const RECT work = WorkArea(main);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    if (outer.right - outer.left <= work.right - work.left) {
      EXPECT_LE(outer.right, work.right);
    }
    if (outer.bottom - outer.top <= work.bottom - work.top) {
      EXPECT_LE(outer.bottom, work.bottom);
    }
  };
  check(dpi, "opened");

  const UINT other = dpi == 144 ? 96 : 144;
  // Dragged towards a monitor of the other scale, the window says its exact size there.
  SIZE there = {};
  EXPECT_TRUE(SendMessageW(main, WM_GETDPISCALEDSIZE, other, reinterpret_cast<LPARAM>(&there)));
  RECT exact = {0, 0, MulDiv(745, static_cast<int>(other), 96),
                MulDiv(427, static_cast<int>(other), 96)};
  AdjustWindowRectExForDpi(&exact, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE, 0,
                           other);
  EXPECT_EQ(there.cx, exact.right - exact.left);
  EXPECT_EQ(there.cy, exact.bottom - exact.top);
  // Windows then suggests the place at that size.
  RECT suggested;
  GetWindowRect(main, &suggested);
  suggested.right = suggested.left + there.cx;
  suggested.bottom = suggested.top + there.cy;
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
  check(other, "moved to another monitor");

  // During a drag the suggested rectangle is taken as it is, even where it reaches past the
  // work area: the window stays under the pointer instead of jumping back.
  const RECT work = WorkArea(main);
  RECT past = {work.right - 200, work.top + 10, 0, 0};
  SIZE here = {};
  SendMessageW(main, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&here));
  past.right = past.left + here.cx;
  past.bottom = past.top + here.cy;
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&past));
  RECT placed;
  GetWindowRect(main, &placed);
  EXPECT_EQ(placed.left, past.left);
  EXPECT_EQ(placed.top, past.top);
  EXPECT_EQ(placed.right - placed.left, here.cx);
  EXPECT_EQ(placed.bottom - placed.top, here.cy);
  window.Destroy();
}

// The page's zoom on a monitor of another scale than the system's, which the control draws
// pages at once told its host is DPI-aware.
TEST(WindowsBrowserSite, ThePageIsDrawnAtTheScreensScale) {
  const struct {
    unsigned window, system;
    int zoom;
  } cases[] = {{96, 96, 100}, {144, 144, 100}, {144, 96, 150}, {192, 96, 200},
               {96, 144, 67},  {120, 96, 125},  {0, 96, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(PageZoomForDpi(c.window, c.system), c.zoom) << c.window << " on " << c.system;
  IOleClientSite* site = NewBrowserSite(nullptr);
  IDocHostUIHandler* host = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&host)), S_OK);
  DOCHOSTUIINFO info = {};
  info.cbSize = sizeof info;
  EXPECT_EQ(host->GetHostInfo(&info), S_OK);
  EXPECT_NE(info.dwFlags & DOCHOSTUIFLAG_DPI_AWARE, 0u);
  // Nothing else of the control's own changes: its menu, keys and drops stay its own.
  EXPECT_EQ(host->ShowContextMenu(0, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(host->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
  IDropTarget* drop = reinterpret_cast<IDropTarget*>(1);
  EXPECT_EQ(host->GetDropTarget(nullptr, &drop), E_NOTIMPL);
  EXPECT_EQ(drop, nullptr);
  host->Release();
  site->Release();
}

// A message box is owned by the main window and centred on it; when it closes, the focus
// is in the page again: where it was, or in the page when the button it was on has been
// disabled meanwhile (by the run that shows the box).
TEST(WindowsWindow, MessageBoxesAreTheWindowsAndGiveThePageTheFocusBack) {
  ASSERT_TRUE(InitGui());
  // The quit an earlier test's window left would end the box at once.
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  MainWindow window(Layout(), {});
  window.Show();
  const HWND main = ThreadWindow(L"TessaroMainWindow");
  ASSERT_NE(main, nullptr);
  const HWND pane = FindWindowExW(main, nullptr, L"TessaroBrowserPane", nullptr);
  const HWND button = FindWindowExW(main, nullptr, L"BUTTON", nullptr);
  ASSERT_TRUE(pane != nullptr && button != nullptr);
  SetForegroundWindow(main);
  ProcessPendingEvents();

  static HWND boxOwner;
  static RECT boxRect;
  const struct {
    const char* name;
    HWND focus;
    bool disableButton;
  } cases[] = {{"focus in the page", pane, false}, {"focus on the button", button, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.SetButtonEnabled(true);
    SetFocus(c.focus);
    ASSERT_EQ(GetFocus(), c.focus);
    if (c.disableButton) window.SetButtonEnabled(false);
    boxOwner = nullptr;
    boxRect = {};
    // Inside the box's own loop: note where the box is and whose it is, then close it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
      const HWND box = ThreadWindow(L"#32770");
      if (box == nullptr) return;
      KillTimer(nullptr, id);
      boxOwner = GetWindow(box, GW_OWNER);
      GetWindowRect(box, &boxRect);
      SendMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ShowMessageBox("领取完毕", "信息：", 0);
    KillTimer(nullptr, timer);
    ProcessPendingEvents();
    EXPECT_EQ(boxOwner, main);
    RECT outer;
    GetWindowRect(main, &outer);
    const RECT work = WorkArea(main);
    const LONG width = boxRect.right - boxRect.left, height = boxRect.bottom - boxRect.top;
    const LONG x = std::max(work.left, std::min(outer.left + (outer.right - outer.left - width) / 2,
                                                work.right - width));
    const LONG y = std::max(work.top, std::min(outer.top + (outer.bottom - outer.top - height) / 2,
                                               work.bottom - height));
    EXPECT_EQ(boxRect.left, x);
    EXPECT_EQ(boxRect.top, y);
    EXPECT_EQ(GetFocus(), pane);
  }
  window.Destroy();
}

// The host's command target keeps the page's script errors quiet (no dialog, scripts go
// on) and leaves every other command to the control: the page's alert, confirm and prompt
// are shown by the control itself.
TEST(WindowsBrowserSite, ScriptErrorsStayQuietAndThePagesOwnDialogsShow) {
  constexpr GUID kDocHostCommands = {
      0xf38bc242, 0xb950, 0x11d1, {0x89, 0x18, 0x00, 0xc0, 0x4f, 0xc2, 0xc8, 0x36}};
  IOleClientSite* site = NewBrowserSite(nullptr);
  IOleCommandTarget* target = nullptr;
  ASSERT_EQ(site->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target)), S_OK);
  ASSERT_NE(target, nullptr);
  const struct {
    const char* name;
    const GUID* group;
    DWORD command;
    HRESULT result;
  } cases[] = {
      {"script error", &kDocHostCommands, OLECMDID_SHOWSCRIPTERROR, S_OK},
      {"the page's message box (alert, confirm)", &kDocHostCommands, OLECMDID_SHOWMESSAGE,
       OLECMDERR_E_NOTSUPPORTED},
      {"find", &kDocHostCommands, OLECMDID_SHOWFIND, OLECMDERR_E_NOTSUPPORTED},
      {"page setup", &kDocHostCommands, OLECMDID_SHOWPAGESETUP, OLECMDERR_E_NOTSUPPORTED},
      {"a script error of no known group", nullptr, OLECMDID_SHOWSCRIPTERROR,
       OLECMDERR_E_UNKNOWNGROUP},
      {"the standard group", &IID_NULL, OLECMDID_SHOWMESSAGE, OLECMDERR_E_UNKNOWNGROUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(target->Exec(c.group, c.command, 0, nullptr, &out), c.result);
    if (c.result == S_OK) {
      // True: the page's scripts go on running.
      EXPECT_EQ(out.vt, VT_BOOL);
      EXPECT_EQ(out.boolVal, VARIANT_TRUE);
    }
    VariantClear(&out);
  }
  OLECMD commands[] = {{OLECMDID_SHOWSCRIPTERROR, 0}, {OLECMDID_SHOWMESSAGE, 0}};
  EXPECT_EQ(target->QueryStatus(&kDocHostCommands, 2, commands, nullptr), S_OK);
  EXPECT_NE(commands[0].cmdf & OLECMDF_SUPPORTED, 0u);
  EXPECT_EQ(commands[1].cmdf, 0u);
  target->Release();
  site->Release();
}

// Tells the events sink that the page opens a new window; the Cancel it answers.
VARIANT_BOOL NewWindow(IDispatch* events, ULONG flags, const wchar_t* address) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  IDispatch* newWindow = nullptr;
  BSTR url = SysAllocString(address);
  BSTR context = SysAllocString(L"about:blank");
  VARIANTARG args[5];  // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl), last first
  for (auto& a : args) VariantInit(&a);
  args[4].vt = VT_BYREF | VT_DISPATCH;
  args[4].ppdispVal = &newWindow;
  args[3].vt = VT_BYREF | VT_BOOL;
  args[3].pboolVal = &cancel;
  args[2].vt = VT_UI4;
  args[2].ulVal = flags;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = context;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = url;
  DISPPARAMS params{args, nullptr, 5, 0};
  EXPECT_EQ(events->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            S_OK);
  SysFreeString(url);
  SysFreeString(context);
  return cancel;
}

// The flags NewWindow3 carries for each way a page opens a window, and whether the window
// opens (in the control itself). Logins, registrations and account bindings of game sites
// open from a plain click on a target="_blank" link or from a click handler's window.open.
const struct NewWindowCase {
  const char* name;
  ULONG flags;
  bool opensHere;
} kNewWindows[] = {
    {"a plain click on a link to a new window", NWMF_USERINITED | NWMF_FIRST, true},
    {"window.open in a click handler", NWMF_USERINITED | NWMF_FIRST, true},
    {"a shift-click", NWMF_USERREQUESTED | NWMF_USERINITED | NWMF_FIRST, true},
    {"Open in new window from the menu", NWMF_USERREQUESTED, true},
    {"a pop-up the user allowed", NWMF_USERALLOWED, true},
    {"a second window of the same click", NWMF_USERINITED, false},
    {"a window opened while the page goes away",
     NWMF_UNLOADING | NWMF_USERINITED | NWMF_FIRST, false},
    {"a script without a click", NWMF_FIRST, false},
    {"nothing said", 0, false},
};

TEST(WindowsBrowserEvents, NewWindowsOpenWhenTheUserAskedForThem) {
  for (const auto& w : kNewWindows) EXPECT_EQ(OpensNewWindow(w.flags), w.opensHere) << w.name;
}

// Counts the navigations the real control starts (BeforeNavigate2).
class NavigationCounter final : public IDispatch {
 public:
  int started = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id == DISPID_BEFORENAVIGATE2) ++started;
    return S_OK;
  }
};

// The control as the window hosts it: not silenced (that would hide the page's alert) and
// no drop target (a file dropped on the window would replace the page).
TEST(WindowsBrowserSite, TheControlShowsThePagesDialogsAndTakesNoDrops) {
  ASSERT_TRUE(InitGui());
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  const HWND pane = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 300,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(pane, nullptr);
  std::unique_ptr<BrowserHost> host = BrowserHost::Create(pane, "about:blank");
  if (host == nullptr) {
    DestroyWindow(pane);
    OleUninitialize();
    GTEST_SKIP() << "the WebBrowser control cannot be hosted here";
  }
  VARIANT_BOOL silent = VARIANT_TRUE;
  EXPECT_EQ(host->Control()->get_Silent(&silent), S_OK);
  EXPECT_EQ(silent, VARIANT_FALSE);
  VARIANT_BOOL drops = VARIANT_TRUE;
  if (SUCCEEDED(host->Control()->get_RegisterAsDropTarget(&drops))) {
    EXPECT_EQ(drops, VARIANT_FALSE);
  }
  // New windows: the user's open in the control (it starts to navigate there), the page's
  // own are refused; none opens a window of its own.
  NavigationCounter navigations;
  IConnectionPointContainer* sources = nullptr;
  IConnectionPoint* source = nullptr;
  DWORD cookie = 0;
  ASSERT_EQ(host->Control()->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(&sources)),
            S_OK);
  ASSERT_EQ(sources->FindConnectionPoint(DIID_DWebBrowserEvents2, &source), S_OK);
  sources->Release();
  ASSERT_EQ(source->Advise(&navigations, &cookie), S_OK);
  IDispatch* events = NewBrowserEvents(host->Control());
  for (const auto& w : kNewWindows) {
    SCOPED_TRACE(w.name);
    navigations.started = 0;
    EXPECT_EQ(NewWindow(events, w.flags, L"http://127.0.0.1:9/opened"), VARIANT_TRUE);
    ProcessPendingEvents();
    EXPECT_EQ(navigations.started > 0, w.opensHere);
  }
  events->Release();
  source->Unadvise(cookie);
  source->Release();
  host.reset();
  DestroyWindow(pane);
  OleUninitialize();
}

// A page that closes its window (window.close(), often at the end of a pop-up opened in
// the control) must not close the control: the sink cancels, for a window the page opened
// and for the control's own. A new window is cancelled too (it opens in the control).
TEST(WindowsBrowserEvents, ThePageNeverClosesTheControlNorOpensAnother) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  IWebBrowser2* browser = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2,
                              reinterpret_cast<void**>(&browser))) ||
      browser == nullptr) {
    OleUninitialize();
    GTEST_SKIP() << "no WebBrowser control here";
  }
  IDispatch* events = NewBrowserEvents(browser);
  for (VARIANT_BOOL childWindow : {VARIANT_TRUE, VARIANT_FALSE}) {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANTARG args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BYREF | VT_BOOL;  // Cancel, the last argument first
    args[0].pboolVal = &cancel;
    args[1].vt = VT_BOOL;  // IsChildWindow
    args[1].boolVal = childWindow;
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(events->Invoke(DISPID_WINDOWCLOSING, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                             nullptr, nullptr),
              S_OK);
    EXPECT_EQ(cancel, VARIANT_TRUE) << "child window " << (childWindow == VARIANT_TRUE);
  }
  EXPECT_EQ(NewWindow(events, NWMF_USERREQUESTED, L"about:blank"), VARIANT_TRUE);
  events->Release();
  browser->Release();
  OleUninitialize();
}

}  // namespace
}  // namespace tessaro::platform
