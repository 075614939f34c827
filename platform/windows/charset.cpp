// GBK is Windows' code page 936; conversions name it explicitly, so they do not depend on
// the ANSI code page of the machine.
#include "platform/charset.h"
#include "platform/common/gbk_text.h"

#include <windows.h>

#include <climits>

namespace tessaro::platform {

namespace {
constexpr UINT kGbk = 936;

std::optional<std::wstring> ToWide(std::string_view in, UINT codePage) {
  if (in.empty()) return std::wstring();
  if (in.size() > INT_MAX) return std::nullopt;
  const int inLength = static_cast<int>(in.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLength, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), inLength, wide.data(), n) != n) {
    return std::nullopt;
  }
  return wide;
}

// Nothing when a character has no form in the code page (never a best-fit stand-in).
std::optional<std::string> FromWide(const std::wstring& wide, UINT codePage) {
  if (wide.empty()) return std::string();
  const int inLength = static_cast<int>(wide.size());
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), inLength, nullptr, 0, nullptr,
                                    usedDefaultOut);
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(codePage, flags, wide.data(), inLength, out.data(), n, nullptr,
                          usedDefaultOut) != n ||
      usedDefault) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Convert(std::string_view in, UINT to, UINT from) {
  auto wide = ToWide(in, from);
  if (!wide) return std::nullopt;
  return FromWide(*wide, to);
}
}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(utf8, kGbk, CP_UTF8); }

std::string GbkToUtf8(std::string_view gbk) {
  return common::GbkToUtf8ByCharacter(
      gbk, [](std::string_view text) { return Convert(text, CP_UTF8, kGbk); });
}

}  // namespace tessaro::platform
