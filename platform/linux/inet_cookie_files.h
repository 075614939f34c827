// The cookie files of the Cookies folder as the store writes and reads them: one file per
// host in cookies.txt form, what a file looked like and held when this process last saw it,
// and the atomic write that replaces one. Not for callers outside platform/linux.
#pragma once

#include <libsoup/soup.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro::inet::detail {

// What a cookie file looked like when this process last read or wrote it; a file that
// another process has replaced since (a new file each time) compares unequal.
struct FileSig {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const FileSig&) const = default;
};

FileSig SigOf(const struct stat& st);
// What the file at the path is now (exists false when there is none).
FileSig SigOfPath(const std::string& path);

// What this process knows one cookie file to hold: its lines by identity, oldest first (the
// store keeps the later lines of a file when it has to choose).
class FileImage {
 public:
  void Set(const std::string& id, std::string line) {
    Erase(id);
    const std::int64_t expiry = ExpiryOf(line);
    seqOf_[id] = next_;
    lines_.emplace(next_++, Entry{id, std::move(line), expiry});
  }
  const std::string* Get(const std::string& id) const {
    auto it = seqOf_.find(id);
    return it == seqOf_.end() ? nullptr : &lines_.at(it->second).line;
  }
  void Erase(const std::string& id) {
    auto it = seqOf_.find(id);
    if (it == seqOf_.end()) return;
    lines_.erase(it->second);
    seqOf_.erase(it);
  }
  // The file's text, without the cookies that have expired; empty when none is left.
  std::string Text(std::int64_t now) const {
    std::string text;
    for (const auto& [seq, e] : lines_) {
      if (e.expiry > now) text += e.line;
    }
    return text.empty() ? text : "# Netscape HTTP Cookie File\n" + text;
  }

 private:
  // The fifth field of a cookies.txt line.
  static std::int64_t ExpiryOf(const std::string& line) {
    std::size_t p = 0;
    for (int tabs = 0; tabs < 4 && p != std::string::npos; ++tabs) {
      p = line.find('\t', p);
      if (p != std::string::npos) ++p;
    }
    return p == std::string::npos ? 0 : g_ascii_strtoll(line.c_str() + p, nullptr, 10);
  }
  struct Entry {
    std::string id, line;
    std::int64_t expiry;
  };
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> lines_;
  std::unordered_map<std::string, std::uint64_t> seqOf_;
};

// The key of a cookie's file: its domain without the leading dot, in lower case, reduced to
// bytes that are safe in a file name.
std::string HostKey(const char* domain);
// What names a cookie in the jar and in its file: domain, path and name.
std::string IdentityOf(const char* domain, const char* path, const char* name);
std::string IdentityOf(SoupCookie* c);

// The cookies.txt line of a lasting cookie stored at `stamp`, or none when it cannot be
// written in that form.
std::optional<std::string> LineOf(SoupCookie* c, std::int64_t stamp);

// A cookie read from a file, with when it was stored: the line's own stamp, or for a line
// written without one, the time the file was last written.
struct FileCookie {
  SoupCookie* cookie;
  std::int64_t stamp;
};

// Reads one cookie file: a regular file only, never through a link, and only up to a size
// far beyond what one host's file may hold. Domains come back in lower case. *sig, when
// given, is what the file looked like.
std::vector<FileCookie> ReadCookieFile(const std::string& path, FileSig* sig = nullptr);

// A temporary file of an atomic write: "KEY.txt." and the six letters and digits mkstemp
// adds (ours and GLib's alike).
bool IsTemporaryName(std::string_view name);

// Replaces the file by a new one in one step (a reader sees the old file or the new one),
// without waiting for the disk. False (and a warning) when it could not be written.
bool WriteWithoutSync(const std::string& path, const std::string& text);

// A point where tests stop a process to stage a race between processes exactly. Does
// nothing unless TESSARO_TEST_PAUSES names a folder that holds a FIFO named after the
// point: the process then writes the point's name into it (so the test, reading it, knows
// where the process stands) and waits until the FIFO "POINT.go" beside it is opened and
// closed. A test that removes the first FIFO before it lets the process go pauses it once.
void TestPause(const char* point);

}  // namespace tessaro::inet::detail
