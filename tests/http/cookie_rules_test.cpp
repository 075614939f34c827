// Cookies belong to the site that set them. One event-server answers under two host names,
// localhost and 127.0.0.1, which a cookie store must keep apart: redirects between them in
// both directions, the caller's own credentials on a redirect, addresses with Domain
// attributes, and the size limits of the response path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "http/http_class.h"
#include "platform/inet.h"
#include "support/event_server_env.h"
#include "support/process.h"
#include "support/store_text.h"

namespace tessaro {
namespace {

const std::string kXdgHome = test::IsolateXdgFolders();

using test::EventServer;

using test::StoreText;

bool HasPair(const std::string& cookies, const std::string& pair) {
  return ("; " + cookies + ";").find("; " + pair + ";") != std::string::npos;
}

bool HasName(const std::string& cookies, const std::string& name) {
  return ("; " + cookies).find("; " + name + "=") != std::string::npos;
}

// Every byte but letters and digits percent-encoded, for a query value.
std::string Encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) != 0) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

class CookieRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Running()) << server().Error();
    server().ClearRecord();
  }
  static EventServer& server() { return test::SharedEventServer(); }
  // The same server under its two names.
  static std::string A(const std::string& path) {
    return "http://localhost:" + std::to_string(server().Port()) + path;
  }
  static std::string B(const std::string& path) { return server().Url(path); }

  // An answer that sets the cookie line and, when `to` is given, redirects there.
  static std::string Setting(const std::string& origin, const std::string& line,
                             const std::string& to = "") {
    std::string path = "/test/set-cookie?c=" + Encode(line);
    if (!to.empty()) path += "&code=302&h=" + Encode("Location: " + to);
    return origin + path;
  }

  HTTP类 http;
};

TEST_F(CookieRulesTest, EachAnswerOfARedirectStoresItsCookiesForItsOwnHost) {
  struct Case {
    bool startAtA;       // the first host; the redirect goes to the other one
    const char* hop;     // set by the redirecting answer
    const char* target;  // set by the answer redirected to
    bool hopKept, targetKept;
  };
  const Case cases[] = {
      // A session planted for the first host by the second (or the reverse: fixation).
      {true, "hop1=1", "victim1=V; HttpOnly", true, true},
      {false, "hop2=1", "fixed2=F; Path=/", true, true},
      // Lasting cookies go the same way as session ones.
      {true, "hop3=1; Max-Age=600", "victim3=V; Max-Age=600", true, true},
      // localhost may name itself; an address may not name another host.
      {false, "hop4=1; Domain=localhost", "target4=1; Domain=localhost", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hop) + " / " + c.target);
    auto first = [&](const std::string& p) { return c.startAtA ? A(p) : B(p); };
    auto second = [&](const std::string& p) { return c.startAtA ? B(p) : A(p); };
    const std::string hopName = std::string(c.hop).substr(0, std::string(c.hop).find('='));
    const std::string targetName = std::string(c.target).substr(0, std::string(c.target).find('='));

    http.WebAccess(Setting(first(""), c.hop, Setting(second(""), c.target)));

    // An answer's cookie without a Path belongs to the answer's folder, /test/.
    const std::string atFirst = StoreText(first("/test/"));
    const std::string atSecond = StoreText(second("/test/"));
    EXPECT_EQ(HasName(atFirst, hopName), c.hopKept) << atFirst;
    EXPECT_FALSE(HasName(atFirst, targetName)) << atFirst;
    EXPECT_EQ(HasName(atSecond, targetName), c.targetKept) << atSecond;
    EXPECT_FALSE(HasName(atSecond, hopName)) << atSecond;

    // Nor does the next request to the first host carry the other host's cookie.
    server().ClearRecord();
    http.WebAccess(first("/test/echo"));
    auto echo = server().Record("echo");
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_FALSE(HasName(echo[0].cookie.value_or(""), targetName)) << *echo[0].cookie;
  }
}

TEST_F(CookieRulesTest, TheCallersCredentialsStayWithTheFirstOrigin) {
  struct Case {
    bool toOtherHost;
    bool credentialsArrive;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.toOtherHost ? "to another host" : "to the same host");
    server().ClearRecord();
    const std::string target = c.toOtherHost ? B("/test/echo") : A("/test/echo");
    TextValue headers =
        "Cookie: caller-secret=1\r\nAuthorization: Basic dTpw\r\nX-Api-Key: k123\r\n";
    http.WebAccess(A("/test/set-cookie?code=302&h=" + Encode("Location: " + target)), "", "",
                   headers, "");
    auto echo = server().Record("echo");
    ASSERT_EQ(echo.size(), 1u);
    const auto& lines = echo[0].headers;
    auto has = [&](const std::string& prefix) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(HasPair(echo[0].cookie.value_or(""), "caller-secret=1"), c.credentialsArrive);
    EXPECT_EQ(has("Authorization: Basic dTpw"), c.credentialsArrive);
    // Other lines of the caller's still go, as in browsers and curl.
    EXPECT_TRUE(has("X-Api-Key: k123"));
  }
}

