// Every call from one method of HTTP类 to another goes through the object's method table. A
// spy table wraps each of the 24 methods: it notes which method called it (the innermost
// method that is running) and then runs the class's own method. A caller that reached a
// method directly, around the table, leaves its pair unnoted.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/files.h"
#include "http/http_class.h"
#include "support/test_env.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;

using Pair = std::pair<std::string, std::string>;  // caller ("" for the test), callee

thread_local std::vector<std::string> gRunning;
thread_local std::set<Pair> gCalls;

template <std::size_t N>
struct MethodName {
  char text[N];
  constexpr MethodName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

template <MethodName name, auto member,
          typename Fn = std::remove_pointer_t<
              std::remove_cvref_t<decltype(std::declval<const HttpMethodTable&>().*member)>>>
struct Spy;

template <MethodName name, auto member, typename R, typename... Args>
struct Spy<name, member, R(HTTP类&, Args...)> {
  static R Call(HTTP类& self, Args... args) {
    gCalls.emplace(gRunning.empty() ? std::string() : gRunning.back(), name.text);
    gRunning.emplace_back(name.text);
    struct Leave {
      ~Leave() { gRunning.pop_back(); }
    } leave;
    return (kHttpMethodTable.*member)(self, std::forward<Args>(args)...);
  }
};

#define TESSARO_SPY(method) table.method = &Spy<#method, &HttpMethodTable::method>::Call

HttpMethodTable SpyTable() {
  HttpMethodTable table{};
  TESSARO_SPY(Destroy);
  TESSARO_SPY(Copy);
  TESSARO_SPY(IsOnline);
  TESSARO_SPY(GetRemoteFileSize);
  TESSARO_SPY(StartDownload);
  TESSARO_SPY(StopDownload);
  TESSARO_SPY(GetPageLinks);
  TESSARO_SPY(GetRootUrl);
  TESSARO_SPY(GetDirectoryUrl);
  TESSARO_SPY(GetFileNameFromUrl);
  TESSARO_SPY(GetPageText);
  TESSARO_SPY(WebAccess);
  TESSARO_SPY(GetHost);
  TESSARO_SPY(GetPort);
  TESSARO_SPY(GetPath);
  TESSARO_SPY(SetCookie);
  TESSARO_SPY(GetCookie);
  TESSARO_SPY(ClearCookies);
  TESSARO_SPY(DeleteCookieFiles);
  TESSARO_SPY(ClearCache);
  TESSARO_SPY(DeleteFilesInFolder);
  TESSARO_SPY(ListCacheFiles);
  TESSARO_SPY(CollectFiles);
  TESSARO_SPY(FormatCookieDate);
  return table;
}

#undef TESSARO_SPY

// A loopback port that refuses connections: bound by this process, never listening. The
// network methods fail at once there, after the calls that this test looks at.
std::string RefusedUrl() {
  static const std::string url = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return std::string();
    }
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/dir/page.htm";
  }();
  return url;
}

const char kCookieUrl[] = "http://spy.example/";

// A cookie for the spied calls to find, set through the class's own table.
void StoreACookie() {
  HTTP类 plain;
  TextValue value = "1";
  ASSERT_TRUE(plain.SetCookie(kCookieUrl, "a", value));
  ASSERT_EQ(plain.GetCookie(kCookieUrl, "a"), "1");
}

// One file in one subfolder of the cache root (a fresh one under the test's XDG folders).
void FillTheCache() {
  const fs::path root = fs::path(std::string(http::SpecialFolderPath(32))) / "Content.IE5";
  fs::create_directories(root / "SPY1");
  test::WriteFileText((root / "SPY1" / "page.htm").string(), "x");
  ASSERT_FALSE(http::CacheRoot().empty());
}

struct Case {
  const char* caller;
  std::vector<const char*> callees;
  void (*prepare)();
  void (*call)(HTTP类& http);
};

const Case kCases[] = {
    {"GetPageText", {"WebAccess"}, nullptr, [](HTTP类& http) { http.GetPageText(RefusedUrl()); }},
    {"WebAccess",
     {"GetHost", "GetPath", "GetPort"},
     nullptr,
     [](HTTP类& http) { http.WebAccess(RefusedUrl()); }},
    {"GetPath", {"GetHost"}, nullptr, [](HTTP类& http) { http.GetPath("http://srv/x"); }},
    {"GetPageLinks",
     {"GetPageText", "GetRootUrl", "GetDirectoryUrl"},
     nullptr,
     [](HTTP类& http) {
       ValueArray<LinkRecord> links;
       http.GetPageLinks(RefusedUrl(), links);
     }},
    // An empty name deletes the host's cookies one by one, each through SetCookie itself,
    // which dates the deletion with FormatCookieDate.
    {"SetCookie",
     {"GetHost", "FormatCookieDate", "GetCookie", "SetCookie"},
     StoreACookie,
     [](HTTP类& http) {
       TextValue value;
       http.SetCookie(kCookieUrl, "", value);
     }},
    {"GetCookie", {"GetHost"}, nullptr, [](HTTP类& http) { http.GetCookie(kCookieUrl); }},
    {"ClearCookies",
     {"GetCookie", "FormatCookieDate"},
     StoreACookie,
     [](HTTP类& http) { http.ClearCookies("spy.example"); }},
    {"ClearCache", {"DeleteFilesInFolder"}, FillTheCache, [](HTTP类& http) { http.ClearCache(); }},
    {"ListCacheFiles",
     {"CollectFiles"},
     FillTheCache,
     [](HTTP类& http) {
       ValueArray<TextValue> files;
       http.ListCacheFiles(files);
     }},
};

TEST(MethodTable, CallsBetweenMethodsGoThroughTheTable) {
  ASSERT_FALSE(RefusedUrl().empty());
  // The cache and cookie folders of this test alone, even when it is started by hand: the
  // cases empty the cache.
  const std::string folder = test::MakeTempDir("tessaro-table-");
  ASSERT_FALSE(folder.empty());
  for (const char* variable : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    test::SetEnv(variable, folder.c_str());
  }
  const HttpMethodTable table = SpyTable();
  HTTP类 http(&table);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.caller);
    if (c.prepare != nullptr) c.prepare();
    gCalls.clear();
    c.call(http);
    ASSERT_TRUE(gCalls.contains(Pair("", c.caller))) << "the test reached the caller";
    for (const char* callee : c.callees) {
      EXPECT_TRUE(gCalls.contains(Pair(c.caller, callee)))
          << c.caller << " reached " << callee << " around the table";
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tessaro
