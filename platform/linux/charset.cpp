#include "platform/charset.h"
#include "platform/common/gbk_text.h"

#include <glib.h>

#include <cerrno>

namespace tessaro::platform {

namespace {

std::optional<std::string> Convert(std::string_view in, const char* to, const char* from) {
  gsize written = 0;
  gchar* out =
      g_convert(in.data(), static_cast<gssize>(in.size()), to, from, nullptr, &written, nullptr);
  if (!out) return std::nullopt;
  std::string result(out, written);
  g_free(out);
  return result;
}
// Converts with replacement: a sequence the set does not hold becomes U+FFFD and the
// conversion goes on after its first byte; an incomplete character at the end is dropped.
std::string ConvertShowing(GIConv cd, std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  auto* next = const_cast<gchar*>(in.data());
  gsize left = in.size();
  char buffer[1024];
  while (left > 0) {
    gchar* to = buffer;
    gsize room = sizeof buffer;
    const gsize r = g_iconv(cd, &next, &left, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r != static_cast<gsize>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) break;  // the text ends inside a character
    out += "\xEF\xBF\xBD";
    ++next;
    --left;
    g_iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  }
  return out;
}

// Valid UTF-8, but maybe for a character cut off by the end of the text.
bool LooksLikeUtf8(std::string_view text) {
  const gchar* end = nullptr;
  if (g_utf8_validate_len(text.data(), text.size(), &end)) return true;
  const auto rest = static_cast<std::size_t>(text.data() + text.size() - end);
  if (rest >= 4) return false;
  const auto lead = static_cast<unsigned char>(*end);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length <= rest) return false;
  for (std::size_t i = 1; i < rest; ++i) {
    if ((static_cast<unsigned char>(end[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

// Nothing when the system does not know the charset.
std::optional<std::string> ConvertNamed(std::string_view in, const char* charset) {
  GIConv cd = g_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<GIConv>(-1)) return std::nullopt;
  std::string out = ConvertShowing(cd, in);
  g_iconv_close(cd);
  return out;
}

}  // namespace

std::string DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  if (!charset.empty()) {
    if (auto out = ConvertNamed(bytes, std::string(charset).c_str())) return *out;
  }
  return ConvertNamed(bytes, LooksLikeUtf8(bytes) ? "UTF-8" : "GBK").value_or(std::string());
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  return Convert(utf8, "GBK", "UTF-8");
}

std::string GbkToUtf8(std::string_view gbk) {
  return common::GbkToUtf8ByCharacter(
      gbk, [](std::string_view text) { return Convert(text, "UTF-8", "GBK"); });
}

}  // namespace tessaro::platform