TEST_F(CookieRulesTest, AddressesTakeHostOnlyCookies) {
  struct Case {
    const char* url;
    const char* line;
    bool stored;
  };
  const Case cases[] = {
      {"http://127.0.0.1/", "ip1=1; Domain=0.1", false},
      {"http://127.0.0.1/", "ip2=1; Domain=0.0.1", false},
      {"http://192.168.1.1/", "ip3=1; domain=1.1", false},
      {"http://192.168.1.1/", "ip4=1; domain=.1", false},
      {"http://127.0.0.1/", "ip5=1; Domain=127.0.0.1", true},
      {"http://10.0.0.1/", "ip6=1; Domain=.10.0.0.1", true},
      {"http://10.0.0.1/", "ip7=1", true},
  };
  const char* others[] = {"http://10.0.0.2/", "http://192.168.0.1/", "http://8.8.0.1/",
                          "http://1.1.1.1/", "http://0.0.1/"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(inet::InternetSetCookieA(c.url, nullptr, c.line), c.stored ? 1u : 0u);
    const std::string name = std::string(c.line).substr(0, std::string(c.line).find('='));
    EXPECT_EQ(HasName(StoreText(c.url), name), c.stored);
    for (const char* other : others) EXPECT_FALSE(HasName(StoreText(other), name)) << other;
  }
  // The same rule for an answer's Set-Cookie lines.
  http.WebAccess(B("/test/set-cookie?c=" + Encode("wide=1; Domain=0.1") +
                   "&c=" + Encode("own=1; Domain=127.0.0.1")));
  EXPECT_FALSE(HasName(StoreText(B("/test/")), "wide"));
  EXPECT_TRUE(HasName(StoreText(B("/test/")), "own"));
  EXPECT_EQ(StoreText("http://10.0.0.1/").find("wide"), std::string::npos);
}

TEST_F(CookieRulesTest, AnswersKeepTheLimitsOfTheStore) {
  // A cookie of more than 4096 bytes is refused on the response path as on the set path.
  for (int size : {60000, 5000, 4000}) {
    SCOPED_TRACE(size);
    const std::string prefix = "big" + std::to_string(size) + "_";
    http.WebAccess(A("/test/cookies?n=1&size=" + std::to_string(size) + "&prefix=" + prefix));
    EXPECT_EQ(HasName(StoreText(A("/")), prefix + "1"), size <= 4000);
  }
  // One answer setting 300 cookies: the site keeps its newest 180.
  http.WebAccess(B("/test/cookies?n=300&size=1&prefix=many"));
  const std::string text = StoreText(B("/"));
  int count = 0;
  for (std::size_t p = 0; (p = text.find("many", p)) != std::string::npos; p += 4) ++count;
  EXPECT_EQ(count, 180);
  EXPECT_TRUE(HasPair(text, "many300=v"));
  EXPECT_TRUE(HasPair(text, "many121=v"));
  EXPECT_FALSE(HasName(text, "many120"));
  EXPECT_FALSE(HasName(text, "many1"));
}

TEST_F(CookieRulesTest, GbkBytesOfAnAnswersCookieAreReadAsLibsoupGivesThem) {
  // Set through the store, a cookie keeps its bytes. An answer's Set-Cookie line reaches us
  // only through libsoup 3, which turns header bytes that are not UTF-8 into U+FFFD before
  // anything of ours can read them; every answer (an exchange, a download) then stores the
  // same text. Should libsoup ever keep the bytes, this mark fails and the store keeps them.
  ASSERT_EQ(inet::InternetSetCookieA(B("/").c_str(), "set", "\xB0\xA1"), 1u);
  EXPECT_TRUE(HasPair(StoreText(B("/")), "set=\xB0\xA1"));
  http.WebAccess(B("/test/set-cookie?c=" + Encode("answer=\xB0\xA1")));
  const std::string text = StoreText(B("/test/"));
  EXPECT_FALSE(HasPair(text, "answer=\xB0\xA1"))
      << "libsoup keeps header bytes now: drop this mark";
  EXPECT_TRUE(HasPair(text, "answer=\xEF\xBF\xBD\xEF\xBF\xBD")) << text;
}

}  // namespace
}  // namespace tessaro
