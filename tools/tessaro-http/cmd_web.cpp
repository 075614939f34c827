// Web access and cookie commands: get, page, cookie-get, cookie-set, cookie-clear,
// cookie-date.
#include <cstdio>
#include <string>

#include "http/web.h"
#include "platform/inet.h"
#include "tessaro-http/commands.h"

namespace tessaro::cli {
namespace {

// "YYYY-MM-DD HH:MM:SS" as a date-time, or none.
std::optional<DateTimeValue> ParseDateTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail;
  // The trailing %c makes any extra character after the seconds, even a space, raise the count to
  // 7, and a missing number lowers it below 6; either way the text is refused.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
    return std::nullopt;
  // Each field has to lie within its own range, so an hour of 24 or a minute of 60 is refused
  // before MakeDateTime sees it.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  return MakeDateTime(y, mo, d, h, mi, s);
}

CommandResult BadDate(const std::string& text) {
  // The message becomes the result's field with exit code 64; nothing is written to standard
  // error.
  return {{"error: expected YYYY-MM-DD HH:MM:SS, got " + text}, std::nullopt, 64};
}

// An absent optional argument is read as the static empty string, which lives for the whole
// program, so the reference never dangles.
const std::string& Arg(const std::vector<std::string>& args, std::size_t i) {
  static const std::string empty;
  return i < args.size() ? args[i] : empty;
}

// A 0 from a cookie command is a refusal the caller can read from the result, unless the
// store could not write its files: that is a failure of the command itself.
std::string UnsavedError(const char* command) {
  // When SaveCookieChanges returns nonzero, the refusal stays a plain 0 in the result with exit 0;
  // only a zero return makes an error and exit 1.
  if (inet::SaveCookieChanges() != 0) return {};
  return std::string(command) + ": the cookies could not be written to the Cookies folder";
}

// What a failed exchange tells the person who asked; empty for a complete one.
std::string FailureText(http::ExchangeOutcome outcome, const std::string& url) {
  switch (outcome) {
    case http::ExchangeOutcome::kComplete:
      return {};
    case http::ExchangeOutcome::kNotStarted:
      return "get: no request could be made for " + url;
    case http::ExchangeOutcome::kNoAnswer:
      return "get: no answer from " + url +
             " (the connection was refused, reset or left idle, or the answer's headers were "
             "unreadable)";
    case http::ExchangeOutcome::kBroken:
      return "get: the answer from " + url + " broke off before its end, or was too large to hold";
    case http::ExchangeOutcome::kTooManyRedirects:
      return "get: " + url + " still redirected after the last redirect followed";
    case http::ExchangeOutcome::kTimedOut:
      return "get: the exchange with " + url + " took longer than " +
             std::to_string(http::kExchangeTimeLimit.count()) + " seconds";
  }
  // Reached only for a value outside the listed cases, and then read as no failure.
  return {};
}

CommandResult RunGet(CommandContext& context, const std::vector<std::string>& args) {
  // A copy, because WebAccessWithOutcome takes it by reference; the help says batch mode prints
  // the header text as sent.
  TextValue headers = Arg(args, 3);
  http::ExchangeOutcome outcome;
  // The same exchange as the class's WebAccess, which also says how it ended: a failure
  // must not pass for an empty answer.
  ByteSet body = http::WebAccessWithOutcome(context.http, args[0], Arg(args, 1), Arg(args, 2),
                                            headers, Arg(args, 4), outcome);
  const std::string error = FailureText(outcome, args[0]);
  // Any outcome other than kComplete gives exit 1, and the message goes to standard error through
  // the error field.
  const int code = error.empty() ? 0 : 1;
  // The body is handed on, not copied: a large answer is held once.
  if (context.batch) return {{std::move(body.bytes()), headers}, std::nullopt, code, error};
  return {{}, std::move(body.bytes()), code, error};
}

CommandResult RunPage(CommandContext& context, const std::vector<std::string>& args) {
  TextValue text = context.http.GetPageText(args[0]);
  // Outside batch mode the same text is printed as is, so no newline is added after it.
  return {{text}, context.batch ? std::nullopt : std::optional<std::string>(text), 0};
}

CommandResult RunCookieGet(CommandContext& context, const std::vector<std::string>& args) {
  // Without NAME the empty string is passed, which the help describes as asking for the host's
  // whole cookie text.
  return {{context.http.GetCookie(args[0], Arg(args, 1))}, std::nullopt, 0};
}

CommandResult RunCookieSet(CommandContext& context, const std::vector<std::string>& args) {
  DateTimeValue expiry;
  // A bad EXPIRY is refused before the cookie store is touched; without one, expiry stays
  // default-constructed.
  if (args.size() > 3) {
    auto parsed = ParseDateTime(args[3]);
    if (!parsed) return BadDate(args[3]);
    expiry = *parsed;
  }
  // SetCookie gets value by reference, and the second field prints value after the call, which the
  // help calls the cookie data stored.
  TextValue value = Arg(args, 2);
  bool ok = context.http.SetCookie(args[0], args[1], value, expiry);
  // Only a refusal asks UnsavedError whether the store could write its files.
  std::string error = ok ? std::string() : UnsavedError("cookie-set");
  const int code = error.empty() ? 0 : 1;
  return {{ok ? "1" : "0", value}, std::nullopt, code, std::move(error)};
}

CommandResult RunCookieClear(CommandContext& context, const std::vector<std::string>& args) {
  // Handles a refusal the same way cookie-set does.
  bool ok = context.http.ClearCookies(args[0]);
  std::string error = ok ? std::string() : UnsavedError("cookie-clear");
  const int code = error.empty() ? 0 : 1;
  return {{ok ? "1" : "0"}, std::nullopt, code, std::move(error)};
}

CommandResult RunCookieDate(CommandContext& context, const std::vector<std::string>& args) {
  auto parsed = ParseDateTime(args[0]);
  if (!parsed) return BadDate(args[0]);
  // Nothing reaches FormatCookieDate unless it passed ParseDateTime's checks.
  return {{context.http.FormatCookieDate(*parsed)}, std::nullopt, 0};
}

}  // namespace

