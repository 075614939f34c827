// WebAccess and GetPageText against real servers on loopback: the event-server (which
// records every request as it arrived on the wire), nginx and tinyproxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_class.h"
#include "http/web.h"
#include "platform/inet.h"
#include "support/event_server_env.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/store_text.h"

namespace tessaro {
namespace {

using test::EventServer;
using test::RecordEntry;

// The cookie store and cache of this process live in a folder of their own.
const std::string kXdgHome = test::IsolateXdgFolders();

const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, "
    "application/vnd.ms-powerpoint, application/msword, */*\r\n";
const std::string kLanguage = "Accept-Language: zh-cn\r\n";

// Bytes as a readable trace: anything outside printable ASCII as \xHH.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

ByteSet Failure() {
  return ByteSet(std::string(255, '\0'));
}

// The header lines of a CR LF separated text, without the line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t p; (p = text.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(text.substr(start, p - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// True when have holds the header line want: the same name in any letter case, the same
// value byte for byte.
bool HasLine(const std::vector<std::string>& have, const std::string& want) {
  std::size_t colon = want.find(':');
  for (const std::string& line : have) {
    std::size_t c = line.find(':');
    if (c != std::string::npos && colon != std::string::npos &&
        SameName(line.substr(0, c), want.substr(0, colon)) && line.substr(c) == want.substr(colon))
      return true;
  }
  return false;
}

std::size_t CountNamed(const std::vector<std::string>& lines, const std::string& name) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() > name.size() && l[name.size()] == ':' &&
               std::equal(name.begin(), name.end(), l.begin(), [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) ==
                        std::tolower(static_cast<unsigned char>(b));
               });
      }));
}

class WebAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Running()) << server().Error();
    server().ClearRecord();
  }
  static EventServer& server() { return test::SharedEventServer(); }

  // The one request the server received since SetUp.
  RecordEntry OnlyRequest() {
    auto entries = server().Record();
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? RecordEntry{} : entries.back();
  }

  HTTP类 http;
};

TEST_F(WebAccessTest, DefaultHeadersAreAddedToTheCallersHeadersInOrder) {
  struct Case {
    const char* given;
    const char* expectedPrefix;      // the caller's part of the text on return
    bool accept, referer, language;  // which defaults follow, in this order
  };
  const Case cases[] = {
      {"", "", true, true, true},
      {"X-One: 1\r\nX-Two: 2\r\n", "X-One: 1\r\nX-Two: 2\r\n", true, true, true},
      {"accept: text/html\r\n", "accept: text/html\r\n", false, true, true},
      // The name found inside a longer one counts as present.
      {"X-Accept: 1\r\n", "X-Accept: 1\r\n", false, true, true},
      {"Referer: http://elsewhere/\r\n", "Referer: http://elsewhere/\r\n", true, false, true},
      {"ACCEPT-LANGUAGE: en\r\n", "ACCEPT-LANGUAGE: en\r\n", true, true, false},
      // Without a final line end the caller's last line gets one, so no default runs on in
      // its value; what the caller wrote is otherwise kept.
      {"X-Last: 1", "X-Last: 1\r\n", true, true, true},
      {"Cookie: a=1", "Cookie: a=1\r\n", true, true, true},
      {"Accept: */*", "Accept: */*\r\n", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    server().ClearRecord();
    TextValue url = server().Url("/test/echo");
    TextValue headers = c.given;
    ByteSet body = http.WebAccess(url, "", "", headers, "");
    std::string expected = c.expectedPrefix;
    if (c.accept) expected += kAccept;
    if (c.referer) expected += "Referer: " + url + "\r\n";
    if (c.language) expected += kLanguage;
    EXPECT_EQ(headers, expected);
    // The server got each of those lines, none of them twice. (Header names may arrive in
    // another letter case and order: the platform writes well-known headers first.)
    RecordEntry r = OnlyRequest();
    for (const std::string& line : Lines(expected))
      EXPECT_TRUE(HasLine(r.headers, line)) << line << "\n" << body.bytes();
    for (const char* name : {"Accept", "Referer", "Accept-Language"})
      EXPECT_EQ(CountNamed(r.headers, name), CountNamed(Lines(expected), name)) << name;
  }
}

TEST_F(WebAccessTest, VerbsAndBodies) {
  struct Case {
    const char* verb;
    const char* postData;
    const char* method;  // on the wire
    const char* body;    // on the wire
    const char* added;   // lines after the defaults in the caller's variable
  };
  const Case cases[] = {
      {"", "", "GET", "", ""},
      {"GET", "", "GET", "", ""},
      {"", "ignored=1", "GET", "", ""},  // a GET sends no body
      {"POST", "", "POST", "", ""},
      {"POST", "a=1&b=2", "POST", "a=1&b=2",
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.postData);
    server().ClearRecord();
    TextValue url = server().Url("/test/echo");
    TextValue headers;
    ByteSet body = http.WebAccess(url, c.verb, "", headers, c.postData);
    EXPECT_EQ(headers, kAccept + "Referer: " + url + "\r\n" + kLanguage + c.added);
    RecordEntry r = OnlyRequest();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body, c.body);
    EXPECT_LE(CountNamed(r.headers, "Content-Length"), 1u);
    EXPECT_EQ(body.bytes().substr(0, r.requestLine.size()), r.requestLine);
  }
}

