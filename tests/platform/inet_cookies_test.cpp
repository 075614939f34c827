// The cookie store of the WinInet-shaped layer: setting and getting, expiry, files, limits,
// observers, a second process, the http-state parser cases and the address rules.
#include <json-glib/json-glib.h>

#include "inet_test_env.h"
#include "platform/common/inet_rules.h"

namespace tessaro::inet_test {
namespace {

// ---- The cookie store ----

// The year of lasting cookies: decades after the clock's, so they outlive every run.
int LastingYear() {
  // Adds sixty to the current UTC year, so whatever year the suite runs in, the expiry built from
  // it stays decades ahead; the GDateTime is released once the year is read.
  GDateTime* now = g_date_time_new_now_utc();
  const int year = g_date_time_get_year(now) + 60;
  g_date_time_unref(now);
  return year;
}

// An expiry attribute that keeps a cookie past every run, in the short date form that
// WinInet's callers write.
const std::string kLasting = "expires=Thu, 1-Jan-" + std::to_string(LastingYear()) + " 1:1:1 GMT";

// The cookie store is one for the whole process, so each test starts and ends with ClearStore;
// without both, a cookie left by one test would show in the next test's expected strings.
class InetCookies : public ::testing::Test {
 protected:
  void SetUp() override { ClearStore(); }
  void TearDown() override { ClearStore(); }
};

// Covers both call forms: a name plus a value, and a null or empty name with the whole
// "name=value; attributes" text in the data. A query and fragment in the URL do not stop the set.
TEST_F(InetCookies, SetThenGetAndTheNamedForm) {
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/x/y?q#f", nullptr, "w=2; path=/"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "", "bare"), 1u);
  // Pairs come back in the order they were set, joined by "; ", and the nameless cookie shows as
  // its bare value.
  EXPECT_EQ(GetCookie("http://a.example/"), "k=v; w=2; bare");
  // Host matching ignores letter case and the port, and every cookie here has path "/", so
  // "/other" matches too.
  EXPECT_EQ(GetCookie("http://A.EXAMPLE:81/other"), "k=v; w=2; bare");
  EXPECT_EQ(GetCookie("http://a.example/", "w"), "w=2");
  EXPECT_EQ(GetCookie("http://a.example/", nullptr), "k=v; w=2; bare");
  EXPECT_EQ(GetCookie("http://a.example/", "nope"), "<none>");
  EXPECT_EQ(GetCookie("http://b.example/"), "<none>");
  // Storing the same cookie again is a success too.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v"), 1u);
  // A www host may set its parent domain, but a parent without a dot is a top-level name:
  // refused, as browsers refuse it, while the host's own cookie stays.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv.example/", "sid", "abc; domain=.srv.example"),
            1u);
  EXPECT_EQ(GetCookie("http://srv.example/"), "sid=abc");
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv/", "sid", "abc; path=/"), 1u);
  // "srv" has no dot, so naming it as the domain is refused with 0, and the host-only "sid" set
  // just above stays as it was.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv/", "sid", "abc; path=/; domain=.srv"), 0u);
  EXPECT_EQ(GetCookie("http://www.srv/"), "sid=abc");
  EXPECT_EQ(GetCookie("http://srv/"), "<none>");
  // Values keep their bytes (GBK here), and blanks and tabs around a pair are not part of it.
  EXPECT_EQ(inet::InternetSetCookieA("http://c.example/", nullptr,
                                     " \tnick\t= \xd5\xc5\xc8\xfd\t; path=/"),
            1u);
  // The GBK bytes come back unchanged, and the blanks and tabs around the name and value are
  // dropped.
  EXPECT_EQ(GetCookie("http://c.example/"), "nick=\xd5\xc5\xc8\xfd");
}

// Follows the WinInet contract: a null buffer asks only for the size, and the size counts the
// terminating zero.
TEST_F(InetCookies, BufferAndSizeAsWinInet) {
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "name", "value"), 1u);
  std::uint32_t size = 0;
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, nullptr, &size), 1u);
  EXPECT_EQ(size, 11u);  // "name=value" and its zero
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  // One byte short of the 11 needed: the call fails, reports 11 and must not touch the buffer.
  size = 10;
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, &size), 0u);
  EXPECT_EQ(size, 11u);
  // All 16 bytes still 'x' shows that nothing was written, not even a partial string.
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, 'x'));
  size = 11;
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, &size), 1u);
  EXPECT_STREQ(buf, "name=value");
  // A null size pointer or a null URL fails the call outright.
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, nullptr), 0u);
  EXPECT_EQ(inet::InternetGetCookieA(nullptr, nullptr, buf, &size), 0u);
}

