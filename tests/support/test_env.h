// What the portable tests need from the system beside the code under test: environment
// variables and a fresh temporary folder. One implementation per platform
// (test_env_posix.cpp, test_env_windows.cpp), chosen by CMake.
#pragma once

#include <string>

namespace tessaro::test {

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);
// A new, empty folder under the system's temporary folder whose name starts with prefix;
// "" when none could be made.
std::string MakeTempFolder(const std::string& prefix);

}  // namespace tessaro::test
