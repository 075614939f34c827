// The process cookie store: one SoupCookieJar shared by every session of this layer and by
// the embedded browser bridge, its limits, the Cookies folder shared with other processes
// (the lock, taking in what they wrote, writing this process's changes), and the WinInet
// cookie calls on top of it. The files' own form is in inet_cookie_files.cpp.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/common/inet_rules.h"
#include "platform/inet.h"
#include "platform/linux/inet_cookie_files.h"
#include "platform/linux/inet_internal.h"
#include "platform/linux/inet_store.h"
#include "platform/sys.h"

namespace tessaro::inet {
namespace {

using detail::Fail;
using detail::FileCookie;
using detail::FileImage;
using detail::FileSig;
using detail::GFree;
using detail::GUriUnref;
using detail::HostKey;
using detail::IdentityOf;
using detail::IsTemporaryName;
using detail::LineOf;
using detail::ReadCookieFile;
using detail::SigOfPath;
using detail::TestPause;
using detail::WriteWithoutSync;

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
// Beside the cookie files (no ".txt": never taken for one, never deleted with them). Every
// process that writes the files takes its lock first, and counts its writes in it, so
// another process learns of them by reading that one number.
constexpr const char* kLockFileName = ".cookies.lock";

// This process's own changes of lasting cookies not yet in their files, by file key and
// cookie identity: the cookies.txt line to write, or none for a deletion.
using Changes = std::map<std::string, std::map<std::string, std::optional<std::string>>>;
// Cookies this process dropped to keep the limits, by file key and identity: the line it
// dropped. A line goes from its file only while the file still holds it, so a cookie
// stored again meanwhile by another process stays.
using Evictions = std::map<std::string, std::map<std::string, std::string>>;

// A cookie as the limits see it: where it belongs, and what names it in the jar.
struct AgedCookie {
  std::string domain, path, name, value;
  std::string site;  // the registrable domain (or the host itself) the per-site limit counts
};

// When a cookie was stored (microseconds since the epoch, as every process's files keep it),
// then the order in which this process took it in: the age the limits go by.
using AgeKey = std::pair<std::int64_t, std::uint64_t>;

// The cookies of the store from oldest to newest. Kept beside the jar (which knows no age)
// and updated from its "changed" signal.
struct AgeIndex {
  std::uint64_t next = 1;
  std::map<AgeKey, AgedCookie> byAge;
  std::unordered_map<std::string, AgeKey> ageOf;            // by identity
  std::unordered_map<std::string, std::set<AgeKey>> bySite;  // ages per site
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
  Changes pending;
  Evictions evictions;
  std::vector<std::string> staleFiles;  // files to remove at the next write
  std::atomic<bool> dirty{false};

  // One writer, or reader of other processes' changes, of the files at a time; the fields
  // below belong to it.
  std::mutex writeMutex;
  std::atomic<int> lockFd{-1};
  // Which file lockFd is, so a lock file removed or replaced behind this process is noticed
  // (read without writeMutex by a lookup's quick check).
  std::atomic<std::uint64_t> lockDev{0}, lockIno{0};
  std::map<std::string, FileSig> known;  // by file key
  // What each file known above holds, so a file nobody else changed is written again
  // without reading it or going through the jar.
  std::map<std::string, FileImage> images;
  // Files written at once for a caller that waits (SaveCookieChanges) and not yet made
  // durable: the writer thread syncs them shortly after, once for a whole burst.
  std::set<std::string> unsynced;
  std::atomic<bool> syncWanted{false};
  // The count of writes in the lock file when this process last took in every change.
  std::atomic<std::uint64_t> seenGeneration{0};

  std::mutex indexMutex;
  AgeIndex index;

