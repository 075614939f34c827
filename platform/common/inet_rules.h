// The rules the inet layer adds on top of WinInet's shape, the same on every platform: what
// a request line, a server name, a verb and the caller's header text may carry, how an
// http or https URL is taken apart, and how a Set-Cookie line is read. Plain C++, no
// platform library, so each backend applies exactly the same rules before it hands a
// request or a cookie to its HTTP stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::inet::rules {

// Percent-encodes the bytes an HTTP/1.1 request-target may not carry raw (controls, space,
// DEL, bytes from 0x80, and " < > \ ^ ` { | }); every other byte, "%" "#" "?" "&" "+" "="
// included, stays as it is.
std::string EncodeRequestTarget(std::string_view target);
// True for a host name or address that can stand in an authority without changing it:
// letters, digits, "-", ".", "_", or an IPv6 literal in brackets.
bool IsSafeHost(std::string_view host);
// True for an HTTP token (a method or a header name).
bool IsToken(std::string_view s);
// True for a dotted IPv4 address (no leading zeros) or an IPv6 address without brackets,
// optionally with a "%zone".
bool IsIpAddress(std::string_view host);

// An absolute http or https URL taken apart the way a request sends it: the host
// lower-cased (IPv6 literals keep their brackets), the port (the scheme's default when
// absent), and everything after the authority (path, query, fragment) after
// EncodeRequestTarget: it may be empty or start with "?" or "#". Nothing when the text is no such URL: another
// scheme, a host that is not IsSafeHost, a port that is not 1 to 65535.
struct HttpUrl {
  bool https = false;
  std::string host;
  int port = 0;
  std::string target;
};
std::optional<HttpUrl> SplitHttpUrl(std::string_view url);

// The caller's header text: "Name: value" lines. A CR or an LF anywhere ends a line, so no
// text can put a second header or a second request on the wire; a line without a valid
// name or with other control bytes in its value is dropped. Names and values are trimmed.
struct HeaderLine {
  std::string name;
  std::string value;
};
std::vector<HeaderLine> ParseHeaderLines(std::string_view text);
// Content-Length and Transfer-Encoding: the body decides the framing, never the caller.
bool IsFramingHeader(std::string_view name);
// ASCII case-insensitive equality.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The longest name and value of one cookie together, as browsers keep it.
inline constexpr std::size_t kMaxCookieBytes = 4096;

// A Set-Cookie line taken apart by the cookie parsing rules: the name and value as their
// bytes, and the attributes that count, rewritten.
struct CookieLine {
  std::string name;
  std::string value;
  std::string attributes;  // "; name=value" pieces, each trimmed
};
// False for a line the rules ignore. Bytes above 0x7F stay in the value (a GBK or UTF-8
// value keeps its text); blanks and tabs around names and values are trimmed; an empty
// Domain attribute is ignored rather than undoing an earlier one; the last of a repeated
// attribute counts; a Domain is compared and handed on in lower case; a Domain naming
// exactly a host without a dot (localhost, an intranet name) makes a host-only cookie
// instead of a refusal; an address host's cookies are host-only and a Domain naming
// anything else refuses the line, and so does a Domain whose last label is a number (no
// name ends in one: it can only be part of an address); a name and value longer than
// kMaxCookieBytes together refuse it. host is the request's host without brackets.
//
// Max-Age is read here (RFC 6265 section 5.2.2: digits with an optional leading "-", any
// other value ignored, saturating instead of overflowing) and handed on as an Expires
// attribute computed from `now` (seconds since the epoch), in place of every Expires
// attribute: Max-Age wins. Zero or less gives the epoch, which deletes; the latest expiry
// is kLatestExpiry.
bool SplitCookieLine(std::string_view line, std::string_view host, CookieLine& out,
                     std::int64_t now);
// The same, now.
bool SplitCookieLine(std::string_view line, std::string_view host, CookieLine& out);

// 9999-12-31 23:59:59 UTC: the latest expiry a Max-Age gives, a date every cookie file and
// date parser can still hold.
inline constexpr std::int64_t kLatestExpiry = 253402300799;
// Seconds since the epoch as an HTTP date ("Thu, 01 Jan 1970 00:00:00 GMT"), for 0 up to
// kLatestExpiry.
std::string HttpDate(std::int64_t seconds);

}  // namespace tessaro::inet::rules
