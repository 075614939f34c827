// The text and byte-set operations at their edges, GBK pairs included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "support/test_env.h"
#include "values/values.h"

namespace tessaro {
namespace {

std::vector<std::string> Members(const ValueArray<TextValue>& a) { return a.items(); }
std::vector<std::string> Members(const ValueArray<ByteSet>& a) {
  std::vector<std::string> out;
  for (const ByteSet& b : a) out.push_back(b.bytes());
  return out;
}

struct FindCase {
  std::string text, sought;
  std::optional<std::int32_t> start;  // none: no start given
  bool ignoreCase;
  std::int32_t forward, reverse;
};

TEST(TextSearch, ForwardAndReverse) {
  // Reverse: the last occurrence ending before start. The forward search reads a start of 0
  // (or below) as no start; the reverse search covers nothing before 1.
  const std::nullopt_t none = std::nullopt;
  const FindCase cases[] = {
      {"abc", "c", 3, false, 3, -1},
      {"abc", "c", 4, false, -1, 3},
      {"abc", "c", none, false, 3, 3},
      {"abc", "c", 0, false, 3, -1},
      {"abc", "c", -7, false, 3, -1},
      {"abc", "c", 1, false, 3, -1},
      {"abc", "c", 2, false, 3, -1},
      {"abc", "", 0, false, 1, -1},
      {"abc", "", 3, false, 1, 1},
      {"", "", none, false, -1, -1},
      {"xabc", "ABC", none, true, 2, 2},
      {"xabc", "ABC", none, false, -1, -1},
      {"a/b/c", "/", none, false, 2, 4},
      {"a/b/c", "/", 5, false, -1, 4},
      {"a/b/c", "/", 4, false, 4, 2},
      {"a/b/c", "/", 1, false, 2, -1},
      {"a/b/c", "/", 99, false, -1, 4},
      {"a/b/c", "/", 0, false, 2, -1},
      // A slash after a lead byte is its trail byte: never found.
      {"\xB0/A", "/", none, false, -1, -1},
      {"\xB0/A/", "/", none, false, 4, 4},
      // Double-byte characters never fold: full-width A (A3 C1) does not match a (A3 E1).
      {"\xA3\xE1", "\xA3\xC1", none, true, -1, -1},
      {"x\xB0\x61", "\xB0\x41", none, true, -1, -1},  // trail bytes that look like letters
      {"NEEDLE x needle", "nEEdLe", 2, true, 10, -1},
      {"NEEDLE x needle", "nEEdLe", none, true, 1, 10},
      // A lead byte as the last byte ends the scan.
      {"ab\xB0", "\xB0", none, false, -1, -1},
      {"aaa", "aa", none, false, 1, 2},
      {"\xB0\xA1\xB0\xA1", "\xA1\xB0", none, false, -1, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE("text=" + c.text + " sought=" + c.sought +
                 " start=" + (c.start ? std::to_string(*c.start) : "none"));
    EXPECT_EQ(FindText(c.text, c.sought, c.start.value_or(0), c.ignoreCase), c.forward);
    EXPECT_EQ(FindTextReverse(c.text, c.sought, c.start, c.ignoreCase), c.reverse);
  }
  // The start left out, as callers write it.
  EXPECT_EQ(FindTextReverse("a/b/c", "/"), 4);
  EXPECT_EQ(FindTextReverse("a/b/c", "/", 0), -1);
  EXPECT_EQ(FindText("a/b/c", "/"), 2);
}

TEST(TextCuts, LeftRightMidReplace) {
  EXPECT_EQ(TextMid("abc", 0, 2), "");
  EXPECT_EQ(TextMid("abc", 3, 5), "c");
  EXPECT_EQ(TextMid("abc", 4, 1), "");
  EXPECT_EQ(TextMid("abc", 2, 0), "");
  EXPECT_EQ(TextLeft("\xB0\xA1x", 1), "\xB0");  // cuts count bytes
  EXPECT_EQ(TextLeft("abc", 0), "");
  EXPECT_EQ(TextLeft("abc", 9), "abc");
  EXPECT_EQ(TextRight("abc", 2), "bc");
  EXPECT_EQ(TextRight("abc", -1), "");
  EXPECT_EQ(TextRight("abc", 9), "abc");
  EXPECT_EQ(ReplaceTextAt("abc", 10, 5, "X"), "abcX");
  EXPECT_EQ(ReplaceTextAt("abc", 2, 1), "ac");
  EXPECT_EQ(ReplaceTextAt("abc", 2, 0, "X"), "aXbc");
  EXPECT_EQ(ReplaceTextAt("abc", -3, 1, "X"), "Xbc");
  EXPECT_EQ(ReplaceTextAt("http://srv", 1, 7), "srv");
  EXPECT_EQ(ReplaceTextAt("abc", 2, 99, "Z"), "aZ");
}

TEST(TextCase, LowerSpacesCompare) {
  EXPECT_EQ(ToLowerCase("AbC\xB0Z"), "abc\xB0Z");  // Z is the trail byte of B0 5A
  EXPECT_EQ(ToLowerCase("\xA3\xC1Q"), "\xA3\xC1q");
  EXPECT_EQ(RemoveAllSpaces(" a\xA1\xA1 b\t\r\n"), "ab\t\r\n");
  EXPECT_EQ(RemoveAllSpaces("\xB0\x20x"), "\xB0\x20x");  // 0x20 as a trail byte stays
  EXPECT_EQ(CompareText("abc", "ABC", false), 0);
  EXPECT_LT(CompareText("abc", "ABD", false), 0);
  EXPECT_GT(CompareText("abc", "ABC", true), 0);
  EXPECT_EQ(CompareText("\xA3\xE1", "\xA3\xC1", false), 0);  // full-width letters fold
  EXPECT_NE(CompareText("\xA3\xE1", "\xA3\xC1", true), 0);
  EXPECT_LT(CompareText("ab", "abc", true), 0);
  EXPECT_GT(CompareText("\xB0\xA1", "a", true), 0);
  EXPECT_TRUE(TextEquals("", std::string()));
  EXPECT_EQ(SpaceText(3), "   ");
  EXPECT_EQ(SpaceText(-1), "");
}

TEST(TextCase, CompareIgnoringCaseFoldsEachScript) {
  const struct {
    std::string a, b;
    std::int32_t ignoringCase, withCase;  // the sign of the result
  } cases[] = {
      {"abc", "ABC", 0, 1},
      {"\xA3\xE1\xA3\xFA", "\xA3\xC1\xA3\xDA", 0, 1},        // full-width a z, A Z
      {"\xA6\xC1\xA6\xD8", "\xA6\xA1\xA6\xB8", 0, 1},        // Greek alpha omega
      {"\xA6\xD2", "\xA6\xB2", 0, 1},                        // sigma
      {"\xA7\xD1\xA7\xF1", "\xA7\xA1\xA7\xC1", 0, 1},        // Cyrillic a ya
      {"\xA7\xD7", "\xA7\xA7", 0, 1},                        // yo
      {"\xA2\xA1\xA2\xAA", "\xA2\xF1\xA2\xFA", 0, -1},       // Roman numerals i x, I X
      {"x\xA6\xC3y\xA7\xE0Z", "X\xA6\xA3Y\xA7\xB0z", 0, 1},  // mixed with ASCII
      {"\xA6\xC1", "\xA6\xA2", -1, 1},  // alpha and Beta order by the upper case
      {"\xA6\xC1", "a", 1, 1},
      // Outside the pairs nothing folds: XI has no small form in GBK, the pinyin a with a
      // tone no capital, and Chinese characters none, whatever their trail bytes look like.
      {"\xA2\xAB", "\xA2\xFB", -1, -1},
      {"\xA8\xA1", "\xA8\x81", 1, 1},
      {"\xB0\xE1", "\xB0\xC1", 1, 1},
      {"\xB0\xC1", "\xB0\xA1", 1, 1},
      {"\xB0\xF1", "\xB0\xA1", 1, 1},
      {"\xB0\xA1", "\xB0\xA1", 0, 0},
      // A trail byte is never folded as the lead of a character: B0 A3 then E1 41 is not
      // B0 A3 then C1 41, and a lone lead byte at the end is not folded either.
      {"\xB0\xA3\xE1\x41", "\xB0\xA3\xC1\x41", 1, 1},
      {"\x81\xA3\xE1", "\x81\xA3\xC1", 1, 1},
      {"\xA3", "\xA3", 0, 0},
  };
  auto sign = [](std::int32_t v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.a) + " / " + ToUtf8(c.b));
    EXPECT_EQ(sign(CompareText(c.a, c.b, false)), c.ignoringCase);
    EXPECT_EQ(sign(CompareText(c.b, c.a, false)), -c.ignoringCase);
    EXPECT_EQ(sign(CompareText(c.a, c.b, true)), c.withCase);
  }
}

TEST(TextConvert, NumbersAndBytes) {
  EXPECT_EQ(ToText(-42), "-42");
  EXPECT_EQ(ToText(0), "0");
  EXPECT_EQ(ToText(ByteSet(std::string("A\0B", 3))), "A");
  EXPECT_EQ(ToText(ByteSet(std::string("\0A", 2))), "");
  EXPECT_EQ(ToText(ByteSet()), "");
  EXPECT_EQ(BytesLength(ToBytes("")), 0);
  EXPECT_EQ(ToBytes("ab").bytes(), "ab");
  const struct {
    std::string text;
    double value;
  } numbers[] = {
      {"\xA3\xB1\xA3\xB2", 12}, {"12ab", 12}, {"ab", 0},     {"", 0},        {"  -3.5e2x", -350},
      {"\xA1\xA1" "7", 7},      {"+.5", 0.5}, {"0x10", 0},   {"inf", 0},     {"1e", 1},
      {"\xA3\xAD" "4", -4},  // full-width minus
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text);
    EXPECT_DOUBLE_EQ(ToNumber(n.text), n.value);
  }
  EXPECT_EQ(ZeroBytes(3).bytes(), std::string(3, '\0'));
  EXPECT_TRUE(ZeroBytes(0).empty());
  EXPECT_EQ(BytesLeft(ByteSet(std::string("abc")), 9).bytes(), "abc");
  EXPECT_TRUE(BytesLeft(ByteSet(std::string("abc")), 0).empty());
  EXPECT_EQ(ConcatBytes(ByteSet(std::string("a")), ByteSet(), ByteSet(std::string("\0", 1))).bytes(),
            std::string("a\0", 2));
  EXPECT_EQ(ConcatText("a", std::string(), "b"), "ab");
}