void RegisterWebCommands(CommandList& commands) {
  // The five positions that RunGet reads through Arg are URL, VERB, PROXY, HEADERS and POSTDATA,
  // in that order.
  commands.push_back(
      {"get", "URL [VERB [PROXY [HEADERS [POSTDATA]]]]",
       "One HTTP exchange (WebAccess): prints the body as returned, 255 zero bytes when the "
       "request could not be sent; in batch mode also the header text as sent. A failed "
       "exchange (no request, no answer, a body cut short) is told on standard error and "
       "exits 1.",
       "一次 HTTP 交换（WebAccess）：原样输出返回的正文，请求无法发出时输出 255 "
       "个零字节；批处理模式下还输出发出的请求头文本。交换失败（没有发出请求、没有应答、正文被截断"
       "）时在标准错误上说明，退出码为 1。",
       1, 5, RunGet});
  commands.push_back({"page", "URL", "Prints the page as text (GetPageText).",
                      "以文本形式输出页面（GetPageText）。", 1, 1, RunPage});
  commands.push_back({"cookie-get", "URL [NAME]",
                      "Prints the cookie text of the URL's host, or the value of one cookie.",
                      "输出 URL 所在主机的 Cookie 文本，或其中一个 Cookie 的值。", 1, 2,
                      RunCookieGet});
  commands.push_back(
      {"cookie-set", "URL NAME [VALUE [EXPIRY]]",
       "Stores a cookie for the URL's host (no VALUE deletes it, an empty NAME deletes all); "
       "EXPIRY as YYYY-MM-DD HH:MM:SS. Prints 1 or 0, then the cookie data stored.",
       "为 URL 所在主机保存一个 Cookie（不给 VALUE 则删除它，NAME 为空则全部删除）；EXPIRY "
       "的格式为 YYYY-MM-DD HH:MM:SS。输出 1 或 0，然后输出保存的 Cookie 数据。",
       2, 4, RunCookieSet});
  commands.push_back({"cookie-clear", "HOST",
                      "Deletes every cookie of HOST; prints 1, or 0 when one would not go.",
                      "删除 HOST 的所有 Cookie；输出 1，有 Cookie 删不掉时输出 0。", 1, 1,
                      RunCookieClear});
  commands.push_back({"cookie-date", "YYYY-MM-DD HH:MM:SS",
                      "Prints the date-time in the form of a cookie's expires attribute.",
                      "按 Cookie 的 expires 属性的格式输出该日期时间。", 1, 1, RunCookieDate});
}

}  // namespace tessaro::cli