  // The background writer of the cookie files.
  std::mutex writerMutex;
  std::condition_variable writerWake;
  bool writerStarted = false;
  bool writeWanted = false;
};

// Who is changing the jar on this thread, and how many changes it has made; the jar emits
// "changed" synchronously on the changing thread. tFromFile marks changes taken in from the
// files, which are not this process's own and are not written back.
thread_local CookieOrigin tOrigin = CookieOrigin::kStore;
thread_local std::uint64_t tChanges = 0;
thread_local bool tFromFile = false;
// tEvicting marks the deletions that keep the limits; tStamp, when nonzero, is when a cookie
// taken in from a file was stored.
thread_local bool tEvicting = false;
thread_local std::int64_t tStamp = 0;

Store& TheStore();

// The site a cookie's domain belongs to, for the per-site limit: its registrable domain,
// or the host itself for an address, localhost or a name without a public suffix.
std::string SiteOf(const char* domain) {
  std::string host = domain;
  if (!host.empty() && host.front() == '.') host.erase(0, 1);
  if (const char* base = soup_tld_get_base_domain(host.c_str(), nullptr)) return base;
  return host;
}

std::int64_t NowStamp() {
  return g_get_real_time();
}

AgeKey IndexAdd(AgeIndex& index, SoupCookie* c, std::int64_t stamp) {
  std::string id = IdentityOf(c);
  // A cookie stored now is the newest, even when the clock went back since another was
  // stored: it must never be the first to go when it arrives at the limit.
  if (stamp == 0)
    stamp = std::max(NowStamp(), index.byAge.empty() ? 0 : index.byAge.rbegin()->first.first);
  const AgeKey age{stamp, index.next++};
  AgedCookie aged{soup_cookie_get_domain(c), soup_cookie_get_path(c), soup_cookie_get_name(c),
                  soup_cookie_get_value(c), SiteOf(soup_cookie_get_domain(c))};
  index.bySite[aged.site].insert(age);
  index.byAge.emplace(age, std::move(aged));
  index.ageOf[std::move(id)] = age;
  return age;
}

// The stamp the cookie had (0 when it was not indexed).
std::int64_t IndexRemove(AgeIndex& index, SoupCookie* c) {
  auto it = index.ageOf.find(IdentityOf(c));
  if (it == index.ageOf.end()) return 0;
  const std::int64_t stamp = it->second.first;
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
  return stamp;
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
  std::int64_t oldStamp = 0;
  std::int64_t newStamp = 0;
  {
    std::lock_guard lock(s.indexMutex);
    if (oldCookie != nullptr) oldStamp = IndexRemove(s.index, oldCookie);
    if (newCookie != nullptr) newStamp = IndexAdd(s.index, newCookie, tStamp).first;
  }
  if (tEvicting && newCookie == nullptr && IsPersistent(oldCookie)) {
    // Dropped for the limits: its line leaves its file unless it was stored again since.
    std::lock_guard lock(s.dirtyMutex);
    const std::string key = HostKey(soup_cookie_get_domain(oldCookie));
    std::string id = IdentityOf(oldCookie);
    auto own = s.pending.find(key);
    if (own != s.pending.end() && own->second.count(id) != 0) {
      own->second[id] = std::nullopt;  // this process's own change, not written yet
    } else if (auto line = LineOf(oldCookie, oldStamp)) {
      s.evictions[key][std::move(id)] = std::move(*line);
    }
    s.dirty = true;
  } else if (!tFromFile && (IsPersistent(oldCookie) || IsPersistent(newCookie))) {
    // Only this process's own changes are written: what it took in from the files is there.
    std::lock_guard lock(s.dirtyMutex);
    if (IsPersistent(oldCookie)) {
      const std::string key = HostKey(soup_cookie_get_domain(oldCookie));
      const std::string id = IdentityOf(oldCookie);
      s.pending[key][id] = std::nullopt;
      if (auto e = s.evictions.find(key); e != s.evictions.end()) e->second.erase(id);
    }
    if (IsPersistent(newCookie)) {
      const std::string key = HostKey(soup_cookie_get_domain(newCookie));
      const std::string id = IdentityOf(newCookie);
      s.pending[key][id] = LineOf(newCookie, newStamp);
      if (auto e = s.evictions.find(key); e != s.evictions.end()) e->second.erase(id);
    }
    s.dirty = true;
  }
  std::shared_ptr<const ObserverList> observers;
  {
    std::lock_guard lock(s.observersMutex);
    observers = s.observers;
  }
  for (const auto& [id, observer] : *observers) observer(oldCookie, newCookie, tOrigin);
}

// ---- Sharing the folder with other processes ----

// True when the lock file this process holds is still the one at its path: not removed
// (by a user clearing the folder, or a cleaner), not replaced by another file.
bool LockFileIsCurrent(const Store& s) {
  struct stat st {};
  const std::string path = s.folder + kLockFileName;
  return ::lstat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == s.lockDev &&
         static_cast<std::uint64_t>(st.st_ino) == s.lockIno;
}

// A count no lock file holds: after the lock file was replaced, every file is looked at
// again, since the new file's count starts afresh and could repeat the one remembered.
constexpr std::uint64_t kCountUnknown = ~std::uint64_t{0};

// Opens the lock file (creating it when the folder exists), or opens it again when the one
// held is no longer the file at its path: a process that kept a removed lock file would
// never learn of other processes' writes again, and its lock would keep nobody out. The
// new file takes the old descriptor's number, so a lookup reading the count on another
// thread never reads a descriptor closed under it. False when no lock file can be opened
// at the path (errno says why). Called with writeMutex held.
bool OpenLockFile(Store& s) {
  if (s.lockFd >= 0 && LockFileIsCurrent(s)) return true;
  const std::string path = s.folder + kLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  if (s.lockFd >= 0) {
    ::dup2(fd, s.lockFd);
    ::close(fd);
    // What other processes wrote since the old file went is counted in the new one only.
    s.seenGeneration = kCountUnknown;
  } else {
    s.lockFd = fd;
  }
  s.lockDev = static_cast<std::uint64_t>(st.st_dev);
  s.lockIno = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

// The number of writes made to the folder by every process, as the lock file counts them.
std::uint64_t ReadGeneration(int fd) {
  std::uint64_t n = 0;
  if (fd < 0 || ::pread(fd, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) return 0;
  return n;
}

// How long a wait for the folder's lock may last: until this moment of the steady clock
// (nanoseconds), set by the caller that must not wait longer (a command's time limit, a
// window being closed). Waits under way follow a change at once.
std::atomic<std::int64_t> waitDeadline{std::numeric_limits<std::int64_t>::max()};
std::mutex waitMutex;
std::condition_variable waitChanged;

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

enum class LockState : std::uint8_t { kHeld, kNoLockFile, kTimedOut, kFailed };

// Takes the lock on the open lock file, waiting for another process's write to end, but no
// longer than the deadline allows. flock has no timeout, so the wait tries again at growing
// intervals (up to 10 ms), and wakes at once when the deadline is moved.
LockState WaitForLock(int fd) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::kHeld;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockState::kFailed;
    std::unique_lock lock(waitMutex);
    const std::int64_t left = waitDeadline.load() - SteadyNowNs();
    if (left <= 0) return LockState::kTimedOut;
    waitChanged.wait_for(lock,
                         std::min<std::chrono::nanoseconds>(step, std::chrono::nanoseconds(left)));
    step = std::min(step * 2, std::chrono::milliseconds(10));
  }
}

// Holds the folder's lock: one process at a time reads, merges and writes the files. A lock
// taken on a file that was removed or replaced meanwhile keeps nobody out, so it is taken
// again on the file at the path. Called with writeMutex held, never nested. Nothing may be
// written unless Held().
class FolderLock {
 public:
  explicit FolderLock(Store& s) {
    state_ = LockState::kFailed;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (!OpenLockFile(s)) {
        state_ = LockState::kNoLockFile;
        error_ = errno;
        return;
      }
      state_ = WaitForLock(s.lockFd);
      if (state_ != LockState::kHeld) {
        error_ = errno;
        return;
      }
      if (LockFileIsCurrent(s)) {
        fd_ = s.lockFd;
        return;
      }
      ::flock(s.lockFd, LOCK_UN);
      state_ = LockState::kFailed;
    }
  }
  ~FolderLock() { Release(); }
  void Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    fd_ = -1;
    TestPause("cookie-unlocked");
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  LockState State() const { return state_; }
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  LockState state_;
  int error_ = 0;
};

// Says once per process, and per kind of failure, that the folder's lock could not be had:
// the store then writes nothing (a write without it could undo another process's changes)
// and keeps its changes in memory, for the next write and for this process's own use.
void ReportNoLock(const Store& s, const FolderLock& lock) {
  static std::atomic<bool> saidNoFile{false}, saidTimedOut{false}, saidFailed{false};
  const std::string path = s.folder + kLockFileName;
  switch (lock.State()) {
    case LockState::kHeld:
      return;
    case LockState::kNoLockFile:
      if (saidNoFile.exchange(true)) return;
      Fail("cannot open the lock file " + path + " (" + g_strerror(lock.Error()) +
               "): cookies are not written to the Cookies folder, only kept in this process",
           nullptr, detail::Severity::kStorage);
      return;
    case LockState::kTimedOut:
      if (saidTimedOut.exchange(true)) return;
      Fail("gave up waiting for another process to let go of " + path +
               ": the changed cookies are not written to the Cookies folder yet",
           nullptr, detail::Severity::kStorage);
      return;
    case LockState::kFailed:
      if (saidFailed.exchange(true)) return;
      Fail("cannot lock " + path + " (" + g_strerror(lock.Error()) +
               "): cookies are not written to the Cookies folder, only kept in this process",
           nullptr, detail::Severity::kStorage);
      return;
  }
}

// A temporary file this old was left by a writer that died: a live one holds the folder's
// lock while it writes and is done in far less. (The age matters only for a writer that
// lost its lock file and writes beside us.)
constexpr std::int64_t kDeadTemporarySeconds = 5;

// Removes the temporary files dead writers left, under the folder's lock. With orphans, also
// those whose cookie file is gone (the files were just deleted: no copy of them may stay).
// Called with writeMutex held (or while the store is made); takes the folder's lock unless
// the caller holds it.
void RemoveDeadTemporaries(Store& s, bool orphans, bool locked = false) {
  std::optional<FolderLock> lock;
  if (!locked) {
    lock.emplace(s);
    // Without the lock a live writer's copy cannot be told from a dead one's.
    if (!lock->Held()) return;
  }
  GDir* dir = g_dir_open(s.folder.c_str(), 0, nullptr);
  if (dir == nullptr) return;
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (!IsTemporaryName(name)) continue;
    const std::string path = s.folder + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    bool dead = now - static_cast<std::int64_t>(st.st_mtim.tv_sec) >= kDeadTemporarySeconds;
    if (!dead && orphans) {
      const std::string target(path, 0, path.size() - 7);
      dead = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    }
    if (dead && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail("cannot remove the left-over file " + path + ": " + g_strerror(errno), nullptr,
           detail::Severity::kStorage);
    }
  }
  g_dir_close(dir);
}

