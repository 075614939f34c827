// The six URL helpers over a table of URLs, and the calls between methods going through
// the object's table.
#include <gtest/gtest.h>

#include <type_traits>

#include "http/http_class.h"

namespace tessaro {
namespace {

struct UrlCase {
  std::string url, root, directory, fileName, host;
  std::int32_t port;
  std::string path;
};

const UrlCase kCases[] = {
    {"http://srv/dir/page.htm", "http://srv", "http://srv/dir/", "page.htm", "srv", 80, "/dir/page.htm"},
    {"srv/dir/page.htm", "http://srv", "http://srv/dir/", "page.htm", "srv", 80, "/dir/page.htm"},
    {"HTTP://SRV:8080/Dir/", "HTTP://SRV:8080", "HTTP://SRV:8080/Dir/", "", "srv", 8080, "/Dir/"},
    {"http://srv", "http://srv", "http://srv/", "", "srv", 80, "/"},
    {"http://srv/", "http://srv", "http://srv/", "", "srv", 80, "/"},
    {"http://srv/dir/sub", "http://srv", "http://srv/dir/sub/", "", "srv", 80, "/dir/sub"},
    {"http://srv/dir.old/sub", "http://srv", "http://srv/dir.old/sub/", "", "srv", 80, "/dir.old/sub"},
    {"http://srv/p?u=1.5", "http://srv", "http://srv/", "p?u=1.5", "srv", 80, "/p?u=1.5"},
    {"srv:81/x?y=1.2", "http://srv:81", "http://srv:81/", "x?y=1.2", "srv", 81, "/x?y=1.2"},
    {"http://srv:/x", "http://srv:", "http://srv:/x/", "", "srv", 0, "/x"},
    {"readme", "http://readme", "http://readme/", "readme", "readme", 80, "/"},
    {"", "http://", "http:///", "", "", 80, "/"},
    // More edges: a dotted bare host, a query straight after the host, another scheme,
    // credentials, a host found inside the scheme text.
    {"http://www.example.com", "http://www.example.com", "http://www.example.com/", "www.example.com",
     "www.example.com", 80, "/"},
    {"http://srv?x=1", "http://srv?x=1", "http://srv?x=1/", "", "srv?x=1", 80, "/"},
    {"https://srv/x", "http://https:", "http://https://srv/x/", "", "https", 0, "//srv/x"},
    {"http://user:pw@srv/x", "http://user:pw@srv", "http://user:pw@srv/x/", "", "user", 0, "/x"},
    {"http://u:8pw@srv/", "http://u:8pw@srv", "http://u:8pw@srv/", "", "u", 8, "/"},
    {"http://h/a", "http://h", "http://h/a/", "", "h", 80, "//h/a"},
    {"http://ttp/a", "http://ttp", "http://ttp/a/", "", "ttp", 80, "//ttp/a"},
    {"http://srv:99999999999/", "http://srv:99999999999", "http://srv:99999999999/", "", "srv",
     INT32_MIN, "/"},
    {"http://srv:-8/", "http://srv:-8", "http://srv:-8/", "", "srv", -8, "/"},
    // GBK: a slash after a lead byte is a trail byte, so it does not split.
    {"http://srv/\xB0/x", "http://srv", "http://srv/\xB0/x/", "", "srv", 80, "/\xB0/x"},
    {"http://\xB0/x.htm", "http://\xB0/x.htm", "http://\xB0/x.htm/", "\xB0/x.htm", "\xB0/x.htm",
     80, "/"},
};

TEST(UrlHelpers, Table) {
  HTTP类 http;
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(http.GetRootUrl(c.url), c.root);
    EXPECT_EQ(http.GetDirectoryUrl(c.url), c.directory);
    EXPECT_EQ(http.GetFileNameFromUrl(c.url), c.fileName);
    EXPECT_EQ(http.GetHost(c.url), c.host);
    EXPECT_EQ(http.GetPort(c.url), c.port);
    EXPECT_EQ(http.GetPath(c.url), c.path);
  }
}

// GetPath finds the host through the object's table: a table whose GetHost answers
// differently changes where the path starts.
TEST(UrlHelpers, GetPathCallsGetHostThroughTheTable) {
  HttpMethodTable table = kHttpMethodTable;
  table.GetHost = [](HTTP类&, const TextValue&) -> TextValue { return "dir"; };
  HTTP类 http(&table);
  EXPECT_EQ(http.GetPath("http://srv/a/dir/x"), "/x");
  HTTP类 copy = http.Copy();
  EXPECT_EQ(&copy.Table(), &table);
  EXPECT_EQ(copy.GetPath("http://srv/a/dir/x"), "/x");
  copy.Destroy();
}

TEST(HttpObject, HoldsOnlyItsTable) {
  static_assert(sizeof(HTTP类) == sizeof(void*));
  static_assert(std::is_trivially_copyable_v<HTTP类>);
  HTTP类 http;
  EXPECT_EQ(&http.Table(), &kHttpMethodTable);
}

}  // namespace
}  // namespace tessaro
