// The command line: where the page, the exchange requests and the label point, and which
// code list the program reads.
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/process.h"

namespace tessaro::app {
namespace {

TEST(OptionsTest, BothFormsSetTheirValueAndTheRestKeepTheBuiltInNames) {
  const ParsedOptions parsed = ParseOptions(
      {"--page", "http://127.0.0.1:8080/cfpl/s5/live.html", "--exchange-host=127.0.0.1:8081"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_FALSE(parsed.help);
  EXPECT_EQ(parsed.options.pageUrl, "http://127.0.0.1:8080/cfpl/s5/live.html");
  EXPECT_EQ(parsed.options.exchangeHost, "127.0.0.1:8081");
  EXPECT_EQ(parsed.options.forumUrl, kDefaultForumUrl);
  EXPECT_TRUE(ParseOptions({"--help"}).help);
}

TEST(OptionsTest, CommandLinesThatAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // what the message starts with
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown argument: --bogus"},
      {{"--page"}, "--page needs a value"},
      {{"--forum="}, "--forum needs a value"},
      {{"--pages=x"}, "unknown argument"},
      // Each of these would move part of the value out of the exchange URL's host.
      {{"--exchange-host", "h.example/x"}, "--exchange-host takes"},
      {{"--exchange-host", "h.example?x"}, "--exchange-host takes"},
      {{"--exchange-host", "h.example#x"}, "--exchange-host takes"},
      {{"--exchange-host", "user@h.example"}, "--exchange-host takes"},
      {{"--exchange-host", "h.example x"}, "--exchange-host takes"},
      {{"--exchange-host", "h.example\r\nX: y"}, "--exchange-host takes"},
      {{"--exchange-host", "h.example\x7F"}, "--exchange-host takes"},
      {{"a/Quorvel", "b/Quorvel"}, "one code list at a time: a/Quorvel and b/Quorvel"},
      {{""}, "the code list path is empty"},
      {{"-", "list"}, "unknown argument: -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedOptions parsed = ParseOptions(c.args);
    EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
    EXPECT_EQ(parsed.options.exchangeHost, kDefaultExchangeHost);
  }
}

TEST(OptionsTest, ThePathOfTheCodeListStandsAnywhereAmongTheOptions) {
  const std::vector<std::vector<std::string>> lines = {
      {"/srv/codes/"},
      {"--page", "about:blank", "/srv/codes/"},
      {"/srv/codes/", "--page=about:blank"},
      {"--forum", "http://f.example/", "/srv/codes/", "--exchange-host", "h.example"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParsedOptions parsed = ParseOptions(args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.codeListPath, "/srv/codes/");
  }
  // An option's value is never taken for the path.
  const ParsedOptions valueOnly = ParseOptions({"--page", "codes"});
  EXPECT_EQ(valueOnly.codeListPath, "");
  EXPECT_EQ(valueOnly.options.pageUrl, "codes");
  EXPECT_EQ(ParseOptions({}).codeListPath, "");
}

TEST(OptionsTest, ThePathNamesTheFolderToWorkInAndTheFileToRead) {
  namespace fs = std::filesystem;
  const std::string root = test::MakeTempDir("tessaro-options");
  fs::create_directories(root + "/event");
  ASSERT_TRUE(test::WriteFileText(root + "/event/Quorvel", "A\r\n"));
  ASSERT_TRUE(test::WriteFileText(root + "/event/codes.txt", "A\r\n"));
  fs::create_symlink(root + "/event", root + "/link");
  fs::create_directories(root + "/活动運");
  struct Case {
    std::string path;
    CodeListPlace expected;
  };
  const Case cases[] = {
      // Without a path: "Quorvel" where the program was started, as always.
      {"", {"", "Quorvel"}},
      // A folder, written either way, through a link or not: its "Quorvel".
      {root + "/event", {root + "/event", "Quorvel"}},
      {root + "/event/", {root + "/event/", "Quorvel"}},
      {root + "/link", {root + "/link", "Quorvel"}},
      // A file, whatever its name, in its own folder.
      {root + "/event/Quorvel", {root + "/event", "Quorvel"}},
      {root + "/event/codes.txt", {root + "/event", "codes.txt"}},
      {"codes.txt", {"", "codes.txt"}},
      {"/Quorvel", {"/", "Quorvel"}},
      // A Chinese folder name, its last character's GBK form ending in 0x5C.
      {root + "/活动運", {root + "/活动運", "Quorvel"}},
      {root + "/活动運/codes.txt", {root + "/活动運", "codes.txt"}},
      // A missing file is looked for in its folder, which then tells it is missing; a
      // missing folder is one the program cannot work in.
      {root + "/event/gone", {root + "/event", "gone"}},
      {root + "/gone/", {root + "/gone/", "Quorvel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CodeListPlace place = PlaceOfCodeList(c.path);
    EXPECT_EQ(place.folder, c.expected.folder);
    EXPECT_EQ(place.file, c.expected.file);
  }
  test::RemoveTree(root);
}

// The help's language is chosen as gettext chooses the language of messages: the first of
// LC_ALL, LC_MESSAGES and LANG that is set is the locale, and LANGUAGE goes before it unless
// the locale is C.
TEST(HelpTextTest, TheLanguageIsTheOneOfMessages) {
  const struct {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    bool chinese;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, "C.UTF-8", false},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", true},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", true},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", false},
      {nullptr, "C", nullptr, "zh_CN.UTF-8", false},  // LC_ALL wins
      {nullptr, nullptr, "zh_CN.GBK", "en_US.UTF-8", true},
      {"zh_CN:en", nullptr, nullptr, "en_US.UTF-8", true},
      {"en:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", false},
      {"zh_CN", nullptr, nullptr, "C", false},  // LANGUAGE means nothing under C
      {"", nullptr, nullptr, "zh_SG.UTF-8", true},
      {nullptr, nullptr, nullptr, "zhx_YY.UTF-8", false},
  };
  const char* const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  const char* lang = std::getenv("LANG");
  const std::string langBefore = lang != nullptr ? lang : "";
  for (const auto& c : cases) {
    const char* const values[] = {c.language, c.all, c.messages, c.lang};
    std::string trace;
    for (int i = 0; i < 4; ++i) {
      if (values[i] == nullptr) {
        test::UnsetEnv(names[i]);
      } else {
        test::SetEnv(names[i], values[i]);
        trace += std::string(names[i]) + "=" + values[i] + " ";
      }
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(platform::UserReadsChinese(), c.chinese);
  }
  for (const char* name : names) test::UnsetEnv(name);
  if (lang != nullptr) test::SetEnv("LANG", langBefore.c_str());
}

// --help names what the program keeps on disk, and where.
TEST(HelpTextTest, SaysWhatIsStoredAndWhere) {
  for (const bool chinese : {false, true}) {
    const std::string help = HelpText("tessaro", chinese);
    EXPECT_EQ(help.find("Nothing is stored"), std::string::npos);
    for (const std::string& part : {std::string("兑换结果.txt"), std::string("LIST.lock"),
                                     platform::UserDataFolderUtf8(),
                                    platform::SystemTextToUtf8(platform::CookiesFolder()),
                                    platform::SystemTextToUtf8(platform::InternetCacheFolder())}) {
      EXPECT_FALSE(part.empty());
      EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
    }
  }
}

}  // namespace
}  // namespace tessaro::app