// When the jar's cookie was stored, as the age index knows it.
std::int64_t StampOf(Store& s, SoupCookie* c) {
  std::lock_guard lock(s.indexMutex);
  auto it = s.index.ageOf.find(IdentityOf(c));
  return it == s.index.ageOf.end() ? 0 : it->second.first;
}

// Adds a cookie taken in from a file under the time it was stored there. Takes it.
void AddFromFile(Store& s, const FileCookie& fc) {
  tStamp = fc.stamp;
  soup_cookie_jar_add_cookie(s.jar, fc.cookie);
  tStamp = 0;
}

// Makes the jar's lasting cookies of one file key what the file holds, except for the
// cookies this process has changed and not written yet (`own`, and whatever is pending by
// now) and the lines it dropped for the limits: another process's new cookies come in, and
// its deletions take effect here too. Takes the file's cookies. Called with writeMutex held.
// The number of cookies that came in.
std::size_t TakeInFile(Store& s, const std::string& key, std::vector<FileCookie> fileCookies,
                       const std::map<std::string, std::optional<std::string>>* own,
                       const std::map<std::string, std::string>* ownEvicted = nullptr) {
  std::set<std::string> keep;
  std::map<std::string, std::string> dropped;
  if (own != nullptr) {
    for (const auto& [id, line] : *own) keep.insert(id);
  }
  // The evictions being written count as much as those still pending: a cookie dropped
  // for the limits must not come back from the file it is about to leave.
  if (ownEvicted != nullptr) dropped = *ownEvicted;
  {
    std::lock_guard lock(s.dirtyMutex);
    if (auto it = s.pending.find(key); it != s.pending.end()) {
      for (const auto& [id, line] : it->second) keep.insert(id);
    }
    if (auto it = s.evictions.find(key); it != s.evictions.end()) {
      for (const auto& [id, line] : it->second) dropped.insert_or_assign(id, line);
    }
  }
  std::map<std::string, FileCookie> inFile;
  for (const FileCookie& fc : fileCookies) {
    std::string id = IdentityOf(fc.cookie);
    auto gone = dropped.find(id);
    if (keep.count(id) != 0 ||
        (gone != dropped.end() && LineOf(fc.cookie, fc.stamp) == gone->second) ||
        !inFile.emplace(std::move(id), fc).second) {
      soup_cookie_free(fc.cookie);
    }
  }
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kStore;
  tFromFile = true;
  GSList* all = soup_cookie_jar_all_cookies(s.jar);
  for (GSList* l = all; l != nullptr; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    if (!IsPersistent(c) || HostKey(soup_cookie_get_domain(c)) != key) continue;
    std::string id = IdentityOf(c);
    if (keep.count(id) != 0) continue;
    auto it = inFile.find(id);
    if (it == inFile.end()) {
      soup_cookie_jar_delete_cookie(s.jar, c);
    } else if (LineOf(c, StampOf(s, c)) == LineOf(it->second.cookie, it->second.stamp)) {
      soup_cookie_free(it->second.cookie);
      inFile.erase(it);
    }
  }
  soup_cookies_free(all);
  for (auto& [id, fc] : inFile) AddFromFile(s, fc);
  tFromFile = false;
  tOrigin = before;
  return inFile.size();
}