// Each of these sets is refused: another host's domain, a bare top-level domain, Secure from an
// http URL, null data, a null URL, a scheme other than http, and a value holding CR LF. A line
// holding CR LF is refused whole, so no text after it can become a header of its own.
TEST_F(InetCookies, RefusedCookiesGiveZero) {
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; domain=b.example"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; domain=.com"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; Secure"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", nullptr), 0u);
  EXPECT_EQ(inet::InternetSetCookieA(nullptr, "k", "v"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("ftp://a.example/", "k", "v"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v\r\nSet-Cookie: x=1"), 0u);
  // None of the refused sets left anything behind.
  EXPECT_EQ(GetCookie("http://a.example/"), "<none>");
  // A parent domain, and the host itself with and without its dot, are the URL's to set.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.a.example/", "p", "1; domain=.a.example"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://www.a.example/", "q", "2; domain=www.a.example"), 1u);
  EXPECT_EQ(GetCookie("http://a.example/"), "p=1");
  EXPECT_EQ(GetCookie("http://x.www.a.example/", "p"), "p=1");
  EXPECT_EQ(GetCookie("http://x.www.a.example/", "q"), "q=2");
  // localhost, 127.0.0.1: a Domain naming the very host is host-only, not a refusal.
  EXPECT_EQ(inet::InternetSetCookieA("http://localhost/", "l", "1; path=/; domain=localhost"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://127.0.0.1/", "i", "1; path=/; domain=127.0.0.1"), 1u);
  EXPECT_EQ(GetCookie("http://localhost/"), "l=1");
  // The port is ignored when matching, so the cookie set without a port is sent to port 8080.
  EXPECT_EQ(GetCookie("http://127.0.0.1:8080/"), "i=1");
}

TEST_F(InetCookies, PastExpiryDeletesAndTheShortDateFormIsUnderstood) {
  const char* url = "http://www.srv.example/x";
  ASSERT_EQ(inet::InternetSetCookieA(url, "sid", "abc; path=/"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(url, "keep", ("1; " + kLasting + "; path=/").c_str()), 1u);
  EXPECT_EQ(GetCookie(url), "sid=abc; keep=1");
  // An expiry in the past deletes the cookie and still returns 1; "keep" stays.
  EXPECT_EQ(
      inet::InternetSetCookieA(url, "sid", "delete; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/"),
      1u);
  EXPECT_EQ(GetCookie(url), "keep=1");
  // Deleting what is not there is no failure.
  EXPECT_EQ(
      inet::InternetSetCookieA(url, "gone", "delete; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/"),
      1u);
  // The expiry was read as 01:01:01 UTC on the first of January of that year: the cookie
  // file says so.
  ASSERT_TRUE(inet::FlushCookieFiles());
  // Each host has its own file, named after the host with ".txt", in CookiesFolder.
  std::string file = tessaro::platform::CookiesFolder() + "/www.srv.example.txt";
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) << file;
  std::string content = text;
  g_free(text);
  // The expected expiry is 01:01:01 UTC on 1 January of LastingYear, turned into seconds since the
  // epoch.
  GDateTime* when = g_date_time_new_utc(LastingYear(), 1, 1, 1, 1, 1);
  std::string epoch = std::to_string(g_date_time_to_unix(when));
  g_date_time_unref(when);
  // A tab-separated cookies.txt line: domain, FALSE for host-only, path, FALSE for not secure,
  // expiry, name and value.
  EXPECT_NE(content.find("www.srv.example\tFALSE\t/\tFALSE\t" + epoch + "\tkeep\t1"),
            std::string::npos)
      << content;
  // "sid" was a session cookie, and it was deleted before this point anyway; it must not appear
  // anywhere in the file.
  EXPECT_EQ(content.find("sid"), std::string::npos) << "session cookies are not written";
}

TEST_F(InetCookies, ResponseCookiesHttpOnlyAndSameSiteTravelAndShow) {
  // The server's /cookies answer sets the three cookies; kFlagNoCacheWrite keeps the cache out of
  // this test.
  Response r = OpenUrl(TestServer::Url("/cookies"), inet::kFlagNoCacheWrite);
  ASSERT_EQ(r.body, "cookies");
  // Cookies with a SameSite attribute are still returned to the caller as ordinary pairs.
  EXPECT_EQ(GetCookie(TestServer::Url("/")), "plain=1; lax=2; strict=3");
  EXPECT_EQ(GetCookie(TestServer::Url("/"), "lax"), "lax=2");
  Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite);
  // All three go back on a later request to the same server.
  EXPECT_EQ(TestServer::Last().Header("Cookie"), "plain=1; lax=2; strict=3");
  // They travel in one Cookie header, not one header per cookie.
  EXPECT_EQ(TestServer::Last().Count("Cookie"), 1);
}

// Whether a request would carry any cookie: a login's HttpOnly cookie counts, a cookie of
// another path or host does not.
TEST_F(InetCookies, CookiesSentToCountsAnHttpOnlyLogin) {
  const std::string exchange = TestServer::Url("/cf/exchange.php?sKey=A");
  // With an empty store the count is 0.
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 0u);
  // A path of /other does not cover /cf/exchange.php, and a cookie of another host is never
  // counted.
  ASSERT_EQ(inet::InternetSetCookieA(TestServer::Url("/").c_str(), nullptr, "p=1; path=/other"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://elsewhere.example/", "e", "1"), 1u);
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 0u) << "another path, another host";
  // The /login answer sets a cookie that the count takes in, although it is HttpOnly.
  ASSERT_EQ(OpenUrl(TestServer::Url("/login"), inet::kFlagNoCacheWrite).body, "welcome");
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(TestServer::Url("/").c_str(), "visit", "2"), 1u);
  // The count grows by one for each cookie the request would carry: the login cookie plus "visit"
  // make 2.
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 2u);
  // A non-http URL and a null URL both count as 0.
  EXPECT_EQ(inet::CookiesSentTo("ftp://x/"), 0u);
  EXPECT_EQ(inet::CookiesSentTo(nullptr), 0u);
}

TEST_F(InetCookies, StrictCookiesOfTheTargetTravelAfterARedirectFromAnotherSite) {
  std::string target = TestServer::Url("/hello");
  // SameSite=Strict is stored along with the cookie, for the target's own URL.
  ASSERT_EQ(inet::InternetSetCookieA(target.c_str(), nullptr, "strict=1; SameSite=Strict"), 1u);
  // The request starts at localhost on the server's port and is redirected to target. The strict
  // cookie belongs to target, so it must ride on the redirected request.
  std::string from =
      "http://localhost:" + std::to_string(TestServer::Port()) + "/redirect-to?url=" + target;
  Response r = OpenUrl(from, inet::kFlagNoCacheWrite);
  EXPECT_EQ(r.body, "hello world");
  // The last request the server saw was the one after the redirect, and it carried the strict
  // cookie.
  EXPECT_EQ(TestServer::Last().Header("Cookie"), "strict=1");
}

// The cookie folder is moved away and a plain file put in its place, so the store cannot create
// its files.
TEST_F(InetCookies, AFolderThatCannotBeWrittenIsReportedAndNothingIsLost) {
  std::string folder = tessaro::platform::CookiesFolder();
  fs::create_directories(folder);
  fs::rename(folder, folder + ".away");
  {
    std::FILE* f = std::fopen(folder.c_str(), "w");
    std::fclose(f);
  }  // a file in its place
  // The set itself still succeeds: the cookie lives in memory, and only writing the file fails.
  EXPECT_EQ(inet::InternetSetCookieA("http://fail.example/", "k", ("v; " + kLasting).c_str()), 1u);
  // The flush reports that the write failed.
  EXPECT_FALSE(inet::FlushCookieFiles());
  fs::remove(folder);
  fs::rename(folder + ".away", folder);
  // Once the folder is back, a flush writes the cookie held since then, so nothing set while
  // blocked is lost.
  EXPECT_TRUE(inet::FlushCookieFiles());
  EXPECT_TRUE(fs::exists(folder + "/fail.example.txt"));
}

// Ending the browser session must remove only cookies without an expiry.
TEST_F(InetCookies, EndingTheBrowserSessionDropsSessionCookiesOnly) {
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "session", "1"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "lasting", ("2; " + kLasting).c_str()),
            1u);
  // The observer adds to this list under a lock, so the check holds whichever thread the observer
  // is called on.
  std::vector<std::string> removed;
  std::mutex m;
  std::uint64_t id = inet::AddCookieObserver(
      [&](const SoupCookie* oldC, const SoupCookie* newC, inet::CookieOrigin) {
        // A removal is reported with the old cookie and a null new one.
        if (oldC != nullptr && newC == nullptr) {
          std::lock_guard lock(m);
          removed.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(oldC)));
        }
      });
  // A zero handle is enough for this option, and the call returns 1.
  EXPECT_EQ(inet::InternetSetOptionA(0, inet::kOptionEndBrowserSession, nullptr, 0), 1u);
  inet::RemoveCookieObserver(id);
  EXPECT_EQ(GetCookie("http://a.example/"), "lasting=2");
  // The lasting cookie was neither removed nor reported; only "session" was.
  EXPECT_EQ(removed, std::vector<std::string>{"session"});
}

