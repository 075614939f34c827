// One run per code list at a time, among every Tessaro of the machine: a second program on
// the same list may open and browse, but does not send while the first one runs.
#pragma once

#include <string>
#include <vector>

#include "platform/sys.h"

namespace tessaro::app {

class ListLock {
 public:
  ListLock() = default;
  ~ListLock() { Release(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  // The lock files of the list at listPath (UTF-8): "<list>.lock" beside it, and one named
  // by the list's path in the data folder's "locks" (for a list whose folder cannot be
  // written, and for the same user whichever way the folder is reached). Either may be
  // missing from the result when its folder is "".
  static std::vector<std::string> Files(const std::string& listPath, const std::string& dataFolder);

  // Takes every lock file that can be taken. False when another program (or another run of
  // this one) holds any of them: nothing is then held. A place where no lock can be made
  // holds nobody back.
  bool Take(const std::string& listPath, const std::string& dataFolder);
  void Release();

 private:
  std::vector<platform::FileHandle> held_;
};

}  // namespace tessaro::app
