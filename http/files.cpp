// The browser's cookie files and cache files on disk.
//
// Every path built here starts at the Cookies folder or at the cache root, and the names
// appended to them come from directory searches, so they hold no separator. What could leave
// those folders is guarded where it enters: an empty folder path (which would stand for the
// root or for the current directory), a pattern that is not a plain name (a separator, or a
// drive on Windows), and a cache folder that is really a link to somewhere else (a symbolic
// link; on Windows any reparse point, a junction included).
// Paths are built with the system's separator ("/" on Linux, "\\" on Windows), so that the
// paths handed out read as the system writes them.
#include "http/files.h"

#include <string_view>

#include "platform/inet.h"
#include "platform/sys.h"
#include "values/services.h"

namespace tessaro::http {
namespace {

constexpr std::int32_t kCurrentUser = 3;
constexpr std::string_view kCookiesValuePath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\Cookies";
constexpr std::int32_t kInternetCacheFolder = 32;
constexpr std::string_view kAllEntries = "*.*";

bool IsDotEntry(std::string_view name) {
  return name == "." || name == "..";
}

// One part of a path after another.
TextValue Join(const TextValue& folder, std::string_view name) {
  return folder + TextValue(1, platform::PathSeparator()) + TextValue(name);
}

// A folder path as the searches need it: ending in a separator. A path without one would
// turn "folder" + "*.*" into a pattern over the parent folder's names.
TextValue WithSlash(const TextValue& folder) {
  if (folder.empty() || platform::EndsWithPathSeparator(folder)) return folder;
  return folder + TextValue(1, platform::PathSeparator());
}

// Calls visit(name) for each direct subfolder of the cache root, in search order, while
// the search is open.
template <class Visit>
void ForEachCacheSubfolder(const TextValue& root, Visit visit) {
  SearchState search;
  for (TextValue name = FindFile(root + TextValue(kAllEntries), kAttrFolder, false, search);
       !name.empty(); name = FindFile({}, kAttrFolder, false, search)) {
    // A subfolder that is a link (on Windows any reparse point: a junction, a directory
    // link) leads out of the cache; it is never entered.
    if (IsDotEntry(name) || platform::IsLinkOrReparsePoint(root + name)) continue;
    visit(name);
  }
  EndFindFile(search);
}

}  // namespace

TextValue SpecialFolderPath(std::int32_t folder) {
  TextValue path = platform::SpecialFolderPath(folder);
  if (path.empty()) return {};
  return WithSlash(path);
}

TextValue ShortPath(const TextValue& path) {
  return platform::ShortPath(path);
}

TextValue CacheRoot() {
  const TextValue base = SpecialFolderPath(kInternetCacheFolder);
  // Without a base, "Content.IE5/" would name a folder of the current directory.
  if (base.empty()) return {};
  return WithSlash(ShortPath(WithSlash(base + "Content.IE5")));
}

TextValue CookiesFolder() {
  return ReadRegistryText(kCurrentUser, kCookiesValuePath);
}

void DeleteCookieFiles(HTTP类& /*self*/, const TextValue& filter) {
  inet::InternetSetOptionA(0, inet::kOptionEndBrowserSession, nullptr, 0);
  const TextValue folder = CookiesFolder();
  // An empty path would make "/*.txt" of the wildcard: the root folder's files.
  if (folder.empty()) return;
  ComObject fileSystem;
  if (!CreateComObject(fileSystem, "scripting.FileSystemObject")) return;
  if (filter.empty()) {
    // One call takes every cookie file, read-only ones too (force).
    CallComMethod(fileSystem, "DeleteFile", Join(folder, "*.txt"), true);
  } else {
    // The search gives each name also as the file system holds it: a name with characters
    // the code page lacks reads with "?" in their place, and only the exact name deletes it.
    for (const platform::DirEntry& entry : platform::FindEntries(Join(folder, "*.txt"))) {
      if ((entry.attributes & platform::kAttributeFolder) != 0) continue;
      const TextValue name(entry.name);
      if (FindText(name, filter) < 1) continue;
      if (name.find_first_of("*?") != TextValue::npos || entry.name != entry.exactName) {
        // DeleteFile would read a "*" or "?" as a wildcard and take other cookie files
        // with it: this one file goes alone, by its exact name (read-only or not, as with
        // force).
        platform::RemoveFoundFile(folder, entry, true);
        continue;
      }
      CallComMethod(fileSystem, "DeleteFile", Join(folder, name), true);
    }
  }
  ClearComObject(fileSystem);
  // The cookies of the deleted files go with them, or the next change would save them again.
  inet::ForgetCookiesWithoutFiles();
}

void ClearCache(HTTP类& self) {
  const TextValue root = CacheRoot();
  // Without a root the search would run in the current directory.
  if (root.empty()) return;
  ForEachCacheSubfolder(root, [&](const TextValue& name) {
    self.Table().DeleteFilesInFolder(self, WithSlash(root + name));
  });
}

void DeleteFilesInFolder(HTTP类& /*self*/, const TextValue& folder) {
  // An empty folder would be the current directory; a link (a reparse point on Windows)
  // would lead to files that are not the cache's.
  if (folder.empty() || platform::IsLinkOrReparsePoint(folder)) return;
  const TextValue dir = WithSlash(folder);
  // Each file by the name the file system holds, so that one the code page cannot write
  // goes too; a link goes itself, never what it points to.
  for (const platform::DirEntry& entry : platform::FindEntries(dir + TextValue(kAllEntries))) {
    if ((entry.attributes & platform::kAttributeFolder) != 0) continue;
    platform::RemoveFoundFile(dir, entry, false);
    ProcessEvents();
  }
}

std::int32_t ListCacheFiles(HTTP类& self, TextValue& pattern, ValueArray<TextValue>& files) {
  files.Clear();
  if (pattern.empty()) pattern = TextValue(kAllEntries);
  const TextValue root = CacheRoot();
  if (root.empty()) return 0;
  ForEachCacheSubfolder(root, [&](const TextValue& name) {
    self.Table().CollectFiles(self, WithSlash(root + name), pattern, files);
  });
  return ArrayCount(files);
}

void CollectFiles(HTTP类& /*self*/, const TextValue& folder, const TextValue& pattern,
                  ValueArray<TextValue>& files) {
  // A pattern names files of this folder only; with a separator (or a drive) it would reach
  // into another.
  if (folder.empty() || pattern.empty() || !platform::IsPlainName(pattern)) return;
  const TextValue dir = WithSlash(folder);
  SearchState search;
  for (TextValue name = FindFile(dir + pattern, 0, true, search); !name.empty();
       name = FindFile({}, 0, true, search)) {
    AppendMember(files, dir + name);
    ProcessEvents();
  }
  EndFindFile(search);
}

}  // namespace tessaro::http