TEST_F(WebAccessTest, OtherVerbsSendNothingAndGiveTheFailureValue) {
  for (const char* verb : {"get", "post", "PUT", "HEAD", "Get"}) {
    SCOPED_TRACE(verb);
    server().ClearRecord();
    TextValue url = server().Url("/test/echo");
    TextValue headers;
    EXPECT_EQ(http.WebAccess(url, verb, "", headers, ""), Failure());
    // The defaults were added before the verb was looked at.
    EXPECT_EQ(headers, kAccept + "Referer: " + url + "\r\n" + kLanguage);
    EXPECT_TRUE(server().Record().empty());
  }
}

TEST_F(WebAccessTest, AConnectionOrRequestThatCannotBeOpenedGivesTheFailureValue) {
  // Nothing is sent: a port no connection can have, a host that is no host name, a verb
  // that is no token. The page text of such a URL is empty.
  const std::string port = std::to_string(server().Port());
  struct Case {
    std::string url;
    const char* verb;
  } cases[] = {
      {"http://127.0.0.1:70000/test/echo", ""},
      {"http://127.0.0.1:4294967297/test/echo", ""},
      {"http://bad_host!/test/echo", ""},
      {"http://127.0.0.1:" + port + "/test/echo", "G T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.verb);
    server().ClearRecord();
    TextValue headers;
    EXPECT_EQ(http.WebAccess(c.url, c.verb, "", headers, ""), Failure());
    if (*c.verb == '\0') {
      EXPECT_EQ(http.GetPageText(c.url), "");
    }
    EXPECT_TRUE(server().Record().empty());
  }
}

TEST_F(WebAccessTest, EveryPathClosesTheHandlesItOpened) {
  // Answers, redirects, failures to connect or open, a refused verb, a refused connection,
  // too many redirects and the time limit: each exchange closes every handle it opened.
  const std::size_t before = inet::detail::OpenHandleCount();
  auto redirectTo = [&](const std::string& path) {
    std::string encoded;
    for (char ch : "Location: " + path) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      encoded += hex;
    }
    return server().Url("/test/set-cookie?code=302&h=" + encoded + "&body=moved");
  };
  struct Case {
    std::string url;
    const char* verb;
  } cases[] = {
      {server().Url("/test/echo"), ""},
      {server().Url("/test/echo"), "POST"},
      {redirectTo("/test/echo"), ""},
      {redirectTo("/test/status?code=404&body=gone"), "POST"},
      {server().Url("/test/echo"), "PUT"},
      {server().Url("/test/echo"), "G T"},
      {"http://127.0.0.1:70000/", ""},
      {"http://127.0.0.1:1/", ""},
      {server().Url("/test/set-cookie?code=302&h=Location%3A"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.verb);
    TextValue headers;
    http.WebAccess(c.url, c.verb, "", headers, "a=1");
    EXPECT_EQ(inet::detail::OpenHandleCount(), before);
  }
  http::SetExchangeTimeLimit(std::chrono::milliseconds(300));
  http.WebAccess(server().Url("/test/drip-headers?delay_ms=50"));
  http::SetExchangeTimeLimit(http::kExchangeTimeLimit);
  EXPECT_EQ(inet::detail::OpenHandleCount(), before) << "an exchange past its time limit";
}

TEST_F(WebAccessTest, BodiesAreReturnedByteForByte) {
  auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
  };
  struct Case {
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"/test/bytes?size=1", pattern(1)},
      {"/test/bytes?size=512", pattern(512)},
      {"/test/bytes?size=513", pattern(513)},
      {"/test/bytes?size=300000", pattern(300000)},
      {"/test/chunked?chunks=7&size=1000", pattern(7000)},
      {"/test/slow?delay_ms=50&chunks=4&size=700", pattern(2800)},
      {"/test/slow?delay_ms=50&chunks=3&size=100&chunked=1", pattern(300)},
      {"/test/status?code=404&body=missing", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ByteSet body = http.WebAccess(server().Url(c.path));
    EXPECT_EQ(body.size(), c.body.size());
    EXPECT_TRUE(body.bytes() == c.body);
  }
}

