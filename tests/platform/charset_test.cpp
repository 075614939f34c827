// GBK <-> UTF-8 at the platform boundary: the same answers from every backend for text that
// both character tables hold alike, and for broken input.
#include "platform/charset.h"

#include "platform/common/gbk_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::platform {
namespace {

TEST(Charset, GbkToUtf8) {
  const struct {
    std::string gbk, utf8;
  } cases[] = {
      {"", ""},
      {"plain ASCII 123", "plain ASCII 123"},
      {"\xB6\xD2\xBB\xBB\xC2\xEB", "兑换码"},
      {"\xD6\xD0\xCE\xC4" "abc", "中文abc"},
      {"a\xB0", "a\xEF\xBF\xBD"},                  // a lead byte at the end
      {"\xB0 b", "\xEF\xBF\xBD" "b"},    // a lead byte before a byte no pair ends in: one mark
      {"x\x81\x7Fy", "x\xEF\xBF\xBDy"},  // no such pair
      {std::string("\0a", 2), std::string("\0a", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.gbk;
}

TEST(Charset, Utf8ToGbk) {
  const struct {
    std::string utf8;
    bool converts;
    std::string gbk;
  } cases[] = {
      {"", true, ""},
      {"abc", true, "abc"},
      {"兑换码", true, "\xB6\xD2\xBB\xBB\xC2\xEB"},
      {"\xE2\x98\x83", false, ""},        // a snowman has no GBK form
      {"\xF0\x9F\x98\x80", false, ""},    // nor has an emoji
      {"a\xC3", false, ""},               // cut UTF-8
      {"\xC0\xAF", false, ""},            // an overlong form
      {"\xED\xA0\x80", false, ""},        // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    auto got = Utf8ToGbk(c.utf8);
    ASSERT_EQ(got.has_value(), c.converts);
    if (got) {
      EXPECT_EQ(*got, c.gbk);
    }
  }
}

// Paths in GBK: 運 is B8 5C, 表 B1 ED, 誠 D5 5C; the 5C in them is no backslash.
TEST(GbkPaths, TheLastSeparatorIsNeverASecondByte) {
  const struct {
    std::string path;
    std::size_t last;
  } cases[] = {
      {"C:\\a\\b", 4},
      {"C:\\\xB8\x5C", 2},             // C:\運
      {"C:\\\xB8\x5C\\", 5},         // C:\運\ .
      {"\xD5\x5C\xB8\x5C", std::string::npos},  // 誠運
      {"\xB1\xED/x", 2},                // 表/x
      {"a\\\x5C", 2},                  // two backslashes
      {"\xB8", std::string::npos},        // a lead byte at the end is a byte of its own
      {"", std::string::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::FindLastSeparatorGbk(c.path, "\\/"), c.last) << c.path;
  }
}

}  // namespace
}  // namespace tessaro::platform
