#include "platform/common/inet_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tessaro::inet::rules {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
bool IsXDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimWsp(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// A zero byte is no token byte (strchr would find the terminator): a header name with one
// in it must not pass as the shorter name a C string makes of it.
bool IsTokenByte(char c) {
  return IsAlnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// N.N.N.N from p on, each N at most 255 without leading zeros; the rest must be empty.
bool IsIpv4Tail(std::string_view s, std::size_t p) {
  for (int segment = 0; segment < 4; ++segment) {
    if (segment != 0) {
      if (p >= s.size() || s[p] != '.') return false;
      ++p;
    }
    std::size_t end = p;
    int octet = 0;
    if (p < s.size() && s[p] == '0') {
      end = p + 1;
    } else {
      while (end < s.size() && IsDigit(s[end])) {
        octet = octet * 10 + (s[end] - '0');
        if (octet > 255) break;
        ++end;
      }
    }
    if (end == p || octet > 255) return false;
    p = end;
  }
  return p == s.size();
}

// True for a name whose last label is all digits ("a.0.0.2", "0.1"): no top-level domain
// is a number, so such a name is an address or part of one.
bool EndsInNumber(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string_view last = name.substr(name.rfind('.') + 1);
  return !last.empty() && std::all_of(last.begin(), last.end(), IsDigit);
}

// A Max-Age value as delta seconds, or nothing when the attribute is to be ignored. Values
// beyond any date saturate.
std::optional<std::int64_t> ParseMaxAge(std::string_view v) {
  bool negative = !v.empty() && v.front() == '-';
  if (negative) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), IsDigit)) return std::nullopt;
  constexpr std::int64_t kCap = std::int64_t{1} << 62;
  std::int64_t n = 0;
  for (char c : v) {
    // Checked before the step, so the step itself never overflows.
    if (n >= kCap / 10) {
      n = kCap;
      break;
    }
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::string HttpDate(std::int64_t seconds) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  seconds = std::clamp<std::int64_t>(seconds, 0, kLatestExpiry);
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  // The civil date of a day count (days from 1970-01-01), by eras of 400 years.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[days % 7],
                static_cast<int>(day), kMonths[month - 1], static_cast<int>(year),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLower(x) == ToLower(y); });
}

std::string EncodeRequestTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    auto b = static_cast<unsigned char>(ch);
    bool forbidden = b <= 0x20 || b >= 0x7F || b == '"' || b == '<' || b == '>' || b == '\\' ||
                     b == '^' || b == '`' || b == '{' || b == '|' || b == '}';
    if (forbidden) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

bool IsSafeHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsXDigit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenByte); }

bool IsIpAddress(std::string_view s) {
  // Eight ":"-separated groups of one to four hex digits, where the last two may be an IPv4
  // address and one run of groups may be left out as "::".
  if (s.find(':') == std::string_view::npos) return IsIpv4Tail(s, 0);
  std::size_t p = 0;
  int segments = 0;
  bool skipped = false;
  while (p < s.size() && s[p] != '%' && segments < 8) {
    if (p != 0 || (s[p] == ':' && p + 1 < s.size() && s[p + 1] == ':')) {
      if (s[p] != ':') return false;
      ++p;
    }
    if (p < s.size() && s[p] == ':' && !skipped) {
      skipped = true;
      ++segments;
      if (p + 1 == s.size()) ++p;  // "::" at the end
      continue;
    }
    std::size_t end = p;
    while (end < s.size() && IsXDigit(s[end])) ++end;
    if (end == p || end > p + 4) return false;
    if (end < s.size() && s[end] == '.') {
      if ((segments == 6 && !skipped) || (segments <= 6 && skipped)) return IsIpv4Tail(s, p);
      return false;
    }
    ++segments;
    p = end;
  }
  return (p == s.size() || (s[p] == '%' && p + 1 < s.size())) && (segments == 8 || skipped);
}

std::optional<HttpUrl> SplitHttpUrl(std::string_view url) {
  HttpUrl out;
  if (StartsWithIgnoringCase(url, "http://")) {
    url.remove_prefix(7);
  } else if (StartsWithIgnoringCase(url, "https://")) {
    url.remove_prefix(8);
    out.https = true;
  } else {
    return std::nullopt;
  }
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  out.port = out.https ? 443 : 80;
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (!IsDigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port < 1 || port > 65535) return std::nullopt;
      out.port = port;
    }
  }
  if (!IsSafeHost(host)) return std::nullopt;
  out.host.assign(host);
  for (char& c : out.host) c = ToLower(c);
  out.target = EncodeRequestTarget(target);
  return out;
}

