// The cookie files of the Cookies folder: their form, reading them safely, writing them
// atomically.
#include "platform/linux/inet_cookie_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/common/inet_rules.h"
#include "platform/linux/inet_internal.h"

namespace tessaro::inet::detail {
namespace {

// The largest cookie file read: far beyond what the limits let one host's file hold, and
// small enough that a stray large file costs nothing much.
constexpr std::int64_t kMaxCookieFileBytes = 16 * 1024 * 1024;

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
// field keeps the SameSite policy, as libsoup's own text jar writes it. A ninth keeps when
// the cookie was stored (microseconds since the epoch), so every process orders the cookies
// of every file alike when the limits make it drop the oldest; readers that know eight
// fields ignore it.
void AppendCookieLine(std::string& out, SoupCookie* c, std::int64_t stamp) {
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
  out += '\t';
  out += std::to_string(stamp);
  out += '\n';
}

}  // namespace

FileSig SigOf(const struct stat& st) {
  return {true,
          st.st_dev,
          st.st_ino,
          st.st_size,
          st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

FileSig SigOfPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return SigOf(st);
}

// The key of a cookie's file: its domain without the leading dot, reduced to bytes that
// are safe in a file name. A name must leave room for ".txt" and the temporary suffix of an
// atomic write within the 255 bytes a file name may have: a longer domain keeps its start
// and gets a digest of the whole, so its file stays apart from every other.
std::string HostKey(const char* domain) {
  constexpr std::size_t kMaxKey = 200;
  std::string_view name = domain != nullptr ? domain : "";
  if (!name.empty() && name.front() == '.') name.remove_prefix(1);
  std::string key;
  key.reserve(name.size());
  for (char c : name) key += g_ascii_tolower(c);
  const std::string whole = key;
  for (char& c : key) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '.' && c != '_') c = '_';
  }
  if (key.empty() || key == "." || key == "..") key.assign(1, '_');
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

// The cookies.txt line of a lasting cookie stored at `stamp`, or none when it cannot be
// written in that form.
std::optional<std::string> LineOf(SoupCookie* c, std::int64_t stamp) {
  std::string line;
  AppendCookieLine(line, c, stamp);
  if (line.empty()) return std::nullopt;
  return line;
}

// Reads one cookie file: a regular file only, never through a link, and only up to
// kMaxCookieFileBytes (a FIFO would hang the reader, a link to a device would read without
// end). Domains come back in lower case. *sig, when given, is what the file looked like.
std::vector<FileCookie> ReadCookieFile(const std::string& path, FileSig* sig) {
  std::vector<FileCookie> out;
  if (sig != nullptr) *sig = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      Fail("cannot open the cookie file " + path + ": " + g_strerror(errno), nullptr,
           detail::Severity::kStorage);
    }
    return out;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && sig != nullptr) *sig = SigOf(st);
  if (ok && !S_ISREG(st.st_mode)) {
    Fail("not a regular file, left alone: " + path, nullptr, detail::Severity::kStorage);
    ok = false;
  } else if (ok && st.st_size > kMaxCookieFileBytes) {
    Fail("cookie file too large, left alone: " + path, nullptr, detail::Severity::kStorage);
    ok = false;
  }
  if (ok) {
    // The file may grow while it is read; no more than the limit is ever taken.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
      if (got == text.size()) {
        if (text.size() > static_cast<std::size_t>(kMaxCookieFileBytes)) break;
        text.resize(std::min<std::size_t>(text.size() * 2, kMaxCookieFileBytes + 1));
      }
      ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (got > static_cast<std::size_t>(kMaxCookieFileBytes)) {
      Fail("cookie file too large, left alone: " + path, nullptr, detail::Severity::kStorage);
      ok = false;
    } else if (!ok) {
      Fail("cannot read the cookie file " + path, nullptr, detail::Severity::kStorage);
    }
  }
  ::close(fd);
  if (!ok) return out;
  const std::int64_t nowUs = g_get_real_time();
  const gint64 now = nowUs / G_USEC_PER_SEC;
  // When the file was written: its modification time, unless that lies ahead of the clock
  // (a clock set wrong, a touch into the future); then the time its inode last changed,
  // which only the system sets. The same on every read of the file, so the cookies' ages do
  // not move from one read to the next.
  auto micros = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * G_USEC_PER_SEC + t.tv_nsec / 1000;
  };
  std::int64_t written = micros(st.st_mtim);
  if (written > nowUs) written = std::min(micros(st.st_ctim), nowUs);
  written = std::max<std::int64_t>(written, 1);
  // A time stored ahead of the clock (a clock set wrong when it was written, a field made
  // by hand) would make its cookie the newest for ever, and every new cookie the first to
  // go: it counts as the time its file was written.
  auto sane = [nowUs, written](std::int64_t stamp) {
    return stamp > 0 && stamp <= nowUs ? stamp : written;
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view l = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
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
      // A date beyond what a date-time can hold is the latest one it can.
      const gint64 expires =
          std::min<gint64>(g_ascii_strtoll(f[4], nullptr, 10), rules::kLatestExpiry);
      if (expires > now) {
        std::unique_ptr<gchar, GFree> domain(g_ascii_strdown(f[0], -1));
        SoupCookie* c = soup_cookie_new(f[5], f[6], domain.get(), f[2], -1);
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
        const std::int64_t stamp = n >= 9 ? g_ascii_strtoll(f[8], nullptr, 10) : 0;
        out.push_back({c, sane(stamp)});
      }
    }
    g_strfreev(f);
  }
  return out;
}

// A temporary file of an atomic write: "KEY.txt." and the six letters and digits mkstemp
// adds (ours and GLib's alike). One left behind is a copy of a cookie file that a writer
// killed in the middle of its write never renamed.
bool IsTemporaryName(std::string_view name) {
  const std::size_t at = name.rfind(".txt.");
  if (at == std::string_view::npos || name.size() != at + 5 + 6) return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return g_ascii_isalnum(c); });
}

// Replaces the file by a new one in one step (a reader sees the old file or the new one),
// without waiting for the disk: the bytes are in the file system, and a full disk shows.
bool WriteWithoutSync(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return Fail("cannot create a file beside " + path + ": " + g_strerror(errno), nullptr,
                detail::Severity::kStorage) != 0;
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Fail("cannot write the cookie file " + path + ": " + g_strerror(error), nullptr,
                detail::Severity::kStorage) != 0;
  }
  return true;
}

void TestPause(const char* point) {
  static const char* const folder = g_getenv("TESSARO_TEST_PAUSES");
  if (folder == nullptr || folder[0] == '\0') return;
  const std::string at = std::string(folder) + "/" + point;
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  int fd = ::open(at.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = std::string(point) + "\n";
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
  fd = ::open((at + ".go").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  ::close(fd);
}

}  // namespace tessaro::inet::detail
