// Web access: one complete HTTP exchange per call, on the calling thread (which may be a
// worker while the GUI thread reads the window's events).
#include "http/web.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/inet.h"
#include "values/services.h"

namespace tessaro::http {
namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::int32_t kReadChunk = 512;
constexpr std::uint32_t kHeaderBuffer = 1024;  // the terminating zero included
constexpr std::string_view kCookieMarker = "Set-Cookie: ";

// A computed text reaches the platform as none when it is empty, as the class's callers
// expect; an empty literal is passed as "" by the call sites themselves.
const char* TextArg(const TextValue& t) {
  return t.empty() ? nullptr : t.c_str();
}

// Adds a default header line unless the caller's headers already name it anywhere. A
// caller's text whose last line has no line end gets one first, so the default starts a
// line of its own instead of running on in the caller's value.
void AddDefault(TextValue& headers, std::string_view name, std::string_view line) {
  if (FindText(headers, name, 1, true) != -1) return;
  if (!headers.empty() && headers.back() != '\n' && headers.back() != '\r') headers += "\r\n";
  headers += line;
}

// The URL as a header value. A CR or LF in it would end the Referer line and start another
// header line of the URL's making, and other control bytes are not allowed in a header
// value; those bytes go percent-encoded. Every other byte stays as it is.
TextValue HeaderSafeUrl(const TextValue& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  TextValue out;
  out.reserve(url.size());
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// The cookie step of an answer. The platform has already stored the answer's cookies for
// the URL that answered (WinInet does so itself; the Linux layer does it as the headers
// arrive), with each cookie's own default path, so the next request carries them and the
// embedded browser shares them. Storing the lines again for "http://" + host would keep a
// second copy of each, its path widened to "/", that a logout for its own path no longer
// reaches. What is left of the step is to let pending GUI events run after each header
// line, as before, so the browser takes the new cookies in while the run goes on.
void CookieStep(const TextValue& rawHeaders) {
  std::string_view rest = rawHeaders;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    ProcessEvents();
  }
}

bool StartsWithNoCase(const TextValue& text, std::string_view prefix) {
  return TextEquals(ToLowerCase(TextLeft(text, TextLength(prefix))), TextValue(prefix));
}

// Where one request of an exchange goes: the first to the URL as the helpers read it, each
// redirect to the absolute URL its Location names (http or https).
struct Hop {
  TextValue url;
  TextValue host;
  TextValue path;
  std::int32_t port = 80;
  bool portGiven = false;
  bool secure = false;