void EnforceLimits(Store& s, const std::string* site);
void ScheduleFlush(Store& s);

// Takes in the files that other processes changed since this one last looked, then holds
// the whole jar to the limits: what came in counts as much as this process's own cookies.
// Temporary files dead writers left are removed. Called with writeMutex held, and with the
// folder's lock when `locked`.
void TakeInChangedFiles(Store& s, bool locked = false) {
  GDir* dir = g_dir_open(s.folder.c_str(), 0, nullptr);
  std::set<std::string> present;
  std::size_t added = 0;
  bool temporaries = false;
  if (dir != nullptr) {
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_suffix(name, ".txt")) {
        temporaries = temporaries || IsTemporaryName(name);
        continue;
      }
      std::string key(name, std::strlen(name) - 4);
      const std::string path = s.folder + name;
      present.insert(key);
      FileSig sig = SigOfPath(path);
      if (auto it = s.known.find(key); it != s.known.end() && it->second == sig) continue;
      FileSig read;
      std::vector<FileCookie> cookies = ReadCookieFile(path, &read);
      FileImage image;
      for (const FileCookie& fc : cookies) {
        if (auto line = LineOf(fc.cookie, fc.stamp)) image.Set(IdentityOf(fc.cookie), std::move(*line));
      }
      added += TakeInFile(s, key, std::move(cookies), nullptr);
      s.known[key] = read.exists ? read : sig;
      s.images[key] = std::move(image);
    }
    g_dir_close(dir);
  }
  for (auto it = s.known.begin(); it != s.known.end();) {
    if (present.count(it->first) != 0 || !it->second.exists) {
      ++it;
      continue;
    }
    TakeInFile(s, it->first, {}, nullptr);  // deleted elsewhere: deleted here too
    s.images.erase(it->first);
    it = s.known.erase(it);
  }
  if (temporaries) RemoveDeadTemporaries(s, false, locked);
  if (added != 0) {
    EnforceLimits(s, nullptr);
    ScheduleFlush(s);
  }
}

