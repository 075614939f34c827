// The process cookie store: one SoupCookieJar shared by every session of this layer and by
// the embedded browser bridge, its cookie files in the Cookies folder, and the WinInet
// cookie calls on top of it.
#include <glib/gstdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/common/inet_rules.h"
#include "platform/inet.h"
#include "platform/linux/inet_internal.h"
#include "platform/linux/inet_store.h"
#include "platform/sys.h"

namespace tessaro::inet {
namespace {

using detail::Fail;
using detail::GFree;
using detail::GUriUnref;

using ObserverList = std::vector<std::pair<std::uint64_t, CookieObserver>>;

// The limits browsers keep (RFC 6265 asks for at least 4096 bytes a cookie, 50 a domain and
// 3000 in all): beyond them the oldest cookie goes, so no site can fill the store or make
// every request carry megabytes of cookies. (The bytes of one cookie are limited by the
// shared rules.)
constexpr std::size_t kMaxCookiesPerSite = 180;
constexpr std::size_t kMaxCookies = 3000;
// Changes of one burst are written together: the first change wakes the writer, which
// waits this long for the rest before it writes each changed host's file once.
constexpr auto kWriteDelay = std::chrono::milliseconds(50);

// A cookie as the limits see it: where it belongs, and what names it in the jar.
struct AgedCookie {
  std::string domain, path, name, value;
  std::string site;  // the registrable domain (or the host itself) the per-site limit counts
};

// The cookies of the store from oldest to newest change. Kept beside the jar (which knows
// no age) and updated from its "changed" signal.
struct AgeIndex {
  std::uint64_t next = 1;
  std::map<std::uint64_t, AgedCookie> byAge;
  std::unordered_map<std::string, std::uint64_t> ageOf;            // by identity
  std::unordered_map<std::string, std::set<std::uint64_t>> bySite;  // ages per site
};

struct Store {
  SoupCookieJar* jar = nullptr;
  std::string folder;  // with a trailing "/"

  std::mutex observersMutex;
  std::shared_ptr<const ObserverList> observers = std::make_shared<ObserverList>();
  std::uint64_t nextObserverId = 1;

  // The jar holds its own lock while it emits "changed", so the handler takes only
  // dirtyMutex, and nothing holds dirtyMutex while calling into the jar.
  std::mutex dirtyMutex;
  std::set<std::string> dirtyHosts;
  std::mutex writeMutex;  // one writer of the files at a time
  std::atomic<bool> dirty{false};

  std::mutex indexMutex;
  AgeIndex index;

  // The background writer of the cookie files.
  std::mutex writerMutex;
  std::condition_variable writerWake;
  bool writerStarted = false;
  bool writeWanted = false;
};

// Who is changing the jar on this thread, and how many changes it has made; the jar emits
// "changed" synchronously on the changing thread.
thread_local CookieOrigin tOrigin = CookieOrigin::kStore;
thread_local std::uint64_t tChanges = 0;

Store& TheStore();

// The key of a cookie's file: its domain without the leading dot, reduced to bytes that
// are safe in a file name. A name must leave room for ".txt" and the temporary suffix of an
// atomic write within the 255 bytes a file name may have: a longer domain keeps its start
// and gets a digest of the whole, so its file stays apart from every other.
std::string HostKey(const char* domain) {
  constexpr std::size_t kMaxKey = 200;
  std::string key = domain != nullptr ? domain : "";
  if (!key.empty() && key.front() == '.') key.erase(0, 1);
  const std::string whole = key;
  for (char& c : key) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '.' && c != '_') c = '_';
  }
  if (key.empty() || key == "." || key == "..") key = "_";
  if (key.size() > kMaxKey) {
    std::unique_ptr<gchar, GFree> digest(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, whole.c_str(), -1));
    key.resize(kMaxKey - 65);
    key += '~';
    key += digest.get();
  }
  return key;
}

std::string IdentityOf(const char* domain, const char* path, const char* name) {
  std::string id = domain;
  id += '\0';
  id += path;
  id += '\0';
  id += name;
  return id;
}

std::string IdentityOf(SoupCookie* c) {
  return IdentityOf(soup_cookie_get_domain(c), soup_cookie_get_path(c), soup_cookie_get_name(c));
}