  bool SameOrigin(const Hop& other) const {
    return secure == other.secure && port == other.port && TextEquals(host, other.host);
  }
};

// The origin of a URL in its http form, as a Referer that names no page: "http://host[:port]/".
TextValue OriginOf(HTTP类& self, const TextValue& url) {
  return ConcatText(self.Table().GetRootUrl(self, url), "/");
}

// The path of the request: from the first "/" after the URL's host and port, query
// included, or "/" when there is none. GetPath finds the host's text anywhere in the URL, so
// a host such as "h" or "t" is found inside the scheme; the request takes the path from
// where the host really ends.
TextValue RequestPath(const TextValue& url) {
  const bool hasScheme = StartsWithNoCase(url, "http://");
  const std::int32_t slash = FindText(url, "/", hasScheme ? 8 : 1, true);
  if (slash <= 0) return "/";
  return TextRight(url, TextLength(url) - slash + 1);
}

// Host and port of a URL (in its http form) as a connection needs them. The helpers take an
// IPv6 literal's first ":" for the port's; a bracketed host is read up to its "]" here.
void RequestHostAndPort(HTTP类& self, const TextValue& url, Hop& hop) {
  const HttpMethodTable& table = self.Table();
  const std::int32_t start = StartsWithNoCase(url, "http://") ? 8 : 1;
  if (TextMid(url, start, 1) == "[") {
    const std::int32_t close = FindText(url, "]", start, true);
    const std::int32_t slash = FindText(url, "/", start, true);
    if (close > 0 && (slash <= 0 || close < slash)) {
      hop.host = ToLowerCase(TextMid(url, start, close - start + 1));
      hop.portGiven = TextMid(url, close + 1, 1) == ":";
      const std::int32_t end = slash <= 0 ? TextLength(url) + 1 : slash;
      hop.port = hop.portGiven
                     ? static_cast<std::int32_t>(ToNumber(TextMid(url, close + 2, end - close - 2)))
                     : 80;
      return;
    }
  }
  hop.host = table.GetHost(self, url);
  hop.port = table.GetPort(self, url);
  hop.portGiven = FindText(table.GetRootUrl(self, url), ":", 8, true) != -1;
}

// The request's path as every method reads it, through the table's GetPath; but where
// GetPath finds the host's text before the host itself (a host "h", "t" or "p" inside the
// scheme, or an IPv6 literal it does not read), the path from where the host really ends.
TextValue PathOfRequest(HTTP类& self, const TextValue& url, const Hop& hop) {
  TextValue path = self.Table().GetPath(self, url);
  const std::int32_t hostStart = StartsWithNoCase(url, "http://") ? 8 : 1;
  // hop.host is GetHost's answer, the text GetPath looks for (a bracketed host is not).
  if (TextMid(url, hostStart, 1) != "[" && !hop.host.empty() &&
      FindText(url, hop.host, 1, true) == hostStart) {
    return path;
  }
  return RequestPath(url);
}

Hop FirstHop(HTTP类& self, const TextValue& url) {
  // The helpers take a URL without a scheme for a bare host and path; so does the base a
  // Location is read against.
  const bool hasScheme = StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
  Hop hop;
  hop.url = hasScheme ? url : ConcatText("http://", url);
  RequestHostAndPort(self, url, hop);
  hop.path = PathOfRequest(self, url, hop);
  return hop;
}

Hop RedirectHop(HTTP类& self, const TextValue& url) {
  Hop hop;
  hop.url = url;
  hop.secure = StartsWithNoCase(url, "https://");
  // The helpers read http URLs; an https one is read in its http form.
  TextValue plain = hop.secure ? ConcatText("http://", TextRight(url, TextLength(url) - 8)) : url;
  RequestHostAndPort(self, plain, hop);
  hop.path = PathOfRequest(self, plain, hop);
  if (hop.secure && !hop.portGiven) hop.port = 443;
  return hop;
}

// The caller's header text without the lines of the given (lower-case) names. A line's
// name is read as the platform reads it: up to the colon, blanks before it ignored.
TextValue WithoutLines(const TextValue& headers, std::initializer_list<std::string_view> names) {
  TextValue out;
  std::string_view rest = headers;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) end = rest.size();
    std::size_t next = end;
    if (next < rest.size() && rest[next] == '\r') ++next;
    if (next < rest.size() && rest[next] == '\n') ++next;
    std::string_view line = rest.substr(0, end);
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    bool drop = name.size() < line.size() &&
                std::any_of(names.begin(), names.end(), [&](std::string_view n) {
                  return TextEquals(ToLowerCase(TextValue(name)), TextValue(n));
                });
    if (!drop) out += rest.substr(0, next);
    rest.remove_prefix(next);
  }
  return out;
}

