// The case pairs of the GBK code page checked against Unicode's own case mapping through
// GLib (a Linux build only: the Windows build has no GLib).
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/charset.h"
#include "values/gbk_case.h"
#include "values/values.h"

namespace tessaro {
namespace {

// The upper-case form of a double-byte character as the code page gives it: through
// Unicode and back. GLib maps letters only; the small Roman numerals are letter numbers
// whose upper-case forms Unicode also gives (U+2170..U+217F to U+2160..U+216F).
std::uint16_t CodePageUpperCase(std::uint16_t character) {
  const char bytes[] = {static_cast<char>(character >> 8), static_cast<char>(character & 0xFF)};
  const std::string utf8 = ToUtf8(std::string_view(bytes, 2));
  const gunichar c = g_utf8_get_char(utf8.c_str());
  const gunichar upper = c >= 0x2170 && c <= 0x217F ? c - 0x10 : g_unichar_toupper(c);
  if (upper == c || c == 0xFFFD) return character;
  char out[8] = {};
  const auto n = static_cast<std::size_t>(g_unichar_to_utf8(upper, out));
  const auto gbk = platform::Utf8ToGbk(std::string_view(out, n));
  if (!gbk || gbk->size() != 2) return character;
  return static_cast<std::uint16_t>(static_cast<unsigned char>((*gbk)[0]) << 8 |
                                    static_cast<unsigned char>((*gbk)[1]));
}

TEST(TextCase, DoubleByteCasePairsAreTheCodePages) {
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      const auto character = static_cast<std::uint16_t>(lead << 8 | trail);
      ASSERT_EQ(gbk::UpperCase(character), CodePageUpperCase(character))
          << std::hex << "character " << character;
    }
  }
}

}  // namespace
}  // namespace tessaro
