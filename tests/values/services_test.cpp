// The file, folder, registry, COM and system services, on temporary folders: the cases
// every platform shares. Those that rest on Linux itself (other processes through fork and
// a shell, FIFOs, symbolic links, the registry hive file, XDG folders, /proc) are in
// services_posix_test.cpp.
#include "values/services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"
#include "values/services_fixture.h"

namespace tessaro {
namespace {

using test::ReadFileText;
using test::ServicesTest;
using test::WriteFileText;
namespace fs = std::filesystem;

// ---- Open modes and shares ----

TEST_F(ServicesTest, OpenModesCreateKeepOrEmptyAndStartAtZero) {
  struct Case {
    int mode;
    bool exists;
    bool opens;
    const char* afterWritingX;  // content after writing "X" at the start; null: not written
    const char* firstLine;      // what ReadLine gives at the start
  };
  const Case cases[] = {
      {1, true, true, nullptr, "abc"}, {1, false, false, nullptr, ""},
      {2, true, true, "Xbc", ""},      {2, false, false, nullptr, ""},
      {3, true, true, "Xbc", "abc"},   {3, false, false, nullptr, ""},
      {4, true, true, "X", ""},        {4, false, true, "X", ""},
      {5, true, true, "Xbc", ""},      {5, false, true, "X", ""},
      {6, true, true, "Xbc", "abc"},   {6, false, true, "X", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.exists ? " existing" : " missing"));
    std::string path = P("f" + std::to_string(c.mode) + (c.exists ? "e" : "m"));
    if (c.exists) WriteFileText(path, "abc");
    FileNumber f = OpenFileHandle(path, c.mode);
    EXPECT_EQ(f != 0, c.opens);
    if (f == 0) {
      EXPECT_FALSE(fs::exists(path) && !c.exists) << "a failed open must not create";
      continue;
    }
    EXPECT_EQ(ReadLine(f), c.firstLine);
    SeekToStart(f);
    bool wrote = WriteTextToFile(f, {"X"});
    EXPECT_EQ(wrote, c.afterWritingX != nullptr);
    CloseFileHandle(f);
    EXPECT_EQ(ReadFileText(path), c.afterWritingX ? c.afterWritingX : "abc");
  }
}

TEST_F(ServicesTest, InvalidModesSharesAndPathsOpenNothing) {
  WriteFileText(P("a"), "abc");
  struct Case {
    const char* what;
    std::string path;
    int mode, share;
  };
  const Case cases[] = {
      {"mode 0", P("a"), 0, 1},  {"mode 7", P("a"), 7, 1},
      {"share 0", P("a"), 1, 0}, {"share 5", P("a"), 1, 5},
      {"no path", "", 6, 1},     {"a folder is not a file", dir_.string(), 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFileHandle(c.path, c.mode, c.share), 0) << c.what;
  }
  EXPECT_EQ(ReadFileText(P("a")), "abc") << "no refused open touched the file";
}

TEST_F(ServicesTest, SharesDecideWhetherASecondOpenerGetsIn) {
  struct Case {
    int firstMode, firstShare, secondMode, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {3, 1, 3, 1, true},                        // both share everything
      {1, 3, 1, 1, true},                        // writing denied, a reader may come
      {1, 3, 2, 1, false},                       // ... a writer may not
      {1, 2, 1, 1, false},                       // reading denied
      {1, 2, 2, 1, true},                        // ... writing allowed
      {1, 4, 1, 1, false},                       // exclusive
      {2, 4, 2, 1, false}, {2, 1, 1, 3, false},  // the second denies writing, but the first writes
      {1, 1, 1, 2, false},                       // the second denies reading, but the first reads
      {1, 1, 1, 3, true},                        // the second denies writing, the first only reads
      {2, 1, 1, 1, true},  {1, 3, 4, 1, false},  // emptying counts as writing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstMode << "/" << c.firstShare << " then "
                                      << c.secondMode << "/" << c.secondShare);
    WriteFileText(P("s"), "keep");
    FileNumber a = OpenFileHandle(P("s"), c.firstMode, c.firstShare);
    ASSERT_NE(a, 0);
    FileNumber b = OpenFileHandle(P("s"), c.secondMode, c.secondShare);
    EXPECT_EQ(b != 0, c.secondOpens);
    CloseFileHandle(b);
    CloseFileHandle(a);
    // Read once both are closed: where share modes bind every program (Windows), the first
    // opener would keep this read out too.
    if (!c.secondOpens) {
      EXPECT_EQ(ReadFileText(P("s")), "keep") << "a refused open changed the file";
    }
    // Closing the first lets anyone in again.
    FileNumber again = OpenFileHandle(P("s"), 3, 4);
    EXPECT_NE(again, 0);
    CloseFileHandle(again);
  }
}

// The exclusive opener is another process that uses the same layer.
// ---- Reading, writing, memory files ----