// A caller that reads only the start of an answer keeps only that much: the rest is read
// and dropped, so the outcome still says whether the answer ended, and an endless answer
// costs no more than a short one.
TEST_F(WebAccessTest, AKeptStartIsAllThatIsHeldOfALongAnswer) {
  auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
  };
  const struct {
    const char* path;
    std::size_t keep;
    std::string body;
    http::ExchangeOutcome outcome;
  } cases[] = {
      {"/test/bytes?size=300000", 65536, pattern(65536), http::ExchangeOutcome::kComplete},
      {"/test/chunked?chunks=7&size=1000", 2500, pattern(2500), http::ExchangeOutcome::kComplete},
      {"/test/bytes?size=100", 65536, pattern(100), http::ExchangeOutcome::kComplete},
      {"/test/bytes?size=100", 0, "", http::ExchangeOutcome::kComplete},
      // Cut off short of its announced length: broken, whatever was kept.
      {"/test/drop?after=3000&length=9000", 1000, pattern(1000), http::ExchangeOutcome::kBroken},
      {"/test/endless", 65536, std::string(65536, 'e'), http::ExchangeOutcome::kTimedOut},
  };
  http::SetExchangeTimeLimit(std::chrono::milliseconds(1500));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TextValue headers;
    http::ExchangeDetails details;
    ByteSet body = http::WebAccessWithDetails(http, server().Url(c.path), "", "", headers, "",
                                              details, nullptr, c.keep);
    EXPECT_EQ(details.outcome, c.outcome);
    EXPECT_EQ(details.status, 200u);
    EXPECT_EQ(body.bytes().size(), c.body.size());
    EXPECT_TRUE(body.bytes() == c.body);
    EXPECT_LE(body.bytes().capacity(), std::max<std::size_t>(c.keep, 64) * 2);
  }
  http::SetExchangeTimeLimit(http::kExchangeTimeLimit);
  // The class's own WebAccess keeps every byte.
  EXPECT_EQ(http.WebAccess(server().Url("/test/bytes?size=300000")).bytes(), pattern(300000));
}

