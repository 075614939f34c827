/*
 * Environment variables and temporary folders on POSIX systems, through the C library's setenv,
 * unsetenv and mkdtemp.
 */
#include "support/test_env.h"

#include <stdlib.h>

#include <filesystem>

namespace tessaro::test {

void SetEnv(const char* name, const char* value) { setenv(name, value, 1); }

void UnsetEnv(const char* name) { unsetenv(name); }

std::string MakeTempDir(const std::string& prefix) {
  // temp_directory_path() is $TMPDIR, or /tmp without it.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700, so the
  // name returned already exists.
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

}  // namespace tessaro::test
