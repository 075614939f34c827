// The rules the inet layer adds on top of WinInet's shape, checked once for every platform:
// both backends hand requests and cookies to their HTTP stack only through them.
#include "platform/common/inet_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaro::inet::rules {
namespace {

TEST(InetRules, RequestTargetsKeepWhatARequestLineCarries) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/a b", "/a%20b"},
      {"/\xB6\xD2\xBB\xBB?x=\xE5\x85\x91", "/%B6%D2%BB%BB?x=%E5%85%91"},
      {std::string("/\x01\x1F\x7F\t", 5) + "\n", "/%01%1F%7F%09%0A"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/p%41th?a=1&b=2+3#frag", "/p%41th?a=1&b=2+3#frag"},
      {"/~!$'()*,;:@[]", "/~!$'()*,;:@[]"},
      {"", ""},
  };
  // Streaming c.in after the check names the failing row in the message, since the loop gives no
  // case number of its own.
  for (const auto& c : cases) EXPECT_EQ(EncodeRequestTarget(c.in), c.out) << c.in;
}

// The host rows fix the edges: 253 characters pass and 254 fail. A bracketed IPv6 literal passes,
// but one with a zone suffix, empty brackets or a missing closing bracket fails. A space, slash,
// port, "@" or a byte above 0x7F anywhere refuses the host.
TEST(InetRules, SafeHostsAndTokens) {
  const struct {
    std::string host;
    bool safe;
  } hosts[] = {
      {"example.com", true}, {"a-b_c.d", true},   {"127.0.0.1", true}, {"[::1]", true},
      {"[fe80::1%25]", false}, {"", false},       {"a b", false},      {"a/b", false},
      {"a:80", false},       {"[]", false},        {"[::1", false},     {"\xB6\xD2.cn", false},
      {std::string(253, 'a'), true}, {std::string(254, 'a'), false},  {"a@b", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(IsSafeHost(c.host), c.safe) << c.host;
  // The token rows accept letters, digits and the listed punctuation, and refuse the empty string,
  // a space, CR, a colon, parentheses and bytes above 0x7F, so a verb can never split or extend a
  // request line.
  const struct {
    std::string text;
    bool token;
  } tokens[] = {
      {"GET", true}, {"M-SEARCH", true}, {"x!#$%&'*+-.^_`|~9", true}, {"", false},
      {"GE T", false}, {"GET\r", false},  {"a:b", false},   {"(x)", false}, {"\xC3\xA9", false},
  };
  for (const auto& c : tokens) EXPECT_EQ(IsToken(c.text), c.token) << c.text;
}

TEST(InetRules, IpAddresses) {
  const struct {
    const char* host;
    bool address;
  } cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true},
      {"256.0.0.1", false},  {"01.2.3.4", false},   {"1.2.3", false},
      {"1.2.3.4.5", false},  {"1.2.3.", false},     {"example.com", false},
      {"::1", true},         {"::", true},          {"fe80::1%eth0", true},
      {"fe80::1%", false},   {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7:8:9", false},
      {"::ffff:1.2.3.4", true}, {"1:2:3:4:5:6:1.2.3.4", true}, {"1::2::3", false},
      {"12345::1", false},   {"", false},           {"1.2.3.4 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIpAddress(c.host), c.address) << c.host;
}

// The scheme matches in any letter case and sets https, and the host comes back lower-cased. A
// missing or empty port takes 80 or 443 from the scheme, while ports outside 1 to 65535 or with
// non-digits fail. User information is dropped. The target begins at the first "/", "?" or "#",
// encoded as EncodeRequestTarget encodes it, or is empty.
TEST(InetRules, HttpUrlsTakenApart) {
  const struct {
    std::string url;
    bool ok;
    bool https;
    std::string host;
    int port;
    std::string target;
  } cases[] = {
      {"http://Example.COM/a b?c", true, false, "example.com", 80, "/a%20b?c"},
      {"HTTPS://host", true, true, "host", 443, ""},
      {"https://u:p@host:8443?q#f", true, true, "host", 8443, "?q#f"},
      {"http://[::1]:8080/x", true, false, "[::1]", 8080, "/x"},
      {"http://host:/x", true, false, "host", 80, "/x"},
      {"http://host:65535/", true, false, "host", 65535, "/"},
      {"http://host:65536/", false, false, "", 0, ""},
      {"http://host:0/", false, false, "", 0, ""},
      {"http://host:999999/", false, false, "", 0, ""},
      {"http://host:8a/", false, false, "", 0, ""},
      {"http://ho st/", false, false, "", 0, ""},
      {"http:///x", false, false, "", 0, ""},
      {"ftp://host/", false, false, "", 0, ""},
      {"http://\xB6\xD2/", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = SplitHttpUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.ok);
    // After the assertion, an empty result here is always a refusal the row expected, so there are
    // no parts to compare.
    if (!parts) continue;
    EXPECT_EQ(parts->https, c.https);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->target, c.target);
  }
}

// Traced line by line: a lone CR and a lone LF each end a line, and values lose surrounding blanks
// and tabs ("B:\t two " gives "two"). A line without a colon, an empty name, a name with a space,
// and a value with a control byte or DEL are dropped. A tab inside a value stays, the blank line
// does not end parsing, and the last unterminated line still counts.
TEST(InetRules, HeaderLines) {
  const std::string text = std::string("A: 1\r\nB:\t two \rC: 3\nbad line\r\n: novalue\r\n") +
                           "D E: x\r\nF: ctl\x01x\r\nG: tab\tok\r\nH: del\x7Fx\r\n\r\n" +
                           "Content-Length: 9";
  std::vector<std::string> got;
  for (const auto& h : ParseHeaderLines(text)) got.push_back(h.name + "=" + h.value);
  EXPECT_EQ(got, (std::vector<std::string>{"A=1", "B=two", "C=3", "G=tab\tok", "Content-Length=9"}));
  // A zero byte in a name: dropped, never taken for the name before it.
  EXPECT_TRUE(ParseHeaderLines(std::string("Content-Length\0x: 5\r\nX\0: 1", 26)).empty());
  // Only the headers that decide where a body ends count as framing, matched in any letter case.
  EXPECT_TRUE(IsFramingHeader("content-length"));
  EXPECT_TRUE(IsFramingHeader("TRANSFER-ENCODING"));
  EXPECT_FALSE(IsFramingHeader("Content-Type"));
}

// Each row gives the request host that Domain is checked against. Blanks and tabs around name and
// value go, and value bytes above 0x7F stay. A line without "=" is a nameless cookie, and a
// control byte refuses the line. Empty Domain attributes vanish, and the last Path and last
// non-empty Domain win. A Domain equal to localhost or to the address itself is dropped, leaving a
// host-only cookie.
TEST(InetRules, CookieLines) {
  const struct {
    std::string line;
    std::string host;
    bool ok;
    std::string name, value, attributes;
  } cases[] = {
      {"a=b", "example.com", true, "a", "b", ""},
      {"\ta\t=\t\xB6\xD2\xBB\xBB ; Path=/", "example.com", true, "a", "\xB6\xD2\xBB\xBB", "; Path=/"},
      {"novalue", "example.com", true, "", "novalue", ""},
      {"=", "example.com", false, "", "", ""},
      {"a=b\x01", "example.com", false, "", "", ""},
      {"a=b; Domain=; Domain=example.com; domain=", "example.com", true, "a", "b", "; Domain=example.com"},
      {"a=b; Path=/x; path=/y", "example.com", true, "a", "b", "; path=/y"},
      {"a=b; Domain=localhost", "localhost", true, "a", "b", ""},
      {"a=b; Domain=.127.0.0.1", "127.0.0.1", true, "a", "b", ""},
      {"a=b; Domain=0.0.1", "127.0.0.1", false, "", "", ""},
      {"a=b; Domain=other.com", "::1", false, "", "", ""},
      {"a=b; Secure; HttpOnly", "example.com", true, "a", "b", "; Secure; HttpOnly"},
      // Domains in any letter case are one domain, kept in lower case.
      {"a=b; Domain=A.Example.COM", "a.example.com", true, "a", "b", "; Domain=a.example.com"},
      {"a=b; Domain=.EXAMPLE.COM", "a.example.com", true, "a", "b", "; Domain=.example.com"},
      {"a=b; Domain=LOCALHOST", "localhost", true, "a", "b", ""},
      // A name ending in a number is no site's parent: only an address ends so.
      {"a=b; Domain=0.0.2", "a.0.0.2", false, "", "", ""},
      {"a=b; Domain=a.0.0.2", "a.0.0.2", true, "a", "b", ""},
      {"a=b; Domain=2", "example.2", false, "", "", ""},
      {"a=b; Domain=1.1", "192.168.1.1", false, "", "", ""},
      {"a=" + std::string(4095, 'x'), "example.com", true, "a", std::string(4095, 'x'), ""},
      {"a=" + std::string(4096, 'x'), "example.com", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters go into the trace, since the last two rows are over four
    // thousand bytes long.
    SCOPED_TRACE(c.line.substr(0, 60));
    CookieLine out;
    // With a one-letter name, 4095 value bytes pass and 4096 fail, so the size limit lies between
    // those two lengths of name plus value.
    ASSERT_EQ(SplitCookieLine(c.line, c.host, out), c.ok);
    // For an expected refusal nothing is checked in out, so no row promises what it holds then.
    if (!c.ok) continue;
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.value, c.value);
    EXPECT_EQ(out.attributes, c.attributes);
  }
}

// A valid Max-Age is replaced by an Expires of kNow plus the delta, appended after the other
// attributes. A delta past the latest representable time gives kLatestExpiry, and zero or less
// gives time 0. Malformed values vanish, the last valid Max-Age wins, and any Expires is dropped
// once a Max-Age applies.
TEST(InetRules, MaxAgeBecomesTheExpiryItStandsFor) {
  // kNow stands in for the clock, so every expected Expires is fixed instead of moving with real
  // time; "Max-Age=100" becomes 1700000100 seconds.
  constexpr std::int64_t kNow = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  const std::string latest = "; Expires=Fri, 31 Dec 9999 23:59:59 GMT";
  const std::string epoch = "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  const struct {
    std::string attributes;
    std::string expected;
  } cases[] = {
      {"Max-Age=100", "; Expires=Tue, 14 Nov 2023 22:15:00 GMT"},
      {"max-age=86400; Path=/", "; Path=/; Expires=Wed, 15 Nov 2023 22:13:20 GMT"},
      // Beyond 31 and 32 bits, and beyond any date: the latest expiry, never a wrap.
      {"Max-Age=2147483648", "; Expires=Mon, 03 Dec 2091 01:27:28 GMT"},
      {"Max-Age=4294967296", "; Expires=Sat, 22 Dec 2159 04:41:36 GMT"},
      {"Max-Age=315360000000", latest},
      {"Max-Age=99999999999999999999", latest},
      {"Max-Age=" + std::string(400, '9'), latest},
      // Zero and less delete.
      {"Max-Age=0", epoch},
      {"Max-Age=-1", epoch},
      {"Max-Age=-99999999999999999999", epoch},
      // Not delta seconds: ignored, and an earlier value stays in force.
      {"Max-Age=+100", ""},
      {"Max-Age=1.5", ""},
      {"Max-Age=", ""},
      {"Max-Age=-", ""},
      {"Max-Age=100; Max-Age=abc", "; Expires=Tue, 14 Nov 2023 22:15:00 GMT"},
      // Max-Age wins over Expires, before or after it; the last Max-Age counts.
      {"Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:01 GMT",
       "; Expires=Tue, 14 Nov 2023 22:15:00 GMT"},
      {"Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=100",
       "; Expires=Tue, 14 Nov 2023 22:15:00 GMT"},
      {"Max-Age=0; Max-Age=100", "; Expires=Tue, 14 Nov 2023 22:15:00 GMT"},
      {"Expires=Wed, 01 Jan 2031 00:00:00 GMT", "; Expires=Wed, 01 Jan 2031 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes.substr(0, 60));
    CookieLine out;
    // ASSERT because every row, even one whose Max-Age is ignored, must still yield a valid
    // cookie; the shared "a=b; " prefix leaves only the attributes to vary.
    ASSERT_TRUE(SplitCookieLine("a=b; " + c.attributes, "example.com", out, kNow));
    EXPECT_EQ(out.attributes, c.expected);
  }
  // HttpDate renders epoch seconds. 0 is the start of the scale, 951782400 checks leap-year
  // handling in a year divisible by 400, and anything past kLatestExpiry gives the same text as
  // the latest expiry.
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(HttpDate(kLatestExpiry + 1000), "Fri, 31 Dec 9999 23:59:59 GMT");
}

}  // namespace
}  // namespace tessaro::inet::rules