// Every change is reported with an origin: kStore for changes made through InternetSetCookieA,
// kBrowser for changes passed in with ApplyBrowserCookieChange.
TEST_F(InetCookies, ObserversTellStoreChangesFromBrowserChanges) {
  std::vector<std::pair<std::string, inet::CookieOrigin>> seen;
  std::mutex m;
  std::uint64_t id = inet::AddCookieObserver(
      [&](const SoupCookie*, const SoupCookie* newC, inet::CookieOrigin origin) {
        // Deletions are skipped here, so only additions land in "seen".
        if (newC == nullptr) return;
        std::lock_guard lock(m);
        seen.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(newC)), origin);
      });
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "mine", "1"), 1u);
  // A max-age of -1 gives a session cookie for a.example and "/".
  SoupCookie* fromBrowser = soup_cookie_new("web", "2", "a.example", "/", -1);
  // true adds or replaces the cookie in the store.
  inet::ApplyBrowserCookieChange(fromBrowser, true);
  soup_cookie_free(fromBrowser);
  inet::RemoveCookieObserver(id);
  // Set after the observer was removed, so "after" must not show in "seen".
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "after", "3"), 1u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("mine"), inet::CookieOrigin::kStore));
  EXPECT_EQ(seen[1], std::make_pair(std::string("web"), inet::CookieOrigin::kBrowser));
  EXPECT_EQ(GetCookie("http://a.example/"), "mine=1; web=2; after=3");
  // false removes the cookie with the same name, domain and path; its value does not matter.
  SoupCookie* gone = soup_cookie_new("web", "", "a.example", "/", -1);
  inet::ApplyBrowserCookieChange(gone, false);
  soup_cookie_free(gone);
  EXPECT_EQ(GetCookie("http://a.example/"), "mine=1; after=3");
}

