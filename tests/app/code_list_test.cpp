// Loading the code list file and the caption that shows its count.
#include "app/code_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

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

std::vector<std::string> CodesOf(const CodeList& list) {
  std::vector<std::string> codes;
  for (std::int32_t n = 1; n <= list.Count(); ++n) codes.emplace_back(list.Code(n));
  return codes;
}

TEST_F(CodeListTest, CountsTheLinesThatHoldACode) {
  struct Case {
    std::string bytes;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\r\n\r\nB", {"A", "B"}},
      {"A\r\nB", {"A", "B"}},
      {"\r\n", {}},
      {"", {}},
      {"A\nB\rC\r\n", {"A", "B", "C"}},
      {"\n\r\r\n\n", {}},
      {std::string("A\0\r\nB", 5), {std::string("A\0", 2), "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    CodeList list;
    EXPECT_EQ(LoadCodeList(Write(c.bytes), list), "");
    EXPECT_EQ(CodesOf(list), c.codes);
    EXPECT_EQ(list.Code(0), "");
    EXPECT_EQ(list.Code(list.Count() + 1), "");
  }
}

// Codes are found through every 16th code's start: each of many codes, the ones on either
// side of such a start included, comes back whole and in its place.
TEST(ParseCodeListTest, EveryCodeOfALongListInItsPlace) {
  std::string bytes;
  std::vector<std::string> codes;
  for (int n = 1; n <= 1000; ++n) {
    codes.push_back("C" + std::string(static_cast<std::size_t>(n % 7), 'x') + std::to_string(n));
    // Blank lines and blanks between the codes take no place in the count.
    bytes += (n % 5 == 0 ? "\r\n  " : " ") + codes.back() + (n % 3 == 0 ? "\r" : "\n");
  }
  const CodeList list = ParseCodeList(ByteSet(bytes));
  EXPECT_EQ(CodesOf(list), codes);
  EXPECT_LE(list.HeldBytes(), bytes.size());
}

// Chinese text in GBK is practically never valid UTF-8, so a GBK list of everyday words is
// never taken for UTF-8, not even a single short word.
TEST(ParseCodeListTest, GbkListsOfCommonWordsStayGbk) {
  const char* const words[] = {
      "兑换码", "礼包", "活动", "新手礼包", "中文码", "游戏", "周年庆", "春节", "元宵",
      "国庆", "端午", "中秋", "会员", "钻石", "金币", "体力", "宝箱", "抽奖", "签到",
      "首充", "限时", "福利", "红包", "积分", "等级", "装备", "武器", "皮肤", "坐骑",
      "宠物", "英雄", "战士", "法师", "射手", "刺客", "公会", "排行", "竞技", "副本",
      "任务", "成就", "商城", "充值", "邀请", "好友", "登录", "账号", "密码", "服务器",
      "你好", "谢谢", "朋友", "学生", "老师", "中国", "北京", "上海", "广州", "深圳",
  };
  std::string list;
  for (const char* word : words) {
    const std::string gbk = Gbk(word);
    SCOPED_TRACE(word);
    EXPECT_EQ(CodesOf(ParseCodeList(ByteSet(gbk + "\r\n"))), std::vector<std::string>{gbk});
    EXPECT_EQ(CodesOf(ParseCodeList(ByteSet("A1-" + gbk + "\n"))),
              std::vector<std::string>{"A1-" + gbk});
    list += gbk + "\r\n";
  }
  EXPECT_EQ(ParseCodeList(ByteSet(list)).Count(), static_cast<std::int32_t>(std::size(words)));
}

// The same codes in every form a list comes in.
TEST(ParseCodeListTest, EveryEncodingGivesTheSameGbkCodes) {
  const std::string gbk = Gbk("码") + "1";
  for (const std::string& bytes :
       {Gbk("码") + "1\r\nB\r\n", std::string("码1\nB\n"), std::string("\xEF\xBB\xBF码1\r\nB"),
        std::string("\xFF\xFE\x01\x78" "1\0\n\0B\0", 10),
        std::string("\xFE\xFF\x78\x01\0" "1\0\r\0B", 10)}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    const CodeList list = ParseCodeList(ByteSet(bytes));
    EXPECT_EQ(CodesOf(list), (std::vector<std::string>{gbk, "B"}));
    EXPECT_TRUE(list.Sendable(1) && list.Sendable(2));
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
    EXPECT_EQ(LoadCodeList(dir + "/Quorvel", list), "");
    EXPECT_EQ(list.Count(), 2);
  }
}

// UTF-16 that is no text (a lone surrogate, an odd last byte) makes its line unsendable.
TEST(ParseCodeListTest, BrokenUtf16LinesAreKeptButNotSendable) {
  const std::string bytes("\xFF\xFE" "A\0" "\x00\xD8" "\r\0\n\0" "B\0" "C", 13);
  const CodeList list = ParseCodeList(ByteSet(bytes));
  EXPECT_EQ(CodesOf(list), (std::vector<std::string>{"A?", "B?"}));
  EXPECT_FALSE(list.Sendable(1));
  EXPECT_FALSE(list.Sendable(2));
}

// A UTF-8 list too big for one conversion: only the line with a character GBK lacks is
// unsendable, wherever it lies, and the lines around it keep their numbers.
TEST(ParseCodeListTest, AnUnconvertibleLineDeepInABigUtf8List) {
  std::string bytes;
  const int lines = 30000;  // some 300 KB: several pieces
  for (int n = 1; n <= lines; ++n) {
    bytes += (n == 20000 ? "한" : "码") + std::to_string(n) + (n % 2 == 0 ? "\r\n" : "\n");
  }
  const CodeList list = ParseCodeList(ByteSet(bytes));
  ASSERT_EQ(list.Count(), lines);
  for (const std::int32_t n : {1, 19999, 20000, 20001, lines}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(list.Sendable(n), n != 20000);
    EXPECT_EQ(list.Code(n), (n == 20000 ? "?" : Gbk("码")) + std::to_string(n));
  }
}

// A list that cannot be read has no codes and says why, in the system's words.
TEST_F(CodeListTest, FolderOrMissingFileHasNoCodesAndSaysWhy) {
  CodeList list;
  ASSERT_EQ(LoadCodeList(Write("A\r\n"), list), "");
  ASSERT_EQ(list.Count(), 1);
  // Loading again releases what was there.
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(LoadCodeList(dir_ + "/sub", list), std::strerror(EISDIR));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Code(1), "");
  EXPECT_EQ(LoadCodeList(dir_ + "/missing", list), std::strerror(ENOENT));
  EXPECT_EQ(list.Count(), 0);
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
  EXPECT_EQ(LoadCodeList(path, list), "");
  EXPECT_EQ(list.Count(), 2);
  (void)!write(release[1], &c, 1);
  int status = 0;
  waitpid(writer, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(UnreadableListTextTest, ThePathThenTheSystemsReason) {
  EXPECT_EQ(UnreadableListText("/home/用户/Quorvel", "Permission denied"),
            "无法读取兑换码列表 /home/用户/Quorvel：Permission denied");
}

TEST(MissingListTextTest, TheAdviceFitsHowTheProgramWasStarted) {
  EXPECT_EQ(MissingListText("Quorvel", "/home/用户", ListSearch::kUnpackedFolder, "tessaro"),
            "请把压缩包里面的文件一起解压到一个目录\r\n没有找到兑换码列表 Quorvel：/home/用户");
  const std::string open =
      "打开兑换码列表的方法：直接启动 Tessaro，在“选择兑换码列表”对话框里选择它；"
      "或者在文件管理器里用“打开方式”选择 Tessaro；或者运行 ";
  EXPECT_EQ(MissingListText("Quorvel", "/usr/bin", ListSearch::kElsewhere, "tessaro"),
            open + "tessaro 兑换码列表的路径。\r\n没有找到兑换码列表 Quorvel：/usr/bin");
  EXPECT_EQ(MissingListText("codes.txt", "C:\\Tessaro", ListSearch::kElsewhere, "Tessaro.exe"),
            open + "Tessaro.exe 兑换码列表的路径；或者把兑换码列表拖到 Tessaro.exe 上。\r\n"
                   "没有找到兑换码列表 codes.txt：C:\\Tessaro");
}

TEST(CountCaptionTest, CountThenTheCredit) {
  const std::string utf8 = ToUtf8(CountCaption(79));
  EXPECT_EQ(utf8.rfind("Tessaro（79个）          ", 0), 0u) << utf8;
  EXPECT_NE(utf8.find("     By:"), std::string::npos);
  EXPECT_EQ(utf8.back(), ' ');
  EXPECT_EQ(ToUtf8(CountCaption(0)).rfind("Tessaro（0个）", 0), 0u);
}

TEST(UsageTextTest, TwoLinesWithTheInstructionsAndTheListsCountFirst) {
  for (const std::int32_t count : {79, 0, 100000}) {
    const TextValue text = UsageText(count);
    const auto lines = SplitText(text, "\r\n");
    ASSERT_EQ(ArrayCount(lines), 2);
    EXPECT_EQ(ToUtf8(lines[1]),
              "使用方法，先在软件里面的网页登陆账号并且绑定，然后点“兑换”，等" +
                  std::to_string(count) +
                  "个兑换好了，再把网页拉下，点抽奖就可以了。兑换途中也可以先抽奖一下哦");
    EXPECT_EQ(lines[2].substr(0, 37), std::string(37, ' '));
    EXPECT_EQ(lines[2].substr(lines[2].size() - 40), std::string(40, ' '));
    EXPECT_NE(lines[2][37], ' ');
  }
}

}  // namespace
}  // namespace tessaro::app