void SyncWithFolder(Store& s) {
  {
    // Nothing to learn while no process has made the lock file. A lock file removed or
    // replaced behind this process is opened again first: the count is in the new one.
    int fd = s.lockFd;
    if (fd < 0 || !LockFileIsCurrent(s)) {
      std::lock_guard writing(s.writeMutex);
      if (!OpenLockFile(s)) return;
      fd = s.lockFd;
    }
    if (ReadGeneration(fd) == s.seenGeneration.load()) return;
  }
  std::lock_guard writing(s.writeMutex);
  const std::uint64_t generation = ReadGeneration(s.lockFd);
  if (generation == s.seenGeneration.load()) return;
  TakeInChangedFiles(s);
  s.seenGeneration = generation;
}

// The text of one file key: the file as it is now with this process's changes on top, or,
// when nobody else has touched the file since this process last read or wrote it, the
// jar's own view of it (which is the same, without reading the file). The other cookies
// the file brought are taken into the jar (counted in *added). The lines this process
// dropped for the limits leave the file unless another process stored them again. Empty
// when no cookie is left.
std::string MergedText(Store& s, const std::string& key,
                       const std::map<std::string, std::optional<std::string>>& changes,
                       const std::map<std::string, std::string>& evicted, std::size_t& added) {
  const std::string path = s.folder + key + ".txt";
  auto known = s.known.find(key);
  auto image = s.images.find(key);
  if (known == s.known.end() || image == s.images.end() || !(known->second == SigOfPath(path))) {
    FileImage fresh;
    std::vector<FileCookie> others;
    for (const FileCookie& fc : ReadCookieFile(path)) {
      std::string id = IdentityOf(fc.cookie);
      if (auto line = LineOf(fc.cookie, fc.stamp)) fresh.Set(id, std::move(*line));
      if (changes.count(id) != 0) {
        soup_cookie_free(fc.cookie);
      } else {
        others.push_back(fc);
      }
    }
    added += TakeInFile(s, key, std::move(others), &changes, &evicted);
    image = s.images.insert_or_assign(key, std::move(fresh)).first;
  }
  for (const auto& [id, line] : changes) {
    if (line) {
      image->second.Set(id, *line);
    } else {
      image->second.Erase(id);
    }
  }
  for (const auto& [id, line] : evicted) {
    const std::string* held = image->second.Get(id);
    if (held != nullptr && *held == line) image->second.Erase(id);
  }
  return image->second.Text(g_get_real_time() / G_USEC_PER_SEC);
}

// Makes the files written without waiting durable. Called without writeMutex: the store
// goes on while the disk catches up.
void SyncWrittenFiles(Store& s) {
  std::set<std::string> paths;
  {
    std::lock_guard writing(s.writeMutex);
    paths.swap(s.unsynced);
    s.syncWanted = false;
  }
  if (paths.empty()) return;
  for (const std::string& path : paths) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // replaced or removed since: nothing of ours to keep
    ::fsync(fd);
    ::close(fd);
  }
  int dir = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Writes (or removes) one file. A durable write waits for the disk; the other is made
// durable by the writer thread soon after.
bool WriteKey(Store& s, const std::string& key, const std::string& text, bool durable) {
  const std::string path = s.folder + key + ".txt";
  bool ok = true;
  if (text.empty()) {
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
      ok = Fail("cannot remove the cookie file " + path, nullptr, detail::Severity::kStorage) != 0;
    }
  } else if (!durable) {
    ok = WriteWithoutSync(path, text);
    if (ok) {
      s.unsynced.insert(path);
      s.syncWanted = true;
    }
  } else {
    GError* error = nullptr;
    // The files hold the user's logins: readable by the user alone, whatever the umask and
    // the folder's own mode.
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
      ok = Fail("cannot write the cookie file " + path, error, detail::Severity::kStorage) != 0;
    }
  }
  if (ok) {
    s.known[key] = SigOfPath(path);
  } else {
    // What the file holds is not known now: read it again before the next write.
    s.known.erase(key);
    s.images.erase(key);
  }
  return ok;
}

