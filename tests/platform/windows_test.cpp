// The Windows backend against Windows itself: the code page the tests run in, share modes
// that other openers (CreateFileA directly) meet, links, the real registry, the shell's
// folders, scripting.FileSystemObject and WinInet's handles and cookie calls as Windows
// documents them. (Where Wine's WinInet answers otherwise on the wire, the marked cases are
// in tests/tools/cli_web_test.sh.)
// Sockets before windows.h, which would bring the old socket header.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/charset.h"
#include "platform/inet.h"
#include "platform/sys.h"
#include "platform/common/gbk_text.h"
#include "platform/windows/code_page.h"
#include "platform/windows/reparse.h"
#include "support/test_env.h"
#include "values/services.h"

namespace tessaro::platform {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::WriteFileText;

std::wstring AnsiToWideForTest(const std::string& ansi) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8ForTest(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string WideToCodePageForTest(const std::wstring& wide, UINT codePage) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, codePage == CP_UTF8 ? nullptr : &lossy);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return lossy ? std::string() : out;
}

class WindowsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("tessaro-win-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec)) {
      SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_, ec);
  }
  std::string P(std::string_view name) const { return dir_ + "\\" + std::string(name); }
  std::string dir_;
};

// ---- The machine ----

TEST(WindowsMachine, AnsiCodePageIsChinese) {
  EXPECT_EQ(GetACP(), 936u) << "the tests run as a Chinese Windows would (cmake/wine-run.sh)";
}

TEST(WindowsMachine, GbkIsCodePage936) {
  // Windows' table has the euro sign at 0x80, which GBK proper (and iconv) lack.
  EXPECT_EQ(GbkToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToGbk("\xE2\x82\xAC"), std::optional<std::string>("\x80"));
}

// ---- Share modes as other programs meet them ----

