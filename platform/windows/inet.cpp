// The inet layer on Windows: WinInet itself, bound late (wininet.dll is loaded on first use
// and each export looked up at each call, so a missing export fails like a failed call).
// WinInet keeps the cookie store, its files and the cache. On top of it go the same rules
// as on every platform (platform/common/inet_rules.h): what a request line, a server name,
// a verb and the caller's header text may carry, and how a Set-Cookie line is read.
#include "platform/inet.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/inet_rules.h"

namespace tessaro::inet {
namespace {

// From the system folder only: by bare name the search would also look in the program's
// and the working folder, where anything downloaded beside it could be a planted
// wininet.dll. A Windows 7 without the update that brought the flag refuses it: there the
// library is named by its full path in the system folder.
HMODULE Library() {
  static HMODULE module = [] {
    HMODULE m = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
      wchar_t folder[MAX_PATH];
      const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
      if (n > 0 && n < MAX_PATH)
        m = LoadLibraryW((std::wstring(folder, n) + L"\\wininet.dll").c_str());
    }
    return m;
  }();
  return module;
}

// The export name, or null when the library or the export is missing.
template <class F>
F* Export(const char* name) {
  HMODULE m = Library();
  if (m == nullptr) return nullptr;
  return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}
#define TESSARO_WININET(name) Export<decltype(::name)>(#name)

// Our handles are 32-bit numbers; WinInet's are pointers. Each entry knows its parent, so
// closing a handle closes its children first, as WinInet does.
//
// A call runs outside the table's lock, since WinInet blocks for the network. WinInet frees
// a handle when it is closed and may give its value to the next handle it opens: a call
// that took the value from the table just before another thread closed it would then run
// on a handle that is not its own (a stopped download reading the next request's body). So
// every call holds its entry while it runs (Use, below); a close still reaches WinInet at
// once, which makes a call blocked on the handle fail; and while a call on a closed handle
// has not returned, no new handle is opened.
struct Calls {
  int running = 0;
  bool closed = false;
};
struct Entry {
  HINTERNET h = nullptr;
  Handle parent = 0;
  bool secure = false;  // a connection opened for https
  std::shared_ptr<Calls> calls;
};
// The table and its lock live as long as the process: an exchange let go after a close
// (its thread blocked in WinInet) may return into them while exit() destroys statics.
struct Table {
  std::mutex mutex;
  std::condition_variable callsOnClosedEnded;
  std::map<Handle, Entry> entries;
  Handle next = 1;
  int callsOnClosed = 0;  // calls still running on handles that have been closed
};
Table& TheTable() {
  static Table* const table = new Table;  // never freed, on purpose
  return *table;
}

// Adds a handle WinInet has opened. A parent closed while the child was being opened takes
// the child with it: 0, and the new handle is closed.
Handle Insert(HINTERNET h, Handle parent, bool secure = false) {
  if (h == nullptr) return 0;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  if (parent != 0 && t.entries.count(parent) == 0) return 0;
  while (t.next == 0 || t.entries.count(t.next) != 0) ++t.next;
  Handle ours = t.next++;
  t.entries[ours] = Entry{h, parent, secure, std::make_shared<Calls>()};
  return ours;
}

// One call on a handle, from the lookup until the call has returned. A call that opens a
// new handle first waits until no call on a closed handle is running, so WinInet cannot
// hand it the value such a call is still using.
class Use {
 public:
  enum Kind { kOnHandle, kOpensAHandle };
  explicit Use(Handle ours, Kind kind = kOnHandle) {
    Table& t = TheTable();
    std::unique_lock lock(t.mutex);
    if (kind == kOpensAHandle) t.callsOnClosedEnded.wait(lock, [&t] { return t.callsOnClosed == 0; });
    auto it = t.entries.find(ours);
    if (it == t.entries.end()) return;
    entry_ = it->second;
    ++entry_.calls->running;
  }
  ~Use() {
    if (!entry_.calls) return;
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    --entry_.calls->running;
    if (entry_.calls->closed && --t.callsOnClosed == 0) t.callsOnClosedEnded.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  explicit operator bool() const { return entry_.calls != nullptr; }
  const Entry* operator->() const { return &entry_; }

 private:
  Entry entry_;
};

// Waits as a call that opens a handle does, for the one open without a parent.
void WaitBeforeOpening() {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.callsOnClosedEnded.wait(lock, [&t] { return t.callsOnClosed == 0; });
}

// Removes the handle and its descendants from the table, children before parents.
std::vector<HINTERNET> Detach(Handle ours) {
  std::vector<HINTERNET> order;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  auto visit = [&](auto&& self, Handle h) -> void {
    std::vector<Handle> children;
    for (const auto& [k, e] : t.entries) {
      if (e.parent == h) children.push_back(k);
    }
    for (Handle c : children) self(self, c);
    auto it = t.entries.find(h);
    if (it != t.entries.end()) {
      order.push_back(it->second.h);
      it->second.calls->closed = true;
      t.callsOnClosed += it->second.calls->running;
      t.entries.erase(it);
    }
  };
  visit(visit, ours);
  return order;
}

bool CloseSystemHandle(HINTERNET h) {
  auto close = TESSARO_WININET(InternetCloseHandle);
  return close != nullptr && close(h) != FALSE;
}

// The caller's header text by the shared rules, as CR LF lines for WinInet; the body
// decides the framing, so Content-Length and Transfer-Encoding lines never pass.
std::string CleanHeaders(const char* headers, std::uint32_t length) {
  if (headers == nullptr) return {};
  std::string_view text = length == 0xFFFFFFFFu ? std::string_view(headers)
                                                : std::string_view(headers, length);
  std::string out;
  for (const auto& line : rules::ParseHeaderLines(text)) {
    if (rules::IsFramingHeader(line.name)) continue;
    out += line.name;
    out += ": ";
    out += line.value;
    out += "\r\n";
  }
  return out;
}

// The URL as it goes to WinInet: taken apart and put together again by the shared rules
// (no user information; the request target percent-encoded).
std::string RebuildUrl(const rules::HttpUrl& url) {
  std::string out = url.https ? "https://" : "http://";
  out += url.host;
  if (url.port != (url.https ? 443 : 80)) out += ":" + std::to_string(url.port);
  if (url.target.empty() || url.target.front() != '/') out += '/';
  out += url.target;
  return out;
}

std::string HostWithoutBrackets(const std::string& host) {
  if (host.size() > 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

// Our buffer contract: *length is the room, zero included; too small gives 0 and the size
// needed; on success *length is the length without the zero.
std::uint32_t GiveText(const std::string& text, char* buffer, std::uint32_t* length) {
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return 0;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';
  *length = needed - 1;
  return 1;
}

}  // namespace

std::uint32_t InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) {
  auto f = TESSARO_WININET(InternetGetConnectedState);
  if (f == nullptr) return 0;
  DWORD got = 0;
  BOOL r = f(&got, reserved);
  if (flags != nullptr) *flags = got;
  return r ? 1 : 0;
}

Handle InternetOpenA(const char* agent, std::uint32_t accessType, const char* proxy,
                     const char* proxyBypass, std::uint32_t flags) {
  auto f = TESSARO_WININET(InternetOpenA);
  if (f == nullptr) return 0;
  WaitBeforeOpening();
  HINTERNET session = f(agent, accessType, proxy, proxyBypass, flags);
  // The waits are ours, the same as on every platform, not whatever the system's policy says
  // (anything from seconds to a day); the handles opened under the session inherit them.
  if (session != nullptr) {
    if (auto set = TESSARO_WININET(InternetSetOptionA)) {
      const struct {
        DWORD option;
        DWORD ms;
      } waits[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutSeconds * 1000},
                   {INTERNET_OPTION_SEND_TIMEOUT, kSendTimeoutSeconds * 1000},
                   {INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeoutSeconds * 1000},
                   {INTERNET_OPTION_DATA_SEND_TIMEOUT, kSendTimeoutSeconds * 1000},
                   {INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, kReceiveTimeoutSeconds * 1000}};
      for (const auto& w : waits) {
        DWORD ms = w.ms;
        set(session, w.option, &ms, sizeof ms);
      }
    }
  }
  return Insert(session, 0);
}

Handle InternetOpenUrlA(Handle internet, const char* url, const char* headers,
                        std::uint32_t headersLength, std::uint32_t flags, std::uintptr_t context) {
  if (url == nullptr) return 0;
  auto parts = rules::SplitHttpUrl(url);
  if (!parts) return 0;
  auto f = TESSARO_WININET(InternetOpenUrlA);
  if (f == nullptr) return 0;
  const std::string target = RebuildUrl(*parts);
  const std::string text = CleanHeaders(headers, headersLength);
  Use parent(internet, Use::kOpensAHandle);
  if (!parent) return 0;
  HINTERNET h = f(parent->h, target.c_str(), text.empty() ? nullptr : text.c_str(),
                  text.empty() ? 0 : static_cast<DWORD>(text.size()), flags, context);
  Handle ours = Insert(h, internet);
  if (ours == 0 && h != nullptr) CloseSystemHandle(h);
  return ours;
}

std::uint32_t InternetCloseHandle(Handle h) {
  const std::vector<HINTERNET> closing = Detach(h);
  if (closing.empty()) return 0;
  bool ok = true;
  for (HINTERNET sys : closing) ok = CloseSystemHandle(sys) && ok;
  return ok ? 1 : 0;
}

// WinInet reads ahead on its own and tells nothing of it without possibly waiting
// (InternetQueryDataAvailable blocks until data comes): every read counts as one that may
// wait, so a download writes what it read each time.
std::uint32_t BytesReadAhead(Handle /*request*/) { return 0; }

// WinInet keeps nothing of a thread's requests in another thread.
void KeepRequestsOnThisThread() {}

// Windows wakes a blocked HttpSendRequest on a close; Wine does not.
bool CloseWakesBlockedCalls() {
  return false;
}

void CloseAllHandles() {
  std::vector<Handle> roots;
  {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (const auto& [k, e] : t.entries) {
      if (e.parent == 0 || t.entries.count(e.parent) == 0) roots.push_back(k);
    }
  }
  for (Handle r : roots) {
    for (HINTERNET sys : Detach(r)) CloseSystemHandle(sys);
  }
}

std::uint32_t HttpQueryInfoNumber(Handle request, std::uint32_t infoLevel, std::uint32_t* buffer,
                                  std::uint32_t* bufferLength, std::uint32_t* index) {
  if (buffer == nullptr || bufferLength == nullptr) return 0;
  Use e(request);
  if (!e) return 0;
  if (*bufferLength < 4) {
    *bufferLength = 4;
    return 0;
  }
  auto f = TESSARO_WININET(HttpQueryInfoA);
  if (f == nullptr) return 0;
  DWORD value = 0, length = sizeof value, at = index != nullptr ? *index : 0;
  BOOL r = f(e->h, infoLevel | HTTP_QUERY_FLAG_NUMBER, &value, &length,
             index != nullptr ? &at : nullptr);
  if (index != nullptr) *index = at;
  if (!r) return 0;
  *buffer = value;
  *bufferLength = 4;
  return 1;
}

std::uint32_t HttpQueryInfoText(Handle request, std::uint32_t infoLevel, char* buffer,
                                std::uint32_t* bufferLength, std::uint32_t index) {
  if (bufferLength == nullptr) return 0;
  Use e(request);
  if (!e) return 0;
  auto f = TESSARO_WININET(HttpQueryInfoA);
  if (f == nullptr) return 0;
  DWORD length = *bufferLength, at = index;
  BOOL r = f(e->h, infoLevel, buffer, &length, &at);
  *bufferLength = length;
  return r ? 1 : 0;
}

std::uint32_t InternetReadFile(Handle h, void* buffer, std::uint32_t bytesToRead,
                               std::uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (bytesRead == nullptr) return 0;
  Use e(h);
  if (!e) return 0;
  auto f = TESSARO_WININET(InternetReadFile);
  if (f == nullptr) return 0;
  DWORD got = 0;
  BOOL r = f(e->h, buffer, bytesToRead, &got);
  *bytesRead = got;
  return r ? 1 : 0;
}

Handle InternetConnectA(Handle internet, const char* serverName, std::uint32_t port,
                        const char* userName, const char* password, std::uint32_t service,
                        std::uint32_t flags, std::uintptr_t context) {
  if (serverName == nullptr || port > 65535) return 0;
  // The server name goes into the authority as it stands, so it must be a plain host.
  if (!rules::IsSafeHost(serverName)) return 0;
  auto f = TESSARO_WININET(InternetConnectA);
  if (f == nullptr) return 0;
  Use parent(internet, Use::kOpensAHandle);
  if (!parent) return 0;
  const bool secure = (flags & kFlagSecure) != 0;
  // Port 0 is the default port of the connection's scheme; WinInet would take http's.
  const auto p = static_cast<INTERNET_PORT>(port != 0 ? port : (secure ? 443 : 80));
  HINTERNET h = f(parent->h, serverName, p, userName, password, service, flags, context);
  Handle ours = Insert(h, internet, secure);
  if (ours == 0 && h != nullptr) CloseSystemHandle(h);
  return ours;
}

Handle HttpOpenRequestA(Handle connection, const char* verb, const char* objectName,
                        const char* version, const char* referrer, const char* acceptTypes,
                        std::uint32_t flags, std::uintptr_t context) {
  const char* method = verb != nullptr && *verb != '\0' ? verb : "GET";
  if (!rules::IsToken(method)) return 0;
  std::string target = rules::EncodeRequestTarget(objectName != nullptr ? objectName : "");
  if (target.empty() || target.front() != '/') target.insert(0, "/");
  // A referrer that would break its header line is left out.
  if (referrer != nullptr && std::string_view(referrer).find_first_of("\r\n") != std::string_view::npos) {
    referrer = nullptr;
  }
  const char* accept[] = {acceptTypes, nullptr};
  auto f = TESSARO_WININET(HttpOpenRequestA);
  if (f == nullptr) return 0;
  Use conn(connection, Use::kOpensAHandle);
  if (!conn) return 0;
  if (conn->secure) flags |= kFlagSecure;
  HINTERNET h = f(conn->h, method, target.c_str(), version, referrer,
                  acceptTypes != nullptr ? accept : nullptr, flags, context);
  Handle ours = Insert(h, connection);
  if (ours == 0 && h != nullptr) CloseSystemHandle(h);
  return ours;
}

std::uint32_t HttpSendRequestA(Handle request, const char* headers, std::uint32_t headersLength,
                               const void* optional, std::uint32_t optionalLength) {
  auto f = TESSARO_WININET(HttpSendRequestA);
  if (f == nullptr) return 0;
  const std::string text = CleanHeaders(headers, headersLength);
  Use e(request);
  if (!e) return 0;
  BOOL r = f(e->h, text.empty() ? nullptr : text.c_str(), static_cast<DWORD>(text.size()),
             const_cast<void*>(optional), optionalLength);
  return r ? 1 : 0;
}

std::uint32_t InternetSetCookieA(const char* url, const char* cookieName, const char* cookieData) {
  if (url == nullptr || cookieData == nullptr) return 0;
  auto parts = rules::SplitHttpUrl(url);
  if (!parts) return 0;
  // Without a name the data is a whole "name=value; attributes" line.
  std::string line = cookieName != nullptr && cookieName[0] != '\0'
                         ? std::string(cookieName) + "=" + cookieData
                         : std::string(cookieData);
  if (line.find_first_of("\r\n") != std::string::npos) return 0;
  rules::CookieLine cookie;
  if (!rules::SplitCookieLine(line, HostWithoutBrackets(parts->host), cookie)) return 0;
  auto f = TESSARO_WININET(InternetSetCookieA);
  if (f == nullptr) return 0;
  std::string data = cookie.value + cookie.attributes;
  const char* name = cookie.name.empty() ? nullptr : cookie.name.c_str();
  const std::string target = RebuildUrl(*parts);
  return f(target.c_str(), name, data.c_str()) ? 1 : 0;
}

std::uint32_t InternetGetCookieA(const char* url, const char* cookieName, char* cookieData,
                                 std::uint32_t* size) {
  if (url == nullptr || size == nullptr) return 0;
  auto parts = rules::SplitHttpUrl(url);
  if (!parts) return 0;
  auto f = TESSARO_WININET(InternetGetCookieA);
  if (f == nullptr) return 0;
  const std::string target = RebuildUrl(*parts);
  DWORD length = *size;
  const char* name = cookieName != nullptr && cookieName[0] != '\0' ? cookieName : nullptr;
  BOOL r = f(target.c_str(), name, cookieData, &length);
  // On success the text is measured: whether the count WinInet gives includes the zero is
  // not documented (Wine's does), and callers take the length without it.
  *size = r && cookieData != nullptr ? static_cast<std::uint32_t>(std::strlen(cookieData)) : length;
  return r ? 1 : 0;
}

std::uint32_t CookiesSentTo(const char* url) {
  if (url == nullptr) return 0;
  auto parts = rules::SplitHttpUrl(url);
  if (!parts) return 0;
  auto f = TESSARO_WININET(InternetGetCookieExA);
  if (f == nullptr) return 0;
  // InternetGetCookieA leaves HttpOnly cookies out, and a login's cookies usually are.
  constexpr DWORD kHttpOnly = 0x00002000;  // INTERNET_COOKIE_HTTPONLY
  const std::string target = RebuildUrl(*parts);
  std::string text(256, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = static_cast<DWORD>(text.size());
    if (f(target.c_str(), nullptr, text.data(), &length, kHttpOnly, nullptr)) {
      text.resize(std::strlen(text.c_str()));
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length <= text.size()) return 0;
    text.assign(length + 1, '\0');
  }
  // "a=1; b=2": one cookie per non-empty piece.
  std::uint32_t count = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (text.find_first_not_of(' ', at) < end) ++count;
    at = end + 1;
  }
  return count;
}

