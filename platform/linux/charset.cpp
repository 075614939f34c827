#include "platform/charset.h"
#include "platform/common/gbk_text.h"

#include <glib.h>

namespace tessaro::platform {

namespace {

std::optional<std::string> Convert(std::string_view in, const char* to, const char* from) {
  gsize written = 0;
  gchar* out = g_convert(in.data(), static_cast<gssize>(in.size()), to, from, nullptr, &written,
                         nullptr);
  if (!out) return std::nullopt;
  std::string result(out, written);
  g_free(out);
  return result;
}
}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8"); }

std::string GbkToUtf8(std::string_view gbk) {
  return common::GbkToUtf8ByCharacter(
      gbk, [](std::string_view text) { return Convert(text, "UTF-8", "GBK"); });
}

}  // namespace tessaro::platform
