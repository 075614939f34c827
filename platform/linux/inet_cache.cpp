// The response cache: bodies of GET responses, stored once complete, into a few
// randomly named direct subfolders of "Content.IE5/" under the cache root, one file per
// response named after the URL's last segment with a "[n]" counter, as the browser keeps
// its cache. The cache never answers a request; a failure to write it never fails one.
//
// The cache keeps to a quota, as a browser's does: a total size and a number of entries,
// the oldest going first. The quota is the folder's, whichever processes write it: they
// share a count of what the subfolders hold in "Content.IE5/.quota", changed under a lock
// on that file, and a writer lists the folder only when the count says it must make room
// and holds files it does not know of. Small bodies wait in memory and are written in batches by the
// cache's own thread, which wakes on a timer or when much is waiting, never per exchange;
// a body that would be evicted before its batch is written is never written at all.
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
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/inet_internal.h"
#include "platform/sys.h"

namespace tessaro::inet::detail {
namespace {

// The quota in force: kCacheQuota unless a test set another.
std::atomic<std::uint64_t> quotaBytes{kCacheQuota.bytes};
std::atomic<std::size_t> quotaEntries{kCacheQuota.entries};

constexpr std::size_t kSubfolders = 4;

std::string RandomName() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name;
  for (int i = 0; i < 8; ++i) name += kChars[g_random_int_range(0, 36)];
  return name;
}

// A cache file as the quota counts it.
struct Stored {
  std::string path;
  std::uint64_t bytes = 0;
};

// The cache root and its subfolders as last seen; looked at again only when a file cannot
// be made there (someone cleared the cache meanwhile). Next counters per file name, so a
// name used thousands of times does not cost thousands of attempts. The stored files,
// oldest first, with their total size: what the quota is kept by.
// What every process counts the subfolders to hold, and how many times any process has
// changed that count.
struct SharedCount {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  std::uint64_t changes = 0;
  bool known = false;  // false: no count file, or a new one that holds no count yet
};

struct Layout {
  std::mutex mutex;
  // The shared count's file, and how deep this process is in its lock.
  int countFd = -1;
  dev_t countDev = 0;
  ino_t countIno = 0;
  // The root folder itself, locked in place of a count file that cannot be used.
  int rootFd = -1;
  int lockedFd = -1;  // what the held lock is on
  int lockDepth = 0;
  // The count's number of changes after this process's last one, and whether `stored`
  // below lists every file of the folder (true after a listing, until another process
  // changes the count).
  std::uint64_t seenChanges = 0;
  bool knowsAll = false;
  // The count as read when the lock was taken, changed here and written once when it is
  // let go: one read and one write for a whole batch.
  SharedCount held;
  bool holding = false;
  bool heldChanged = false;
  std::string root;
  std::vector<std::string> folders;
  std::map<std::string, unsigned> nextCounter;
  std::deque<Stored> stored;
  std::uint64_t storedBytes = 0;
};

Layout& TheLayout() {
  static auto* layout = new Layout;
  return *layout;
}

// Beside the subfolders, never listed or cleared with the cached files.
constexpr const char* kCountFileName = ".quota";

SharedCount ReadCountFile(const Layout& l) {
  std::uint64_t v[3] = {0, 0, 0};
  if (l.countFd < 0 || pread(l.countFd, v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return {};
  return {v[0], v[1], v[2], true};
}

// Writes the count as one more change, this process's.
void WriteCountFile(Layout& l, std::uint64_t bytes, std::uint64_t entries, std::uint64_t changes) {
  const std::uint64_t v[3] = {bytes, entries, changes + 1};
  if (l.countFd >= 0 && pwrite(l.countFd, v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    Fail("cannot write the cache's count in " + l.root, nullptr, Severity::kStorage);
  }
  l.seenChanges = v[2];
}

SharedCount ReadCount(const Layout& l) {
  return l.holding ? l.held : ReadCountFile(l);
}

void WriteCount(Layout& l, std::uint64_t bytes, std::uint64_t entries) {
  if (!l.holding) {
    WriteCountFile(l, bytes, entries, ReadCountFile(l).changes);
    return;
  }
  l.held.bytes = bytes;
  l.held.entries = entries;
  l.heldChanged = true;
}

void ListStored(Layout& l, const std::string* adding = nullptr,
                std::vector<std::string>* folders = nullptr);

// Says once per process what became of a count file that could not be used.
void ReportCountFile(const std::string& what) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) Fail(what, nullptr, Severity::kStorage);
}

// Puts a new, empty count file in place of whatever holds its path (a dangling link, a file
// of another user's, a link to elsewhere): a rename replaces it in one step. -1 when that
// cannot be done (a folder of that name).
int ReplaceCountFile(const std::string& root, const std::string& path, int error) {
  std::string temp = root + ".quota.XXXXXX";
  int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    close(fd);
    return -1;
  }
  ReportCountFile("the cache's count file " + path + " could not be used (" + g_strerror(error) +
                  "): it was replaced, and the folder counted again");
  return fd;
}

// Opens the count file of the root, again when the one held was removed or replaced (the
// cache folder deleted by hand): a lock on a file no other process opens keeps nobody out.
// A count file that cannot be used is replaced; when even that fails, the root folder is
// locked instead and the folder is listed whenever its lock is taken, so the quota holds
// all the same.
void OpenCountFile(Layout& l) {
  const std::string path = l.root + kCountFileName;
  struct stat st {};
  if (l.countFd >= 0 && lstat(path.c_str(), &st) == 0 && st.st_dev == l.countDev &&
      st.st_ino == l.countIno) {
    return;
  }
  if (l.countFd >= 0) close(l.countFd);
  l.countFd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  int error = errno;
  if (l.countFd >= 0 && (fstat(l.countFd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(l.countFd);
    l.countFd = -1;
    error = EINVAL;
  }
  if (l.countFd < 0 && error != ENOENT) l.countFd = ReplaceCountFile(l.root, path, error);
  if (l.countFd >= 0 && fstat(l.countFd, &st) == 0) {
    l.countDev = st.st_dev;
    l.countIno = st.st_ino;
    return;
  }
  if (l.rootFd < 0) l.rootFd = open(l.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (l.rootFd >= 0) {
    ReportCountFile("the cache's count file " + path + " cannot be used or replaced (" +
                    g_strerror(error) + "): the folder is listed whenever room is made");
  }
}

// Holds the lock on the shared count: one process at a time makes room, writes and counts.
// Nests within this process (a rescan inside a batch). Called with the layout's mutex held.
// The wait for another process's hold is bounded as the cookie folder's is; without the
// lock (Held() false) nothing may be written or counted.
class CountLock {
 public:
  explicit CountLock(Layout& l) : l_(l) {
    if (l_.lockDepth++ != 0) {
      held_ = l_.lockedFd >= 0;
      return;
    }
    if (l_.root.empty()) return;
    OpenCountFile(l_);
    const int fd = l_.countFd >= 0 ? l_.countFd : l_.rootFd;
    if (fd < 0 || !LockWithinLimit(fd)) return;
    l_.lockedFd = fd;
    held_ = true;
    l_.held = ReadCountFile(l_);
    l_.holding = true;
    l_.heldChanged = false;
    if (!l_.held.known) {
      // No count to go by (none can be kept, or the file is new): what the folder holds.
      ListStored(l_);
      l_.knowsAll = true;
      l_.held = {l_.storedBytes, l_.stored.size(), 0, true};
      l_.heldChanged = true;
    } else if (l_.held.changes != l_.seenChanges) {
      // Another process wrote or deleted since: this one's list is no longer the folder's.
      l_.knowsAll = false;
    }
  }
  ~CountLock() {
    if (--l_.lockDepth != 0 || l_.lockedFd < 0) return;
    if (l_.holding && l_.heldChanged && l_.countFd >= 0) {
      WriteCountFile(l_, l_.held.bytes, l_.held.entries, l_.held.changes);
    }
    l_.holding = false;
    flock(l_.lockedFd, LOCK_UN);
    l_.lockedFd = -1;
  }
  CountLock(const CountLock&) = delete;
  CountLock& operator=(const CountLock&) = delete;
  bool Held() const { return held_; }

 private:
  Layout& l_;
  bool held_ = false;
};

// Deletes the oldest files until the cache, with room for `entries` more files of `bytes`
// more, keeps to its quota. Called with the layout's mutex held.
void EvictFor(Layout& l, std::size_t entries, std::uint64_t bytes) {
  const CacheQuota quota = CurrentCacheQuota();
  while (!l.stored.empty() &&
         (l.stored.size() + entries > quota.entries || l.storedBytes + bytes > quota.bytes)) {
    const Stored& oldest = l.stored.front();
    g_remove(oldest.path.c_str());  // gone already when someone cleared the cache
    l.storedBytes -= oldest.bytes;
    l.stored.pop_front();
  }
}

// Lists the files of one subfolder into the index, with their times for the order.
void IndexFolder(const std::string& folder, std::vector<std::pair<std::int64_t, Stored>>& found) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (dir == nullptr) return;
  while (const gchar* name = g_dir_read_name(dir)) {
    std::string path = folder + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    found.push_back({ns, {std::move(path), static_cast<std::uint64_t>(st.st_size)}});
  }
  g_dir_close(dir);
}

// Lists every file of the subfolders, every process's, oldest first, as the files the
// quota is kept by (leaving out `adding`, a file about to be counted), and the subfolders
// with names of ours into *folders when given. Called with the layout's mutex and the
// count's lock held.
void ListStored(Layout& l, const std::string* adding, std::vector<std::string>* folders) {
  l.stored.clear();
  l.storedBytes = 0;
  std::vector<std::pair<std::int64_t, Stored>> found;
  if (GDir* dir = g_dir_open(l.root.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      std::string path = l.root + name;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        IndexFolder(path + "/", found);
        if (folders != nullptr && std::strlen(name) == 8) folders->emplace_back(name);
      }
    }
    g_dir_close(dir);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.path < b.second.path;
  });
  for (auto& [ns, file] : found) {
    if (adding != nullptr && file.path == *adding) continue;
    l.storedBytes += file.bytes;
    l.stored.push_back(std::move(file));
  }
}

// Makes room for `entries` more files of `bytes` more in the folder, whoever wrote what it
// holds, and counts them in the shared count (taken back by Uncount when the file is not
// written). Only when the count says the room is not there and holds files this process
// does not know of is the folder listed. Called with the layout's mutex and the count's
// lock held.
void MakeRoom(Layout& l, std::size_t entries, std::uint64_t bytes,
              const std::string* adding = nullptr) {
  const CacheQuota quota = CurrentCacheQuota();
  SharedCount count = ReadCount(l);
  if (count.entries + entries > quota.entries || count.bytes + bytes > quota.bytes) {
    if (!l.knowsAll) {
      ListStored(l, adding);
      l.knowsAll = true;
    }
    EvictFor(l, entries, bytes);
    count.bytes = l.storedBytes;
    count.entries = l.stored.size();
  }
  WriteCount(l, count.bytes + bytes, count.entries + entries);
}

void Uncount(Layout& l, std::uint64_t bytes) {
  SharedCount count = ReadCount(l);
  WriteCount(l, count.bytes >= bytes ? count.bytes - bytes : 0,
             count.entries > 0 ? count.entries - 1 : 0);
}

// Finds or makes the subfolders of the cache root and lists what they hold, oldest first;
// a cache left over the quota (by an earlier version, or a larger quota, or processes that
// wrote before the count was kept) is cut down to it, and the shared count starts from
// what is there. Called with the layout's mutex held.
bool ScanSubfolders(Layout& l) {
  l.root = platform::InternetCacheFolder() + "Content.IE5/";
  l.folders.clear();
  l.nextCounter.clear();
  l.stored.clear();
  l.storedBytes = 0;
  if (g_mkdir_with_parents(l.root.c_str(), 0700) != 0) return false;
  {
    CountLock lock(l);
    ListStored(l, nullptr, &l.folders);
    l.knowsAll = lock.Held();
    if (lock.Held()) {
      EvictFor(l, 0, 0);
      WriteCount(l, l.storedBytes, l.stored.size());
    }
  }
  while (l.folders.size() < kSubfolders) {
    std::string name = RandomName();
    if (g_mkdir((l.root + name).c_str(), 0700) == 0) {
      l.folders.push_back(name);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

// The counter below the first free "[n]" of a file name, found in a few looks (a run of
// earlier processes may have used thousands): doubling, then halving the gap.
unsigned LastUsedCounter(const std::string& stem, const std::string& ext) {
  auto taken = [&](unsigned n) {
    return g_file_test((stem + "[" + std::to_string(n) + "]" + ext).c_str(), G_FILE_TEST_EXISTS);
  };
  if (!taken(1)) return 0;
  unsigned low = 1;
  unsigned high = 2;
  while (high < (1u << 30) && taken(high)) {
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    unsigned mid = low + (high - low) / 2;
    (taken(mid) ? low : high) = mid;
  }
  return low;
}

// The last path segment of the URL, reduced to bytes safe in a file name.
void FileNameParts(GUri* uri, std::string& base, std::string& ext) {
  std::string_view path = g_uri_get_path(uri);
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  std::string_view last = path.substr(path.rfind('/') + 1);
  std::string name;
  for (char c : last.substr(0, 80)) {
    name += g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_' ? c : '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  if (name.empty()) name = "index.html";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    base = name;
    ext.clear();
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

// A GET answered 200 whose answer does not forbid storing it. An answer that sets a
// cookie is kept out too: it is the user's, not the page's.
bool Cacheable(SoupMessage* msg) {
  if (std::strcmp(soup_message_get_method(msg), "GET") != 0) return false;
  if (soup_message_get_status(msg) != SOUP_STATUS_OK) return false;
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  if (soup_message_headers_get_one(headers, "Set-Cookie") != nullptr ||
      soup_message_headers_get_one(headers, "Set-Cookie2") != nullptr) {
    return false;
  }
  const char* control = soup_message_headers_get_list(headers, "Cache-Control");
  if (control == nullptr) return true;
  gchar* lower = g_ascii_strdown(control, -1);
  const bool noStore = std::strstr(lower, "no-store") != nullptr;
  g_free(lower);
  return !noStore;
}

std::uint64_t LargestEntry(const CacheQuota& quota) {
  return quota.bytes / 8;
}

// Creates a new cache file for the name, with the next free "[n]" counter, in one of the
// subfolders; -1 when none can be made.
// Called with the layout's mutex held.
int CreateCacheFileLocked(Layout& l, const std::string& base, const std::string& ext,
                          std::string& path) {
  for (int pass = 0; pass < 2; ++pass) {
    if ((l.folders.empty() || pass == 1) && !ScanSubfolders(l)) break;
    std::string dir = l.root +
                      l.folders[static_cast<std::size_t>(
                          g_random_int_range(0, static_cast<gint32>(kSubfolders)))] +
                      "/";
    auto known = l.nextCounter.find(dir + base + ext);
    if (known == l.nextCounter.end()) {
      known = l.nextCounter.emplace(dir + base + ext, LastUsedCounter(dir + base, ext)).first;
    }
    unsigned& next = known->second;
    for (int tries = 0; tries < 10000; ++tries) {
      path = dir + base + "[" + std::to_string(++next) + "]" + ext;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return fd;
      if (errno != EEXIST) break;  // the folder went away, or cannot be written
    }
  }
  Fail("cannot create a cache file under " + l.root + " for " + base + ext + ": " +
           g_strerror(errno),
       nullptr, Severity::kStorage);
  return -1;
}

// Notes a written file, already counted by MakeRoom, among this process's files.
void AddStoredLocked(Layout& l, std::string path, std::uint64_t bytes) {
  l.storedBytes += bytes;
  l.stored.push_back({std::move(path), bytes});
}

bool WriteAll(int fd, const char* p, std::size_t length, const std::string& path) {
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("cannot write the cache file " + path + ": " + g_strerror(errno), nullptr,
           Severity::kStorage);
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Bodies up to this size wait in memory for the cache's thread.
constexpr std::size_t kBufferedBody = 1u << 20;
// The cache's thread writes what waits at least this often, and at once when this much
// waits; the process's exit (and FlushCacheWrites) writes the rest.
constexpr auto kWriteInterval = std::chrono::seconds(2);
constexpr std::size_t kWakeBytes = 8u << 20;

// The cache's thread: writes completed bodies, oldest first, off the requests' path. It is
// drained before the process exits.
class CacheWriter {
 public:
  static CacheWriter& Get() {
    static CacheWriter* writer = [] {
      auto* w = new CacheWriter;
      std::atexit([] { Get().Stop(); });
      return w;
    }();
    return *writer;
  }

  void Enqueue(std::string base, std::string ext, std::string body) {
    const CacheQuota quota = CurrentCacheQuota();
    std::lock_guard lock(mutex_);
    if (stopped_ || body.size() > LargestEntry(quota)) return;
    waitingBytes_ += body.size();
    jobs_.push_back({std::move(base), std::move(ext), std::move(body)});
    // What waits beyond the quota would be evicted as soon as it was written.
    while (jobs_.size() > quota.entries || waitingBytes_ > quota.bytes) {
      waitingBytes_ -= jobs_.front().body.size();
      jobs_.pop_front();
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    if (waitingBytes_ >= kWakeBytes) wake_.notify_one();
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    if (jobs_.empty() && !busy_) return;
    flushes_ += 1;
    wake_.notify_one();
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    flushes_ -= 1;
  }

 private:
  struct Job {
    std::string base, ext, body;
  };

  void Stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    wake_.notify_one();
    lock.unlock();
    if (thread_.joinable()) thread_.join();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait_for(lock, kWriteInterval, [this] {
        return stopped_ || (flushes_ > 0 && !jobs_.empty()) || waitingBytes_ >= kWakeBytes;
      });
      if (jobs_.empty()) {
        idle_.notify_all();
        if (stopped_) return;  // everything written
        continue;
      }
      std::deque<Job> batch = std::move(jobs_);
      jobs_.clear();
      waitingBytes_ = 0;
      busy_ = true;
      lock.unlock();
      WriteBatch(batch);
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  static void WriteBatch(std::deque<Job>& batch) {
    Layout& l = TheLayout();
    std::lock_guard lock(l.mutex);
    if (l.folders.empty() && !ScanSubfolders(l)) return;
    CountLock counting(l);
    // Without the lock nothing can be counted: the batch is dropped, as when the cache
    // cannot be written.
    if (!counting.Held()) return;
    for (Job& job : batch) {
      // Room first, counted before the file is made: the folder never holds more than its
      // quota, even if the process ends in the middle of a batch.
      MakeRoom(l, 1, job.body.size());
      std::string path;
      const int fd = CreateCacheFileLocked(l, job.base, job.ext, path);
      if (fd < 0) {  // the cache cannot be written now: the batch is dropped
        Uncount(l, job.body.size());
        return;
      }
      const bool written = WriteAll(fd, job.body.data(), job.body.size(), path);
      if (close(fd) != 0 || !written) {
        g_remove(path.c_str());
        Uncount(l, job.body.size());
        continue;
      }
      AddStoredLocked(l, std::move(path), job.body.size());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  std::size_t waitingBytes_ = 0;
  int flushes_ = 0;
  std::thread thread_;
  bool busy_ = false;
  bool stopped_ = false;
};

}  // namespace

CacheEntry* CacheEntry::Begin(SoupMessage* msg) {
  if (!Cacheable(msg)) return nullptr;
  std::string base;
  std::string ext;
  FileNameParts(soup_message_get_uri(msg), base, ext);
  return new CacheEntry(std::move(base), std::move(ext));
}

void CacheEntry::Write(const void* data, std::size_t length) {
  if (done_) return;
  const char* p = static_cast<const char*>(data);
  if (fd_ < 0 && body_.size() + length <= kBufferedBody) {
    body_.append(p, length);
    return;
  }
  const std::uint64_t held = fd_ >= 0 ? streamed_ : body_.size();
  if (held + length > LargestEntry(CurrentCacheQuota())) {  // too large to keep
    Finish(false);
    body_ = std::string();
    return;
  }
  if (fd_ < 0) {  // grown large: from here on it streams to its file
    Layout& l = TheLayout();
    std::lock_guard lock(l.mutex);
    fd_ = CreateCacheFileLocked(l, base_, ext_, path_);
    if (fd_ < 0) {
      done_ = true;
      body_.clear();
      return;
    }
    std::string buffered = std::move(body_);
    body_ = std::string();
    WriteToFile(buffered.data(), buffered.size());
    streamed_ += buffered.size();
  }
  WriteToFile(p, length);
  streamed_ += length;
}

void CacheEntry::WriteToFile(const char* data, std::size_t length) {
  if (fd_ >= 0 && !WriteAll(fd_, data, length, path_)) Finish(false);
}

void CacheEntry::Finish(bool complete) {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) {
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    // A body cut short is no copy of the response: it must not be mistaken for one.
    if (!complete || !closed) {
      g_remove(path_.c_str());
      return;
    }
    Layout& l = TheLayout();
    std::lock_guard lock(l.mutex);
    CountLock counting(l);
    if (!counting.Held()) {  // a file that cannot be counted is not kept
      g_remove(path_.c_str());
      return;
    }
    MakeRoom(l, 1, streamed_, &path_);
    AddStoredLocked(l, std::move(path_), streamed_);
    return;
  }
  if (complete) CacheWriter::Get().Enqueue(std::move(base_), std::move(ext_), std::move(body_));
}

CacheEntry::~CacheEntry() {
  Finish(false);
}

void FlushCacheWrites() {
  CacheWriter::Get().Flush();
}

CacheQuota CurrentCacheQuota() {
  return {quotaBytes.load(std::memory_order_relaxed), quotaEntries.load(std::memory_order_relaxed)};
}

void SetCacheQuota(CacheQuota quota) {
  quotaBytes = quota.bytes;
  quotaEntries = quota.entries;
  Layout& l = TheLayout();
  std::lock_guard lock(l.mutex);
  if (!l.folders.empty()) {
    CountLock counting(l);
    if (counting.Held()) MakeRoom(l, 0, 0);
  }
}

}  // namespace tessaro::inet::detail
