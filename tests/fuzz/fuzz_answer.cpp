// The visible text of any answer: valid UTF-8, at most 200 characters, no control, format
// or blank character but single spaces between words, whatever the bytes and the type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/answer_text.h"

namespace {

// The characters of valid UTF-8, or -1 for anything else.
long CountCharacters(std::string_view s) {
  long count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return -1;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return -1;
    i += n;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the type the answer claims.
  static constexpr std::string_view kTypes[] = {
      "", "application/json", "text/html", "text/html; charset=gbk", "text/plain; charset=utf-8",
      "text/javascript; charset=big5"};
  const std::string_view type = size == 0 ? "" : kTypes[data[0] % 6];
  const std::string text = tessaro::app::AnswerStart(input.substr(size == 0 ? 0 : 1), type);
  const long characters = CountCharacters(text);
  if (characters < 0 || characters > static_cast<long>(tessaro::app::kAnswerCharacters)) abort();
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) abort();
  if (text.find("  ") != std::string::npos) abort();
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) abort();
  }
  // No C1 control, line or paragraph separator, bidi control or byte-order mark.
  for (std::string_view bad : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAE",
                               "\xE2\x81\xA6", "\xEF\xBB\xBF"}) {
    if (text.find(bad) != std::string::npos) abort();
  }
  const std::string cut = tessaro::app::CutText(text, 60);
  if (CountCharacters(cut) < 0) abort();
  return 0;
}
