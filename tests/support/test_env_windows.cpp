/*
 * Environment variables and temporary folders on Windows; each variable is set in both the C
 * runtime's copy and the process environment.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_env.h"

namespace tessaro::test {

void SetEnv(const char* name, const char* value) {
  // getenv reads the C runtime's copy, while Win32 calls read the process environment, so both are
  // written.
  _putenv_s(name, value);
  SetEnvironmentVariableA(name, value);
}

void UnsetEnv(const char* name) {
  _putenv_s(name, "");
  SetEnvironmentVariableA(name, nullptr);
}

std::string MakeTempDir(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // CreateDirectoryA fails on an existing name, so up to 100 names are tried: prefix "t-", process
  // 42 and tick 1000 give "t-42-1000", then "t-42-1001".
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount() + attempt);
    const std::string path = (base / name).string();
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
  return {};
}

}  // namespace tessaro::test
