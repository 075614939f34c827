// The message box, the message pump and the default browser on Windows.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/sys.h"
#include "platform/windows/dispatch.h"
#include "platform/windows/wide.h"

namespace tessaro::platform {
namespace {

std::atomic<DWORD> g_guiThread{0};
MessageFilter g_filter = nullptr;
void* g_filterContext = nullptr;

}  // namespace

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
  return g_guiThread.compare_exchange_strong(expected, self) || expected == self;
}

int ShowMessageBox(std::string_view textUtf8, std::string_view captionUtf8, std::uint32_t flags) {
  // Through Unicode, so that the program's Chinese texts read right whatever the machine's
  // ANSI code page.
  const std::wstring text = Utf8ToWide(textUtf8), caption = Utf8ToWide(captionUtf8);
  int r = MessageBoxW(nullptr, text.c_str(), caption.c_str(), flags);
  // Windows numbers the buttons from 1 (IDOK); this layer from 0.
  return r > 0 ? r - 1 : 0;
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
  const std::string u(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", u.c_str(), nullptr, nullptr,
                                                   SW_SHOWNORMAL));
  return r > 32;
}

}  // namespace tessaro::platform