HANDLE RawOpen(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// The command line comes in the ANSI code page; the window's texts are UTF-8.
TEST(WindowsMachine, CommandLineTextBecomesUtf8) {
  EXPECT_EQ(SystemTextToUtf8("http://host/page?q=1"), "http://host/page?q=1");
  EXPECT_EQ(SystemTextToUtf8("\xb6\xd2\xbb\xbb"), "\xe5\x85\x91\xe6\x8d\xa2");  // 兑换
  EXPECT_EQ(SystemTextToUtf8(""), "");
}

// What a name appended to a folder may hold, and how paths are split.
TEST(WindowsMachine, PathsSplitAtEitherSeparatorAndNamesStayInTheirFolder) {
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"*.*", true},   {"a?.txt", true}, {"..\\*", false},
      {"../*", false}, {"C:*", false},   {"sub\\x.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << c.name;
}

// A path's last part as the scans find it, over a Chinese, a Western, a Japanese and a
// UTF-8 system (the code page given, as the system's would be): a character just before
// "\\" never hides it, and a second byte 0x5C (GBK's 運, Shift-JIS's ソ and 表) is never
// taken for one. Under GBK's rules alone the Western é, the half-width katakana ｱ and the
// UTF-8 中 each swallowed the separator after them.
TEST(WindowsMachine, PathsAreScannedByTheSystemsCodePage) {
  const struct {
    UINT codePage;
    const wchar_t* name;  // a folder's name
  } cases[] = {
      {936, L"\u904B"},          {936, L"\u8868"},          {936, L"\u4E2D"},
      {936, L"\u044B"},          {936, L"Caf\u00E9"},       {1252, L"Caf\u00E9"},
      {1252, L"\u00C4\u00FF"},  {1252, L"a\u00E9b"},       {932, L"\u30BD"},
      {932, L"\u8868"},          {932, L"\uFF71"},          {932, L"\u044B"},
      {65001, L"\u4E2D"},        {65001, L"\u044B"},        {65001, L"\u03A9\u00E9"},
  };
  for (const auto& c : cases) {
    const std::string name = WideToCodePageForTest(c.name, c.codePage);
    SCOPED_TRACE(::testing::Message() << "code page " << c.codePage << ", "
                                      << WideToUtf8ForTest(c.name));
    ASSERT_FALSE(name.empty());
    const common::LeadBytes lead = LeadBytesOf(c.codePage);
    const auto lastPart = [&](const std::string& path) {
      const std::size_t at = common::FindLastSeparator(path, "\\/", lead);
      return at == std::string::npos ? path : path.substr(at + 1);
    };
    EXPECT_EQ(lastPart("C:\\w\\" + name), name);
    EXPECT_EQ(lastPart("C:\\w\\" + name + "\\"), "");
    EXPECT_EQ(lastPart("C:/w/" + name + "/f.txt"), "f.txt");
    EXPECT_EQ(lastPart(name + "\\" + name), name);
  }
  // The scans of the program follow the system's own code page.
  EXPECT_EQ(LeadBytesOf(CP_ACP), LeadBytesOf(GetACP()));
}

// 運 is B8 5C and 表 is B1 ED in GBK: a path's last character is never cut in two.
TEST(WindowsMachine, PathsAreScannedAsGbkCharacters) {
  const std::string yun = "\xB8\x5C", biao = "\xB1\xED";
  EXPECT_EQ(LastPathPart("C:\\a\\" + yun), yun);
  EXPECT_EQ(LastPathPart("C:\\" + yun + "\\x.txt"), "x.txt");
  EXPECT_EQ(LastPathPart(yun), yun);
  EXPECT_EQ(LastPathPart("C:\\" + biao + "\\"), "");
  EXPECT_FALSE(EndsWithPathSeparator("C:\\" + yun));
  EXPECT_TRUE(EndsWithPathSeparator("C:\\" + yun + "\\"));
  EXPECT_TRUE(EndsWithPathSeparator("C:/" + biao + "/"));
  EXPECT_FALSE(EndsWithPathSeparator(""));
}

TEST_F(WindowsFolder, SharesHoldAgainstOtherOpeners) {
  const std::string f = P("s.txt");
  struct Case {
    FileAccess ours;
    FileShare share;
    DWORD rawAccess;
    bool rawOpens;
  };
  const Case cases[] = {
      {FileAccess::kRead, FileShare::kNone, GENERIC_READ, false},
      {FileAccess::kRead, FileShare::kReadOnly, GENERIC_READ, true},
      {FileAccess::kRead, FileShare::kReadOnly, GENERIC_WRITE, false},
      {FileAccess::kRead, FileShare::kWriteOnly, GENERIC_READ, false},
      {FileAccess::kRead, FileShare::kWriteOnly, GENERIC_WRITE, true},
      {FileAccess::kWrite, FileShare::kReadWrite, GENERIC_READ | GENERIC_WRITE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.ours) << "/" << static_cast<int>(c.share) << " then raw "
                 << std::hex << c.rawAccess);
    WriteFileText(f, "keep");
    FileHandle h = OpenSharedFile(f, c.ours, FileCreation::kMustExist, c.share);
    ASSERT_NE(h, kNoFile);
    HANDLE raw = RawOpen(f, c.rawAccess, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(raw != INVALID_HANDLE_VALUE, c.rawOpens);
    if (raw == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(raw);
    }
    CloseSharedFile(h);
  }
}

TEST_F(WindowsFolder, AnotherWriterKeepsOpenersOutAndTheFileIntact) {
  const std::string f = P("w.txt");
  WriteFileText(f, "content");
  HANDLE raw = RawOpen(f, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  std::string whole;
  EXPECT_FALSE(ReadWholeFileDenyWrite(f, whole)) << "a writer elsewhere";
  EXPECT_EQ(OpenSharedFile(f, FileAccess::kRead, FileCreation::kMustExist, FileShare::kReadOnly),
            kNoFile);
  CloseHandle(raw);
  raw = RawOpen(f, GENERIC_READ, FILE_SHARE_READ);  // a reader that denies writing
  ASSERT_NE(raw, INVALID_HANDLE_VALUE);
  EXPECT_EQ(
      OpenSharedFile(f, FileAccess::kWrite, FileCreation::kCreateOrEmpty, FileShare::kReadWrite),
      kNoFile);
  EXPECT_TRUE(ReadWholeFileDenyWrite(f, whole));
  EXPECT_EQ(whole, "content") << "a refused emptying left the file as it was";
  CloseHandle(raw);
}

TEST_F(WindowsFolder, OffsetsLengthsAndSlashes) {
  FileHandle h = OpenSharedFile(dir_ + "/o.bin", FileAccess::kReadWrite,
                                FileCreation::kCreateOrEmpty, FileShare::kNone);
  ASSERT_NE(h, kNoFile);
  EXPECT_TRUE(WriteFileAt(h, 0, "hello"));
  EXPECT_TRUE(WriteFileAt(h, 10, "x"));
  EXPECT_EQ(FileSizeOf(h), 11);
  char buf[16] = {};
  EXPECT_EQ(ReadFileAt(h, 1, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(ReadFileAt(h, 11, buf, 4), 0) << "at the end";
  EXPECT_EQ(ReadFileAt(h, 50, buf, 4), 0) << "beyond the end";
  EXPECT_TRUE(TruncateSharedFile(h, 3));
  EXPECT_EQ(FileSizeOf(h), 3);
  EXPECT_TRUE(TruncateSharedFile(h, 5000000000LL)) << "beyond 32 bits";
  EXPECT_EQ(FileSizeOf(h), 5000000000LL);
  EXPECT_TRUE(TruncateSharedFile(h, 0));
  CloseSharedFile(h);
  EXPECT_EQ(FileSizeOf(h), -1) << "closed";
  EXPECT_EQ(
      OpenSharedFile(dir_, FileAccess::kRead, FileCreation::kMustExist, FileShare::kReadWrite),
      kNoFile)
      << "a folder is no file";
}

TEST_F(WindowsFolder, LinksAreRefusedWithoutFollowing) {
  WriteFileText(P("target.txt"), "keep");
  if (!CreateSymbolicLinkA(P("link.txt").c_str(), P("target.txt").c_str(), 0)) {
    GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
  }
  const DWORD made = GetFileAttributesA(P("link.txt").c_str());
  if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine 8's CreateSymbolicLinkA reports success and makes nothing.
    GTEST_SKIP() << "CreateSymbolicLinkA succeeded without making a link";
  }
  EXPECT_EQ(OpenSharedFile(P("link.txt"), FileAccess::kWrite, FileCreation::kCreateOrEmpty,
                           FileShare::kReadWrite, false),
            kNoFile);
  std::string whole;
  ASSERT_TRUE(ReadWholeFileDenyWrite(P("target.txt"), whole));
  EXPECT_EQ(whole, "keep");
  FileHandle h = OpenSharedFile(P("link.txt"), FileAccess::kRead, FileCreation::kMustExist,
                                FileShare::kReadWrite, true);
  EXPECT_NE(h, kNoFile) << "followed when asked to";
  CloseSharedFile(h);
}

// Only a reparse point that names another place (a link, a junction, a mount point) is
// one to refuse; the placeholders of OneDrive and other cloud folders, deduplicated files
// and the like are the file itself. Windows' own tags: only a real Windows with a synced
// cloud folder makes the placeholders themselves.
TEST(WindowsReparse, OnlyNameSurrogatesLeadElsewhere) {
  const struct {
    const char* name;
    DWORD attributes;
    DWORD tag;
    bool leadsElsewhere;
  } cases[] = {
      {"symbolic link", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      {"junction or mount point", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY,
       IO_REPARSE_TAG_MOUNT_POINT, true},
      {"container link", FILE_ATTRIBUTE_REPARSE_POINT, 0xA0000027 /* WCI_LINK */, true},
      {"OneDrive placeholder", FILE_ATTRIBUTE_REPARSE_POINT, 0x9000601A /* CLOUD_6 */, false},
      {"cloud placeholder", FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A /* CLOUD */, false},
      {"old OneDrive", FILE_ATTRIBUTE_REPARSE_POINT, 0x80000021 /* ONEDRIVE */, false},
      {"deduplicated file", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, false},
      {"projected file", FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001C /* PROJFS */, false},
      {"a tag the system does not tell", FILE_ATTRIBUTE_REPARSE_POINT, 0, true},
      {"plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
      {"a stale tag without the attribute", FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LeadsElsewhere(c.attributes, c.tag), c.leadsElsewhere) << c.name;
}

// A results folder deeper than MAX_PATH, as OneDrive's and a project's nested folders make
// it: made, written, read back, listed and cleared, by UTF-8 and by code-page paths, with
// either separator.
TEST_F(WindowsFolder, FoldersLongerThanMaxPath) {
  std::string folder = dir_;
  for (int i = 0; folder.size() < 300; ++i)
    folder +=
        "\\\xBB\xEE\xB6\xAF-" + std::to_string(i) + "-abcdefghijklmnopqrstuvwxyz";  // 活动-i-...
  ASSERT_GT(folder.size(), 300u);
  const std::string file = folder + "\\" + "\xB6\xD2\xBB\xBB\xBD\xE1\xB9\xFB.txt";  // 兑换结果.txt
  std::string utf8 = WideToUtf8ForTest(AnsiToWideForTest(file));
  std::replace(utf8.begin(), utf8.end(), '\\', '/');

  FileHandle h = OpenFileForWritingUtf8(utf8, FileShare::kReadOnly, true);
  ASSERT_NE(h, kNoFile) << utf8;
  EXPECT_TRUE(WriteFileAt(h, 0, "第1个\r\n"));
  EXPECT_TRUE(WriteFileAt(h, FileSizeOf(h), "第2个\r\n"));
  CloseSharedFile(h);

  EXPECT_TRUE(IsFolder(folder));
  EXPECT_FALSE(IsLinkOrReparsePoint(folder));
  std::string whole;
  ASSERT_TRUE(ReadWholeFileDenyWrite(file, whole));
  EXPECT_EQ(whole, "第1个\r\n第2个\r\n");
  h = OpenSharedFile(file, FileAccess::kReadWrite, FileCreation::kMustExist, FileShare::kReadWrite,
                     false);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileSizeOf(h), static_cast<std::int64_t>(whole.size()));
  CloseSharedFile(h);
  const std::vector<DirEntry> entries = FindEntries(folder + "\\*.txt");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(CopyFileOver(file, file + ".bak"));
  EXPECT_TRUE(RemoveFoundFile(folder, entries[0], false));
  EXPECT_TRUE(RemoveFileAt(file + ".bak"));
  EXPECT_FALSE(IsFolder(file));
  EXPECT_TRUE(FindEntries(folder + "\\*.txt").empty());
  // The library's folder walk would stop at MAX_PATH: the folders go from the deepest up.
  for (std::wstring at = AnsiToWideForTest(folder); at.size() > dir_.size();
       at.resize(at.find_last_of(L'\\'))) {
    EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + at).c_str())) << GetLastError();
  }
}

// ---- Listing and deleting ----

// The program's own files are named in UTF-8 and reach the system through its wide calls,
// so a Chinese name works whatever the ANSI code page.
TEST_F(WindowsFolder, FilesNamedInUtf8) {
  const std::wstring wideDir = AnsiToWideForTest(dir_);
  const std::string dir = WideToUtf8ForTest(wideDir);
  const std::string file = dir + "\\兑换\\结果.txt";
  EXPECT_EQ(OpenFileForWritingUtf8(file, FileShare::kReadOnly, false), kNoFile);  // no folder
  FileHandle h = OpenFileForWritingUtf8(file, FileShare::kReadOnly, true);
  ASSERT_NE(h, kNoFile);
  EXPECT_TRUE(WriteFileAt(h, 0, "\xEF\xBB\xBFok"));
  EXPECT_EQ(FileSizeOf(h), 5);
  // Others may read while it is written, but not write.
  EXPECT_EQ(OpenFileForWritingUtf8(file, FileShare::kReadWrite, false), kNoFile);
  CloseSharedFile(h);
  const std::wstring wide = wideDir + L"\\\u5151\u6362\\\u7ED3\u679C.txt";
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  h = OpenFileForWritingUtf8(file, FileShare::kReadOnly, false);
  ASSERT_NE(h, kNoFile);
  EXPECT_EQ(FileSizeOf(h), 5);  // kept
  CloseSharedFile(h);
  // Not a folder, not through a link.
  EXPECT_EQ(OpenFileForWritingUtf8(dir + "\\兑换", FileShare::kReadOnly, false), kNoFile);

  const std::string data = UserDataFolderUtf8();
  EXPECT_NE(data.find("\\Tessaro"), std::string::npos) << data;
  ASSERT_TRUE(SetCurrentDirectoryW(wideDir.c_str()));
  EXPECT_EQ(WorkingFolderUtf8(), dir);
}

TEST_F(WindowsFolder, FindEntriesAsWindowsListsThem) {
  CreateDirectoryA(P("d").c_str(), nullptr);
  CreateDirectoryA(P("d\\sub").c_str(), nullptr);
  for (const char* n : {"b.TXT", "a.txt", "h.txt", "r.txt", "c.dat"})
    WriteFileText(P(std::string("d\\") + n), "x");
  SetFileAttributesA(P("d\\h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA(P("d\\r.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  for (const std::string& pattern : {P("d\\*.txt"), dir_ + "/d/*.txt", P("d/*.txt")}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> names;
    for (const auto& e : FindEntries(pattern)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.TXT", "h.txt", "r.txt"}))
        << "case does not count in a match; byte order";
  }
  auto all = FindEntries(dir_ + "/d/*");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].name, ".");
  EXPECT_EQ(all[1].name, "..");
  for (const auto& e : all) {
    SCOPED_TRACE(e.name);
    if (e.name == "sub" || e.name == "." || e.name == "..") {
      EXPECT_NE(e.attributes & kAttributeFolder, 0u);
    }
    if (e.name == "h.txt") {
      EXPECT_NE(e.attributes & kAttributeHidden, 0u);
    }
    if (e.name == "r.txt") {
      EXPECT_NE(e.attributes & kAttributeReadOnly, 0u);
    }
    if (e.name == "a.txt") {
      EXPECT_EQ(e.attributes & (kAttributeHidden | kAttributeReadOnly), 0u);
    }
  }
  EXPECT_TRUE(FindEntries(dir_ + "/d/").empty());
  EXPECT_TRUE(FindEntries(dir_ + "/nowhere/*").empty());
}

TEST_F(WindowsFolder, FileSystemObjectDeletes) {
  CreateDirectoryA(P("c").c_str(), nullptr);
  CreateDirectoryA(P("c\\keepdir.txt").c_str(), nullptr);
  WriteFileText(P("c\\a.txt"), "x");
  WriteFileText(P("c\\b.txt"), "x");
  WriteFileText(P("c\\ro.txt"), "x");
  WriteFileText(P("c\\other.dat"), "x");
  SetFileAttributesA(P("c\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(DeleteMatchingFiles(dir_ + "/c/*.none", false), 53) << "nothing matched";
  EXPECT_EQ(DeleteMatchingFiles(dir_ + "/c/*.txt", false), 70) << "a read-only file stayed";
  EXPECT_EQ(GetFileAttributesA(P("c\\ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteMatchingFiles(dir_ + "/c/*.txt", true), 0);
  EXPECT_EQ(GetFileAttributesA(P("c\\ro.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(P("c\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesA(P("c\\keepdir.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "folders are never deleted";
  EXPECT_NE(GetFileAttributesA(P("c\\other.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A folder named in the code page (as a folder dragged onto the program comes in), with no
// final separator, is a folder; names the code page cannot write are found with their
// exact name beside, and only that name deletes them.
TEST_F(WindowsFolder, ChineseFoldersAndNamesBeyondTheCodePage) {
  const std::string event = P("\xB6\xD2\xBB\xBB");         // 兑换
  const std::string inner = event + "\\\xBB\xEE\xB6\xAF";  // 兑换\活动
  ASSERT_TRUE(CreateDirectoryA(event.c_str(), nullptr)) << GetLastError() << " " << event;
  ASSERT_TRUE(CreateDirectoryA(inner.c_str(), nullptr));
  WriteFileText(inner + "\\Quorvel", "x");
  const struct {
    std::string path;
    bool folder;
  } cases[] = {
      {inner, true},
      {inner + "\\", true},
      {event + "/\xBB\xEE\xB6\xAF", true},
      {inner + "\\Quorvel", false},
      {inner + "\\missing", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFolder(c.path), c.folder) << c.path;
  EXPECT_FALSE(IsLinkOrReparsePoint(inner));

  // Thai letters: in no Chinese code page.
  const std::wstring thai = L"c\u0E01\u0E02.txt";
  BOOL lossy = FALSE;
  char narrow[32];
  WideCharToMultiByte(CP_ACP, 0, thai.c_str(), -1, narrow, sizeof narrow, nullptr, &lossy);
  ASSERT_TRUE(lossy) << "the code page writes the name";
  wchar_t wideInner[MAX_PATH];
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, inner.c_str(), -1, wideInner, MAX_PATH), 0);
  const std::wstring wideFolder = wideInner;
  for (const std::wstring& name :
       {thai, std::wstring(L"ro\u0E01.txt"), std::wstring(L"plain.txt")}) {
    HANDLE h = CreateFileW((wideFolder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  SetFileAttributesW((wideFolder + L"\\ro\u0E01.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  const auto gone = [&](const std::wstring& name) {
    return GetFileAttributesW((wideFolder + L"\\" + name).c_str()) == INVALID_FILE_ATTRIBUTES;
  };
  const std::vector<DirEntry> entries = FindEntries(inner + "\\*.txt");
  ASSERT_EQ(entries.size(), 3u);
  for (const DirEntry& e : entries) {
    SCOPED_TRACE(e.exactName);
    if (e.name == "plain.txt") {
      EXPECT_EQ(e.exactName, "plain.txt");
      EXPECT_TRUE(RemoveFoundFile(inner, e, false));
      EXPECT_TRUE(gone(L"plain.txt"));
    } else if (e.exactName == "c\xE0\xB8\x81\xE0\xB8\x82.txt") {
      EXPECT_EQ(e.name, "c??.txt") << "as the \"A\" calls give it";
      EXPECT_FALSE(RemoveFileAt(inner + "\\" + e.name)) << "the \"A\" name names no file";
      EXPECT_TRUE(RemoveFoundFile(inner + "\\", e, false));
      EXPECT_TRUE(gone(thai));
    } else {
      EXPECT_EQ(e.exactName, "ro\xE0\xB8\x81.txt");
      EXPECT_FALSE(RemoveFoundFile(inner, e, false)) << "read-only, without force";
      EXPECT_FALSE(gone(L"ro\u0E01.txt"));
      EXPECT_TRUE(RemoveFoundFile(inner, e, true));
      EXPECT_TRUE(gone(L"ro\u0E01.txt"));
    }
  }
  DirEntry folderEntry{"\xBB\xEE\xB6\xAF", FILE_ATTRIBUTE_DIRECTORY, "\xE6\xB4\xBB\xE5\x8A\xA8"};
  EXPECT_FALSE(RemoveFoundFile(event, folderEntry, true)) << "never a folder";
  EXPECT_TRUE(IsFolder(inner));
}

// ---- The registry ----

class WindowsRegistry : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "Software\\Tessaro\\Test";
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  }
  void Set(const char* name, DWORD type, std::string_view bytes) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

TEST_F(WindowsRegistry, TextValuesFromTheRealRegistry) {
  test::SetEnv("TESSARO_TEST_VAR", "C:\\expanded");
  // Double-byte text: each character one UTF-16 unit and two bytes.
  test::SetEnv("TESSARO_TEST_GBK",
               "D:\\\xB6\xD2\xBB\xBB\\\xBB\xEE\xB6\xAF\\\xB6\xD2\xBB\xBB\xC2\xEB");
  Set(nullptr, REG_SZ, std::string("default\0", 8));
  Set("Plain", REG_SZ, std::string("\xB6\xD2\xBB\xBB path\0", 10));
  Set("NoZero", REG_SZ, "no zero");
  Set("Expand", REG_EXPAND_SZ, std::string("%TESSARO_TEST_VAR%\\sub\\%NO_SUCH_VAR_X%\0", 40));
  Set("ExpandGbk", REG_EXPAND_SZ, std::string("%TESSARO_TEST_GBK%\\\xC2\xEB\0", 22));
  Set("Number", REG_DWORD, std::string("\1\0\0\0", 4));
  Set("Empty", REG_SZ, std::string("\0", 1));
  struct Case {
    int root;
    const char* key;
    const char* name;
    bool found;
    std::string value;
  };
  const Case cases[] = {
      {kRootCurrentUser, kKey, "", true, "default"},
      {kRootCurrentUser, kKey, "Plain", true, "\xB6\xD2\xBB\xBB path"},
      {kRootCurrentUser, "SOFTWARE\\tessaro\\TEST", "plain", true, "\xB6\xD2\xBB\xBB path"},
      {kRootCurrentUser, kKey, "NoZero", true, "no zero"},
      {kRootCurrentUser, kKey, "Expand", true, "C:\\expanded\\sub\\%NO_SUCH_VAR_X%"},
      {kRootCurrentUser, kKey, "ExpandGbk", true,
       "D:\\\xB6\xD2\xBB\xBB\\\xBB\xEE\xB6\xAF\\\xB6\xD2\xBB\xBB\xC2\xEB\\\xC2\xEB"},
      {kRootCurrentUser, kKey, "Number", false, ""},
      {kRootCurrentUser, kKey, "Empty", true, ""},
      {kRootCurrentUser, kKey, "Missing", false, ""},
      {kRootCurrentUser, "Software\\Tessaro\\Nowhere", "", false, ""},
      {kRootLocalMachine, kKey, "Plain", false, ""},
      {99, kKey, "Plain", true, "\xB6\xD2\xBB\xBB path"},  // unknown root: the current user
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.root << " " << c.key << " " << c.name);
    std::string value = "untouched";
    EXPECT_EQ(ReadRegistryString(c.root, c.key, c.name, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
  }
}

// The Cookies folder is the one the registry's Shell Folders name, as the browser's is.
TEST(WindowsFolders, CookiesFolderFollowsShellFolders) {
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  HKEY k = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  char saved[MAX_PATH + 1] = {};
  DWORD savedSize = sizeof saved, savedType = 0;
  const bool had = RegQueryValueExA(k, "Cookies", nullptr, &savedType,
                                    reinterpret_cast<BYTE*>(saved), &savedSize) == ERROR_SUCCESS;
  const char moved[] = "C:\\elsewhere\\Cookies\\";
  ASSERT_EQ(
      RegSetValueExA(k, "Cookies", 0, REG_SZ, reinterpret_cast<const BYTE*>(moved), sizeof moved),
      ERROR_SUCCESS);
  EXPECT_EQ(CookiesFolder(), "C:\\elsewhere\\Cookies") << "without its backslash";
  const char empty[] = "";
  RegSetValueExA(k, "Cookies", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
  EXPECT_EQ(CookiesFolder() + "\\", DefaultCookiesFolder()) << "an empty value names no folder";
  if (had) {
    RegSetValueExA(k, "Cookies", 0, savedType, reinterpret_cast<const BYTE*>(saved), savedSize);
  } else {
    RegDeleteValueA(k, "Cookies");
  }
  RegCloseKey(k);
}

TEST(WindowsFolders, ShellFoldersAndPaths) {
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 1u);
  EXPECT_EQ(SpecialFolderPath(1), std::string(temp, n - 1)) << "without the backslash";
  EXPECT_FALSE(SpecialFolderPath(32).empty());
  EXPECT_EQ(InternetCacheFolder(), SpecialFolderPath(32) + "\\");
  EXPECT_FALSE(DefaultCookiesFolder().empty());
  EXPECT_FALSE(CookiesFolder().empty());
  EXPECT_NE(CookiesFolder().back(), '\\');
  EXPECT_EQ(RegistryHivePath(), "");
  EXPECT_EQ(ShortPath("C:\\no\\such\\path"), "");
  EXPECT_EQ(ShortPath(""), "");
  EXPECT_FALSE(ShortPath(SpecialFolderPath(1)).empty());
  char self[MAX_PATH];
  DWORD m = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string program(self, m);
  EXPECT_EQ(RunDirectory(), program.substr(0, program.find_last_of('\\')));
  std::uint32_t before = static_cast<std::uint32_t>(GetTickCount());
  std::uint32_t up = UptimeMs();
  EXPECT_LE(up - before, 1000u);
}

// The shell's folders are looked up, never made: a profile folder that is missing stays
// missing (here the History folder, moved by its User Shell Folders value).
TEST(WindowsFolders, SpecialFoldersAreLookedUpNotMade) {
  constexpr int kCsidlHistory = 0x22;
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY k = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  char saved[MAX_PATH + 1] = {};
  DWORD savedSize = sizeof saved, savedType = 0;
  const bool had = RegQueryValueExA(k, "History", nullptr, &savedType,
                                    reinterpret_cast<BYTE*>(saved), &savedSize) == ERROR_SUCCESS;
  const std::string base = test::MakeTempDir("tessaro-shell-");
  ASSERT_FALSE(base.empty());
  const std::string missing = base + "\\History";
  RegSetValueExA(k, "History", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                 static_cast<DWORD>(missing.size() + 1));
  EXPECT_EQ(SpecialFolderPath(kCsidlHistory), "");
  EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES) << "made";
  ASSERT_TRUE(CreateDirectoryA(missing.c_str(), nullptr));
  EXPECT_EQ(ShortPath(SpecialFolderPath(kCsidlHistory)), ShortPath(missing)) << "once it is there";
  if (had) {
    RegSetValueExA(k, "History", 0, savedType, reinterpret_cast<const BYTE*>(saved), savedSize);
  } else {
    RegDeleteValueA(k, "History");
  }
  RegCloseKey(k);
  RemoveDirectoryA(missing.c_str());
  RemoveDirectoryA(base.c_str());
}

// ---- WinInet's handles ----

TEST(WindowsInet, HandlesAndTheRulesOnTop) {
  inet::Handle internet =
      inet::InternetOpenA("tessaro-test", inet::kOpenTypeDirect, nullptr, nullptr, 0);
  ASSERT_NE(internet, 0u);
  EXPECT_EQ(
      inet::InternetConnectA(internet, "bad host", 80, nullptr, nullptr, inet::kServiceHttp, 0, 0),
      0u)
      << "a server name that is no plain host";
  EXPECT_EQ(inet::InternetConnectA(internet, "example.com", 70000, nullptr, nullptr,
                                   inet::kServiceHttp, 0, 0),
            0u);
  inet::Handle connection =
      inet::InternetConnectA(internet, "127.0.0.1", 9, nullptr, nullptr, inet::kServiceHttp, 0, 0);
  ASSERT_NE(connection, 0u);
  EXPECT_EQ(inet::HttpOpenRequestA(connection, "GE T", "/", nullptr, nullptr, nullptr, 0, 0), 0u)
      << "a verb that is no token";
  inet::Handle request =
      inet::HttpOpenRequestA(connection, nullptr, "/a b", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(request, 0u);
  EXPECT_EQ(inet::InternetCloseHandle(internet), 1u);
  EXPECT_EQ(inet::InternetCloseHandle(request), 0u) << "closed with its parent";
  EXPECT_EQ(inet::InternetCloseHandle(connection), 0u) << "closed with its parent";
  EXPECT_EQ(inet::InternetCloseHandle(12345u), 0u);

  inet::Handle again =
      inet::InternetOpenA("tessaro-test", inet::kOpenTypeDirect, nullptr, nullptr, 0);
  ASSERT_NE(again, 0u);
  inet::CloseAllHandles();
  EXPECT_EQ(inet::InternetCloseHandle(again), 0u);
}

// A server on 127.0.0.1 that answers every request with the head and the first bytes of a
// long body, then sends nothing more until it is stopped (or with another answer given).
class StallingServer {
 public:
  explicit StallingServer(std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n"
                                               "Content-Type: text/plain\r\n\r\n0123456789")
      : answer_(std::move(answer)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (SOCKET c : clients_) closesocket(c);
    closesocket(listener_);
    WSACleanup();
  }
  int port() const { return port_; }
  // Ends the bodies sent so far: their connections are closed.
  void DropConnections() { drop_ = true; }

 private:
  void Serve() {
    while (!stop_) {
      if (drop_.exchange(false)) {
        for (SOCKET c : clients_) closesocket(c);
        clients_.clear();
      }
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval wait{0, 50000};
      if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET c = accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      clients_.push_back(c);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      send(c, answer_.data(), static_cast<int>(answer_.size()), 0);
    }
  }

  const std::string answer_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::vector<SOCKET> clients_;
  std::thread thread_;
};

// A stop while another thread reads (a download stopped by its caller): the closed
// handles answer nothing after, the read ends, and the next session and request work (and
// get numbers of their own). Windows ends the read blocked on the request at the close;
// Wine's WinInet waits for it, so here the server ends the body after the close has begun.
TEST(WindowsInet, AStopDuringAReadEndsTheReadAndTheHandles) {
  StallingServer server;
  ASSERT_NE(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/stall";
  constexpr std::uint32_t kFresh =
      inet::kFlagReload | inet::kFlagNoCacheWrite | inet::kFlagPragmaNoCache;
  inet::Handle session =
      inet::InternetOpenA("tessaro-test", inet::kOpenTypeDirect, nullptr, nullptr, 0);
  ASSERT_NE(session, 0u);
  const inet::Handle request = inet::InternetOpenUrlA(session, url.c_str(), nullptr, 0, kFresh, 0);
  ASSERT_NE(request, 0u);
  std::atomic<bool> reading{false};
  std::uint32_t got = 0;
  std::thread reader([&] {
    std::vector<char> buffer(16384);
    reading = true;
    for (;;) {
      std::uint32_t n = 0;
      const std::uint32_t result = inet::InternetReadFile(request, buffer.data(), 16384, &n);
      got += n;
      if (result == 0 || n == 0) break;
    }
  });
  while (!reading) Sleep(1);
  Sleep(200);  // most likely blocked in the read by now; a close before it must end it too
  std::atomic<bool> closed{false};
  std::uint32_t closeResult = 0;
  std::thread closer([&] {
    closeResult = inet::InternetCloseHandle(session);
    closed = true;
  });
  Sleep(200);
  if (!closed) std::printf("the close waits for the read in flight\n");
  server.DropConnections();
  closer.join();
  reader.join();
  EXPECT_EQ(closeResult, 1u);
  EXPECT_LE(got, 10u);
  std::uint32_t n = 7;
  char byte;
  EXPECT_EQ(inet::InternetReadFile(request, &byte, 1, &n), 0u) << "a closed request";
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(inet::InternetCloseHandle(request), 0u) << "closed with its session";

  inet::Handle again =
      inet::InternetOpenA("tessaro-test", inet::kOpenTypeDirect, nullptr, nullptr, 0);
  ASSERT_NE(again, 0u);
  const inet::Handle next = inet::InternetOpenUrlA(again, url.c_str(), nullptr, 0, kFresh, 0);
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, request) << "a number is never given out twice";
  EXPECT_NE(again, session);
  char head[10];
  n = 0;
  EXPECT_EQ(inet::InternetReadFile(next, head, sizeof head, &n), 1u);
  EXPECT_EQ(std::string(head, n), "0123456789");
  EXPECT_EQ(inet::InternetCloseHandle(again), 1u);
  server.DropConnections();
}

TEST(WindowsInet, CombinedUrls) {
  struct Case {
    const char* base;
    const char* relative;
    const char* combined;  // nullptr: refused
  };
  const Case cases[] = {
      {"http://srv/dir/page.htm", "other.htm", "http://srv/dir/other.htm"},
      {"http://srv/dir/page.htm", "/top?x=1", "http://srv/top?x=1"},
      {"http://srv/dir/page.htm", "../up.htm", "http://srv/up.htm"},
      {"http://srv/dir/page.htm", "https://else:8443/x", "https://else:8443/x"},
      {"http://srv/dir/page.htm", "a b.htm", "http://srv/dir/a%20b.htm"},
      {"ftp://srv/", "x", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << " + " << c.relative);
    char buffer[256];
    std::uint32_t length = sizeof buffer;
    std::uint32_t ok = inet::InternetCombineUrlA(c.base, c.relative, buffer, &length, 0);
    EXPECT_EQ(ok != 0, c.combined != nullptr);
    if (ok != 0 && c.combined != nullptr) {
      EXPECT_EQ(std::string(buffer, length), c.combined);
    }
  }
  std::uint32_t small = 4;
  char tiny[4];
  EXPECT_EQ(inet::InternetCombineUrlA("http://srv/", "abc", tiny, &small, 0), 0u);
  EXPECT_EQ(small, sizeof("http://srv/abc"));
}

TEST(WindowsInet, CookiesByTheSharedRules) {
  const char* url = "http://tessaro-cookie-test.example/path";
  EXPECT_EQ(inet::InternetSetCookieA(url, "n", "v\r\nInjected: 1"), 0u) << "a line break";
  EXPECT_EQ(inet::InternetSetCookieA(url, nullptr, "="), 0u) << "no name and no value";
  EXPECT_EQ(inet::InternetSetCookieA(url, "big", std::string(5000, 'x').c_str()), 0u)
      << "beyond 4096 bytes";
  EXPECT_EQ(inet::InternetSetCookieA("http://127.0.0.1/", nullptr, "a=b; Domain=other.example"), 0u)
      << "an address host may not name another domain";
  EXPECT_EQ(inet::InternetSetCookieA("ftp://x/", "a", "b"), 0u);
  ASSERT_EQ(inet::InternetSetCookieA(url, "gbk", "\xB6\xD2\xBB\xBB"), 1u);
  char buffer[512];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(inet::InternetGetCookieA(url, nullptr, buffer, &size), 1u);
  EXPECT_NE(std::string(buffer, size).find("gbk=\xB6\xD2\xBB\xBB"), std::string::npos)
      << std::string(buffer, size);
}

// WinInet's cookie calls as Windows documents them: the size query, the name that is "not
// implemented" (every cookie of the URL comes back), deletion by a past expiry, the end of
// the browser session, HttpOnly cookies refused by InternetSetCookieA, and cookies for
// another domain refused.
TEST(WindowsInet, CookieCallsAsDocumented) {
  const char* url = "http://tessaro-documented.example/";
  auto all = [&](const char* name) {
    char buffer[512];
    std::uint32_t size = sizeof buffer;
    if (inet::InternetGetCookieA(url, name, buffer, &size) == 0) return std::string("(none)");
    EXPECT_EQ(size, std::char_traits<char>::length(buffer)) << "the length without the zero";
    return std::string(buffer, size);
  };
  ASSERT_EQ(inet::InternetSetCookieA(url, "session", "s"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(url, "kept", "k; expires=Fri, 01-Jan-2100 00:00:00 GMT"), 1u);
  std::uint32_t size = 0;
  EXPECT_EQ(inet::InternetGetCookieA(url, nullptr, nullptr, &size), 1u) << "a size query";
  EXPECT_GE(size, std::string("session=s; kept=k").size());
  EXPECT_EQ(all("kept"), all(nullptr)) << "the name is not used";
  EXPECT_NE(all(nullptr).find("session=s"), std::string::npos);
  EXPECT_EQ(inet::InternetSetCookieA(url, "session", "x; expires=Thu, 01-Jan-1970 00:00:01 GMT"),
            1u);
  EXPECT_EQ(all(nullptr), "kept=k") << "a past expiry deletes";
  ASSERT_EQ(inet::InternetSetCookieA(url, "session", "s"), 1u);
  EXPECT_EQ(inet::InternetSetOptionA(0, inet::kOptionEndBrowserSession, nullptr, 0), 1u);
  EXPECT_EQ(all(nullptr), "kept=k") << "the session ended, the persistent cookie stayed";
  EXPECT_EQ(inet::InternetSetCookieA(url, nullptr, "ho=1; HttpOnly"), 0u)
      << "HttpOnly cookies are InternetSetCookieEx's, with its flag";
  EXPECT_EQ(all(nullptr), "kept=k");
  EXPECT_EQ(inet::InternetSetCookieA(url, nullptr, "o=1; domain=other.example"), 0u);
  inet::InternetSetCookieA(url, "kept", "k; expires=Thu, 01-Jan-1970 00:00:01 GMT");
}

// A login whose only cookie is HttpOnly, as sites set theirs: InternetGetCookieA leaves it
// out, and CookiesSentTo counts it, as the request itself carries it.
TEST(WindowsInet, CookiesSentToCountsAnHttpOnlyLogin) {
  StallingServer server(
      "HTTP/1.1 200 OK\r\nSet-Cookie: sid=s1; Path=/; HttpOnly\r\nContent-Length: 7\r\n"
      "Content-Type: text/plain\r\nConnection: close\r\n\r\nwelcome");
  ASSERT_NE(server.port(), 0);
  const std::string root = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string exchange = root + "/cf/exchange.php?sKey=A";
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 0u);
  inet::Handle session =
      inet::InternetOpenA("tessaro-test", inet::kOpenTypeDirect, nullptr, nullptr, 0);
  ASSERT_NE(session, 0u);
  const inet::Handle request = inet::InternetOpenUrlA(
      session, (root + "/login").c_str(), nullptr, 0, inet::kFlagReload | inet::kFlagNoCacheWrite,
      0);
  ASSERT_NE(request, 0u);
  char body[16];
  std::uint32_t n = 0;
  EXPECT_EQ(inet::InternetReadFile(request, body, sizeof body, &n), 1u);
  EXPECT_EQ(std::string(body, n), "welcome");
  inet::InternetCloseHandle(session);
  char buffer[256];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(inet::InternetGetCookieA(exchange.c_str(), nullptr, buffer, &size), 0u)
      << "HttpOnly cookies are left out: " << std::string(buffer, size);
  EXPECT_EQ(inet::CookiesSentTo(exchange.c_str()), 1u);
  EXPECT_EQ(inet::CookiesSentTo("ftp://x/"), 0u);
  server.DropConnections();
}

// ---- The event pump ----

// What a message-only window of this thread was sent, in order.
std::vector<UINT>& Received() {
  static std::vector<UINT> received;
  return received;
}

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_APP) Received().push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

// The pump runs during a run, inside the window's own message loop: it dispatches every
// message waiting, and a quit it meets stays for that loop, with its exit code, however
// often the pump runs before the loop looks.
TEST(WindowsGui, ProcessEventsDispatchesWhatWaitsAndLeavesTheQuitToTheLoop) {
  ASSERT_TRUE(InitGui());
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TessaroPumpTest";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  const HWND window = CreateWindowExW(0, L"TessaroPumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  Received().clear();

  tessaro::ProcessEvents();  // nothing waiting: returns at once
  EXPECT_TRUE(Received().empty());

  PostMessageW(window, WM_APP + 1, 0, 0);
  PostQuitMessage(7);
  PostMessageW(window, WM_APP + 2, 0, 0);
  tessaro::ProcessEvents();
  // A quit is taken only once no posted message waits, so both came first.
  EXPECT_EQ(Received(), (std::vector<UINT>{WM_APP + 1, WM_APP + 2}));
  tessaro::ProcessEvents();
  PostMessageW(window, WM_APP + 3, 0, 0);
  tessaro::ProcessEvents();
  EXPECT_EQ(Received(), (std::vector<UINT>{WM_APP + 1, WM_APP + 2, WM_APP + 3}))
      << "messages after a kept quit are still dispatched";

  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "the quit is gone";
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one quit, not several";

  DestroyWindow(window);
  UnregisterClassW(L"TessaroPumpTest", windowClass.hInstance);
}

}  // namespace
}  // namespace tessaro::platform