// Writes this process's changes into the files, under the folder's lock, each file read
// again first when another process has written it: no process undoes another's changes.
//
// The limits are kept for the folder while the lock is held: what other processes wrote
// is taken in first, the whole jar is held to the limits, and only then are this process's
// changes and the evictions that count called for written, in the same hold. So whenever
// no process holds the lock, the files are within the limits, whatever the timing. (Holding
// the jar to the limits before the lock, or after letting it go, left a moment in which
// another process could add what this one had not counted.)
bool FlushOnce(Store& s, bool durable) {
  std::lock_guard writing(s.writeMutex);
  {
    std::lock_guard lock(s.dirtyMutex);
    if (s.pending.empty() && s.evictions.empty() && s.staleFiles.empty()) {
      s.dirty = false;
      return true;
    }
  }
  if (g_mkdir_with_parents(s.folder.c_str(), 0700) != 0) {
    Fail("cannot create the cookie folder " + s.folder, nullptr, detail::Severity::kStorage);
    return false;  // the changes stay pending
  }
  FolderLock lock(s);
  if (!lock.Held()) {
    ReportNoLock(s, lock);
    return false;  // nothing written without the lock; the changes stay pending
  }
  const std::uint64_t before = ReadGeneration(s.lockFd);
  if (before != s.seenGeneration.load()) {
    // Others wrote since this process last looked: what they added counts in the limits
    // before this process adds its own. This process's unwritten changes are still pending
    // here, so the files' older state cannot replace them.
    TakeInChangedFiles(s, true);
    s.seenGeneration = before;
  }
  static const std::map<std::string, std::optional<std::string>> kNoChanges;
  static const std::map<std::string, std::string> kNoEvictions;
  bool ok = true;
  // A round writes what is pending; another follows only when a file changed behind the
  // count brought in cookies whose evictions are still to be written.
  for (int round = 0; round < 8 && ok; ++round) {
    Changes changes;
    Evictions evictions;
    std::vector<std::string> stale;
    {
      std::lock_guard dirtyLock(s.dirtyMutex);
      changes.swap(s.pending);
      evictions.swap(s.evictions);
      stale.swap(s.staleFiles);
      s.dirty = false;
    }
    if (changes.empty() && evictions.empty() && stale.empty()) break;
    std::set<std::string> keys;
    for (const auto& [key, keyChanges] : changes) keys.insert(key);
    for (const auto& [key, keyEvictions] : evictions) keys.insert(key);
    Changes failed;
    Evictions failedEvictions;
    std::size_t added = 0;
    for (const std::string& key : keys) {
      auto keyChanges = changes.find(key);
      auto keyEvictions = evictions.find(key);
      const std::string text =
          MergedText(s, key, keyChanges != changes.end() ? keyChanges->second : kNoChanges,
                     keyEvictions != evictions.end() ? keyEvictions->second : kNoEvictions, added);
      // A file that only loses cookies to the limits need not wait for the disk: were the
      // write lost, the next load would drop them again.
      if (!WriteKey(s, key, text, durable && keyChanges != changes.end())) {
        if (keyChanges != changes.end()) failed[key] = std::move(keyChanges->second);
        if (keyEvictions != evictions.end()) failedEvictions[key] = std::move(keyEvictions->second);
        ok = false;
      }
    }
    std::vector<std::string> staleLeft;
    for (const std::string& path : stale) {
      if (g_remove(path.c_str()) != 0 && errno != ENOENT) staleLeft.push_back(path);
    }
    if (!failed.empty() || !failedEvictions.empty() || !staleLeft.empty()) {
      // Tried again at the next write rather than lost; a newer change of the same cookie
      // made meanwhile wins.
      ok = false;
      std::lock_guard dirtyLock(s.dirtyMutex);
      for (auto& [key, keyChanges] : failed) {
        auto& into = s.pending[key];
        for (auto& [id, line] : keyChanges) into.emplace(id, std::move(line));
      }
      for (auto& [key, keyEvictions] : failedEvictions) {
        auto& into = s.evictions[key];
        for (auto& [id, line] : keyEvictions) into.emplace(id, std::move(line));
      }
      s.staleFiles.insert(s.staleFiles.end(), staleLeft.begin(), staleLeft.end());
      s.dirty = true;
    }
    if (added == 0) break;
    // Cookies other processes wrote count in the limits as much as this one's: what they
    // push out leaves the files in the next round, still under the lock.
    EnforceLimits(s, nullptr);
  }
  const std::uint64_t after = before + 1;
  if (::pwrite(s.lockFd, &after, sizeof after, 0) != static_cast<ssize_t>(sizeof after)) {
    Fail("cannot count a write in the lock file of " + s.folder, nullptr,
         detail::Severity::kStorage);
  }
  // Every change counted before this one was taken in above.
  s.seenGeneration = after;
  lock.Release();
  return ok;
}

bool Flush(Store& s, bool durable = true) {
  if (durable) SyncWrittenFiles(s);
  bool ok = true;
  for (int pass = 0; pass < 2 && s.dirty.load(); ++pass) ok = FlushOnce(s, durable) && ok;
  return ok;
}

