#include "support/test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaro::test {

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileText(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

void SetXdgFolders(const std::string& root) {
  const std::filesystem::path base(root);
  const std::pair<const char*, const char*> folders[] = {
      {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"}};
  for (const auto& [name, sub] : folders) SetEnv(name, (base / sub).string().c_str());
}

std::string IsolateXdgFolders() {
  // Once per process: every test file of a binary may ask, and all share the folder, which
  // goes when the process exits. Never destroyed, so the exit handler can still read it.
  static const std::string* dir = [] {
    auto* d = new std::string(MakeTempDir("tessaro-xdg-"));
    if (d->empty()) return d;
    for (const char* sub : {"config", "cache", "data"}) {
      std::error_code ec;
      std::filesystem::create_directories(*d + "/" + sub, ec);
    }
    SetXdgFolders(*d);
    std::atexit([] { RemoveTree(IsolateXdgFolders()); });
    return d;
  }();
  return *dir;
}

}  // namespace tessaro::test