TEST_F(WebAccessTest, EmptyBodyDiffersFromTheFailureValue) {
  struct Case {
    std::string url;
    ByteSet expected;
  };
  const std::uint16_t closedPort = test::FreeLoopbackPort();
  const Case cases[] = {
      {server().Url("/test/empty"), ByteSet()},
      // The connection closes before any answer: nothing to read, and no failure value.
      {server().Url("/test/drop?after=-1"), ByteSet()},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/nothing", ByteSet()},
      // A read that fails part-way keeps what arrived.
      {server().Url("/test/drop?after=10&length=100"),
       ByteSet(std::string("\0\1\2\3\4\5\6\7\10\11", 10))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ByteSet body = http.WebAccess(c.url);
    EXPECT_EQ(body, c.expected);
    EXPECT_NE(body, Failure());
  }
  // GetPageText reads up to the first zero byte: a body that starts with one is empty.
  EXPECT_EQ(http.GetPageText(server().Url("/test/bytes?size=10")), "");
  EXPECT_EQ(http.GetPageText(server().Url("/test/status?code=200&body=page+text")), "page text");
}

TEST_F(WebAccessTest, CodesReachTheExchangeWithTheirBytesIntact) {
  struct Case {
    std::string code;
    std::string sKey;     // as the server reads the query
    std::string referer;  // the code as the Referer line carries it: control bytes encoded
  };
  const Case cases[] = {
      {"ABC-123", "ABC-123", "ABC-123"},
      {"A B", "A B", "A B"},
      {"a\rb", "a\rb", "a%0Db"},
      {"a\nb", "a\nb", "a%0Ab"},
      {"\xb2\xe2\xca\xd4", "\xb2\xe2\xca\xd4", "\xb2\xe2\xca\xd4"},  // GBK
      {"a#b", "a#b", "a#b"},
      {"", "", ""},
      // Sent as it stands, so the server reads the value only up to the "&".
      {"x&y", "x", "x&y"},
      // No code can add a header line or a second request.
      {"a\r\nX-Injected: 1\r\n\r\nGET /test/echo HTTP/1.1",
       "a\r\nX-Injected: 1\r\n\r\nGET /test/echo HTTP/1.1",
       "a%0D%0AX-Injected: 1%0D%0A%0D%0AGET /test/echo HTTP/1.1"},
      {"\"<>\\^`{|}\x7f\x01", "\"<>\\^`{|}\x7f\x01", "\"<>\\^`{|}%7F%01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.code));
    server().ClearRecord();
    const std::string path = "/cf/a20140424cfplive/exchange.php?sKey=" + c.code + "&t=0.584";
    ByteSet body = http.WebAccess(server().Url(path));
    auto entries = server().Record();
    ASSERT_EQ(entries.size(), 1u) << body.bytes();
    const RecordEntry& r = entries[0];
    EXPECT_EQ(r.route, "exchange");
    EXPECT_EQ(r.targetDecoded, path);
    EXPECT_EQ(r.sKey, c.sKey);
    EXPECT_EQ(r.t, "0.584");
    EXPECT_EQ(CountNamed(r.headers, "X-Injected"), 0u);
    // The URL is the referrer too, with its control bytes percent-encoded.
    const std::string referer =
        server().Url("/cf/a20140424cfplive/exchange.php?sKey=") + c.referer + "&t=0.584";
    EXPECT_TRUE(HasLine(r.headers, "Referer: " + referer)) << Printable(Join(r.headers));
    // The request line has exactly the two blanks that separate its three parts.
    EXPECT_EQ(std::count(r.requestLine.begin(), r.requestLine.end(), ' '), 2);
  }
}

TEST_F(WebAccessTest, ResponseCookiesAreStoredOnceInHeaderOrderForTheUrlThatAnswered) {
  // The response comes from /test/, so a cookie without a path attribute belongs there; it
  // is stored once, never a second time for the whole host.
  struct Cookie {
    std::string name;
    std::string expected;  // the value a request to /test/ carries; "<none>" for none
    std::string atRoot;    // the value a request to / carries
  };
  struct Case {
    std::string query;
    std::vector<Cookie> cookies;
  };
  const Case cases[] = {
      {"c=order%3D1&c=order%3D2", {{"order", "2", "<none>"}}},  // the later line wins
      {"c=attr%3D42%3B%20path%3D%2F", {{"attr", "42", "42"}}},  // attributes go with the data
      {"c=plain%3Dv1&c=other%3Dv2", {{"plain", "v1", "<none>"}, {"other", "v2", "<none>"}}},
      {"c=emptied%3Dold&c=emptied%3D", {{"emptied", "", "<none>"}}},  // empty replaces the old
      // However long the header block, the answer's cookies are stored, and the body comes
      // back.
      {"c=fits%3D1&pad=600", {{"fits", "1", "<none>"}}},
      {"c=toolong%3D1&pad=1100", {{"toolong", "1", "<none>"}}},
  };
  // Every pair of the name in the cookie text of a URL, joined by "|".
  auto valuesOf = [](const std::string& url, const std::string& name) {
    const std::string text = tessaro::test::StoreText(url);
    std::string out;
    std::size_t p = 0;
    while (p <= text.size()) {
      std::size_t end = text.find("; ", p);
      if (end == std::string::npos) end = text.size();
      const std::string pair = text.substr(p, end - p);
      if (pair.rfind(name + "=", 0) == 0)
        out += (out.empty() ? "" : "|") + pair.substr(name.size() + 1);
      p = end + 2;
    }
    return out.empty() && text.find(name + "=") == std::string::npos ? "<none>" : out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ByteSet body = http.WebAccess(server().Url("/test/set-cookie?" + c.query + "&body=done"));
    EXPECT_EQ(body.bytes(), "done");
    for (const Cookie& k : c.cookies) {
      EXPECT_EQ(valuesOf(server().Url("/test/x"), k.name), k.expected) << k.name;
      EXPECT_EQ(valuesOf(server().Url("/"), k.name), k.atRoot) << k.name;
    }
  }
}

TEST_F(WebAccessTest, ALogoutReachesTheCookieOfTheLogin) {
  // The login's cookie has no Path: it belongs to /test, the answer's folder, once.
  http.WebAccess(server().Url("/test/set-cookie?c=login_sid%3D1"));
  auto sentTo = [&](const std::string& path) {
    server().ClearRecord();
    http.WebAccess(server().Url(path));
    auto echo = server().Record("echo");
    return echo.size() == 1 ? echo[0].cookie.value_or("") : std::string("<no request>");
  };
  const std::string before = sentTo("/test/echo");
  EXPECT_EQ(std::count(before.begin(), before.end(), '='), 1) << before;
  EXPECT_NE(before.find("login_sid=1"), std::string::npos) << before;
  EXPECT_EQ(tessaro::test::StoreText(server().Url("/other")).find("login_sid"), std::string::npos);
  // The logout names the cookie's own path, and takes it away everywhere.
  http.WebAccess(
      server().Url("/test/set-cookie?c=login_sid%3D%3B%20Path%3D%2Ftest%3B%20Max-Age%3D0"));
  EXPECT_EQ(sentTo("/test/echo").find("login_sid"), std::string::npos);
  for (const char* path : {"/", "/test/", "/test/after", "/other"}) {
    EXPECT_EQ(tessaro::test::StoreText(server().Url(path)).find("login_sid"), std::string::npos)
        << path;
  }
}

TEST_F(WebAccessTest, OnlySetCookieLinesBecomeCookies) {
  // The marker inside another header's value is that header's text.
  ByteSet body = http.WebAccess(
      server().Url("/test/set-cookie?c=real%3D1&body=x&h=X-Note%3A%20Set-Cookie%3A%20evil%3D1"));
  EXPECT_EQ(body.bytes(), "x");
  const std::string all = tessaro::test::StoreText(server().Url("/test/x"));
  EXPECT_NE(all.find("real=1"), std::string::npos) << all;
  EXPECT_EQ(all.find("evil"), std::string::npos) << all;
}

TEST_F(WebAccessTest, RedirectsAreFollowedAsABrowserFollowsThem) {
  auto encode = [](const std::string& text) {
    std::string out;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) != 0) {
        out += ch;
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(c));
        out += hex;
      }
    }
    return out;
  };
  auto redirect = [&](int code, const std::string& location) {
    return "/test/set-cookie?code=" + std::to_string(code) +
           "&h=" + encode("Location: " + location) + "&body=moved";
  };
  struct Case {
    const char* name;
    std::string url;
    const char* verb;
    std::string method;  // what reached the echo
    std::string body;
  };
  const std::string port = std::to_string(server().Port());
  const Case cases[] = {
      {"relative location", server().Url(redirect(302, "/test/echo")), "", "GET", ""},
      {"no scheme in the URL", "127.0.0.1:" + port + redirect(301, "/test/echo"), "", "GET", ""},
      {"303 after a POST is a GET", server().Url(redirect(303, "/test/echo")), "POST", "GET", ""},
      {"302 after a POST is a GET", server().Url(redirect(302, "/test/echo")), "POST", "GET", ""},
      {"307 keeps the POST", server().Url(redirect(307, "/test/echo")), "POST", "POST", "a=1"},
      {"308 keeps the POST", server().Url(redirect(308, "/test/echo")), "POST", "POST", "a=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    TextValue headers;
    http.WebAccess(c.url, c.verb, "", headers, "a=1");
    auto echo = server().Record("echo");
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].method, c.method);
    EXPECT_EQ(echo[0].body, c.body);
  }
  // A redirect to itself (an empty Location names the same address) ends after 20 hops with
  // the last answer's body.
  server().ClearRecord();
  EXPECT_EQ(
      http.WebAccess(server().Url("/test/set-cookie?code=302&h=Location%3A&body=moved")).bytes(),
      "moved");
  EXPECT_EQ(server().Record("set-cookie").size(), 21u);
  TextValue headers;
  http::ExchangeOutcome outcome;
  http::WebAccessWithOutcome(http, server().Url("/test/set-cookie?code=302&h=Location%3A"), "", "",
                             headers, "", outcome);
  EXPECT_EQ(outcome, http::ExchangeOutcome::kTooManyRedirects);
}