// Worked numbers: 20 sites times 190 cookies is 3800 sets. The per-site limit keeps the newest 180
// of each site, 3600 in all. The store-wide limit of 3000 then drops the oldest 600: sites 0 to 2,
// which make 540, and the first 60 of site 3's 180.
TEST_F(InetCookies, TheStoreKeepsItsLimitsAndEvictsTheOldest) {
  // 20 sites of 190 cookies each: every site keeps its newest 180, and the store its newest
  // 3000 in all, so the first sites go first.
  for (int site = 0; site < 20; ++site) {
    for (int i = 0; i < 190; ++i) {
      const std::string url = "http://www.site" + std::to_string(site) + ".example/";
      ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), ("c" + std::to_string(i)).c_str(), "1"), 1u);
    }
  }
  // The jar is read directly, so the count covers every cookie held, whatever its host.
  GSList* all = soup_cookie_jar_all_cookies(inet::ProcessCookieJar());
  std::map<std::string, int> perSite;
  for (GSList* l = all; l != nullptr; l = l->next)
    ++perSite[soup_cookie_get_domain(static_cast<SoupCookie*>(l->data))];
  EXPECT_EQ(g_slist_length(all), 3000u);
  soup_cookies_free(all);
  EXPECT_EQ(perSite.count("www.site0.example"), 0u);
  EXPECT_EQ(perSite.count("www.site2.example"), 0u);
  // The 60 removed from site 3 leave 120 of its 180.
  EXPECT_EQ(perSite["www.site3.example"], 120);
  EXPECT_EQ(perSite["www.site19.example"], 180);
  const std::string last = GetCookie("http://www.site19.example/");
  // The per-site limit dropped c0 to c9, the ten oldest of 190.
  EXPECT_EQ(last.find("c9="), std::string::npos);  // among the first ten, gone
  EXPECT_NE(last.find("c189=1"), std::string::npos);
}

TEST_F(InetCookies, FilesAreTheUsersAloneWrittenOncePerBurstAndNamedToFit) {
  const std::string folder = tessaro::platform::CookiesFolder();
  fs::create_directories(folder);
  // A mask of 022 would still allow group and others to read, so owner-only files must come from
  // the store itself. The old mask is put back after the flush.
  const mode_t oldMask = umask(022);
  // Count the files put in place: each atomic write ends in a rename into the folder.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO);
  // 200 changes to one host in quick succession make one burst.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(inet::InternetSetCookieA("http://burst.example/", ("b" + std::to_string(i)).c_str(),
                                       ("1; " + kLasting).c_str()),
              1u);
  }
  // A host as long as a name may be: its file name must still fit.
  std::string longHost;
  // Four labels of 60 letters, each with its dot, plus "example" make 251 characters.
  for (int label = 0; label < 4; ++label)
    longHost += std::string(60, static_cast<char>('a' + label)) + ".";
  longHost += "example";
  ASSERT_EQ(inet::InternetSetCookieA(("http://" + longHost + "/").c_str(), "long",
                                     ("1; " + kLasting).c_str()),
            1u);
  ASSERT_TRUE(inet::FlushCookieFiles());
  umask(oldMask);
  int renames = 0;
  char events[8192];
  // read returns -1 once no events are left, which ends the loop.
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      // Events vary in length: each header is followed by e->len bytes holding the name.
      auto* e = reinterpret_cast<inotify_event*>(events + at);
      if (e->len > 0 && std::string(e->name) == "burst.example.txt") ++renames;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  EXPECT_GE(renames, 1);
  // Between 1 and 10 writes for 200 changes: the changes must have been gathered into few writes.
  EXPECT_LE(renames, 10) << "200 changes of one burst should not cost 200 writes";
  bool sawLong = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    // Every file in the folder, the long host's included, must be readable and writable by its
    // owner alone.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
    // At most 200 characters plus ".txt".
    EXPECT_LE(name.size(), 200u + 4u) << name;
    // The long host's file is recognised by the 60 'a's of its first label at the start of its
    // name.
    sawLong = sawLong || name.rfind(std::string(60, 'a'), 0) == 0;
  }
  EXPECT_TRUE(sawLong);
}