// Writes the changed files from a thread of its own shortly after a change, so a burst of
// changes (a page setting many cookies, a batch of cookie-set commands) costs one write per
// host. Exit, FlushCookieFiles and the cookie-file upkeep write at once.
void ScheduleFlush(Store& s) {
  if (!s.dirty.load() && !s.syncWanted.load()) return;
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

// Takes the oldest cookies out until the site of `site` (every site when null) and the
// whole store are within their limits. The age is when each cookie was stored, by whichever
// process, so every process drops the same ones. Called after cookies went in, never from
// inside the jar's signal.
void EnforceLimits(Store& s, const std::string* site) {
  std::vector<AgedCookie> evicted;
  {
    std::lock_guard lock(s.indexMutex);
    std::set<AgeKey> chosen;
    auto trim = [&chosen](const std::set<AgeKey>& ages) {
      std::size_t over = ages.size() > kMaxCookiesPerSite ? ages.size() - kMaxCookiesPerSite : 0;
      for (auto age = ages.begin(); over > 0; ++age, --over) chosen.insert(*age);
    };
    if (site != nullptr) {
      if (auto it = s.index.bySite.find(*site); it != s.index.bySite.end()) trim(it->second);
    } else {
      for (const auto& [name, ages] : s.index.bySite) trim(ages);
    }
    for (auto it = s.index.byAge.begin();
         s.index.byAge.size() - chosen.size() > kMaxCookies && it != s.index.byAge.end(); ++it) {
      chosen.insert(it->first);
    }
    for (const AgeKey& age : chosen) evicted.push_back(s.index.byAge.at(age));
  }
  if (evicted.empty()) return;
  // An eviction is the store's own change: the browser is told of it.
  CookieOrigin before = tOrigin;
  tOrigin = CookieOrigin::kStore;
  tEvicting = true;
  for (const AgedCookie& a : evicted) {
    // The jar finds a cookie by domain, path, name and value.
    SoupCookie* c = soup_cookie_new(a.name.c_str(), a.value.c_str(), a.domain.c_str(),
                                    a.path.c_str(), -1);
    soup_cookie_jar_delete_cookie(s.jar, c);
    soup_cookie_free(c);
  }
  tEvicting = false;
  tOrigin = before;
}

// Reads every cookie file, keeps what the limits allow, the newest first across all files
// (by when each cookie was stored), and hands the jar only those, so loading costs one pass
// over the files however many cookies they hold. The cookies left out leave their files at
// the next write. Temporary files dead writers left are removed.
void LoadCookieFiles(Store& s) {
  GDir* dir = g_dir_open(s.folder.c_str(), 0, nullptr);
  if (dir == nullptr) return;  // no folder yet: nothing was saved
  // Counted before reading: a write made meanwhile is taken in at the next look.
  if (OpenLockFile(s)) s.seenGeneration = ReadGeneration(s.lockFd);
  std::vector<FileCookie> read;
  // Files named in capitals come from before hosts were kept in lower case: their cookies
  // move to the lower-case files at the next write.
  std::vector<bool> moved;
  std::vector<std::string> fileKeys;  // of each lower-case file read
  std::vector<std::size_t> fileOf;    // of each cookie read: its file's place in fileKeys
  bool temporaries = false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (!g_str_has_suffix(name, ".txt")) {
      temporaries = temporaries || IsTemporaryName(name);
      continue;
    }
    const std::string key(name, std::strlen(name) - 4);
    FileSig sig;
    std::vector<FileCookie> more = ReadCookieFile(s.folder + name, &sig);
    std::unique_ptr<gchar, GFree> lower(g_ascii_strdown(key.c_str(), -1));
    const bool capitals = key != lower.get();
    if (capitals) {
      s.staleFiles.push_back(s.folder + name);
    } else {
      s.known[key] = sig;
    }
    moved.insert(moved.end(), more.size(), capitals);
    fileOf.insert(fileOf.end(), more.size(), fileKeys.size());
    fileKeys.push_back(key);
    read.insert(read.end(), more.begin(), more.end());
  }
  g_dir_close(dir);
  if (temporaries) RemoveDeadTemporaries(s, false);
  // Oldest first; within one time, in file order (a later line of a file is newer).
  std::vector<std::size_t> order(read.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&read](std::size_t a, std::size_t b) {
    return read[a].stamp < read[b].stamp;
  });
  std::vector<bool> keep(read.size(), false);
  std::unordered_map<std::string, std::size_t> perSite;
  std::set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t k = order.size(); k-- > 0;) {
    const std::size_t i = order[k];
    SoupCookie* c = read[i].cookie;
    if (!seen.insert(IdentityOf(c)).second) continue;  // a newer line replaced it
    std::size_t& n = perSite[SiteOf(soup_cookie_get_domain(c))];
    if (kept == kMaxCookies || n == kMaxCookiesPerSite) {
      // Beyond the limits: the oldest leave their files too.
      if (!moved[i]) {
        if (auto line = LineOf(c, read[i].stamp)) {
          s.evictions[HostKey(soup_cookie_get_domain(c))][IdentityOf(c)] = std::move(*line);
        }
      }
      continue;
    }
    ++n;
    ++kept;
    keep[i] = true;
  }
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (moved[i] && keep[i]) {
      SoupCookie* c = read[i].cookie;
      s.pending[HostKey(soup_cookie_get_domain(c))][IdentityOf(c)] = LineOf(c, read[i].stamp);
    }
  }
  if (!s.staleFiles.empty() || !s.evictions.empty()) s.dirty = true;
  // What the files that lose cookies hold, as they were read: their next write drops the
  // lines without reading them again or going through the jar.
  for (std::size_t i = 0; i < read.size(); ++i) {
    const std::string& key = fileKeys[fileOf[i]];
    if (moved[i] || s.evictions.count(key) == 0) continue;
    if (auto line = LineOf(read[i].cookie, read[i].stamp)) {
      s.images[key].Set(IdentityOf(read[i].cookie), std::move(*line));
    }
  }
  for (std::size_t i : order) {
    if (keep[i]) {
      IndexAdd(s.index, read[i].cookie, read[i].stamp);
      soup_cookie_jar_add_cookie(s.jar, read[i].cookie);  // takes it
    } else {
      soup_cookie_free(read[i].cookie);
    }
  }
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
  // What the load left out for the limits leaves the files soon, not only at exit.
  static std::once_flag written;
  std::call_once(written, [] { ScheduleFlush(*store); });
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
    SoupCookie* copy = soup_cookie_copy(c);
    std::unique_ptr<gchar, GFree> domain(g_ascii_strdown(soup_cookie_get_domain(c), -1));
    soup_cookie_set_domain(copy, domain.get());
    soup_cookie_jar_add_cookie(s.jar, copy);  // takes the copy
    const std::string site = SiteOf(domain.get());
    EnforceLimits(s, &site);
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
bool LockWithinLimit(int fd) {
  return WaitForLock(fd) == LockState::kHeld;
}