TEST_F(ServicesTest, ReadLineOnDiskAndMemoryFiles) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // read until AtEndOfFile
  };
  const std::vector<Case> cases = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},  // only one CR goes
      {"\xB0\x0A"
       "x\ny",
       {"\xB0\x0A"
        "x",
        "y"}},                 // LF as a trail byte is no line end
      {"ab\xB0", {"ab\xB0"}},  // a lead byte at the very end stays
      {std::string(5000, 'q') + "\nz", {std::string(5000, 'q'), "z"}},
  };
  for (bool memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (memory ? "memory " : "disk ") << ::testing::PrintToString(c.bytes));
      const FileNumber f = OpenHolding(c.bytes, memory, "lines");
      ASSERT_NE(f, 0);
      std::vector<std::string> got;
      while (!AtEndOfFile(f) && got.size() < 10) got.push_back(ReadLine(f));
      EXPECT_EQ(got, c.lines);
      EXPECT_EQ(ReadLine(f), "");
      CloseFileHandle(f);
    }
  }
}

// A NUL or an end-of-file byte (0x1A) ends the line before it, and the position stays on it:
// later reads give "" and AtEndOfFile with nulIsEnd holds, while the plain test still sees
// bytes left.
TEST_F(ServicesTest, NulAndEofByteStopALineAndStay) {
  struct Case {
    std::string bytes, line;
  };
  const Case cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {"ab\032cd", "ab"},    // \032 is 0x1A
      {"ab\r\032cd", "ab"},  // the CR before the stop goes, as before an LF
      {"\032cd", ""},
      {"ab\032\ncd", "ab"},  // the LF behind it is not reached
  };
  for (bool memory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (memory ? "memory " : "disk ") << ::testing::PrintToString(c.bytes));
      const FileNumber f = OpenHolding(c.bytes, memory, "stop");
      ASSERT_NE(f, 0);
      EXPECT_EQ(AtEndOfFile(f, true), c.line.empty()) << "before the first read";
      EXPECT_EQ(ReadLine(f), c.line);
      for (int again = 0; again < 2; ++again) {
        EXPECT_TRUE(AtEndOfFile(f, true));
        EXPECT_FALSE(AtEndOfFile(f));
        EXPECT_EQ(ReadLine(f), "") << "the position stays on the stop byte";
      }
      CloseFileHandle(f);
    }
  }
}

TEST_F(ServicesTest, MemoryFileGrowsAndOverwritesAtThePosition) {
  FileNumber f = OpenMemoryFile();
  ASSERT_GT(f, 0);
  EXPECT_EQ(FileLength(f), 0);
  EXPECT_TRUE(AtEndOfFile(f));
  EXPECT_TRUE(WriteTextToFile(f, {"ab", "c"}));
  EXPECT_EQ(FileLength(f), 3);
  SeekToStart(f);
  WriteTextToFile(f, {"X"});
  SeekToEnd(f);
  WriteTextToFile(f, {"d"});
  SeekToStart(f);
  EXPECT_EQ(ReadLine(f), "Xbcd");
  FileNumber g = OpenMemoryFile();
  EXPECT_NE(f, g);
  CloseFileHandle(g);
  CloseFileHandle(f);
}

TEST_F(ServicesTest, ClosedNumberIsInvalidEverywhere) {
  WriteFileText(P("c"), "abc");
  FileNumber f = OpenFileHandle(P("c"), 3);
  ASSERT_NE(f, 0);
  CloseFileHandle(f);
  CloseFileHandle(f);  // ignored
  EXPECT_FALSE(WriteBytesToFile(f, ByteSet("zz")));
  EXPECT_EQ(ReadFileText(P("c")), "abc");
  EXPECT_EQ(FileLength(f), -1);
  EXPECT_FALSE(SeekToStart(f));
  EXPECT_FALSE(SeekToEnd(f));
  EXPECT_TRUE(AtEndOfFile(f));
  EXPECT_EQ(ReadLine(f), "");
  FileNumber next = OpenMemoryFile();
  EXPECT_NE(next, f) << "a closed number must not name the next file at once";
  CloseFileHandle(next);
}

TEST_F(ServicesTest, FailedWriteLeavesThePosition) {
  WriteFileText(P("r"), "abc\ndef");
  FileNumber f = OpenFileHandle(P("r"), 1);  // read only
  ASSERT_NE(f, 0);
  EXPECT_FALSE(WriteTextToFile(f, {"zz"}));
  EXPECT_EQ(ReadLine(f), "abc");
  EXPECT_EQ(FileLength(f), 7);
  CloseFileHandle(f);
  EXPECT_EQ(ReadFileText(P("r")), "abc\ndef");
}

TEST_F(ServicesTest, CopyAndRemove) {
  WriteFileText(P("src"), std::string("a\0b", 3));
  WriteFileText(P("dst"), "longer old content");
  EXPECT_TRUE(CopyFileTo(P("src"), P("dst")));
  EXPECT_EQ(ReadFileText(P("dst")), std::string("a\0b", 3));
  EXPECT_FALSE(CopyFileTo(P("missing"), P("dst2")));
  EXPECT_FALSE(fs::exists(P("dst2")));

  FileNumber held = OpenFileHandle(P("dst"), 1, 1);
  EXPECT_FALSE(RemoveFile(P("dst"))) << "a file open here cannot be removed";
  CloseFileHandle(held);
  EXPECT_TRUE(RemoveFile(P("dst")));
  EXPECT_FALSE(fs::exists(P("dst")));
  EXPECT_FALSE(RemoveFile(P("dst")));
  fs::create_directory(P("folder"));
  EXPECT_FALSE(RemoveFile(P("folder")));
  EXPECT_TRUE(fs::exists(P("folder")));
}

