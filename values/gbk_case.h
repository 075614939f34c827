// The case pairs among the double-byte characters of the GBK code page (code page 936), as
// its upper-case mapping folds them when texts are compared ignoring case.
//
// Each double-byte character was converted to Unicode, given its simple upper-case mapping
// and converted back; the characters whose upper-case form is again a GBK character form
// these four runs. All other letters that GBK has in lower case only (the pinyin letters
// with tones, for one) have no upper-case form in the code page and stay as they are.
// tests/values/text_test.cpp checks the runs against the converter for every code.
#pragma once

#include <cstdint>

namespace tessaro::gbk {

struct CaseRun {
  std::uint16_t lowerFirst, lowerLast;  // lead byte << 8 | trail byte
  std::uint16_t upperFirst;
};

inline constexpr CaseRun kCaseRuns[] = {
    {0xA2A1, 0xA2AA, 0xA2F1},  // small Roman numerals i..x, U+2170..U+2179 to U+2160..U+2169
    {0xA3E1, 0xA3FA, 0xA3C1},  // full-width Latin a..z, U+FF41..U+FF5A to U+FF21..U+FF3A
    {0xA6C1, 0xA6D8, 0xA6A1},  // Greek alpha..omega, U+03B1..U+03C9 (no final sigma)
    {0xA7D1, 0xA7F1, 0xA7A1},  // Cyrillic a..ya with yo, U+0430..U+044F and U+0451
};

// The upper-case form of one double-byte character (lead byte << 8 | trail byte); any other
// character comes back as it is.
constexpr std::uint16_t UpperCase(std::uint16_t character) {
  for (const CaseRun& run : kCaseRuns) {
    if (character >= run.lowerFirst && character <= run.lowerLast)
      return static_cast<std::uint16_t>(character - run.lowerFirst + run.upperFirst);
  }
  return character;
}

}  // namespace tessaro::gbk
