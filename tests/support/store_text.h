// The cookie text the process store gives for a URL, read directly through the platform
// layer ("" when there is none).
#pragma once

#include <cstdint>
#include <string>

#include "platform/inet.h"

namespace tessaro::test {

inline std::string StoreText(const std::string& url) {
  std::uint32_t size = 0;
  if (!inet::InternetGetCookieA(url.c_str(), "", nullptr, &size)) return {};
  std::string text(size, '\0');
  if (!inet::InternetGetCookieA(url.c_str(), "", text.data(), &size)) return {};
  return text.c_str();
}

}  // namespace tessaro::test
