#include "platform/common/gbk_text.h"

namespace tessaro::platform::common {

std::string GbkToUtf8ByCharacter(std::string_view gbk, GbkConverter convert) {
  if (auto whole = convert(gbk)) return *whole;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string result;
  for (std::size_t i = 0; i < gbk.size();) {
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

}  // namespace tessaro::platform::common