// The child half of the next test: runs only when started by it.
TEST(InetCookieChild, SeesTheCookieOfTheParentProcess) {
  // Run on its own, this test is skipped; only its parent sets the variable.
  if (g_getenv("TESSARO_INET_COOKIE_CHILD") == nullptr) GTEST_SKIP() << "started by its parent";
  // Only cookies written to a file reach another process, so the session cookie "only" is not seen
  // here.
  EXPECT_EQ(GetCookie("http://persist.example/"), "stay=here");
  EXPECT_EQ(GetCookie("http://persist.example/", "only"), "<none>");
  // At /hidden, the HttpOnly cookie of the longer path comes before the one of "/".
  EXPECT_EQ(GetCookie("http://persist.example/hidden"), "h=1; stay=here");
}

// The cookie file lines of one host: name and expiry (seconds since the epoch).
std::map<std::string, long long> FileExpiries(const std::string& host) {
  // Reads a cookies.txt file: a "#HttpOnly_" prefix is taken off so those lines still count, any
  // other line starting with '#' is skipped, and the expiry (field 4) is mapped by name (field 5).
  std::map<std::string, long long> out;
  std::ifstream in(tessaro::platform::CookiesFolder() + "/" + host + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#HttpOnly_", 0) == 0) line.erase(0, 10);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // Lines with fewer than seven fields are passed over; std::stoll throws on an expiry that is
    // not a number.
    if (f.size() >= 7) out[f[5]] = std::stoll(f[4]);
  }
  return out;
}

// Host and Domain are compared without regard to case: the five sets below leave three cookies and
// two files.
TEST_F(InetCookies, LetterCaseMakesNoSecondSite) {
  const std::string lasting = "; " + kLasting;
  const struct {
    const char* url;
    std::string line;
  } sets[] = {
      {"http://a.example.com/", "d=1; Domain=A.example.com"},
      {"http://A.EXAMPLE.COM/", "d=2; Domain=a.EXAMPLE.com"},  // the same cookie again
      {"http://a.Example.Com/", "p=1; Domain=EXAMPLE.COM"},    // the parent, in capitals
      {"http://A.EXAMPLE.COM/", "h=1"},
      {"http://a.example.com/", "h=2"},  // the same host-only cookie
  };
  for (const auto& c : sets) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(inet::InternetSetCookieA(c.url, nullptr, (c.line + lasting).c_str()), 1u);
  }
  const std::string text = GetCookie("http://a.example.com/");
  std::multiset<std::string> pairs;
  std::stringstream split(text);
  // The text is split on ';' and leading blanks are dropped; a multiset keeps a duplicate pair
  // from hiding.
  for (std::string pair; std::getline(split, pair, ';');)
    pairs.insert(pair.substr(pair.find_first_not_of(' ')));
  // d=2 replaced d=1 and h=2 replaced h=1, because a difference of case alone made no second
  // cookie.
  EXPECT_EQ(pairs, (std::multiset<std::string>{"d=2", "p=1", "h=2"})) << text;
  // Another host under example.com sees only the parent's cookie.
  EXPECT_EQ(GetCookie("http://B.EXAMPLE.COM/"), "p=1");
  ASSERT_TRUE(inet::FlushCookieFiles());
  std::set<std::string> files;
  for (const auto& f : fs::directory_iterator(tessaro::platform::CookiesFolder())) {
    if (f.path().extension() == ".txt") files.insert(f.path().filename().string());
  }
  // One file per lowercased domain: the host's, and the parent's for p.
  EXPECT_EQ(files, (std::set<std::string>{"a.example.com.txt", "example.com.txt"}));
}

TEST_F(InetCookies, AnAddressMatchesOnlyItself) {
  // Refused when set: a name ending in a number is no parent of anything.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.0.0.2/", nullptr, "x=1; Domain=0.0.2"), 0u);
  // Held all the same (brought by the browser, or from a file): never sent to an address.
  SoupCookie* planted = soup_cookie_new("planted", "1", ".0.0.2", "/", -1);
  // The browser path takes the cookie in although the domain .0.0.2 ends in a number.
  inet::ApplyBrowserCookieChange(planted, true);
  soup_cookie_free(planted);
  ASSERT_EQ(inet::InternetSetCookieA("http://127.0.0.2/", "own", "1"), 1u);
  EXPECT_EQ(GetCookie("http://127.0.0.2/"), "own=1");
  EXPECT_EQ(GetCookie("http://10.0.0.2/"), "<none>");
  // a.0.0.2 is a name, not an address, so the domain match applies to it.
  EXPECT_EQ(GetCookie("http://a.0.0.2/"), "planted=1");
}

