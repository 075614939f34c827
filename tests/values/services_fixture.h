// The fixture of the file, folder, registry, COM and system service tests: a fresh folder
// per test, with the XDG folders pointing into it so the hive and the default folders never
// touch the user's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/test_env.h"
#include "values/services.h"

namespace tessaro::test {

namespace fs = std::filesystem;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = MakeTempDir("tessaro-services-");
    ASSERT_FALSE(made.empty());
    dir_ = made;
    SetXdgFolders(made);
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  // A path in the test's folder, "/" between the parts whatever the platform.
  std::string P(std::string_view name) const { return dir_.string() + "/" + std::string(name); }

  // A file opened for reading that holds bytes: a memory file read from its start, or the
  // file name on disk. 0 when it could not be made.
  FileNumber OpenHolding(const std::string& bytes, bool memory, std::string_view name) {
    if (memory) {
      FileNumber f = OpenMemoryFile();
      if (f == 0 || !WriteBytesToFile(f, ByteSet(bytes))) return 0;
      SeekToStart(f);
      return f;
    }
    WriteFileText(P(name), bytes);
    return OpenFileHandle(P(name), 1);
  }

  void WriteHive(std::string_view text) {
    fs::create_directories(dir_ / "config" / "tessaro");
    WriteFileText(P("config/tessaro/registry.ini"), text);
  }

  fs::path dir_;
};

}  // namespace tessaro::test
