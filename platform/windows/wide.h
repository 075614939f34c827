// Text to and from the UTF-16 of the "W" calls, inside the Windows backend. Bytes that are
// not text in their code page become the system's replacement, as Windows converts them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tessaro::platform {

inline std::wstring ToWide(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int inLength = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), inLength, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), inLength, wide.data(), n);
  return wide;
}

inline std::wstring Utf8ToWide(std::string_view utf8) {
  return ToWide(utf8, CP_UTF8);
}
// The ANSI code page's bytes, as the "A" calls take them.
inline std::wstring AnsiToWide(std::string_view ansi) {
  return ToWide(ansi, CP_ACP);
}

inline std::string FromWide(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int inLength = static_cast<int>(wide.size());
  const int n =
      WideCharToMultiByte(codePage, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), inLength, out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string WideToUtf8(std::wstring_view wide) {
  return FromWide(wide, CP_UTF8);
}
// As the "A" calls give text back: a character the code page lacks becomes "?".
inline std::string WideToAnsi(std::wstring_view wide) {
  return FromWide(wide, CP_ACP);
}

// The system's words for an error code (in the user's language), on one line, in UTF-8.
inline std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string why = text != nullptr ? WideToUtf8(text) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
    why.pop_back();
  return why;
}

}  // namespace tessaro::platform