TEST_F(WebAccessTest, AnotherOriginLearnsOnlyTheOriginAsReferer) {
  const std::string port = std::to_string(server().Port());
  struct Case {
    const char* name;
    std::string location;  // where the first answer sends the exchange
    bool crossOrigin;      // the echo gets the first URL's origin, not the URL
  };
  const std::string first = server().Url("/test/set-cookie?code=302&h=Location%3A");
  const Case cases[] = {
      {"same origin", "/test/echo", false},
      {"another host", "http://localhost:" + port + "/test/echo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().ClearRecord();
    std::string encoded;
    for (char ch : c.location) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      encoded += hex;
    }
    const std::string url = first + encoded + "&sKey=SECRET";
    http.WebAccess(url);
    auto echo = server().Record("echo");
    ASSERT_EQ(echo.size(), 1u);
    const std::string expected = c.crossOrigin ? "http://127.0.0.1:" + port + "/" : url;
    EXPECT_TRUE(HasLine(echo[0].headers, "Referer: " + expected))
        << Printable(Join(echo[0].headers));
    // That Referer is the only one, and no line carries the first URL's page or its code.
    int referers = 0;
    for (const std::string& line : echo[0].headers) {
      if (line.rfind("Referer:", 0) == 0) ++referers;
      if (c.crossOrigin) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << Printable(line);
        EXPECT_EQ(line.find("/test/set-cookie"), std::string::npos) << Printable(line);
      }
    }
    EXPECT_EQ(referers, 1) << Printable(Join(echo[0].headers));
  }
}