// ---- Directory search ----

std::vector<std::string> AllMatches(std::string_view pattern, int mask, bool filesOnly) {
  SearchState state;
  std::vector<std::string> names;
  for (std::string n = FindFile(pattern, mask, filesOnly, state); !n.empty() && names.size() < 50;
       n = FindFile("", mask, filesOnly, state)) {
    names.push_back(n);
  }
  EXPECT_EQ(state.search, nullptr) << "the search is cleared at its end";
  return names;
}

TEST_F(ServicesTest, FindFileMasksAndWildcards) {
  fs::create_directory(P("d"));
  for (const char* n : {"a.txt", "b.TXT", ".hidden", "ro.txt", "c.dat", "ab.txt", "noext"}) {
    WriteFileText(P(std::string("d/") + n), "x");
  }
  fs::permissions(P("d/ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(P("d/sub"));
  fs::create_directory(P("d/sub.txt"));
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    int mask;
    bool filesOnly;
    V expected;
  };
  const Case cases[] = {
      {"d/*.txt", 0, true, V{"a.txt", "ab.txt", "ro.txt"}},
      {"d/*.txt", 0x10, false, V{"sub.txt"}},
      {"d/?.txt", 0, true, V{"a.txt"}},
      {"d/*", 0x10, false, V{".", "..", "sub", "sub.txt"}},
      {"d/*.*", 0x10, false, V{".", "..", "sub", "sub.txt"}},  // "*.*" also matches "sub"
      {"d/*.*", 0, true, V{".hidden", "a.txt", "ab.txt", "b.TXT", "c.dat", "noext", "ro.txt"}},
      {"d/*", 0x01, false, V{"ro.txt"}},
      {"d/*", 0x02, false, V{".hidden"}},
      {"d/*", 0x04, false, V{}},
      {"d/*", 0x00, false, V{}},  // every entry here has some attribute
      {"d/a*", 0x20, false, V{"a.txt", "ab.txt"}},
      {"d/noext", 0x20, false, V{"noext"}},
      {"d/missing*", 0x37, false, V{}},
      {"nowhere/*", 0x37, false, V{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.pattern << " mask " << c.mask << " filesOnly " << c.filesOnly);
    EXPECT_EQ(AllMatches(P(c.pattern), c.mask, c.filesOnly), c.expected);
  }
}

TEST_F(ServicesTest, FindFileInEmptyFolder) {
  fs::create_directory(P("empty"));
  SearchState state;
  EXPECT_EQ(FindFile(P("empty/*.*"), 16, false, state), ".");
  EXPECT_EQ(FindFile("", 16, false, state), "..");
  EXPECT_EQ(FindFile("", 16, false, state), "");
  EXPECT_EQ(state.search, nullptr);
  EXPECT_EQ(FindFile(P("empty/*.*"), 16, true, state), "");
  EXPECT_EQ(FindFile("", 16, false, state), "") << "nothing to continue";
}

TEST_F(ServicesTest, NewPatternRestartsAndEndFindFileCloses) {
  fs::create_directory(P("d"));
  WriteFileText(P("d/one"), "1");
  WriteFileText(P("d/two"), "2");
  SearchState state;
  EXPECT_EQ(FindFile(P("d/*"), 0, true, state), "one");
  EXPECT_EQ(FindFile(P("d/t*"), 0, true, state), "two");
  EXPECT_EQ(FindFile(P("d/*"), 0, true, state), "one");
  EndFindFile(state);
  EXPECT_EQ(state.search, nullptr);
  EXPECT_EQ(FindFile("", 0, true, state), "");
  EndFindFile(state);  // twice is fine
}

TEST_F(ServicesTest, FileExists) {
  fs::create_directory(P("dir"));
  WriteFileText(P("dir/file.txt"), "x");
  fs::create_directory(P("emptydir"));
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {P("dir/file.txt"), true},
      {P("dir"), true},
      {P("dir/"), true},
      {P("dir/*.txt"), true},
      {P("dir/f?le.*"), true},
      {P("dir/*.dat"), false},
      {P("missing"), false},
      {P("dir/file.txt/"), false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

// ---- COM ----

TEST_F(ServicesTest, ComObjectClasses) {
  ComObject fso;
  EXPECT_FALSE(CreateComObject(fso, "Scripting.Dictionary"));
  EXPECT_EQ(fso.object, nullptr);
  EXPECT_EQ(CallComMethod(fso, "DeleteFile", P("*")), 91) << "object variable not set";
  EXPECT_TRUE(CreateComObject(fso, "SCRIPTING.filesystemobject"));
  EXPECT_EQ(CallComMethod(fso, "CopyFile", P("x")), 438) << "no such member";
  ClearComObject(fso);
  EXPECT_EQ(fso.object, nullptr);
}

}  // namespace
}  // namespace tessaro