// Max-Age covers values past 32 bits, which are clamped to kLatestExpiry, a form with a sign,
// which is ignored, Max-Age taking precedence over Expires, and zero or negative values, which
// delete.
TEST_F(InetCookies, MaxAgeGivesTheLifetimeItSays) {
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long latest = tessaro::inet::rules::kLatestExpiry;
  const struct {
    std::string name, attributes;
    bool held;
    long long expiry;  // in the file; 0: not in the file (a session cookie or none)
  } cases[] = {
      {"m31", "Max-Age=2147483648", true, now + 2147483648LL},
      {"m32", "Max-Age=4294967296", true, now + 4294967296LL},
      {"mbig", "Max-Age=315360000000", true, latest},
      {"m20", "Max-Age=99999999999999999999", true, latest},
      {"mplus", "Max-Age=+100", true, 0},  // not delta seconds: ignored
      {"mwins", "Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true, now + 100},
      {"mzero", "Max-Age=0", false, 0},
      {"mneg", "Max-Age=-5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "; " + c.attributes);
    const std::string line = c.name + "=1; " + c.attributes;
    EXPECT_EQ(inet::InternetSetCookieA("http://maxage.example/", nullptr, line.c_str()), 1u);
    EXPECT_EQ(GetCookie("http://maxage.example/", c.name.c_str()),
              c.held ? c.name + "=1" : "<none>");
  }
  ASSERT_TRUE(inet::FlushCookieFiles());
  const auto expiries = FileExpiries("maxage.example");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = expiries.find(c.name);
    if (c.expiry == 0) {
      EXPECT_EQ(it, expiries.end());
      continue;
    }
    ASSERT_NE(it, expiries.end());
    // A tolerance of 5 seconds covers the time between reading "now" and the set.
    EXPECT_NEAR(static_cast<double>(it->second), static_cast<double>(c.expiry), 5.0);
  }
}

TEST_F(InetCookies, PersistentCookiesAreSeenByALaterProcess) {
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/", "stay",
                                     ("here; " + kLasting + "; path=/").c_str()),
            1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/", "only", "session; path=/"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/hidden", "h",
                                     ("1; " + kLasting + "; HttpOnly; path=/hidden").c_str()),
            1u);
  // The store writes a burst of changes together shortly after it; a process that hands
  // over to another at once writes them first.
  ASSERT_TRUE(inet::FlushCookieFiles());
  // readlink does not end the path with a zero, so one byte is kept free and the zero added by
  // hand.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The child runs only the InetCookieChild test, with the variable set so that it is not skipped.
  const char* argv[] = {self, "--gtest_filter=InetCookieChild.*", nullptr};
  ExpectChildTestPasses(argv,
                        g_environ_setenv(g_get_environ(), "TESSARO_INET_COOKIE_CHILD", "1", TRUE));
}

// The child half of the next test: another process writing the host's file.
TEST(InetCookieOtherProcess, WritesAnotherCookieOfTheHost) {
  // Skipped unless started by the parent test with the variable set.
  if (g_getenv("TESSARO_INET_COOKIE_CHILD") == nullptr) GTEST_SKIP() << "started by its parent";
  ASSERT_EQ(inet::InternetSetCookieA("http://own.example/", "other",
                                     ("2; " + kLasting + "; path=/").c_str()),
            1u);
  // Writes its cookie to own.example's file before exiting, where the parent will find it.
  ASSERT_TRUE(inet::FlushCookieFiles());
}

// What the browser is told is what the store holds: a cookie this process set or deleted
// after another process wrote the same file must not be undone when that file is taken in.
TEST_F(InetCookies, OwnChangesAreNeverUndoneByAnotherProcessesWrite) {
  // Both cookies are written to the file before the child writes to it, so the child's file also
  // holds "visit" and "gone".
  const std::string url = "http://own.example/";
  ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), "visit", ("1; " + kLasting).c_str()), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), "gone", ("1; " + kLasting).c_str()), 1u);
  ASSERT_TRUE(inet::FlushCookieFiles());
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const char* argv[] = {self, "--gtest_filter=InetCookieOtherProcess.*",
                        nullptr};
  ExpectChildTestPasses(argv,
                        g_environ_setenv(g_get_environ(), "TESSARO_INET_COOKIE_CHILD", "1", TRUE));
  std::vector<std::pair<std::string, bool>> seen;  // name, added
  std::mutex m;
  const std::uint64_t id = inet::AddCookieObserver(
      [&](const SoupCookie* oldC, const SoupCookie* newC, inet::CookieOrigin) {
        std::lock_guard lock(m);
        if (newC != nullptr) {
          seen.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(newC)), true);
        } else if (oldC != nullptr) {
          seen.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(oldC)), false);
        }
      });
  // Set and deleted after the child wrote its file. These own changes must win over what that file
  // says.
  ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), "login", ("SECRET; " + kLasting).c_str()), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), "gone", "; expires=Fri, 1-Jan-1999 1:1:1 GMT"),
            1u);
  // SaveCookieChanges returns 1.
  EXPECT_EQ(inet::SaveCookieChanges(), 1u);
  EXPECT_EQ(GetCookie(url, "login"), "login=SECRET");
  EXPECT_EQ(GetCookie(url, "gone"), "<none>");
  EXPECT_EQ(GetCookie(url, "other"), "other=2");
  inet::RemoveCookieObserver(id);
  // The observer saw the own addition and the deletion, then "other", brought in from the child's
  // file; "gone" was not brought back.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"login", true}, {"gone", false}, {"other", true}};
  EXPECT_EQ(seen, expected);
  ASSERT_TRUE(inet::FlushCookieFiles());
  const auto inFile = FileExpiries("own.example");
  EXPECT_EQ(inFile.count("login"), 1u);
  // The deleted cookie stays out of the file written after the merge.
  EXPECT_EQ(inFile.count("gone"), 0u);
  EXPECT_EQ(inFile.count("other"), 1u);
}