// The site a cookie's domain belongs to, for the per-site limit: its registrable domain,
// or the host itself for an address, localhost or a name without a public suffix.
std::string SiteOf(const char* domain) {
  std::string host = domain;
  if (!host.empty() && host.front() == '.') host.erase(0, 1);
  if (const char* base = soup_tld_get_base_domain(host.c_str(), nullptr)) return base;
  return host;
}

void IndexAdd(AgeIndex& index, SoupCookie* c) {
  std::string id = IdentityOf(c);
  std::uint64_t age = index.next++;
  AgedCookie aged{soup_cookie_get_domain(c), soup_cookie_get_path(c), soup_cookie_get_name(c),
                  soup_cookie_get_value(c), SiteOf(soup_cookie_get_domain(c))};
  index.bySite[aged.site].insert(age);
  index.byAge.emplace(age, std::move(aged));
  index.ageOf[std::move(id)] = age;
}

void IndexRemove(AgeIndex& index, SoupCookie* c) {
  auto it = index.ageOf.find(IdentityOf(c));
  if (it == index.ageOf.end()) return;
  auto aged = index.byAge.find(it->second);
  if (aged != index.byAge.end()) {
    auto site = index.bySite.find(aged->second.site);
    if (site != index.bySite.end()) {
      site->second.erase(it->second);
      if (site->second.empty()) index.bySite.erase(site);
    }
    index.byAge.erase(aged);
  }
  index.ageOf.erase(it);
}

bool IsPersistent(const SoupCookie* c) {
  return c != nullptr && soup_cookie_get_expires(const_cast<SoupCookie*>(c)) != nullptr;
}

bool IsExpired(SoupCookie* c) {
  GDateTime* expires = soup_cookie_get_expires(c);
  if (expires == nullptr) return false;
  GDateTime* now = g_date_time_new_now_utc();
  bool past = g_date_time_compare(expires, now) <= 0;
  g_date_time_unref(now);
  return past;
}

void OnJarChanged(SoupCookieJar*, SoupCookie* oldCookie, SoupCookie* newCookie, gpointer) {
  ++tChanges;
  Store& s = TheStore();
  {
    std::lock_guard lock(s.indexMutex);
    if (oldCookie != nullptr) IndexRemove(s.index, oldCookie);
    if (newCookie != nullptr) IndexAdd(s.index, newCookie);
  }
  if (IsPersistent(oldCookie) || IsPersistent(newCookie)) {
    std::lock_guard lock(s.dirtyMutex);
    if (oldCookie != nullptr) s.dirtyHosts.insert(HostKey(soup_cookie_get_domain(oldCookie)));
    if (newCookie != nullptr) s.dirtyHosts.insert(HostKey(soup_cookie_get_domain(newCookie)));
    s.dirty = true;
  }
  std::shared_ptr<const ObserverList> observers;
  {
    std::lock_guard lock(s.observersMutex);
    observers = s.observers;
  }
  for (const auto& [id, observer] : *observers) observer(oldCookie, newCookie, tOrigin);
}

const char* SameSiteText(SoupSameSitePolicy p) {
  switch (p) {
    case SOUP_SAME_SITE_POLICY_LAX:
      return "Lax";
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "Strict";
    case SOUP_SAME_SITE_POLICY_NONE:
      break;
  }
  return "None";
}

bool HasLineBreakOrTab(const char* s) {
  return s != nullptr && std::strpbrk(s, "\t\r\n") != nullptr;
}

// One cookies.txt line: domain, subdomains flag, path, secure, expiry (seconds since the
// epoch), name, value; HttpOnly cookies carry the usual "#HttpOnly_" prefix, and an eighth
// field keeps the SameSite policy, as libsoup's own text jar writes it.
void AppendCookieLine(std::string& out, SoupCookie* c) {
  const char* domain = soup_cookie_get_domain(c);
  const char* path = soup_cookie_get_path(c);
  const char* name = soup_cookie_get_name(c);
  const char* value = soup_cookie_get_value(c);
  if (HasLineBreakOrTab(domain) || HasLineBreakOrTab(path) || HasLineBreakOrTab(name) ||
      HasLineBreakOrTab(value)) {
    return;  // cannot be written in this form; it lives on in memory
  }
  if (soup_cookie_get_http_only(c)) out += "#HttpOnly_";
  out += domain;
  out += domain[0] == '.' ? "\tTRUE\t" : "\tFALSE\t";
  out += path;
  out += soup_cookie_get_secure(c) ? "\tTRUE\t" : "\tFALSE\t";
  out += std::to_string(g_date_time_to_unix(soup_cookie_get_expires(c)));
  out += '\t';
  out += name;
  out += '\t';
  out += value;
  out += '\t';
  out += SameSiteText(soup_cookie_get_same_site_policy(c));
  out += '\n';
}

