/*
 * Turns the raw bytes of an exchange's answer into one line of readable UTF-8 text. ReadAnswer has
 * the platform decode the first kAnswerBytes from the charset that CharsetOf finds in the
 * Content-Type, and lets KindOf choose JSON, HTML or plain from the text first and the type
 * second. It then unescapes JSON strings with DecodeJson or strips markup with VisibleHtml. Last,
 * it walks the result with NextCharacter and turns each run of characters in the sorted kInvisible
 * table into a single space. TextStart and CutText count characters with the same NextCharacter,
 * and every character written goes through AppendUtf8.
 */
#include "app/answer_text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>

#include "platform/charset.h"

namespace tessaro::app {

namespace {

namespace pf = tessaro::platform;

// Stands in for every byte that starts no valid UTF-8 sequence, for a NUL numeric reference and
// for any surrogate or out-of-range value that AppendUtf8 is given.
constexpr char32_t kReplacement = 0xFFFD;

char Lower(char c) {
  // Only ASCII letters fold: setting bit 0x20 maps 'A' (0x41) to 'a' (0x61). Bytes of multi-byte
  // UTF-8 are left as they are.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Only text is folded, so prefix must already be lowercase: "Charset" matches "charset", but
// nothing matches "Charset" as a prefix.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  // Writing the bound as i + part.size() <= text.size() avoids an unsigned underflow when part is
  // the longer one. An empty part matches at 0 of any text.
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (StartsWithNoCase(text.substr(i), part)) return true;
  return false;
}

bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}


// The character at text[at] and its length in bytes; a byte that starts no valid UTF-8
// sequence is U+FFFD of length 1.
char32_t NextCharacter(std::string_view text, std::size_t at, std::size_t& length) {
  // at must be below text.size(). Every caller loops only while that holds.
  const auto b = static_cast<unsigned char>(text[at]);
  length = 1;
  if (b < 0x80) return b;
  std::size_t need;
  char32_t c;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and 0xF5 up would pass U+10FFFF.
  // These and stray continuation bytes give U+FFFD of length 1, so the scan picks up again at the
  // very next byte.
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
  } else {
    return kReplacement;
  }
  // A sequence cut off by the end of the text is one replacement of length 1, not a read past the
  // end.
  if (at + need >= text.size()) return kReplacement;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto t = static_cast<unsigned char>(text[at + i]);
    if ((t & 0xC0) != 0x80) return kReplacement;
    // Each continuation byte adds six bits. For E4 B8 AD: 0x04, then 0x138, then 0x4E2D.
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  // The table of least values rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  // Surrogates encoded as ED A0.. and F4 90.. (above U+10FFFF) are rejected as well.
  if (c < kLeast[need] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  length = need + 1;
  return c;
}

// Characters a reader cannot see or that move the text around: the controls, the format
// characters (bidi marks, embeddings, overrides, isolates, zero-width ones, the byte-order
// mark, the Arabic number signs...), the separators, the blanks of every width, the Hangul
// fillers and the variation selectors; generated from the Unicode data at build time.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kInvisible[] = {
#include "invisible_ranges.inc"
};

bool IsBlankOrInvisible(char32_t c) {
  // kInvisible must be sorted by first and must not overlap. upper_bound finds the first range
  // that starts after c, so only the range before it can hold c. When c lies before every range,
  // the result is begin and the answer is false.
  const auto* it = std::upper_bound(std::begin(kInvisible), std::end(kInvisible), c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kInvisible) && c <= std::prev(it)->last;
}

// ---- JSON and JSONP ----

// "callback(" or "a.b_c$(" at the start: a JSONP answer.
bool StartsWithCall(std::string_view text) {
  // Leading digits are accepted too, so "1(" counts as a call. With no name at all (i == 0), a
  // bare "(" is not a call.
  std::size_t i = 0;
  while (i < text.size() &&
         (IsAlpha(text[i]) || IsDigit(text[i]) || text[i] == '_' || text[i] == '$' ||
          text[i] == '.'))
    ++i;
  if (i == 0) return false;
  while (i < text.size() && IsAsciiBlank(text[i])) ++i;
  return i < text.size() && text[i] == '(';
}

