// The main window's message handling on Windows and the browser control's events, with no
// browser engine (the control is created, but renders nothing here).
#include <windows.h>

#include <exdisp.h>
#include <exdispid.h>
#include <ole2.h>

#include <gtest/gtest.h>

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
  {
    VARIANT_BOOL cancel = VARIANT_FALSE;
    IDispatch* newWindow = nullptr;
    BSTR url = SysAllocString(L"about:blank");
    BSTR context = SysAllocString(L"about:blank");
    VARIANTARG args[5];
    for (auto& a : args) VariantInit(&a);
    args[4].vt = VT_BYREF | VT_DISPATCH;
    args[4].ppdispVal = &newWindow;
    args[3].vt = VT_BYREF | VT_BOOL;
    args[3].pboolVal = &cancel;
    args[2].vt = VT_UI4;
    args[2].ulVal = 0;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = context;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = url;
    DISPPARAMS params{args, nullptr, 5, 0};
    EXPECT_EQ(events->Invoke(DISPID_NEWWINDOW3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                             nullptr, nullptr),
              S_OK);
    EXPECT_EQ(cancel, VARIANT_TRUE);
    SysFreeString(url);
    SysFreeString(context);
  }
  events->Release();
  browser->Release();
  OleUninitialize();
}

}  // namespace
}  // namespace tessaro::platform