// Writes or removes the files of the given hosts. Called with writeMutex held.
bool WriteHostFiles(Store& s, const std::set<std::string>& hosts) {
  std::map<std::string, std::string> contents;
  for (const auto& h : hosts) contents[h];
  GSList* all = soup_cookie_jar_all_cookies(s.jar);
  for (GSList* l = all; l != nullptr; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    if (!IsPersistent(c) || IsExpired(c)) continue;
    auto it = contents.find(HostKey(soup_cookie_get_domain(c)));
    if (it == contents.end()) continue;
    if (it->second.empty()) it->second = "# Netscape HTTP Cookie File\n";
    AppendCookieLine(it->second, c);
  }
  soup_cookies_free(all);

  if (g_mkdir_with_parents(s.folder.c_str(), 0700) != 0) {
    Fail("cannot create the cookie folder " + s.folder, nullptr, detail::Severity::kStorage);
    return false;
  }
  bool ok = true;
  for (const auto& [host, text] : contents) {
    std::string path = s.folder + host + ".txt";
    if (text.empty()) {
      if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
        ok =
            Fail("cannot remove the cookie file " + path, nullptr, detail::Severity::kStorage) != 0;
      }
      continue;
    }
    GError* error = nullptr;
    // The files hold the user's logins: readable by the user alone, whatever the umask and
    // the folder's own mode.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      ok = Fail("cannot write the cookie file " + path, error, detail::Severity::kStorage) != 0;
    }
  }
  return ok;
}

bool Flush(Store& s) {
  if (!s.dirty.load()) return true;
  std::lock_guard writing(s.writeMutex);
  std::set<std::string> hosts;
  {
    std::lock_guard lock(s.dirtyMutex);
    hosts.swap(s.dirtyHosts);
    s.dirty = false;
  }
  if (hosts.empty()) return true;
  if (!WriteHostFiles(s, hosts)) {
    // Try again at the next flush rather than lose the change.
    std::lock_guard lock(s.dirtyMutex);
    s.dirtyHosts.insert(hosts.begin(), hosts.end());
    s.dirty = true;
    return false;
  }
  return true;
}

// Writes the changed files from a thread of its own shortly after a change, so a burst of
// changes (a page setting many cookies, a batch of cookie-set commands) costs one write per
// host. Exit, FlushCookieFiles and the cookie-file upkeep write at once.
void ScheduleFlush(Store& s) {
  if (!s.dirty.load()) return;
  std::lock_guard lock(s.writerMutex);
  s.writeWanted = true;
  if (!s.writerStarted) {
    s.writerStarted = true;
    std::thread([&s] {
      for (;;) {
        {
          std::unique_lock wait(s.writerMutex);
          s.writerWake.wait(wait, [&s] { return s.writeWanted; });
          s.writeWanted = false;
        }
        std::this_thread::sleep_for(kWriteDelay);
        Flush(s);
      }
    }).detach();
  }
  s.writerWake.notify_one();
}

// Takes the oldest cookies out until the site of `site` and the whole store are within
// their limits. Called after a cookie went in, never from inside the jar's signal.
void EnforceLimits(Store& s, const std::string& site) {
  std::vector<AgedCookie> evicted;
  {
    std::lock_guard lock(s.indexMutex);
    std::set<std::uint64_t> chosen;
    if (auto it = s.index.bySite.find(site); it != s.index.bySite.end()) {
      for (auto age = it->second.begin();
           it->second.size() - chosen.size() > kMaxCookiesPerSite && age != it->second.end();
           ++age) {
        chosen.insert(*age);
      }
    }
    for (auto it = s.index.byAge.begin();
         s.index.byAge.size() - chosen.size() > kMaxCookies && it != s.index.byAge.end(); ++it) {
      chosen.insert(it->first);
    }
    for (std::uint64_t age : chosen) evicted.push_back(s.index.byAge.at(age));
  }
  // An eviction is the store's own change: the browser is told of it.
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kStore;
  for (const AgedCookie& a : evicted) {
    // The jar finds a cookie by domain, path, name and value.
    SoupCookie* c = soup_cookie_new(a.name.c_str(), a.value.c_str(), a.domain.c_str(),
                                    a.path.c_str(), -1);
    soup_cookie_jar_delete_cookie(s.jar, c);
    soup_cookie_free(c);
  }
  tOrigin = before;
}

