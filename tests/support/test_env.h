// The world of a test process beside the code under test: environment variables, fresh
// temporary folders, whole files read and written, and XDG folders of its own. Every test
// that needs one of these takes it from here. The environment and the temporary folder's
// name have one implementation per platform (test_env_posix.cpp, test_env_windows.cpp),
// the rest is test_env.cpp.
//
// The tests' helpers live in tessaro::test, never in a namespace called testing: inside
// namespace tessaro that would hide GoogleTest's ::testing.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::test {

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

// A new, empty folder under the system's temporary folder ($TMPDIR on Linux) whose name
// starts with prefix; "" when none could be made.
std::string MakeTempDir(const std::string& prefix);
// Removes path and everything in it; nothing when it is "" or gone.
void RemoveTree(const std::string& path);

// The whole file as bytes, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);
// Replaces the file's content with bytes; false when it cannot be written.
bool WriteFileText(const std::string& path, std::string_view bytes);

// Points XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME at "config", "cache" and "data"
// under root. The folders are not made: the code under test makes what it needs.
void SetXdgFolders(const std::string& root);
// The same for the whole process, on one temporary folder (returned) with the three
// folders made, so the cookie store, cache and registry start empty and never touch the
// user's. Call before the first use of the platform layer, for instance from a static
// initialiser of the test file. Later calls return the same folder; it is removed when the
// process exits.
std::string IsolateXdgFolders();

}  // namespace tessaro::test
