// Character-set conversion between the system's GBK texts and the UTF-8 of the GUI.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::platform {

// UTF-8 to GBK; nothing when a character has no GBK form.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);
// GBK to UTF-8; a byte sequence that is not GBK becomes U+FFFD and the rest still converts.
std::string GbkToUtf8(std::string_view gbk);
// Text of the named character set (a MIME charset name, as a Content-Type gives it) to
// UTF-8, for showing it: a byte sequence that is not text of that set becomes U+FFFD and the
// rest still converts; an incomplete character at the end is dropped. Without a charset,
// or with one the system does not know, the text is taken as UTF-8 when it is valid UTF-8
// and as GBK otherwise.
std::string DecodeToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace tessaro::platform
