// GBK text to UTF-8 the same way on every platform: the whole text at once, and where
// something in it is not GBK, one character at a time (a lead byte with the byte after it),
// each character that does not convert becoming U+FFFD. Plain C++; each backend passes its
// own converter of valid GBK.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::platform::common {

using GbkConverter = std::optional<std::string> (*)(std::string_view gbk);

std::string GbkToUtf8ByCharacter(std::string_view gbk, GbkConverter convert);

// The position of the last byte of path that is one of separators, reading path as GBK
// characters: the byte after a lead byte (0x81..0xFE) is that character's second byte and
// never a separator, though 0x5C ("\\") is one of the second bytes GBK uses (運, 表).
// npos when there is none.
std::size_t FindLastSeparatorGbk(std::string_view path, std::string_view separators);

}  // namespace tessaro::platform::common
