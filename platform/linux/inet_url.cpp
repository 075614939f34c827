// Request targets, hosts and URLs as this layer puts them on the wire, and the one place
// where its failures are logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/common/inet_rules.h"
#include "platform/inet.h"

#include "platform/linux/inet_internal.h"

namespace tessaro::inet::detail {

std::uint32_t Fail(std::string_view what, GError* error, Severity severity) {
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (!cancelled) {
    std::string line(what);
    if (error != nullptr) line += std::string(": ") + error->message;
    if (severity == Severity::kStorage) {
      g_warning("inet: %s", line.c_str());
    } else {
      g_debug("inet: %s", line.c_str());
    }
  }
  if (error != nullptr) g_error_free(error);
  return 0;
}

std::string EncodeRequestTarget(std::string_view target) {
  return rules::EncodeRequestTarget(target);
}

bool IsSafeHost(std::string_view host) { return rules::IsSafeHost(host); }

GUri* BuildHttpUri(bool https, const std::string& host, int port, const std::string& target) {
  // The path and query are handed over already encoded, and no later step may split them
  // again: a "#" in a code belongs to the code, not to a fragment.
  std::string path = target;
  std::string query;
  bool hasQuery = false;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
    hasQuery = true;
  }
  if (path.empty() || path.front() != '/') path = std::string("/").append(path);
  std::string bareHost = host;
  if (bareHost.size() > 2 && bareHost.front() == '[')
    bareHost = bareHost.substr(1, bareHost.size() - 2);
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_ENCODED_PATH |
                                      G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT |
                                      G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_SCHEME_NORMALIZE);
  return g_uri_build(flags, https ? "https" : "http", nullptr, bareHost.c_str(), port, path.c_str(),
                     hasQuery ? query.c_str() : nullptr, nullptr);
}

GUri* ParseHttpUrl(std::string_view url) {
  auto parts = rules::SplitHttpUrl(url);
  if (!parts) return nullptr;
  return BuildHttpUri(parts->https, parts->host, parts->port, parts->target);
}

}  // namespace tessaro::inet::detail

namespace tessaro::inet {

std::uint32_t InternetCombineUrlA(const char* baseUrl, const char* relativeUrl, char* buffer,
                                  std::uint32_t* length, std::uint32_t /*flags*/) {
  if (baseUrl == nullptr || relativeUrl == nullptr || length == nullptr) return 0;
  std::unique_ptr<GUri, detail::GUriUnref> base(detail::ParseHttpUrl(baseUrl));
  if (!base) return 0;
  std::string relative = detail::EncodeRequestTarget(relativeUrl);
  GError* error = nullptr;
  std::unique_ptr<GUri, detail::GUriUnref> combined(
      g_uri_parse_relative(base.get(), relative.c_str(), G_URI_FLAGS_ENCODED, &error));
  if (!combined) return detail::Fail("cannot combine " + relative, error);
  const char* scheme = g_uri_get_scheme(combined.get());
  if (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) {
    return 0;
  }
  // A fragment names a place in the page; it is never sent.
  std::unique_ptr<char, detail::GFree> text(
      g_uri_to_string_partial(combined.get(), G_URI_HIDE_FRAGMENT));
  auto needed = static_cast<std::uint32_t>(std::strlen(text.get()) + 1);
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return 0;
  }
  std::memcpy(buffer, text.get(), needed);
  *length = needed - 1;
  return 1;
}

}  // namespace tessaro::inet
