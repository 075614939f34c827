#include "app/list_lock.h"

namespace tessaro::app {

std::vector<std::string> ListLock::Files(const std::string& listPath,
                                         const std::string& dataFolder) {
  std::vector<std::string> files;
  if (listPath.empty()) return files;
  files.push_back(listPath + ".lock");
  if (!dataFolder.empty()) {
    std::string folder = dataFolder;
    if (!platform::IsPathSeparator(folder.back())) folder += platform::PathSeparator();
    // Named by the path's digest: any path, of any length, makes one plain name.
    files.push_back(folder + "locks" + platform::PathSeparator() +
                    platform::Sha256Hex(listPath).substr(0, 32) + ".lock");
  }
  return files;
}

bool ListLock::Take(const std::string& listPath, const std::string& dataFolder) {
  Release();
  const std::vector<std::string> files = Files(listPath, dataFolder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    platform::FileHandle lock = platform::kNoFile;
    // The data folder's is made when missing; the list's folder is the user's.
    switch (platform::TryLockFileUtf8(files[i], i > 0, lock)) {
      case platform::LockResult::kTaken:
        held_.push_back(lock);
        break;
      case platform::LockResult::kHeld:
        Release();
        return false;
      case platform::LockResult::kFailed:
        break;
    }
  }
  return true;
}

void ListLock::Release() {
  for (platform::FileHandle lock : held_) platform::UnlockFile(lock);
  held_.clear();
}

}  // namespace tessaro::app