std::vector<SoupCookie*> ReadCookieFile(const std::string& path);

// Reads every cookie file, keeps what the limits allow (the later lines of a file, which
// were written later), and hands the jar only those, so loading costs one pass over the
// files however many cookies they hold.
void LoadCookieFiles(Store& s) {
  GDir* dir = g_dir_open(s.folder.c_str(), 0, nullptr);
  if (dir == nullptr) return;  // no folder yet: nothing was saved
  std::vector<SoupCookie*> read;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (!g_str_has_suffix(name, ".txt")) continue;
    std::vector<SoupCookie*> more = ReadCookieFile(s.folder + name);
    read.insert(read.end(), more.begin(), more.end());
  }
  g_dir_close(dir);
  std::vector<bool> keep(read.size(), false);
  std::unordered_map<std::string, std::size_t> perSite;
  std::set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = read.size(); i-- > 0 && kept < kMaxCookies;) {
    if (!seen.insert(IdentityOf(read[i])).second) continue;  // a later line replaced it
    std::size_t& n = perSite[SiteOf(soup_cookie_get_domain(read[i]))];
    if (n == kMaxCookiesPerSite) continue;
    ++n;
    ++kept;
    keep[i] = true;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (keep[i]) {
      IndexAdd(s.index, read[i]);
      soup_cookie_jar_add_cookie(s.jar, read[i]);  // takes it
    } else {
      soup_cookie_free(read[i]);
    }
  }
}

std::vector<SoupCookie*> ReadCookieFile(const std::string& path) {
  std::vector<SoupCookie*> out;
  gchar* text = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, &length, &error)) {
    Fail("cannot read the cookie file " + path, error, detail::Severity::kStorage);
    return out;
  }
  std::unique_ptr<gchar, GFree> owned(text);
  gchar** lines = g_strsplit(text, "\n", -1);
  gint64 now = g_get_real_time() / G_USEC_PER_SEC;
  for (gchar** line = lines; *line != nullptr; ++line) {
    std::string_view l = *line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    bool httpOnly = false;
    if (l.substr(0, 10) == "#HttpOnly_") {
      httpOnly = true;
      l.remove_prefix(10);
    } else if (l.empty() || l.front() == '#') {
      continue;
    }
    std::string copy(l);
    gchar** f = g_strsplit(copy.c_str(), "\t", -1);
    guint n = g_strv_length(f);
    if (n >= 7) {
      gint64 expires = g_ascii_strtoll(f[4], nullptr, 10);
      if (expires > now) {
        SoupCookie* c = soup_cookie_new(f[5], f[6], f[0], f[2], -1);
        GDateTime* when = g_date_time_new_from_unix_utc(expires);
        if (when != nullptr) {
          soup_cookie_set_expires(c, when);
          g_date_time_unref(when);
        }
        soup_cookie_set_secure(c, g_ascii_strcasecmp(f[3], "TRUE") == 0);
        soup_cookie_set_http_only(c, httpOnly);
        if (n >= 8) {
          if (g_ascii_strcasecmp(f[7], "Lax") == 0) {
            soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_LAX);
          } else if (g_ascii_strcasecmp(f[7], "Strict") == 0) {
            soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_STRICT);
          }
        }
        out.push_back(c);
      }
    }
    g_strfreev(f);
  }
  g_strfreev(lines);
  return out;
}

void FlushAtExit() {
  Flush(TheStore());
}