int Hex4(std::string_view text, std::size_t at) {
  // Returns -1 when fewer than four bytes remain, as well as when any byte is not a hex digit.
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int h = HexValue(text[i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// The escapes inside the strings decoded; everything else as it is.
std::string DecodeJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      continue;
    }
    // A backslash that is the last byte is kept as it is.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'n':
      case 'r':
      case 't':
      case 'b':
      case 'f':
        // These escapes become a space, which ReadAnswer's collapse then merges with the blanks
        // beside it.
        out += ' ';
        break;
      case 'u': {
        const int unit = Hex4(text, i + 1);
        if (unit < 0) {
          out += "\\u";
          break;
        }
        i += 4;
        char32_t c32 = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 < text.size() && text[i + 1] == '\\' &&
            text[i + 2] == 'u') {
          const int low = Hex4(text, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c32 = 0x10000 + ((c32 - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
            i += 6;
          }
        }
        AppendUtf8(out, c32);  // a lone surrogate becomes U+FFFD
        break;
      }
      default:  // \" \\ \/ and whatever else a script may escape
        out += e;
        break;
    }
  }
  return out;
}

// ---- HTML ----

struct Entity {
  std::string_view name;
  char32_t c;
};
// The references a site's short answer uses; others stay as they are written.
constexpr std::array<Entity, 26> kEntities = {{
    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
    {"apos", '\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
    {"middot", 0xB7},  {"laquo", 0xAB},    {"raquo", 0xBB},   {"times", 0xD7},
    {"yen", 0xA5},     {"deg", 0xB0},      {"ensp", 0x2002},  {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"hellip", 0x2026},
    {"trade", 0x2122}, {"shy", 0xAD},
}};

// A character reference at text[at] ("&..."): its character, and the bytes it takes;
// false when it is none.
bool DecodeReference(std::string_view text, std::size_t at, char32_t& c, std::size_t& length) {
  std::size_t i = at + 1;
  // Numeric references may be decimal or hex, and the ';' is optional. "&#;" or "&#x" with no
  // digits is no reference at all. Values past U+10FFFF and surrogates such as &#xD800; reach
  // AppendUtf8 and come out as U+FFFD.
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    while (i < text.size() && (hex ? HexValue(text[i]) >= 0 : IsDigit(text[i]))) {
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(HexValue(text[i]));
      if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
      ++i;
    }
    if (i == digits) return false;
    if (i < text.size() && text[i] == ';') ++i;
    c = value == 0 ? kReplacement : static_cast<char32_t>(value);
    length = i - at;
    return true;
  }
  // A named reference needs at most 8 letters or digits and a closing ';', and the name is matched
  // case-sensitively. So "&hellip;" decodes, while "&amp" without ';' and "&AMP;" stay as written.
  std::size_t end = i;
  while (end < text.size() && end - i < 8 && (IsAlpha(text[end]) || IsDigit(text[end]))) ++end;
  if (end == text.size() || text[end] != ';') return false;
  const std::string_view name = text.substr(i, end - i);
  for (const Entity& e : kEntities) {
    if (e.name == name) {
      c = e.c;
      length = end + 1 - at;
      return true;
    }
  }
  return false;
}

// Elements whose content a page does not show.
bool IsHiddenElement(std::string_view name) {
  // Receives the name already lowercased by VisibleHtml.
  return name == "script" || name == "style" || name == "title" || name == "template";
}

// Elements that start a line of their own on the page: their tags part words.
bool IsBlockElement(std::string_view name) {
  // A linear search over a short list, with names compared in lowercase.
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside", "blockquote", "body", "br",     "caption", "center",
      "dd",      "div",     "dl",    "dt",         "footer", "form", "h1",      "h2",
      "h3",      "h4",      "h5",    "h6",         "head",  "header", "hr",     "html",
      "li",      "main",    "nav",   "ol",         "p",     "pre",    "section", "table",
      "tbody",   "td",      "tfoot", "th",         "thead", "tr",     "ul",      "option"};
  for (std::string_view b : kBlocks)
    if (b == name) return true;
  return false;
}

