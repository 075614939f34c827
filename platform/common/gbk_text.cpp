/*
 * Converts GBK to UTF-8 through a converter passed in by each backend, and finds the last
 * separator in a path without taking the second byte of a two-byte character as one.
 */
#include "platform/common/gbk_text.h"

namespace tessaro::platform::common {

std::string GbkToUtf8ByCharacter(std::string_view gbk, GbkConverter convert) {
  if (auto whole = convert(gbk)) return *whole;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  for (std::size_t i = 0; i < gbk.size();) {
    // A high byte takes the byte after it as its pair, whatever that byte is. A high byte that
    // ends the text is tried alone, so "\x81" at the end becomes one U+FFFD.
    const std::size_t n = static_cast<unsigned char>(gbk[i]) >= 0x80 && i + 1 < gbk.size() ? 2 : 1;
    if (auto piece = convert(gbk.substr(i, n))) {
      result += *piece;
    } else {
      result += kReplacement;
    }
    i += n;
  }
  return result;
}

const LeadBytes& GbkLeadBytes() {
  // The table is built once, on the first call.
  static const LeadBytes lead = [] {
    LeadBytes l{};
    for (int b = 0x81; b <= 0xFE; ++b) l[static_cast<std::size_t>(b)] = true;
    return l;
  }();
  return lead;
}

std::size_t FindLastSeparator(std::string_view path, std::string_view separators,
                              const LeadBytes& lead) {
  std::size_t last = std::string_view::npos;
  for (std::size_t i = 0; i < path.size();) {
    // A lead byte that ends the path has no second byte, so it is checked as a separator itself.
    if (lead[static_cast<unsigned char>(path[i])] && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (separators.find(path[i]) != std::string_view::npos) last = i;
    ++i;
  }
  return last;
}

std::size_t FindLastSeparatorGbk(std::string_view path, std::string_view separators) {
  return FindLastSeparator(path, separators, GbkLeadBytes());
}

}  // namespace tessaro::platform::common
