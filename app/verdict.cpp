/*
 * Judges whether a site took a code and, if not, why, then turns that judgement into the words the
 * end message uses. Verdict maps how the HTTP exchange ended to a CodeOutcome. Whole exchanges,
 * and those that ran out of redirects, go through AsksForLogin: it lower-cases the answer once,
 * searches it for kLoginSigns and, for JSON answers only, looks for a false login member. ReasonOf
 * maps a failed code's outcome to a FailureReason, ReasonName labels it, and ReasonText adds the
 * status for kStatus.
 */
#include "app/verdict.h"

namespace tessaro::app {

namespace {

char Lower(char c) {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Only A to Z are changed, so the bytes of
  // multi-byte UTF-8 characters pass through untouched.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// The text with its ASCII letters in lower case; every other byte (UTF-8) as it is.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// A JSON member "key" (lower case, quoted in text) whose value is the literal false. The
// visible text has one blank at most between the tokens.
bool HasFalseMember(std::string_view text, std::string_view quotedKey) {
  // The search resumes at at + 1, so a key occurrence that fails the checks does not end the
  // search. For example, "login":true earlier in the text still lets a later "login":false match.
  for (std::size_t at = text.find(quotedKey); at != std::string_view::npos;
       at = text.find(quotedKey, at + 1)) {
    std::size_t i = at + quotedKey.size();
    // One blank at most on each side of the colon: "login" : false matches, but "login":  false
    // with two blanks does not.
    if (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    if (i < text.size() && text[i] == ' ') ++i;
    // substr clamps at the end of the text, so a text ending in "fal" simply compares unequal.
    if (text.substr(i, 5) != "false") continue;
    const std::size_t after = i + 5;
    // The byte after false must close the token, which rejects values such as falsely.
    if (after == text.size() || text[after] == ',' || text[after] == '}' || text[after] == ' ' ||
        text[after] == ']' || text[after] == ')' || text[after] == ';') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool AsksForLogin(std::uint32_t status, const AnswerText& answer) {
  if (status == 401) return true;
  // Lower-casing once lets both the sign search and the lower-case key search ignore ASCII case.
  const std::string text = LowerAscii(answer.text);
  for (std::string_view sign : kLoginSigns) {
    if (text.find(sign) != std::string::npos) return true;
  }
  return answer.json &&
         (HasFalseMember(text, "\"logged_in\"") || HasFalseMember(text, "\"login\""));
}

CodeOutcome Verdict(const http::ExchangeDetails& details, bool closedEarly,
                    const AnswerText& answer) {
  switch (details.outcome) {
    case http::ExchangeOutcome::kComplete:
    // Still redirected after the last redirect: answered, with a status that is no success.
    case http::ExchangeOutcome::kTooManyRedirects:
      return AsksForLogin(details.status, answer) ? CodeOutcome::kNotLoggedIn
                                                  : CodeOutcome::kAnswered;
    case http::ExchangeOutcome::kNotStarted:
      return CodeOutcome::kNotSent;
    case http::ExchangeOutcome::kBroken:
      return CodeOutcome::kBroken;
    case http::ExchangeOutcome::kNoAnswer:
      return closedEarly ? CodeOutcome::kBroken : CodeOutcome::kNoAnswer;
    case http::ExchangeOutcome::kTimedOut:
      // A timed-out exchange counts as kNoAnswer only with status 0 and no early close. A nonzero
      // status or a close makes it kBroken.
      return closedEarly || details.status != 0 ? CodeOutcome::kBroken : CodeOutcome::kNoAnswer;
  }
  // Reached only for a value outside the listed enumerators.
  return CodeOutcome::kNotSent;
}

FailureReason ReasonOf(const CodeResult& failed) {
  switch (failed.outcome) {
    case CodeOutcome::kNotLoggedIn:
      return FailureReason::kNotLoggedIn;
    case CodeOutcome::kAnswered:
      return FailureReason::kStatus;
    case CodeOutcome::kNoAnswer:
      return FailureReason::kNoAnswer;
    case CodeOutcome::kBroken:
      return FailureReason::kBroken;
    case CodeOutcome::kNotSent:
      return FailureReason::kNotSent;
  }
  return FailureReason::kNotSent;
}

std::string_view ReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::kNotLoggedIn:
      return "未登录";
    case FailureReason::kStatus:
      return "HTTP 状态码";
    case FailureReason::kNoAnswer:
      return "无响应";
    case FailureReason::kBroken:
      return "中断";
    case FailureReason::kNotSent:
      return "未发送";
  }
  return "";
}

std::string ReasonText(const CodeResult& failed) {
  const FailureReason reason = ReasonOf(failed);
  std::string text(ReasonName(reason));
  // Only kStatus carries a number: status 404 gives the reason name, a blank, then "404".
  if (reason == FailureReason::kStatus) text += " " + std::to_string(failed.status);
  return text;
}

}  // namespace tessaro::app