TEST_F(WebAccessTest, AnOverlongUrlIsNotSent) {
  // A code list line of megabytes would otherwise be copied into every header on its way.
  const std::string url = server().Url("/test/echo?sKey=") + std::string(3 << 20, 'A');
  TextValue headers;
  http::ExchangeOutcome outcome;
  EXPECT_EQ(http::WebAccessWithOutcome(http, url, "", "", headers, "", outcome), Failure());
  EXPECT_EQ(outcome, http::ExchangeOutcome::kNotStarted);
  EXPECT_TRUE(server().Record().empty());
}

TEST_F(WebAccessTest, AnExchangeEndsAtItsTimeLimit) {
  // Every piece comes within the idle timeout; only the overall limit ends these. The
  // limit covers the redirects together: each hop of 400 ms is within it, the two are not.
  http::SetExchangeTimeLimit(std::chrono::milliseconds(700));
  for (const char* path :
       {"/test/drip-headers?delay_ms=50", "/test/slow?delay_ms=50&chunks=1000&size=1",
        "/test/slow-redirect?delay_ms=400&hops=1"}) {
    SCOPED_TRACE(path);
    TextValue headers;
    http::ExchangeOutcome outcome;
    ByteSet body =
        http::WebAccessWithOutcome(http, server().Url(path), "", "", headers, "", outcome);
    EXPECT_EQ(outcome, http::ExchangeOutcome::kTimedOut);
    EXPECT_LT(body.bytes().size(), 1000u);
  }
  http::SetExchangeTimeLimit(http::kExchangeTimeLimit);
  // Watching the limit costs no thread per exchange.
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  const std::size_t before = threads();
  for (int i = 0; i < 50; ++i) http.WebAccess(server().Url("/test/empty"));
  EXPECT_LE(threads(), before + 2);
  // Within it, nothing changes.
  TextValue headers;
  http::ExchangeOutcome outcome;
  http::WebAccessWithOutcome(http, server().Url("/test/slow?delay_ms=10&chunks=5&size=1"), "", "",
                             headers, "", outcome);
  EXPECT_EQ(outcome, http::ExchangeOutcome::kComplete);
  EXPECT_EQ(http::WebAccessWithOutcome(http, server().Url("/test/slow-redirect?delay_ms=10&hops=2"),
                                       "", "", headers, "", outcome)
                .bytes(),
            "arrived\n");
  EXPECT_EQ(outcome, http::ExchangeOutcome::kComplete);
}

