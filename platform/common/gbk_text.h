// GBK text to UTF-8 the same way on every platform: the whole text at once, and where
// something in it is not GBK, one character at a time (a lead byte with the byte after it),
// each character that does not convert becoming U+FFFD. Plain C++; each backend passes its
// own converter of valid GBK.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::platform::common {

using GbkConverter = std::optional<std::string> (*)(std::string_view gbk);

std::string GbkToUtf8ByCharacter(std::string_view gbk, GbkConverter convert);

// Which bytes start a two-byte character in a code page (a true for each such byte).
using LeadBytes = std::array<bool, 256>;

// GBK's: 0x81..0xFE.
const LeadBytes& GbkLeadBytes();

// The position of the last byte of path that is one of separators, reading path as
// characters of the code page whose lead bytes are lead: the byte after a lead byte is that
// character's second byte and never a separator, though 0x5C ("\\") is one of the second
// bytes GBK (運, 表) and Shift-JIS (表, ソ) use. A code page without lead bytes (the
// Western ones, UTF-8, whose multi-byte characters hold no byte below 0x80) is read byte
// by byte. npos when there is none.
std::size_t FindLastSeparator(std::string_view path, std::string_view separators,
                              const LeadBytes& lead);

// FindLastSeparator over GBK characters.
std::size_t FindLastSeparatorGbk(std::string_view path, std::string_view separators);

}  // namespace tessaro::platform::common