bool IsRedirect(std::uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL a redirect answer points to, or empty when it names none usable.
TextValue RedirectTarget(inet::Handle request, const TextValue& from) {
  std::uint32_t length = 0;
  inet::HttpQueryInfoText(request, inet::kQueryLocation, nullptr, &length, 0);
  if (length == 0) return {};
  TextValue location(length, '\0');
  if (inet::HttpQueryInfoText(request, inet::kQueryLocation, location.data(), &length, 0) == 0) {
    return {};
  }
  location.resize(length);
  if (TextLength(location) > kMaxUrlBytes) return {};
  length = 0;
  inet::InternetCombineUrlA(from.c_str(), location.c_str(), nullptr, &length, 0);
  if (length == 0) return {};
  TextValue target(length, '\0');
  if (inet::InternetCombineUrlA(from.c_str(), location.c_str(), target.data(), &length, 0) == 0) {
    return {};
  }
  target.resize(length);
  return target;
}

// The text of one header of the answer; "" when it has none.
TextValue QueryText(inet::Handle request, std::uint32_t level) {
  std::uint32_t length = 0;
  inet::HttpQueryInfoText(request, level, nullptr, &length, 0);
  if (length == 0) return {};
  TextValue text(length, '\0');
  if (inet::HttpQueryInfoText(request, level, text.data(), &length, 0) == 0) return {};
  text.resize(length);
  return text;
}

// The response's header block as the exchange reads it: a block that does not fit in the
// 1024 bytes leaves the text all spaces, so no cookie is copied.
TextValue HeaderBlock(inet::Handle request) {
  TextValue rawHeaders = SpaceText(static_cast<std::int32_t>(kHeaderBuffer));
  std::uint32_t length = kHeaderBuffer;
  inet::HttpQueryInfoText(request, inet::kQueryRawHeadersCrlf, rawHeaders.data(), &length, 0);
  rawHeaders.resize(std::char_traits<char>::length(rawHeaders.c_str()));
  return rawHeaders;
}

constexpr int kMaxRedirects = 20;

// Makes room for `more` bytes in a body that announced its length. Doubling alone would
// hold up to three times the body while it moves; here the buffer doubles only while it is
// small against the announced length, then takes that length in one step, so a body costs
// at most one and a half times its size. The step is taken only once a quarter of the
// length has arrived: a length announced but never sent reserves nothing much.
void GrowFor(std::string& body, std::size_t more, std::uint32_t announced) {
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity()) return;
  std::size_t next = std::max(body.capacity() * 2, needed);
  if (announced >= needed && body.capacity() * 4 >= announced) next = announced;
  body.reserve(next);
}

using Clock = std::chrono::steady_clock;

std::atomic<std::int64_t> exchangeLimitMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeTimeLimit).count()};

// Ends exchanges that run past their time: one thread for all of them, which sleeps until
// the earliest deadline. An exchange's deadline always lies after the thread's next wake-up
// (the limit is the same for all), so starting an exchange wakes nobody.
class Deadlines {
 public:
  static Deadlines& Get() {
    static auto* deadlines = new Deadlines;  // its thread may outlive every static
    return *deadlines;
  }

  // Closes the request at the deadline, unless Disarm comes first; at once when abort has
  // been asked for (its flag is read under the lock that Expire takes, so no abort is lost
  // between a check and the arming).
  std::uint64_t Arm(Clock::time_point deadline, inet::Handle request, const ExchangeAbort* abort) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++lastId_;
    if (abort != nullptr && abort->Aborted()) deadline = Clock::time_point::min();
    entries_.emplace(id, Entry{deadline, request, State::kArmed, abort});
    if (!watching_) {
      std::thread([this] { Watch(); }).detach();
      watching_ = true;
    } else if (deadline < wake_) {
      changed_.notify_all();
    }
    return id;
  }

  // Makes every armed request of the exchange that abort belongs to due now.
  void Expire(const ExchangeAbort* abort) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto& [id, e] : entries_) {
      if (e.abort == abort && e.state == State::kArmed) {
        e.deadline = Clock::time_point::min();
        any = true;
      }
    }
    if (any) changed_.notify_all();
  }

  // True when the deadline passed and the request was closed: the caller must not close it
  // again (on Windows the number may already name another handle).
  bool Disarm(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    changed_.wait(lock, [&] { return it->second.state != State::kClosing; });
    const bool closed = it->second.state == State::kClosed;
    entries_.erase(it);
    return closed;
  }

 private:
  enum class State { kArmed, kClosing, kClosed };
  struct Entry {
    Clock::time_point deadline;
    inet::Handle request;
    State state;
    const ExchangeAbort* abort;
  };

  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      wake_ = now + std::chrono::milliseconds(exchangeLimitMs.load());
      Entry* due = nullptr;
      for (auto& [id, e] : entries_) {
        if (e.state != State::kArmed) continue;
        if (e.deadline <= now) {
          due = &e;
          break;
        }
        wake_ = std::min(wake_, e.deadline);
      }
      if (due == nullptr) {
        changed_.wait_until(lock, wake_);
        continue;
      }
      due->state = State::kClosing;
      const inet::Handle request = due->request;
      lock.unlock();
      inet::InternetCloseHandle(request);
      lock.lock();
      due->state = State::kClosed;  // entries do not move while one is closing
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t lastId_ = 0;
  Clock::time_point wake_ = Clock::time_point::max();
  bool watching_ = false;
};

