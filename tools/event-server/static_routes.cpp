// Files of the --root folder under /static/, read whole, with a guessed Content-Type.
//
// Only what lies inside the root is served: no ".." segment, and the file's real path, all
// links resolved, must lie under the root's real path. A link inside the root that points
// out of it is refused like a path that climbs out.
#include <climits>
#include <cstdlib>
#include <string>

#include "event-server/routes.h"

namespace tessaro::event_server {
namespace {

constexpr std::string_view kPrefix = "/static";

std::string root;  // the root's real path; set once before the server listens

// The real path of path when it lies inside the root, or "" when it does not or does not
// exist.
std::string InsideRoot(const std::string& path) {
  char resolved[PATH_MAX];
  if (root.empty() || !realpath(path.c_str(), resolved)) return {};
  std::string real = resolved;
  if (real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                       (root.back() == '/' || real[root.size()] == '/')))
    return real;
  return {};
}

void NotFound(SoupServerMessage* msg) {
  Reply(msg, 404, "text/plain", "not found\n");
}

void Static(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  // libsoup hands this route every path that starts with "/static", "/static-private/..."
  // as well: those are no path of this route, and are answered as an unknown path is.
  std::string_view rel = std::string_view(path).substr(kPrefix.size());
  if (!rel.empty() && rel.front() != '/') {
    RecordRequest(msg, "none", {});
    NotFound(msg);
    return;
  }
  RecordRequest(msg, "static", {});
  // libsoup has already decoded the path (and refused a decoded "/../"); it is not decoded
  // again, so "%2541" names the file "%41". Empty segments ("//") are skipped, so the path
  // always stays below the root; "." and ".." are refused.
  std::string file = root;
  bool any = false;
  while (!rel.empty()) {
    std::size_t slash = rel.find('/', 1);
    std::string_view segment =
        rel.substr(1, slash == std::string_view::npos ? rel.npos : slash - 1);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash);
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") {
      NotFound(msg);
      return;
    }
    file += '/';
    file += segment;
    any = true;
  }
  if (!any && std::string_view(path).size() == kPrefix.size()) {
    NotFound(msg);
    return;
  }
  std::string real = InsideRoot(file);
  if (!real.empty() && g_file_test(real.c_str(), G_FILE_TEST_IS_DIR)) {
    file += "/index.html";
    real = InsideRoot(file);
  }
  // Only regular files: a FIFO or a device would block or never end.
  if (real.empty() || !g_file_test(real.c_str(), G_FILE_TEST_IS_REGULAR)) {
    NotFound(msg);
    return;
  }
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(real.c_str(), &data, &size, nullptr)) {
    NotFound(msg);
    return;
  }
  gboolean uncertain = FALSE;
  gchar* type =
      g_content_type_guess(file.c_str(), reinterpret_cast<const guchar*>(data), size, &uncertain);
  gchar* mime = g_content_type_get_mime_type(type);
  Reply(msg, 200, mime ? mime : "application/octet-stream", std::string_view(data, size));
  g_free(mime);
  g_free(type);
  g_free(data);
}

}  // namespace

void RegisterStaticRoutes(SoupServer* server, const Options& options) {
  if (options.root.empty()) return;
  // A root that does not exist serves nothing.
  char resolved[PATH_MAX];
  if (realpath(options.root.c_str(), resolved)) root = resolved;
  soup_server_add_handler(server, std::string(kPrefix).c_str(), Static, nullptr, nullptr);
}

}  // namespace tessaro::event_server