TEST(TextConvert, NumbersOutOfRange) {
  // A number too large for a double reads as infinity, one too small as zero, both with the
  // sign given; which of the two is told by the leading digit's place and the exponent.
  const double inf = std::numeric_limits<double>::infinity();
  const std::string zeros400(400, '0'), zeros500(500, '0');
  const struct {
    std::string text;
    double value;
  } numbers[] = {
      {"0." + zeros400 + "1", 0},
      {"-0." + zeros400 + "1", -0.0},
      {"1" + zeros500 + "e-5", inf},
      {"1" + zeros500 + "e-499", 1e1},
      {"0." + zeros400 + "1e+800", inf},
      {"0." + zeros400 + "1e401", 1},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"1e99999999999999999999", inf},
      {"1e-99999999999999999999", 0},
      {"0e99999999999999999999", 0},
      {"1.8e308", inf},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.5e-324", 4.9406564584124654e-324},  // the smallest subnormal still reads
      {"1e-310", 1e-310},
      {std::string("\xA3\xB1") + "e400", inf},  // full-width 1
      {"123.45e-2x", 1.2345},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.text.substr(0, 40));
    const double value = ToNumber(n.text);
    EXPECT_DOUBLE_EQ(value, n.value);
    EXPECT_EQ(std::signbit(value), std::signbit(n.value));
  }
}

