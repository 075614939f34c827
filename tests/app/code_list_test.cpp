// Loading the code list file and the caption that shows its count.
#include "app/code_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>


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

TEST_F(CodeListTest, FolderOrMissingFileHasNoCodes) {
  CodeList list;
  LoadCodeList(Write("A\r\n"), list);
  ASSERT_EQ(ArrayCount(list.codes), 1);
  // Loading again releases what was there.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  LoadCodeList(dir_ + "/sub", list);
  EXPECT_EQ(ArrayCount(list.codes), 0);
  EXPECT_TRUE(list.sendable.empty());
  EXPECT_TRUE(list.codeBytes.empty());
  LoadCodeList(dir_ + "/missing", list);
  EXPECT_EQ(ArrayCount(list.codes), 0);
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