// The end of the tag that starts at text[at] ("<"): just past its ">", quoted attribute
// values skipped; text.size() when it never ends.
std::size_t TagEnd(std::string_view text, std::size_t at) {
  // Tracks quotes so that a '>' inside an attribute value such as title="a>b" does not end the
  // tag. A quote that is never closed runs to the end of the text, and the rest is dropped.
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

std::string VisibleHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      char32_t ref;
      std::size_t length;
      if (DecodeReference(text, i, ref, length)) {
        AppendUtf8(out, ref);
        i += length;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    // A '<' that is the very last byte is plain text.
    if (c != '<' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (text.substr(i, 4) == "<!--") {
      const std::size_t end = text.find("-->", i + 4);
      // A comment that is never closed drops the rest of the answer.
      i = end == std::string_view::npos ? text.size() : end + 3;
      continue;
    }
    const bool closing = next == '/';
    const std::size_t nameAt = i + (closing ? 2 : 1);
    if (next == '!' || next == '?') {  // a doctype or processing instruction
      i = TagEnd(text, i);
      continue;
    }
    // This also covers "</" without a letter after it, so "x<3" and "a </ b" keep their '<'.
    if (nameAt >= text.size() || !IsAlpha(text[nameAt])) {  // "a < b": a plain "<"
      out += c;
      ++i;
      continue;
    }
    std::size_t nameEnd = nameAt;
    std::string name;
    // The name is lowercased, so "<BR>" and "<br>" match the same lists.
    while (nameEnd < text.size() && (IsAlpha(text[nameEnd]) || IsDigit(text[nameEnd]))) {
      name += Lower(text[nameEnd]);
      ++nameEnd;
    }
    const std::size_t end = TagEnd(text, i);
    // Opening and closing block tags both add a space, so "a<br>b" and "<p>a</p><p>b</p>" keep
    // their words apart.
    if (IsBlockElement(name)) out += ' ';
    i = end;
    // Only an opening tag that really ended in '>' (TagEnd returns text.size() otherwise) and is
    // not "<script/>" hides content. The end tag is searched from '<' to '<', case-insensitively.
    // With none found, everything after the tag is dropped.
    if (!closing && IsHiddenElement(name) && text[end - 1] == '>' &&
        !(end >= 2 && text[end - 2] == '/')) {
      // Up to the element's end tag, whatever the content holds.
      const std::string endTag = "</" + name;
      std::size_t at = i;
      while (at < text.size() && !StartsWithNoCase(text.substr(at), endTag)) {
        at = text.find('<', at + 1);
        if (at == std::string_view::npos) at = text.size();
      }
      i = at < text.size() ? TagEnd(text, at) : text.size();
    }
  }
  return out;
}

// ---- Kind of answer ----

enum class Kind { kPlain, kJson, kHtml };

Kind KindOf(std::string_view text, std::string_view contentType) {
  std::size_t first = 0;
  // Leading blanks and any number of UTF-8 byte-order marks are skipped before the first byte is
  // looked at.
  while (first < text.size() &&
         (IsAsciiBlank(text[first]) || text.substr(first, 3) == "\xEF\xBB\xBF")) {
    first += text[first] == '\xEF' ? std::size_t{3} : std::size_t{1};
  }
  const std::string_view start = text.substr(first);
  // What the answer holds wins over its type: many sites send JSON as text/html.
  if (!start.empty() && (start[0] == '{' || start[0] == '[')) return Kind::kJson;
  if (!start.empty() && start[0] == '<') return Kind::kHtml;
  if (StartsWithCall(start)) return Kind::kJson;  // JSONP, whatever its type says
  // Only the media type before ';' is searched, so "text/plain; x=json" stays plain.
  const std::string_view media = contentType.substr(0, contentType.find(';'));
  if (ContainsNoCase(media, "html")) return Kind::kHtml;
  if (ContainsNoCase(media, "json") || ContainsNoCase(media, "javascript") ||
      ContainsNoCase(media, "ecmascript"))
    return Kind::kJson;
  return Kind::kPlain;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  // For U+4E2D the three-byte branch writes E4 B8 AD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string CharsetOf(std::string_view contentType) {
  std::size_t at = 0;
  // Looks at each parameter after a ';', trims blanks around the name and compares it to "charset"
  // case-insensitively. For `text/html; charset="GBK"; x=1` the value is cut at the next ';',
  // stripped of quotes and blanks, and "GBK" is returned. Only the first charset parameter counts.
  while ((at = contentType.find(';', at)) != std::string_view::npos) {
    ++at;
    std::size_t p = contentType.find_first_not_of(" \t", at);
    if (p == std::string_view::npos) break;
    std::string_view param = contentType.substr(p);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = param.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() != 7 || !StartsWithNoCase(name, "charset")) continue;
    std::string_view value = param.substr(eq + 1);
    value = value.substr(0, value.find(';'));
    const std::size_t firstAt = value.find_first_not_of(" \t\"'");
    if (firstAt == std::string_view::npos) return {};
    value = value.substr(firstAt);
    // last cannot be npos here, since firstAt found a byte that is neither blank nor quote.
    const std::size_t last = value.find_last_not_of(" \t\"'");
    return std::string(value.substr(0, last + 1));
  }
  return {};
}

