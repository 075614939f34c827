// UTF-8 to the UTF-16 of the "W" calls, inside the Windows backend.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tessaro::platform {

inline std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int inLength = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, wide.data(), n);
  return wide;
}

}  // namespace tessaro::platform