// Appends what was read to the body, up to keep bytes in all; false when the body cannot
// be held.
bool Append(std::string& body, const ByteSet& buffer, std::uint32_t read, std::uint32_t announced,
            std::size_t keep) {
  if (body.size() >= keep) return true;
  const std::size_t taken = std::min<std::size_t>(read, keep - body.size());
  try {
    GrowFor(body, taken, static_cast<std::uint32_t>(std::min<std::size_t>(announced, keep)));
    body.append(buffer.data(), taken);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

void ExchangeAbort::Abort() {
  aborted_.store(true);
  Deadlines::Get().Expire(this);
}

void SetExchangeTimeLimit(std::chrono::milliseconds limit) {
  exchangeLimitMs = limit.count();
}

ByteSet WebAccessFailure() {
  return ZeroBytes(255);
}

ByteSet WebAccess(HTTP类& self, const TextValue& url, const TextValue& verb, const TextValue& proxy,
                  TextValue& headers, const TextValue& postData) {
  ExchangeOutcome ignored;
  return WebAccessWithOutcome(self, url, verb, proxy, headers, postData, ignored);
}

ByteSet WebAccessWithOutcome(HTTP类& self, const TextValue& url, const TextValue& verb,
                             const TextValue& proxy, TextValue& headers, const TextValue& postData,
                             ExchangeOutcome& outcome) {
  ExchangeDetails details;
  ByteSet body = WebAccessWithDetails(self, url, verb, proxy, headers, postData, details);
  outcome = details.outcome;
  return body;
}

ByteSet WebAccessWithDetails(HTTP类& self, const TextValue& url, const TextValue& verb,
                             const TextValue& proxy, TextValue& headers, const TextValue& postData,
                             ExchangeDetails& details, ExchangeAbort* abort, std::size_t keep) {
  details = {};
  ExchangeOutcome& outcome = details.outcome;
  if (TextLength(url) > kMaxUrlBytes) return WebAccessFailure();
  const Hop first = FirstHop(self, url);
  // Headers, redirects and body together: a server that sends a little at a time, each
  // piece within the idle timeout, is still cut off.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(exchangeLimitMs.load());

  inet::Handle internet;
  if (RemoveAllSpaces(proxy).empty()) {
    internet = inet::InternetOpenA(kUserAgent, inet::kOpenTypeDirect, "", "", 0);
  } else {
    TextValue proxyList = ConcatText("http=", proxy);
    internet = inet::InternetOpenA(kUserAgent, inet::kOpenTypeProxy, TextArg(proxyList), "", 0);
  }
  if (internet == 0) return WebAccessFailure();

  // Redirects are followed here rather than by the platform, so the same rules hold on
  // every platform: each answer's cookies stay with the host that sent them, and the
  // caller's Cookie and Authorization lines go only to the URL's own origin.
  Hop hop = first;
  TextValue lines;  // the caller's header text with the defaults, before any body framing
  TextValue hopVerb = verb;
  bool withBody = true;
  for (int redirects = 0;; ++redirects) {
    inet::Handle connection = inet::InternetConnectA(
        internet, TextArg(hop.host), static_cast<std::uint32_t>(hop.port), "", "",
        inet::kServiceHttp, hop.secure ? inet::kFlagSecure : 0, 0);
    if (connection == 0) {
      inet::InternetCloseHandle(internet);
      return WebAccessFailure();
    }
    inet::Handle request =
        inet::HttpOpenRequestA(connection, TextArg(hopVerb), TextArg(hop.path), "HTTP/1.1",
                               nullptr, nullptr, inet::kFlagReload | inet::kFlagNoAutoRedirect, 0);
    if (request == 0) {
      inet::InternetCloseHandle(connection);
      inet::InternetCloseHandle(internet);
      return WebAccessFailure();
    }

    if (redirects == 0) {
      AddDefault(headers, "Accept: ",
                 "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                 "application/x-shockwave-flash, application/vnd.ms-excel, "
                 "application/vnd.ms-powerpoint, application/msword, */*\r\n");
      AddDefault(headers, "Referer: ", ConcatText("Referer: ", HeaderSafeUrl(url), "\r\n"));
      AddDefault(headers, "Accept-Language: ", "Accept-Language: zh-cn\r\n");
      lines = headers;
    }
    // Other lines of the caller's still go with a redirect, as in browsers and curl: they
    // may be what the new address needs (a language, an agent, an API version), and only
    // these two are known to carry the user's credentials. Another origin learns only the
    // first URL's origin, not its page and query (which may hold a code).
    TextValue sent = lines;
    if (!hop.SameOrigin(first)) {
      sent = WithoutLines(lines, {"cookie", "authorization", "referer"});
      if (FindText(lines, "Referer: ", 1, true) != -1) {
        sent += ConcatText("Referer: ", HeaderSafeUrl(OriginOf(self, first.url)), "\r\n");
      }
    }
    const std::uint64_t timer = Deadlines::Get().Arm(deadline, request, abort);
    // Closes this hop's handles; the request only when its time did not run out first.
    auto closeHop = [&] {
      const bool expired = Deadlines::Get().Disarm(timer);
      if (!expired) inet::InternetCloseHandle(request);
      inet::InternetCloseHandle(connection);
      return expired;
    };
    // Aborted before this request went out (before the call, or between two requests): it
    // is not sent. The flag is read only once the request is armed, so an abort from here on
    // finds it armed and the watchman closes it in flight: no abort is lost in between.
    if (abort != nullptr && abort->Aborted()) {
      closeHop();
      inet::InternetCloseHandle(internet);
      outcome = redirects == 0 ? ExchangeOutcome::kNotStarted : ExchangeOutcome::kTimedOut;
      return redirects == 0 ? WebAccessFailure() : ByteSet();
    }

    std::uint32_t answered = 0;
    if (hopVerb.empty() || TextEquals(hopVerb, "GET")) {
      answered = inet::HttpSendRequestA(request, TextArg(sent),
                                        static_cast<std::uint32_t>(TextLength(sent)), "", 0);
    } else if (TextEquals(hopVerb, "POST")) {
      const TextValue& body = withBody ? postData : TextValue();
      if (!body.empty()) {
        TextValue framing = ConcatText("Content-Type: application/x-www-form-urlencoded\r\n",
                                       "Content-Length: ", ToText(TextLength(body)), "\r\n");
        sent += framing;
        if (redirects == 0) headers += framing;
      }
      answered = inet::HttpSendRequestA(request, TextArg(sent),
                                        static_cast<std::uint32_t>(TextLength(sent)), TextArg(body),
                                        static_cast<std::uint32_t>(TextLength(body)));
    } else {
      closeHop();
      inet::InternetCloseHandle(internet);
      return WebAccessFailure();
    }

    std::uint32_t status = 0;
    std::uint32_t size = sizeof status;
    inet::HttpQueryInfoNumber(request, inet::kQueryStatusCode, &status, &size, nullptr);
    const bool redirected = IsRedirect(status);
    TextValue next =
        redirected && redirects < kMaxRedirects ? RedirectTarget(request, hop.url) : "";
    if (next.empty()) {
      // The final answer: its body, then its cookies.
      ByteSet body;
      // A connection closed before any status line is no answer, though WinInet may call
      // the send a success.
      outcome = answered != 0 && status != 0 ? ExchangeOutcome::kComplete
                                             : ExchangeOutcome::kNoAnswer;
      if (answered != 0) {
        details.status = status;
        details.contentType = QueryText(request, inet::kQueryContentType);
      }
      std::uint32_t announced = 0;
      std::uint32_t announcedSize = sizeof announced;
      if (answered == 0 || inet::HttpQueryInfoNumber(request, inet::kQueryContentLength,
                                                     &announced, &announcedSize, nullptr) == 0) {
        announced = 0;
      }
      // The platform stores 0 bytes read at the end of the data and when a read fails.
      std::uint64_t received = 0;
      for (;;) {
        ByteSet buffer = ZeroBytes(kReadChunk);
        std::uint32_t read = 0;
        ProcessEvents();
        const std::uint32_t ok = inet::InternetReadFile(
            request, buffer.data(), static_cast<std::uint32_t>(kReadChunk), &read);
        if (ok == 0 && outcome == ExchangeOutcome::kComplete) outcome = ExchangeOutcome::kBroken;
        if (read == 0) break;
        received += read;
        // An answer larger than this process can hold ends as a broken one, with what fits.
        if (!Append(body.bytes(), buffer, read, announced, keep)) {
          outcome = ExchangeOutcome::kBroken;
          break;
        }
      }
      // WinInet ends a body that a closed connection cut short as if it were whole: shorter
      // than the length its answer announced, it broke off. (204 and 304 carry no body.)
      if (outcome == ExchangeOutcome::kComplete && announced != 0 && status != 204 &&
          status != 304 && received < announced) {
        outcome = ExchangeOutcome::kBroken;
      }
      // The answer has been read to its end, or not: the deadline and an abort are settled
      // here, so one that comes after the last byte no longer breaks off an answer that had
      // arrived whole. Once disarmed, the request is ours to close.
      const bool expired = Deadlines::Get().Disarm(timer);
      TextValue rawHeaders = expired ? TextValue() : HeaderBlock(request);
      if (!expired) inet::InternetCloseHandle(request);
      inet::InternetCloseHandle(connection);
      if (expired) {
        outcome = ExchangeOutcome::kTimedOut;
      } else if (outcome == ExchangeOutcome::kComplete && redirected &&
                 redirects >= kMaxRedirects) {
        outcome = ExchangeOutcome::kTooManyRedirects;
      }
      inet::InternetCloseHandle(internet);
      if (FindText(rawHeaders, kCookieMarker, 1, true) != -1) CookieStep(rawHeaders);
      return body;
    }

    TextValue rawHeaders = HeaderBlock(request);
    closeHop();
    if (FindText(rawHeaders, kCookieMarker, 1, true) != -1) CookieStep(rawHeaders);
    // As browsers do: 303, and 301 or 302 after a POST, go on as a GET without the body.
    if (status == 303 || (TextEquals(hopVerb, "POST") && status != 307 && status != 308)) {
      hopVerb = "GET";
      withBody = false;
    }
    hop = RedirectHop(self, next);
  }
}

TextValue GetPageText(HTTP类& self, const TextValue& url) {
  TextValue headers;
  ByteSet body = self.Table().WebAccess(self, url, {}, {}, headers, {});
  // The text is the body up to its first zero byte (as ToText reads it), taken over rather
  // than copied: a page costs its size once.
  std::string& bytes = body.bytes();
  if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  return TextValue(std::move(bytes));
}

}  // namespace tessaro::http