TEST_F(WebAccessTest, LoginThenExchangeCarriesTheSessionCookie) {
  TextValue headers;
  ByteSet login = http.WebAccess(server().Url("/cfpl/s5/login.php"), "POST", "", headers,
                                 "user=alice&password=secret");
  EXPECT_NE(login.bytes().find("alice"), std::string::npos) << login.bytes();
  // The session cookie is HttpOnly: the store gives it out all the same.
  EXPECT_FALSE(http.GetCookie(server().Url("/"), "cfsession").empty());
  server().ClearRecord();
  ByteSet answer =
      http.WebAccess(server().Url("/cf/a20140424cfplive/exchange.php?sKey=K1&t=0.584"));
  EXPECT_NE(answer.bytes().find("\"logged_in\":true"), std::string::npos) << answer.bytes();
  RecordEntry r = OnlyRequest();
  EXPECT_TRUE(r.loggedIn);
  EXPECT_EQ(r.user, "alice");
  ASSERT_TRUE(r.cookie.has_value());
  EXPECT_NE(r.cookie->find("cfsession="), std::string::npos);
}

// ---- Real peers ----

class PeerTest : public WebAccessTest {};

TEST_F(PeerTest, NginxServesFilesOverOneKeptConnection) {
  std::string root = test::MakeTempDir("tessaro-www-");
  std::string big(70000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7) % 256);
  std::ofstream(root + "/big.bin", std::ios::binary) << big;
  std::ofstream(root + "/small.txt", std::ios::binary) << "hello";
  std::ofstream(root + "/empty.txt", std::ios::binary);
  test::Nginx nginx;
  if (!nginx.Start(root)) {
    test::RemoveTree(root);
    if (nginx.Missing()) GTEST_SKIP() << nginx.Error();
    FAIL() << nginx.Error();
  }
  EXPECT_EQ(http.WebAccess(nginx.Url("/big.bin")).bytes(), big);
  EXPECT_EQ(http.WebAccess(nginx.Url("/small.txt")).bytes(), "hello");
  EXPECT_EQ(http.WebAccess(nginx.Url("/empty.txt")), ByteSet());
  EXPECT_EQ(http.GetPageText(nginx.Url("/small.txt")), "hello");
  // Every request on the same connection: its number stays, its request count goes up.
  const std::string logText = nginx.AccessLogOnceItHas(4);
  std::istringstream log(logText);
  std::vector<std::pair<std::string, int>> lines;
  std::string connection;
  int count = 0;
  std::string rest;
  while (log >> connection >> count && std::getline(log, rest))
    lines.emplace_back(connection, count);
  ASSERT_EQ(lines.size(), 4u) << logText;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, lines[0].first) << logText;
    EXPECT_EQ(lines[i].second, static_cast<int>(i) + 1) << logText;
  }
  test::RemoveTree(root);
}

TEST_F(PeerTest, ProxyTextChoosesTheWayOut) {
  test::Tinyproxy proxy;
  if (!proxy.Start()) {
    if (proxy.Missing()) GTEST_SKIP() << proxy.Error();
    FAIL() << proxy.Error();
  }
  const std::string port = std::to_string(proxy.Port());
  struct Case {
    std::string proxy;
    bool throughProxy;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, true},
      {"", false},
      {"   ", false},
      {" \xa1\xa1 ", false},  // full-width spaces (GBK) count as spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    server().ClearRecord();
    TextValue headers;
    TextValue url = server().Url("/test/echo?via=" + std::to_string(c.throughProxy));
    ByteSet body = http.WebAccess(url, "", c.proxy, headers, "");
    RecordEntry r = OnlyRequest();
    bool via = false;
    for (const std::string& line : r.headers)
      if (line.rfind("Via:", 0) == 0 && line.find("tinyproxy") != std::string::npos) via = true;
    EXPECT_EQ(via, c.throughProxy) << body.bytes();
    EXPECT_EQ(r.target, "/test/echo?via=" + std::to_string(c.throughProxy));
  }
  // The proxy's own log names the request it forwarded.
  EXPECT_NE(proxy.Log().find("/test/echo?via=1"), std::string::npos) << proxy.Log();
}

}  // namespace
}  // namespace tessaro