// ---- The http-state parser cases ----

// Cases whose expectation the store rightly does not meet, each with its reason.
const std::map<std::string, std::string>& KnownDifferences() {
  // A single text shared by every case that fails for this one reason.
  static const char* kNameless =
      "a line without a name (no \"=\", or nothing before it) is a cookie with an empty name, "
      "as RFC 6265bis, today's browsers and WinInet take it; the suite follows the older rule "
      "that drops such lines, and that treats an empty line as clearing the nameless cookie";
  // Keyed by the suite's case name. Every entry must still fail, which the parser test checks at
  // its end.
  static const std::map<std::string, std::string> known = {
      {"0004", kNameless},
      {"0021", kNameless},
      {"0023", kNameless},
      {"0024", kNameless},
      {"0025", kNameless},
      {"0026", kNameless},
      {"0027", kNameless},
      {"0028", kNameless},
      {"CHROMIUM0009", kNameless},
      {"CHROMIUM0010", kNameless},
      {"CHROMIUM0012", kNameless},
      {"MOZILLA0012", kNameless},
      {"MOZILLA0014", kNameless},
      {"MOZILLA0015", kNameless},
      {"MOZILLA0016", kNameless},
      {"MOZILLA0017", kNameless},
      {"NAME0017", kNameless},
      {"NAME0023", kNameless},
      {"NAME0025", kNameless},
      {"NAME0028", kNameless},
      {"NAME0031", kNameless},
      {"NAME0032", kNameless},
      {"NAME0033", kNameless},
      {"DISABLED_CHROMIUM0023",
       "a line holding a CR is refused whole, so no text can reach a header through a "
       "cookie; the suite disables the case itself"},
      {"DISABLED_PATH0029",
       "the request path is matched as sent, percent-encoding not undone, as browsers do; the "
       "suite disables the case itself"},
      {"DOMAIN0023",
       "among cookies of equal path length libsoup sends host cookies before domain cookies; "
       "creation order is only recommended, and a request carries the same order as this text"},
  };
  return known;
}

// One parser case: the Set-Cookie lines received in order, the URL the cookies are then sent to,
// and the expected name and value pairs, in order.
struct StateCase {
  std::string name;
  std::vector<std::string> received;
  std::string sentTo;
  std::vector<std::pair<std::string, std::string>> sent;  // name and value, in order
};

