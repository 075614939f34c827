// Any code list file: the codes come out whole, in file order, without line ends or blanks
// at their ends, and a list kept as GBK holds its codes byte for byte in no more room than
// its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/code_list.h"

namespace {

bool IsBlankAt(std::string_view s, std::size_t at) {
  return s[at] == ' ' || s[at] == '\t' || s.substr(at, 2) == "\xA1\xA1";
}

// Valid UTF-8 by a plain check of its own, so the reader's is not trusted here.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80                 ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    const auto b1 = n > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) ||
        (b == 0xF4 && b1 > 0x8F))
      return false;
    i += n;
  }
  return true;
}

// In valid UTF-8, a byte of 0xE0 or more starts a character from U+0800 up.
bool HasLongCharacter(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0xE0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const tessaro::app::CodeList list = tessaro::app::ParseCodeList(tessaro::ByteSet(input));
  if (list.Count() < 0 || !list.Code(0).empty() || !list.Code(list.Count() + 1).empty()) abort();
  std::size_t lineEnds = 0;
  for (const char c : input) lineEnds += c == '\r' || c == '\n';
  if (static_cast<std::size_t>(list.Count()) > lineEnds + 1) abort();

  // Kept as GBK bytes: no mark, and no valid UTF-8 with a character from U+0800 up.
  const std::string_view view = input;
  const bool marked = view.starts_with("\xEF\xBB\xBF") || view.starts_with("\xFF\xFE") ||
                      view.starts_with("\xFE\xFF");
  const bool gbk = !marked && (!HasLongCharacter(input) || !ValidUtf8(input));
  std::size_t from = 0, held = 0;
  for (std::int32_t n = 1; n <= list.Count(); ++n) {
    const std::string_view code = list.Code(n);
    if (code.empty() || code.find_first_of("\r\n") != std::string_view::npos) abort();
    if (IsBlankAt(code, 0) || code.back() == ' ' || code.back() == '\t') abort();
    held += code.size() + 1;
    if (!gbk) continue;
    // Byte for byte from the file, in file order, sendable unless it holds a NUL.
    const std::size_t at = input.find(code, from);
    if (at == std::string::npos) abort();
    from = at + code.size();
    if (list.Sendable(n) != (code.find('\0') == std::string_view::npos)) abort();
  }
  if (gbk && held > input.size() + 1) abort();
  return 0;
}