Store& TheStore() {
  // Never destroyed: sessions and the browser bridge may still hold the jar while static
  // objects go away.
  static Store* store = [] {
    auto* s = new Store;
    s->folder = platform::CookiesFolder();
    // An empty Cookies value names no folder; it must not turn into "/" and have the
    // store read and write every "/*.txt".
    if (s->folder.empty()) s->folder = platform::DefaultCookiesFolder();
    if (s->folder.empty() || s->folder.back() != '/') s->folder += '/';
    s->jar = soup_cookie_jar_new();
    soup_cookie_jar_set_accept_policy(s->jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
    LoadCookieFiles(*s);
    g_signal_connect(s->jar, "changed", G_CALLBACK(OnJarChanged), nullptr);
    std::atexit(FlushAtExit);
    return s;
  }();
  return *store;
}

// libsoup's own parser cuts a value at its first byte above 0x7F (a GBK or UTF-8 value
// would lose its text), keeps tabs around names and values and leaks the text of a
// repeated attribute, so lines are taken apart by the shared rules and only their
// attributes reach libsoup.
using rules::CookieLine;
using rules::SplitCookieLine;

}  // namespace

SoupCookieJar* ProcessCookieJar() {
  return TheStore().jar;
}

std::uint64_t AddCookieObserver(CookieObserver observer) {
  Store& s = TheStore();
  std::lock_guard lock(s.observersMutex);
  auto next = std::make_shared<ObserverList>(*s.observers);
  std::uint64_t id = s.nextObserverId++;
  next->emplace_back(id, std::move(observer));
  s.observers = std::move(next);
  return id;
}

void RemoveCookieObserver(std::uint64_t id) {
  Store& s = TheStore();
  std::lock_guard lock(s.observersMutex);
  auto next = std::make_shared<ObserverList>(*s.observers);
  std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
  s.observers = std::move(next);
}

void ApplyBrowserCookieChange(const SoupCookie* cookie, bool add) {
  if (cookie == nullptr) return;
  Store& s = TheStore();
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kBrowser;
  auto* c = const_cast<SoupCookie*>(cookie);
  if (add) {
    soup_cookie_jar_add_cookie(s.jar, soup_cookie_copy(c));  // takes the copy
    EnforceLimits(s, SiteOf(soup_cookie_get_domain(c)));
  } else {
    // A removal names the cookie by name, domain and path; its value may be gone already.
    GSList* all = soup_cookie_jar_all_cookies(s.jar);
    for (GSList* l = all; l != nullptr; l = l->next) {
      auto* held = static_cast<SoupCookie*>(l->data);
      if (std::strcmp(soup_cookie_get_name(held), soup_cookie_get_name(c)) == 0 &&
          g_ascii_strcasecmp(soup_cookie_get_domain(held), soup_cookie_get_domain(c)) == 0 &&
          std::strcmp(soup_cookie_get_path(held), soup_cookie_get_path(c)) == 0) {
        soup_cookie_jar_delete_cookie(s.jar, held);
      }
    }
    soup_cookies_free(all);
  }
  tOrigin = before;
  ScheduleFlush(s);
}

bool FlushCookieFiles() {
  return Flush(TheStore());
}

namespace detail {
SoupCookieJar* Jar() {
  return TheStore().jar;
}
void FlushCookieFilesIfDirty() {
  ScheduleFlush(TheStore());
}
}  // namespace detail

void ForgetCookiesWithoutFiles() {
  Store& s = TheStore();
  std::set<std::string> unsaved;
  {
    std::lock_guard lock(s.dirtyMutex);
    unsaved = s.dirtyHosts;
  }
  GSList* all = soup_cookie_jar_all_cookies(s.jar);
  for (GSList* l = all; l != nullptr; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    if (!IsPersistent(c)) continue;
    const std::string key = HostKey(soup_cookie_get_domain(c));
    if (unsaved.count(key) != 0) continue;
    const std::string path = s.folder + key + ".txt";
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) soup_cookie_jar_delete_cookie(s.jar, c);
  }
  soup_cookies_free(all);
  Flush(s);
}