struct SplitCase {
  std::string input, delimiter;
  std::int32_t maxCount;
  std::vector<std::string> text;   // SplitText
  std::vector<std::string> bytes;  // SplitBytes
};

TEST(Split, TextAndBytes) {
  const std::string crlf = "\r\n";
  const SplitCase cases[] = {
      {"A,,B,", ",", kNoLimit, {"A", "", "B"}, {"A", "", "B"}},
      {"A,,B,", ",", 1, {"A"}, {"A"}},
      {"A,,B,", ",", 0, {}, {}},
      {"A,,B,", ",", -5, {}, {}},
      {"", ",", kNoLimit, {}, {}},
      {"abc", "", kNoLimit, {"abc"}, {"abc"}},
      {",a", ",", kNoLimit, {"", "a"}, {"", "a"}},
      {"A\r\nB\r\n", crlf, kNoLimit, {"A", "B"}, {"A", "B"}},
      {"A\r\n\r\nB", crlf, kNoLimit, {"A", "", "B"}, {"A", "", "B"}},
      {"\r\n", crlf, kNoLimit, {""}, {""}},
      {"\r\r\n", crlf, kNoLimit, {"\r"}, {"\r"}},
      // A lead byte before CR LF swallows the CR: the text split sees no delimiter there.
      {"A\xB0\r\nB", crlf, kNoLimit, {"A\xB0\r\nB"}, {"A\xB0", "B"}},
      {"\xC4\xE3\r\n\xBA\xC3", crlf, kNoLimit, {"\xC4\xE3", "\xBA\xC3"}, {"\xC4\xE3", "\xBA\xC3"}},
      {"a\r\nb", crlf, 5, {"a", "b"}, {"a", "b"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("input=" + c.input + " max=" + std::to_string(c.maxCount));
    EXPECT_EQ(Members(SplitText(c.input, c.delimiter, c.maxCount)), c.text);
    EXPECT_EQ(Members(SplitBytes(ByteSet(c.input), c.delimiter, c.maxCount)), c.bytes);
  }
  // The byte split's default delimiter is NUL; the text split's is the comma.
  EXPECT_EQ(Members(SplitBytes(ByteSet(std::string("a\0b", 3)))),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Members(SplitText("a,b")), (std::vector<std::string>{"a", "b"}));
}

TEST(Arrays, OneBasedAccessAndAppend) {
  ValueArray<TextValue> a;
  EXPECT_EQ(ArrayCount(a), 0);
  AppendMember(a, TextValue("x"));
  AppendMember(a, ValueArray<TextValue>{"y", "z"});
  ASSERT_EQ(ArrayCount(a), 3);
  EXPECT_EQ(a[1], "x");
  EXPECT_EQ(a[3], "z");
}

TEST(Arrays, AppendingAnArrayToItselfRepeatsIt) {
  // Members long enough to live outside the string, so that a copy made from moved-out
  // or freed members shows.
  const std::string x(40, 'x'), y(40, 'y');
  const struct {
    std::vector<std::string> before;
    std::size_t reserve;
  } cases[] = {{{}, 0}, {{x}, 0}, {{x, y}, 0}, {{x, y}, 16}, {{x, y, x}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.size());
    ValueArray<TextValue> a{std::vector<TextValue>(c.before)};
    a.Reserve(c.reserve);
    AppendMember(a, a);
    std::vector<std::string> twice = c.before;
    twice.insert(twice.end(), c.before.begin(), c.before.end());
    EXPECT_EQ(Members(a), twice);
  }
  ValueArray<ByteSet> b{ByteSet(std::string("a\0b", 3))};
  AppendMember(b, b);
  EXPECT_EQ(Members(b), (std::vector<std::string>{std::string("a\0b", 3), std::string("a\0b", 3)}));
}

TEST(ArraysDeathTest, OutOfRangeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ValueArray<TextValue> a{"only"};
  // The message box falls back to standard error without a display.
  EXPECT_EXIT(
      {
        test::UnsetEnv("DISPLAY");
        test::UnsetEnv("WAYLAND_DISPLAY");
        (void)a[2];
      },
      ::testing::ExitedWithCode(255), "\\[错误\\] .*\\(错误码 1\\): 下标 2 大于成员数 1");
  EXPECT_EXIT(
      {
        test::UnsetEnv("DISPLAY");
        test::UnsetEnv("WAYLAND_DISPLAY");
        (void)a[0];
      },
      ::testing::ExitedWithCode(255), "\\[错误\\] .*\\(错误码 4\\): 下标 0");
}

TEST(Gbk, ConvertsAtTheBoundary) {
  EXPECT_EQ(Gbk("兑换"), "\xB6\xD2\xBB\xBB");
  EXPECT_EQ(ToUtf8("\xB6\xD2\xBB\xBB"), "兑换");
  EXPECT_EQ(ToUtf8("a\xB0"), "a\xEF\xBF\xBD");  // a lead byte at the end
}

}  // namespace
}  // namespace tessaro
