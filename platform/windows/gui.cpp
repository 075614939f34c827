// The message box, the message pump and the default browser on Windows.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/sys.h"

namespace tessaro::platform {
namespace {

std::atomic<DWORD> g_guiThread{0};

// UTF-8 to the ANSI code page the "A" calls speak; a character without a form there
// becomes that code page's default character, as Windows converts.
std::string ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int inLength = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
  if (n <= 0) return std::string(utf8);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), n);
  int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  std::string out(static_cast<std::size_t>(m), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
}

}  // namespace

// Windows always has its GUI; the first thread to ask becomes the GUI thread.
bool InitGui() {
  DWORD expected = 0;
  DWORD self = GetCurrentThreadId();
  return g_guiThread.compare_exchange_strong(expected, self) || expected == self;
}

int ShowMessageBox(std::string_view textUtf8, std::string_view captionUtf8, std::uint32_t flags) {
  const std::string text = ToAnsi(textUtf8), caption = ToAnsi(captionUtf8);
  int r = MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
  // Windows numbers the buttons from 1 (IDOK); this layer from 0.
  return r > 0 ? r - 1 : 0;
}

void ProcessPendingEvents() {
  if (g_guiThread.load() != GetCurrentThreadId()) return;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool OpenInDefaultBrowser(std::string_view url) {
  const std::string u(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", u.c_str(), nullptr, nullptr,
                                                   SW_SHOWNORMAL));
  return r > 32;
}

}  // namespace tessaro::platform
