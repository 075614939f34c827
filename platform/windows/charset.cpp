// GBK is Windows' code page 936; conversions name it explicitly, so they do not depend on
// the ANSI code page of the machine.
#include "platform/charset.h"
#include "platform/common/gbk_text.h"

#include <windows.h>

#include <cctype>
#include <climits>
#include <string>

namespace tessaro::platform {

namespace {
constexpr UINT kGbk = 936;

// Two passes: the first, with no buffer, returns the length in UTF-16 units, and the second fills
// a string of that length. With MB_ERR_INVALID_CHARS, any bytes that are not text of the code page
// fail the call, so the result is nothing rather than U+FFFD. Empty input returns early because a
// zero length would make the call fail, and the length check keeps the int cast in range.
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
  // For CP_UTF8 the system demands a null used-default pointer and no best-fit flag, so only other
  // code pages report a substituted character through usedDefault.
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
// The code page of a MIME charset name; 0 for a name the table does not hold.
UINT CodePageOf(std::string_view charset) {
  std::string name;
  // The name is lowercased byte by byte, so "UTF-8" matches "utf-8". Nothing is trimmed, so "
  // utf-8" gives 0.
  for (char c : charset) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Entry {
    const char* name;
    UINT codePage;
  };
  // Both "iso-8859-1" and "latin1" are read as 1252. The GBK aliases all map to 936, while gb18030
  // has its own code page.
  static constexpr Entry kTable[] = {
      {"utf-8", CP_UTF8},         {"utf8", CP_UTF8},          {"gbk", kGbk},
      {"gb2312", kGbk},           {"x-gbk", kGbk},            {"cp936", kGbk},
      {"gb18030", 54936},         {"big5", 950},              {"shift_jis", 932},
      {"sjis", 932},              {"x-sjis", 932},            {"euc-jp", 20932},
      {"euc-kr", 949},            {"ks_c_5601-1987", 949},    {"us-ascii", 20127},
      {"iso-8859-1", 1252},       {"latin1", 1252},           {"windows-1252", 1252},
      {"iso-8859-2", 28592},      {"iso-8859-5", 28595},      {"iso-8859-15", 28605},
      {"windows-1250", 1250},     {"windows-1251", 1251},     {"koi8-r", 20866},
      {"koi8-u", 21866},
  };
  for (const Entry& e : kTable) {
    if (name == e.name) return e.codePage;
  }
  return 0;
}

// The text without a character cut off by its end.
std::string_view WithoutCutCharacter(std::string_view text, UINT codePage) {
  if (text.empty()) return text;
  if (codePage == CP_UTF8) {
    std::size_t i = text.size();
    std::size_t back = 0;
    // At most three continuation bytes are stepped back over. For example, a text ending in E4 B8
    // steps back over B8 (back 1) to lead E4, which needs 3 bytes, more than 2, so both bytes are
    // dropped. A whole E4 B8 AD gives back 2 and length 3, so the text is kept. Text made only of
    // continuation bytes is returned as it is.
    while (i > 0 && back < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
      --i;
      ++back;
    }
    if (i == 0) return text;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back + 1 ? text.substr(0, i - 1) : text;
  }
  // A double-byte code page: the last byte alone is cut when it starts a character.
  std::size_t i = 0;
  while (i < text.size()) {
    const bool lead = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) != 0;
    if (lead && i + 1 == text.size()) return text.substr(0, i);
    i += lead ? 2 : 1;
  }
  return text;
}

std::string ShowingInUtf8(std::string_view in, UINT codePage) {
  in = WithoutCutCharacter(in, codePage);
  if (in.empty() || in.size() > INT_MAX) return {};
  const int inLength = static_cast<int>(in.size());
  // Without MB_ERR_INVALID_CHARS what is not text of the code page becomes U+FFFD.
  const int n = MultiByteToWideChar(codePage, 0, in.data(), inLength, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, in.data(), inLength, wide.data(), n);
  // Empty when the wide text cannot be written as UTF-8.
  return FromWide(wide, CP_UTF8).value_or(std::string());
}

}  // namespace

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  UINT codePage = CodePageOf(charset);
  // For a charset missing from the table, bytes that read as strict UTF-8 once a cut tail is
  // dropped are taken as UTF-8, and empty bytes count as UTF-8. Anything else, such as bytes
  // starting with a lone B2, is taken as GBK.
  if (codePage == 0) {
    const std::string_view whole = WithoutCutCharacter(bytes, CP_UTF8);
    codePage = whole.empty() || ToWide(whole, CP_UTF8) ? CP_UTF8 : kGbk;
  }
  return ShowingInUtf8(bytes, codePage);
}

// Nothing when the input is not valid UTF-8 or a character has no GBK form.
std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(utf8, kGbk, CP_UTF8); }

std::string GbkToUtf8(std::string_view gbk) {
  // Each piece the helper passes in is converted strictly; a piece that is not GBK text gives
  // nothing.
  return common::GbkToUtf8ByCharacter(
      gbk, [](std::string_view text) { return Convert(text, CP_UTF8, kGbk); });
}

}  // namespace tessaro::platform