AnswerText ReadAnswer(std::string_view body, std::string_view contentType) {
  // The kind is chosen on the decoded text, so the BOM and '{' or '<' tests see UTF-8 whatever the
  // answer's charset was.
  const std::string decoded =
      pf::DecodeToUtf8(body.substr(0, kAnswerBytes), CharsetOf(contentType));
  AnswerText answer;
  std::string text;
  switch (KindOf(decoded, contentType)) {
    case Kind::kJson:
      text = DecodeJson(decoded);
      answer.json = true;
      break;
    case Kind::kHtml:
      text = VisibleHtml(decoded);
      break;
    case Kind::kPlain:
      text = decoded;
      break;
  }
  std::string& out = answer.text;
  out.reserve(text.size());
  bool blank = false;
  // A space goes out only before a visible character and only once something is already written.
  // So text, then a run of invisible characters, then text reads as text, one space, text, and a
  // run at either end leaves nothing.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const char32_t c = NextCharacter(text, i, length);
    i += length;
    if (IsBlankOrInvisible(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    AppendUtf8(out, c);
  }
  return answer;
}

std::string TextStart(std::string_view visibleText) {
  std::size_t at = 0, characters = 0;
  // Characters are counted by their UTF-8 length, so the cut never splits a sequence; an invalid
  // byte counts as one character.
  while (at < visibleText.size() && characters < kAnswerCharacters) {
    std::size_t length;
    NextCharacter(visibleText, at, length);
    at += length;
    ++characters;
  }
  std::string_view start = visibleText.substr(0, at);
  // Only an ASCII space is removed. That is the only blank ReadAnswer's collapse ever writes.
  if (!start.empty() && start.back() == ' ') start.remove_suffix(1);  // no blank at the cut
  return std::string(start);
}

std::string AnswerStart(std::string_view body, std::string_view contentType) {
  return TextStart(ReadAnswer(body, contentType).text);
}

std::string CutText(std::string_view text, std::size_t characters) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < characters) {
    std::size_t length;
    NextCharacter(text, at, length);
    at += length;
    ++count;
  }
  // With characters = 3, "abcd" gives "abc…" while "abc" is returned whole. With 0, any non-empty
  // text gives "…" alone.
  if (at >= text.size()) return std::string(text);
  return std::string(text.substr(0, at)) + "…";
}

}  // namespace tessaro::app
