// Loading the code list file and the caption that shows its count.
#include "app/code_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/process.h"
#include "support/test_env.h"

namespace tessaro::app {
namespace {

class CodeListTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::MakeTempDir("tessaro-codes"); }
  void TearDown() override { test::RemoveTree(dir_); }
  std::string Write(std::string_view bytes) {
    const std::string path = dir_ + "/Quorvel";
    EXPECT_TRUE(test::WriteFileText(path, bytes)) << path;
    return path;
  }
  std::string dir_;
};

TEST_F(CodeListTest, CountsCodesAtCrLf) {
  struct Case {
    std::string bytes;
    std::int32_t count;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", 2}, {"A\r\n\r\nB", 3}, {"A\r\nB", 2}, {"\r\n", 1},
      {"", 0},           {"A\nB\rC\r\n", 1}, {std::string("A\0\r\nB", 5), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    CodeList list;
    LoadCodeList(Write(c.bytes), list);
    EXPECT_EQ(ArrayCount(list.codes), c.count);
    EXPECT_EQ(list.sendable.size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(list.codeBytes.bytes(), c.bytes);
  }
}

// A folder whose name ends in a character whose second GBK byte is 0x5C ("\\"), and one
// ending in 表, read by their UTF-8 names.
TEST_F(CodeListTest, ReadsAListInAFolderWithAChineseName) {
  for (const char* folder : {"/活动運", "/兑换码列表"}) {
    SCOPED_TRACE(folder);
    const std::string dir = dir_ + folder;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(test::WriteFileText(dir + "/Quorvel", "A\r\nB\r\n"));
    CodeList list;
    LoadCodeList(dir + "/Quorvel", list);
    EXPECT_EQ(ArrayCount(list.codes), 2);
  }
}

// UTF-16 that is no text (a lone surrogate, an odd last byte) makes its line unsendable.
TEST(ParseCodeListTest, BrokenUtf16LinesAreKeptButNotSendable) {
  const std::string bytes("\xFF\xFE" "A\0" "\x00\xD8" "\r\0\n\0" "B\0" "C", 13);
  const CodeList list = ParseCodeList(ByteSet(bytes));
  EXPECT_EQ(list.codes.items(), (std::vector<std::string>{"A?", "B?"}));
  EXPECT_EQ(list.sendable, (std::vector<bool>{false, false}));
}

// A list that cannot be read has no codes and says why, in the system's words.
TEST_F(CodeListTest, FolderOrMissingFileHasNoCodesAndSaysWhy) {
  CodeList list;
  std::string why = "unchanged";
  EXPECT_TRUE(LoadCodeList(Write("A\r\n"), list, &why));
  EXPECT_EQ(why, "unchanged");
  ASSERT_EQ(ArrayCount(list.codes), 1);
  // Loading again releases what was there.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  EXPECT_FALSE(LoadCodeList(dir_ + "/sub", list, &why));
  EXPECT_EQ(why, std::strerror(EISDIR));
  EXPECT_EQ(ArrayCount(list.codes), 0);
  EXPECT_TRUE(list.sendable.empty());
  EXPECT_TRUE(list.codeBytes.empty());
  EXPECT_FALSE(LoadCodeList(dir_ + "/missing", list, &why));
  EXPECT_EQ(why, std::strerror(ENOENT));
  EXPECT_EQ(ArrayCount(list.codes), 0);
}

// A spreadsheet that shows the list keeps it open for writing: the list is read all the same.
TEST_F(CodeListTest, AListHeldOpenForWritingByAnotherProgramIsRead) {
  const std::string path = Write("A\r\nB\r\n");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);  // holds the file until the test is done
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  CodeList list;
  std::string why;
  EXPECT_TRUE(LoadCodeList(path, list, &why)) << why;
  EXPECT_EQ(ArrayCount(list.codes), 2);
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(writer, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(UnreadableListTextTest, ThePathThenTheSystemsReason) {
  EXPECT_EQ(UnreadableListText("/home/用户/Quorvel", "Permission denied"),
            "无法读取兑换码列表 /home/用户/Quorvel：Permission denied");
}

TEST(MissingListTextTest, TheMessageThenWhatWasLookedForAndWhere) {
  EXPECT_EQ(MissingListText("Quorvel", "/home/用户"),
            "请把压缩包里面的文件一起解压到一个目录\r\n没有找到兑换码列表 Quorvel：/home/用户");
}

TEST(CountCaptionTest, CountThenTheCredit) {
  const std::string utf8 = ToUtf8(CountCaption(79));
  EXPECT_EQ(utf8.rfind("Tessaro（79个）          ", 0), 0u) << utf8;
  EXPECT_NE(utf8.find("     By:"), std::string::npos);
  EXPECT_EQ(utf8.back(), ' ');
  EXPECT_EQ(ToUtf8(CountCaption(0)).rfind("Tessaro（0个）", 0), 0u);
}

TEST(UsageTextTest, TwoLinesWithTheInstructionsFirst) {
  const TextValue text = UsageText();
  const auto lines = SplitText(text, "\r\n");
  ASSERT_EQ(ArrayCount(lines), 2);
  EXPECT_EQ(ToUtf8(lines[1]),
            "使用方法，先在软件里面的网页登陆账号并且绑定，然后点“兑换”，等79个兑换好了，"
            "再把网页拉下，点抽奖就可以了。兑换途中也可以先抽奖一下哦");
  EXPECT_EQ(lines[2].substr(0, 37), std::string(37, ' '));
  EXPECT_EQ(lines[2].substr(lines[2].size() - 40), std::string(40, ' '));
  EXPECT_NE(lines[2][37], ' ');
}

}  // namespace
}  // namespace tessaro::app