std::uint32_t InternetCombineUrlA(const char* baseUrl, const char* relativeUrl, char* buffer,
                                  std::uint32_t* length, std::uint32_t flags) {
  if (baseUrl == nullptr || relativeUrl == nullptr || length == nullptr) return 0;
  auto base = rules::SplitHttpUrl(baseUrl);
  if (!base) return 0;
  auto f = TESSARO_WININET(InternetCombineUrlA);
  if (f == nullptr) return 0;
  const std::string b = RebuildUrl(*base);
  const std::string relative = rules::EncodeRequestTarget(relativeUrl);
  std::string out(b.size() + relative.size() + 64, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD room = static_cast<DWORD>(out.size());
    if (f(b.c_str(), relative.c_str(), out.data(), &room, flags)) {
      out.resize(room);
      // Only an http or https URL is an answer; a fragment is never sent.
      auto combined = rules::SplitHttpUrl(out);
      if (!combined) return 0;
      if (auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
      return GiveText(out, buffer, length);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    out.assign(std::max<std::size_t>(room, out.size() * 2) + 1, '\0');
  }
  return 0;
}

std::uint32_t InternetSetOptionA(Handle h, std::uint32_t option, const void* buffer,
                                 std::uint32_t bufferLength) {
  auto f = TESSARO_WININET(InternetSetOptionA);
  if (f == nullptr) return 0;
  if (h == 0) return f(nullptr, option, const_cast<void*>(buffer), bufferLength) ? 1 : 0;
  Use e(h);
  if (!e) return 0;
  return f(e->h, option, const_cast<void*>(buffer), bufferLength) ? 1 : 0;
}

// WinInet owns its cookie files: a file deleted from its Cookies folder is its own affair,
// so there is nothing to forget here.
void ForgetCookiesWithoutFiles() {}

void LimitCookieFolderWaits(std::chrono::steady_clock::time_point /*deadline*/) {}

std::uint32_t SaveCookieChanges() {
  return 1;
}

}  // namespace tessaro::inet