std::vector<HeaderLine> ParseHeaderLines(std::string_view text) {
  std::vector<HeaderLine> out;
  out.reserve(8);  // a request's few lines without growing the vector line by line
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // A plain scan: find_first_of would look each byte up in the set of two.
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view value = TrimWsp(line.substr(colon + 1));
    if (!IsToken(name)) continue;
    bool clean = std::none_of(value.begin(), value.end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && b != '\t') || b == 0x7F;
    });
    if (!clean) continue;
    out.push_back({std::string(name), std::string(value)});
  }
  return out;
}

bool IsFramingHeader(std::string_view name) {
  return EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Transfer-Encoding");
}

bool SplitCookieLine(std::string_view line, std::string_view host, CookieLine& out) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return SplitCookieLine(line, host, out, now.count());
}

bool SplitCookieLine(std::string_view line, std::string_view host, CookieLine& out,
                     std::int64_t now) {
  std::string_view pair = line.substr(0, line.find(';'));
  std::string_view rest =
      pair.size() < line.size() ? line.substr(pair.size() + 1) : std::string_view{};
  for (char c : pair) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  if (auto eq = pair.find('='); eq == std::string_view::npos) {
    out.name.clear();
    out.value = std::string(TrimWsp(pair));
  } else {
    out.name = std::string(TrimWsp(pair.substr(0, eq)));
    out.value = std::string(TrimWsp(pair.substr(eq + 1)));
  }
  if (out.name.empty() && out.value.empty()) return false;
  if (out.name.size() + out.value.size() > kMaxCookieBytes) return false;
  bool dotless = host.find('.') == std::string_view::npos;
  // An address has no parent domains: its cookies are host-only, and a Domain attribute may
  // only name the address itself (which then means host-only too). A name ending in a
  // number is kept to the same rule: its parents are no sites.
  bool address = IsIpAddress(host) || EndsInNumber(host);
  std::optional<std::int64_t> maxAge;
  // The last of an attribute counts; only that one is handed on.
  std::vector<std::pair<std::string, std::string>> attributes;
  while (!rest.empty()) {
    std::string_view attr = rest.substr(0, rest.find(';'));
    rest = attr.size() < rest.size() ? rest.substr(attr.size() + 1) : std::string_view{};
    std::string_view attrName = attr;
    std::string_view attrValue;
    bool hasValue = false;
    if (auto eq = attr.find('='); eq != std::string_view::npos) {
      attrName = attr.substr(0, eq);
      attrValue = TrimWsp(attr.substr(eq + 1));
      hasValue = true;
    }
    attrName = TrimWsp(attrName);
    if (attrName.empty()) continue;
    std::string value(attrValue);
    if (EqualsIgnoringCase(attrName, "domain")) {
      std::string_view d = attrValue;
      if (!d.empty() && d.front() == '.') d.remove_prefix(1);
      if (d.empty()) continue;
      bool isHost = EqualsIgnoringCase(d, host);
      if ((address || EndsInNumber(d)) && !isHost) return false;
      if ((dotless || address) && isHost) {
        std::erase_if(attributes, [](const auto& a) { return a.first == "domain"; });
        continue;
      }
      // Domains are compared and kept in lower case, so letter case makes no second site.
      for (char& ch : value) ch = ToLower(ch);
    }
    if (EqualsIgnoringCase(attrName, "max-age")) {
      // An unreadable value is ignored and leaves an earlier one in force.
      if (auto delta = ParseMaxAge(attrValue)) maxAge = delta;
      continue;
    }
    std::string key(attrName);
    for (char& ch : key) ch = ToLower(ch);
    std::erase_if(attributes, [&](const auto& a) { return a.first == key; });
    std::string text(attrName);
    if (hasValue) {
      text += '=';
      text += value;
    }
    attributes.emplace_back(std::move(key), std::move(text));
  }
  if (maxAge) {
    // The stacks below read Max-Age into a 32-bit number, or not at all; they get the date
    // it stands for instead, which also takes the place of any Expires.
    std::erase_if(attributes, [](const auto& a) { return a.first == "expires"; });
    std::int64_t expiry = 0;
    if (*maxAge > 0) expiry = *maxAge >= kLatestExpiry - now ? kLatestExpiry : now + *maxAge;
    attributes.emplace_back("expires", "Expires=" + HttpDate(expiry));
  }
  out.attributes.clear();
  for (const auto& a : attributes) {
    out.attributes += "; ";
    out.attributes += a.second;
  }
  return true;
}

}  // namespace tessaro::inet::rules