SoupCookieJar* Jar() {
  return TheStore().jar;
}
void FlushCookieFilesIfDirty() {
  ScheduleFlush(TheStore());
}
}  // namespace detail

void ForgetCookiesWithoutFiles() {
  Store& s = TheStore();
  {
    std::lock_guard writing(s.writeMutex);
    // Every file is looked at, whatever the count says: the files went without a write.
    TakeInChangedFiles(s);
    // A copy of a deleted file that a killed writer left goes with it: no login stays on
    // disk once the user deleted the cookie files.
    RemoveDeadTemporaries(s, true);
    // Other processes learn of the deletion at their next look.
    FolderLock lock(s);
    if (lock.Held()) {
      const std::uint64_t before = ReadGeneration(s.lockFd);
      const std::uint64_t after = before + 1;
      if (::pwrite(s.lockFd, &after, sizeof after, 0) == static_cast<ssize_t>(sizeof after) &&
          before == s.seenGeneration.load()) {
        s.seenGeneration = after;
      }
    }
  }
  Flush(s);
}

void LimitCookieFolderWaits(std::chrono::steady_clock::time_point deadline) {
  const std::int64_t ns =
      deadline == std::chrono::steady_clock::time_point::max()
          ? std::numeric_limits<std::int64_t>::max()
          : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
  {
    std::lock_guard lock(waitMutex);
    waitDeadline = ns;
  }
  waitChanged.notify_all();
}

std::uint32_t SaveCookieChanges() {
  // Written now, so a failure reaches the caller; made durable with the next burst, so a
  // caller storing many cookies one by one does not wait for the disk each time.
  Store& s = TheStore();
  const bool ok = Flush(s, false);
  ScheduleFlush(s);
  return ok ? 1 : 0;
}

namespace {

// The URI with its host in lower case (a new reference either way): host names are
// compared without regard to case, and the store keeps them in lower case.
GUri* WithLowerCaseHost(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  if (host == nullptr ||
      std::none_of(host, host + std::strlen(host), [](char c) { return g_ascii_isupper(c); })) {
    return g_uri_ref(uri);
  }
  std::unique_ptr<gchar, GFree> lower(g_ascii_strdown(host, -1));
  return g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                     lower.get(), g_uri_get_port(uri), g_uri_get_path(uri), g_uri_get_query(uri),
                     g_uri_get_fragment(uri));
}

// Stores one Set-Cookie line for the URI, by the rules above: the way InternetSetCookieA
// and every response store a cookie. True when the store took it (or it deleted).
bool StoreCookieLine(GUri* given, std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) return false;
  std::unique_ptr<GUri, GUriUnref> lower(WithLowerCaseHost(given));
  GUri* uri = lower.get();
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
  if (stored && !deleting) EnforceLimits(s, &site);
  tOrigin = before;
  ScheduleFlush(s);
  return stored;
}

// What a top-level request to the URI carries: HttpOnly and SameSite cookies included.
// What other processes wrote to the Cookies folder is taken in first.
GSList* CookiesFor(GUri* given) {
  Store& s = TheStore();
  SyncWithFolder(s);
  std::unique_ptr<GUri, GUriUnref> lower(WithLowerCaseHost(given));
  GUri* uri = lower.get();
  GSList* list =
      soup_cookie_jar_get_cookie_list_with_same_site_info(s.jar, uri, uri, uri, TRUE, TRUE, TRUE);
  // An address matches only itself: a cookie held for a "domain" its text ends with (set
  // by a name such as a.0.0.2, or brought by the browser or a file) is no cookie of it.
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && rules::IsIpAddress(host)) {
    GSList* kept = nullptr;
    for (GSList* l = list; l != nullptr; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      const char* domain = soup_cookie_get_domain(c);
      if (domain[0] == '.') ++domain;
      if (g_ascii_strcasecmp(domain, host) == 0) {
        kept = g_slist_prepend(kept, c);
      } else {
        soup_cookie_free(c);
      }
    }
    g_slist_free(list);
    list = g_slist_reverse(kept);
  }
  return list;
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

std::uint32_t CookiesSentTo(const char* url) {
  if (url == nullptr) return 0;
  std::unique_ptr<GUri, GUriUnref> uri(detail::ParseHttpUrl(url));
  if (!uri) return 0;
  GSList* list = CookiesFor(uri.get());
  const auto count = static_cast<std::uint32_t>(g_slist_length(list));
  soup_cookies_free(list);
  return count;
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
