// An exchange's answer as a person reads it: the site's own words, on one line, for the
// results file and the end message. Plain C++ over the platform's charset conversion, so
// the Windows build (which has no GLib) runs the same scanner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::app {

// How many characters of an answer are kept.
inline constexpr std::size_t kAnswerCharacters = 200;
// How many bytes of an answer are ever looked at: enough for a page whose text follows a
// few KiB of head, script and style; the rest of a large answer is never decoded.
inline constexpr std::size_t kAnswerBytes = 16 * 1024;

// Appends the UTF-8 of c; a surrogate or a value past U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// The charset parameter of a Content-Type value, without quotes; "" when it has none.
std::string CharsetOf(std::string_view contentType);

// The visible text of an answer (of its first kAnswerBytes), in UTF-8:
// - decoded from the charset of contentType (UTF-8 when it names none and the bytes are
//   UTF-8, else GBK);
// - JSON and JSONP (a body that starts with "{" or "[", a callback call, or a JSON or
//   JavaScript type): the escapes of its strings decoded, \uXXXX with surrogate pairs;
// - HTML (a body that starts with "<", or an HTML type): tags and comments dropped, the
//   contents of script, style, title and template dropped, character references decoded;
// - every invisible character (controls, format characters such as the bidi marks,
//   embeddings, overrides and isolates and U+FEFF, separators, blanks of every width, the
//   Hangul fillers, variation selectors) made a space, each run of them one space, none at
//   either end.
struct AnswerText {
  std::string text;
  bool json = false;  // read as JSON or JSONP
};
AnswerText ReadAnswer(std::string_view body, std::string_view contentType);

// The first kAnswerCharacters characters of a visible text, without a blank at the cut.
std::string TextStart(std::string_view visibleText);
// The start of an answer's visible text: TextStart(ReadAnswer(...).text).
std::string AnswerStart(std::string_view body, std::string_view contentType);

// text (UTF-8) cut to at most characters characters, "…" added when it was longer.
std::string CutText(std::string_view text, std::size_t characters);

}  // namespace tessaro::app