std::vector<StateCase> LoadStateCases() {
  std::vector<StateCase> cases;
  JsonParser* parser = json_parser_new();
  GError* error = nullptr;
  // On a load error the test fails and an empty list comes back, which also fails the check of 222
  // cases.
  if (!json_parser_load_from_file(parser, TESSARO_HTTP_STATE_CASES, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    g_object_unref(parser);
    return cases;
  }
  JsonArray* all = json_node_get_array(json_parser_get_root(parser));
  for (guint i = 0; i < json_array_get_length(all); ++i) {
    JsonObject* o = json_array_get_object_element(all, i);
    StateCase c;
    c.name = json_object_get_string_member(o, "test");
    JsonArray* received = json_object_get_array_member(o, "received");
    for (guint j = 0; j < json_array_get_length(received); ++j) {
      c.received.emplace_back(json_array_get_string_element(received, j));
    }
    std::string lower = c.name;
    for (char& ch : lower) ch = g_ascii_tolower(ch);
    // With no "sent-to", the result URL ends in the case name in lower case.
    c.sentTo = "http://home.example.org:8888/cookie-parser-result?" + lower;
    if (json_object_has_member(o, "sent-to")) {
      c.sentTo = json_object_get_string_member(o, "sent-to");
      // A "sent-to" holding a path alone is placed on the same host and port.
      if (c.sentTo.front() == '/') c.sentTo = "http://home.example.org:8888" + c.sentTo;
    }
    JsonArray* sent = json_object_get_array_member(o, "sent");
    for (guint j = 0; j < json_array_get_length(sent); ++j) {
      JsonObject* pair = json_array_get_object_element(sent, j);
      c.sent.emplace_back(json_object_get_string_member(pair, "name"),
                          json_object_get_string_member(pair, "value"));
    }
    cases.push_back(std::move(c));
  }
  g_object_unref(parser);
  return cases;
}

// The names whose last received line gives an expiry before now, as libsoup reads the
// line: the suite's expectations were written when those dates lay ahead, and a cookie
// past its expiry is rightly gone.
std::set<std::string> ExpiredByNow(const std::vector<std::string>& received, const char* from) {
  // Lines are read in order, so a later line for a name decides: a past expiry followed by a line
  // without one removes the name from the set again.
  GUri* origin = g_uri_parse(from, G_URI_FLAGS_NONE, nullptr);
  GDateTime* now = g_date_time_new_now_utc();
  std::set<std::string> expired;
  for (const std::string& line : received) {
    SoupCookie* cookie = soup_cookie_parse(line.c_str(), origin);
    if (cookie == nullptr) continue;
    GDateTime* expires = soup_cookie_get_expires(cookie);
    if (expires != nullptr && g_date_time_compare(expires, now) < 0) {
      expired.insert(soup_cookie_get_name(cookie));
    } else {
      expired.erase(soup_cookie_get_name(cookie));
    }
    soup_cookie_free(cookie);
  }
  g_date_time_unref(now);
  g_uri_unref(origin);
  return expired;
}

TEST(InetHttpState, ParserCasesThroughSetCookieAndGetCookie) {
  auto cases = LoadStateCases();
  // 222 cases, so an incomplete case file cannot pass unnoticed.
  ASSERT_EQ(cases.size(), 222u);
  std::set<std::string> differing;
  for (const auto& c : cases) {
    // Each case starts from an empty store, so no cookie from an earlier case is sent.
    ClearStore();
    std::string lower = c.name;
    for (char& ch : lower) ch = g_ascii_tolower(ch);
    std::string from = "http://home.example.org:8888/cookie-parser?" + lower;
    for (const auto& line : c.received)
      inet::InternetSetCookieA(from.c_str(), nullptr, line.c_str());
    const std::set<std::string> expired = ExpiredByNow(c.received, from.c_str());
    std::string expected;
    for (const auto& [n, v] : c.sent) {
      // Names whose expiry has passed by now are left out of the expected text.
      if (expired.contains(n)) continue;
      if (!expected.empty()) expected += "; ";
      // A pair without a name is expected as its bare value, as GetCookie shows it.
      expected += n.empty() ? v : n + "=" + v;
    }
    std::string got = GetCookie(c.sentTo);
    if (got == "<none>") got.clear();
    auto known = KnownDifferences().find(c.name);
    if (known == KnownDifferences().end()) {
      EXPECT_EQ(got, expected) << c.name;
    } else if (got != expected) {
      differing.insert(c.name);
    }
  }
  ClearStore();
  // A marked case that starts to pass is a mark to take away.
  for (const auto& [name, reason] : KnownDifferences()) {
    // A marked case that now matches fails here, together with its reason.
    EXPECT_TRUE(differing.contains(name)) << name << " now passes: " << reason;
  }
}
// The shared cookie rules decide on their own whether a host is an address; they must
// agree with GLib's answer, which the libsoup backend had used.
TEST(InetRulesOnLinux, AddressesAsGLibSeesThem) {
  // Edge cases: out-of-range octets, leading zeros, too few or too many parts, IPv6 forms with a
  // zone and with an embedded IPv4 part, the empty string, surrounding blanks and brackets.
  const char* hosts[] = {"127.0.0.1",
                         "0.0.0.0",
                         "255.255.255.255",
                         "256.1.1.1",
                         "01.1.1.1",
                         "1.1.1",
                         "1.1.1.1.1",
                         "1.1.1.",
                         ".1.1.1",
                         "localhost",
                         "a.b",
                         "::",
                         "::1",
                         "1::",
                         "fe80::1%eth0",
                         "fe80::1%",
                         "1:2:3:4:5:6:7:8",
                         "1:2:3:4:5:6:7:8:9",
                         "1:2:3:4:5:6:7::",
                         "::ffff:1.2.3.4",
                         "1:2:3:4:5:6:1.2.3.4",
                         "1:2:3:4:5:6:7:1.2.3.4",
                         "1::2::3",
                         "12345::1",
                         ":1",
                         "1:",
                         ":::",
                         "g::1",
                         "",
                         " 1.1.1.1",
                         "1.1.1.1 ",
                         "[::1]"};
  for (const char* h : hosts) {
    // The two must give the same answer for every host listed.
    EXPECT_EQ(tessaro::inet::rules::IsIpAddress(h), g_hostname_is_ip_address(h) != FALSE) << h;
  }
}

}  // namespace
}  // namespace tessaro::inet_test
