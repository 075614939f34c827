// The fixture of the file, folder, registry, COM and system service tests: a fresh folder
// per test, with the XDG folders pointing into it so the hive and the default folders never
// touch the user's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/test_env.h"

namespace tessaro::test {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Put(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string made = MakeTempFolder("tessaro-services-");
    ASSERT_FALSE(made.empty());
    dir_ = made;
    SetEnv("XDG_CONFIG_HOME", (dir_ / "config").string().c_str());
    SetEnv("XDG_CACHE_HOME", (dir_ / "cache").string().c_str());
    SetEnv("XDG_DATA_HOME", (dir_ / "data").string().c_str());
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

  void WriteHive(std::string_view text) {
    fs::create_directories(dir_ / "config" / "tessaro");
    Put(dir_ / "config" / "tessaro" / "registry.ini", text);
  }

  fs::path dir_;
};

}  // namespace tessaro::test