namespace {

// Stores one Set-Cookie line for the URI, by the rules above: the way InternetSetCookieA
// and every response store a cookie. True when the store took it (or it deleted).
bool StoreCookieLine(GUri* uri, std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return false;
  CookieLine parts;
  if (!SplitCookieLine(line, g_uri_get_host(uri), parts)) return false;
  // libsoup checks the attributes against the URL; the pair goes in as its bytes.
  std::string placeholder = "n=v" + parts.attributes;
  SoupCookie* cookie = soup_cookie_parse(placeholder.c_str(), uri);
  if (cookie == nullptr) return false;  // malformed, or a domain this URL may not set
  soup_cookie_set_name(cookie, parts.name.c_str());
  soup_cookie_set_value(cookie, parts.value.c_str());
  Store& s = TheStore();
  bool deleting = IsExpired(cookie);
  std::string site = SiteOf(soup_cookie_get_domain(cookie));
  std::uint64_t changesBefore = tChanges;
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kStore;
  // The jar takes the cookie; it refuses silently (a Secure cookie from plain http, a
  // public suffix), which shows as no change.
  soup_cookie_jar_add_cookie_full(s.jar, cookie, uri, uri);
  bool stored = deleting || tChanges != changesBefore;
  if (stored && !deleting) EnforceLimits(s, site);
  tOrigin = before;
  ScheduleFlush(s);
  return stored;
}

// What a top-level request to the URI carries: HttpOnly and SameSite cookies included.
GSList* CookiesFor(GUri* uri) {
  return soup_cookie_jar_get_cookie_list_with_same_site_info(TheStore().jar, uri, uri, uri, TRUE,
                                                             TRUE, TRUE);
}

void CollectSetCookie(const char* name, const char* value, gpointer data) {
  if (g_ascii_strcasecmp(name, "Set-Cookie") == 0) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(value);
  }
}

}  // namespace

std::uint32_t InternetSetCookieA(const char* url, const char* cookieName, const char* cookieData) {
  if (url == nullptr || cookieData == nullptr) return 0;
  std::unique_ptr<GUri, GUriUnref> uri(detail::ParseHttpUrl(url));
  if (!uri) return 0;
  // Without a name the data is a whole "name=value; attributes" line.
  std::string line = cookieName != nullptr && cookieName[0] != '\0'
                         ? std::string(cookieName) + "=" + cookieData
                         : std::string(cookieData);
  return StoreCookieLine(uri.get(), line) ? 1 : 0;
}

std::uint32_t InternetGetCookieA(const char* url, const char* cookieName, char* cookieData,
                                 std::uint32_t* size) {
  if (url == nullptr || size == nullptr) return 0;
  std::unique_ptr<GUri, GUriUnref> uri(detail::ParseHttpUrl(url));
  if (!uri) return 0;
  GSList* list = CookiesFor(uri.get());
  if (cookieName != nullptr && cookieName[0] != '\0') {
    GSList* kept = nullptr;
    for (GSList* l = list; l != nullptr; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      if (std::strcmp(soup_cookie_get_name(c), cookieName) == 0) {
        kept = g_slist_prepend(kept, c);
      } else {
        soup_cookie_free(c);
      }
    }
    g_slist_free(list);
    list = g_slist_reverse(kept);
  }
  if (list == nullptr) return 0;  // no cookie for this URL
  std::unique_ptr<char, GFree> text(soup_cookies_to_cookie_header(list));
  soup_cookies_free(list);
  auto length = static_cast<std::uint32_t>(std::strlen(text.get()));
  if (cookieData == nullptr) {
    *size = length + 1;
    return 1;
  }
  if (*size < length + 1) {
    *size = length + 1;
    return 0;
  }
  std::memcpy(cookieData, text.get(), length + 1);
  *size = length;
  return 1;
}

namespace detail {
std::string CookieHeaderFor(GUri* uri) {
  GSList* list = CookiesFor(uri);
  if (list == nullptr) return {};
  std::unique_ptr<char, GFree> text(soup_cookies_to_cookie_header(list));
  soup_cookies_free(list);
  return text.get();
}

void StoreResponseCookies(SoupMessage* msg) {
  std::vector<std::string> lines;
  soup_message_headers_foreach(soup_message_get_response_headers(msg), CollectSetCookie, &lines);
  for (const std::string& line : lines) StoreCookieLine(soup_message_get_uri(msg), line);
}

// Ends the browser session: every cookie without an expiry leaves the store.
void EndBrowserSession() {
  Store& s = TheStore();
  GSList* all = soup_cookie_jar_all_cookies(s.jar);
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kStore;
  for (GSList* l = all; l != nullptr; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    if (!IsPersistent(c)) soup_cookie_jar_delete_cookie(s.jar, c);
  }
  tOrigin = before;
  soup_cookies_free(all);
}
}  // namespace detail

}  // namespace tessaro::inet
