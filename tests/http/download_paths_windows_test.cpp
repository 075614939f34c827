// Where a download lands on Windows: save paths as Windows users write them, with "\" or
// "/", a drive or none; the joined path written with "\".
#include <gtest/gtest.h>

#include <string>

#include "http/download.h"
#include "values/services.h"

namespace tessaro {
namespace {

TEST(DownloadPathsWindows, TargetPathRulesWithEitherSeparator) {
  const std::string run = RunDirectory();
  ASSERT_FALSE(run.empty());
  ASSERT_EQ(run.find('/'), std::string::npos) << run;
  const char* url = "http://h.example/pub/file.zip";
  const struct {
    const char* savePath;
    std::string want;
  } cases[] = {
      {"", run + "\\file.zip"},
      {"name.bin", run + "\\name.bin"},
      // A folder ending in a separator gets the URL's last segment.
      {"C:\\dl\\", "C:\\dl\\file.zip"},
      {"C:/dl/", "C:/dl/file.zip"},
      {"C:\\dl/", "C:\\dl/file.zip"},
      {"\\\\server\\share\\", "\\\\server\\share\\file.zip"},
      // Any other path with a separator is used as it is: absolute, on the current drive,
      // relative to the current folder.
      {"C:\\dl\\file.zip", "C:\\dl\\file.zip"},
      {"C:\\dl", "C:\\dl"},
      {"\\dl\\x.bin", "\\dl\\x.bin"},
      {"sub\\x.bin", "sub\\x.bin"},
      {"sub/x.bin", "sub/x.bin"},
      // A drive's current folder is a place of its own, never a name in the run directory.
      {"D:x.bin", "D:x.bin"},
      {"D:", "D:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::DownloadTargetPath(url, c.savePath), c.want) << c.savePath;
  }
  EXPECT_EQ(http::DownloadTargetPath("file.zip", ""), run + "\\file.zip") << "no \"/\" in the URL";
}

}  // namespace
}  // namespace tessaro
