// The file, folder, registry and system services where they rest on Linux itself: another
// process through fork and a shell, FIFOs, symbolic links, the registry hive file and the
// XDG folders, /proc and the message box without a display.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"
#include "values/services.h"
#include "values/services_fixture.h"

// Declared so posix_spawn can hand the shell this process's environment, including the XDG folders
// the fixture set.
extern char** environ;

namespace tessaro {
namespace {

using test::ReadFileText;
using test::ServicesTest;
using test::WriteFileText;
namespace fs = std::filesystem;

// ---- Open modes and shares ----

TEST_F(ServicesTest, ExclusiveOpenInAnotherProcessKeepsThisOneOut) {
  WriteFileText(P("x"), "data");
  // ready carries the child's open result back. release keeps the child, and so its open, alive
  // until the parent has checked.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens with the arguments the test name calls exclusive. While this open lives, the
    // parent expects its own read open and a whole-file read to fail.
    FileNumber f = OpenFileHandle(P("x"), 2, 4);
    char c = f != 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // _exit skips atexit handlers and stdio flushing, so the forked copy of the test runner
    // reports and writes nothing twice.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(OpenFileHandle(P("x"), 1, 1), 0);
  EXPECT_TRUE(ReadWholeFile(P("x")).empty());
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  // Once the child has exited and been reaped its open is gone, so the same read open now
  // succeeds.
  FileNumber f = OpenFileHandle(P("x"), 1, 1);
  EXPECT_NE(f, 0);
  CloseFileHandle(f);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// ---- Whole-file read ----

// Runs a shell that holds the file open for writing until its input closes.
struct WriterProcess {
  // Stays -1 when the pipes cannot be made, which the test detects through pid > 0.
  pid_t pid = -1;
  // Write end of the shell's standard input; closing it ends the shell's read so it exits.
  int toChild = -1;
  explicit WriterProcess(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without closing the child's copy of the input pipe's write end, the shell's read would never
    // see end of file and the destructor would wait forever.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // exec 3>> opens the file for appending on descriptor 3 for the life of the shell without
    // truncating it, so the content survives the writer.
    std::string script = "exec 3>>'" + path + "'; echo ready; read x";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    // Waiting for the six bytes of "ready\n" means the file is already open when the constructor
    // returns.
    char buf[6] = {};
    (void)!read(out[0], buf, 6);
    close(out[0]);
  }
  ~WriterProcess() {
    // Closing the input first lets the shell's read return, so waitpid does not block.
    close(toChild);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
  }
};

TEST_F(ServicesTest, ReadWholeFileCases) {
  // A NUL and bytes above 0x7F check that the read is binary and not cut at the first zero.
  WriteFileText(P("data"), std::string("a\0\xB0\xA1", 4));
  WriteFileText(P("empty"), "");
  fs::create_directory(P("folder"));
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string bytes;  // "" for an empty answer
  };
  // Every case but the plain file must give an empty set: an empty file, a folder, a missing path,
  // an empty path, and a FIFO with no writer, where a blocking open would hang.
  const Case cases[] = {
      {P("data"), std::string("a\0\xB0\xA1", 4)},
      {P("empty"), ""},
      {P("folder"), ""},
      {P("missing"), ""},
      {"", ""},
      {P("fifo"), ""},  // and it must not hang
  };
  for (const Case& c : cases) {
    const ByteSet got = ReadWholeFile(c.path);
    EXPECT_EQ(got.bytes(), c.bytes) << c.path;
    EXPECT_EQ(got.empty(), c.bytes.empty()) << c.path;
  }
}

TEST_F(ServicesTest, ReadWholeFileRefusesAFileBeingWritten) {
  WriteFileText(P("data"), "content");
  {
    // A write open in this same process makes the whole-file read refuse; a read open does not.
    FileNumber writer = OpenFileHandle(P("data"), 2, 1);
    EXPECT_TRUE(ReadWholeFile(P("data")).empty()) << "a writer in this process";
    CloseFileHandle(writer);
    FileNumber reader = OpenFileHandle(P("data"), 1, 1);
    EXPECT_EQ(ReadWholeFile(P("data")).bytes(), "content") << "readers do not stop it";
    CloseFileHandle(reader);
  }
  {
    // The shell holds its append open only inside this block. Its destructor ends it before the
    // final read, which must return the untouched content.
    WriterProcess other(P("data"));
    ASSERT_GT(other.pid, 0);
    EXPECT_TRUE(ReadWholeFile(P("data")).empty()) << "a writer in another process";
  }
  EXPECT_EQ(ReadWholeFile(P("data")).bytes(), "content");
}

// ---- Registry ----

TEST_F(ServicesTest, RegistryHiveValues) {
  // Set before the reads so the expand: value can substitute it.
  test::SetEnv("TESSARO_TEST_VAR", "/expanded");
  // Values are text unless prefixed. expand: substitutes %NAME% from the environment and leaves
  // unknown names as written. sz: keeps the rest literally, and dword: is not text. @ is a key's
  // default value, and lines end in CR LF here.
  WriteHive(
      "; test hive\r\n"
      "[HKEY_CURRENT_USER\\Software\\Tessaro\\Test]\r\n"
      "Plain=/plain/path\r\n"
      "Expand=expand:%TESSARO_TEST_VAR%/sub/%NO_SUCH_VAR_X%\r\n"
      "Literal=sz:expand:%TESSARO_TEST_VAR%\r\n"
      "Drive=C:\\stays\r\n"
      "Number=dword:00000001\r\n"
      "@=the default\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Tessaro]\r\n"
      "Machine=lm\r\n"
      "[HKEY_CURRENT_USER]\r\n"
      "Top=top\r\n");
  struct Case {
    // Root 3 reads the HKEY_CURRENT_USER sections and 4 the HKEY_LOCAL_MACHINE ones, as the cases
    // show.
    int root;
    const char* path;
    const char* defaultText;
    const char* expected;
  };
  // Lookup ignores case in keys and value names, and a path ending in a backslash reads the key's
  // @ value. A missing value or key, or a non-text value, gives the default text; a value directly
  // under the root needs no key path.
  const Case cases[] = {
      {3, "Software\\Tessaro\\Test\\Plain", "", "/plain/path"},
      {3, "software\\TESSARO\\test\\PLAIN", "", "/plain/path"},
      {3, "Software\\Tessaro\\Test\\Expand", "", "/expanded/sub/%NO_SUCH_VAR_X%"},
      {3, "Software\\Tessaro\\Test\\Literal", "", "expand:%TESSARO_TEST_VAR%"},
      {3, "Software\\Tessaro\\Test\\Drive", "", "C:\\stays"},
      {3, "Software\\Tessaro\\Test\\Number", "dflt", "dflt"},
      {3, "Software\\Tessaro\\Test\\", "", "the default"},
      {3, "Software\\Tessaro\\Test\\Missing", "dflt", "dflt"},
      {3, "Software\\Tessaro\\Test\\Missing", "", ""},
      {3, "Software\\Tessaro\\Nokey\\Plain", "dflt", "dflt"},
      {4, "Software\\Tessaro\\Machine", "", "lm"},
      {3, "Software\\Tessaro\\Machine", "no", "no"},
      {99, "Software\\Tessaro\\Test\\Plain", "", "/plain/path"},  // unknown root: current user
      {3, "Top", "", "top"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRegistryText(c.root, c.path, c.defaultText), c.expected) << c.root << " " << c.path;
  }
}

TEST_F(ServicesTest, CookiesFolderComesFromTheHiveOrTheDefault) {
  const char* value = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\Cookies";
  // With no hive file the value falls back to a Cookies folder under the data folder the fixture
  // points into the test folder.
  std::string fallback = (dir_ / "data" / "tessaro" / "Cookies").string();
  EXPECT_EQ(ReadRegistryText(3, value), fallback) << "no hive at all";
  EXPECT_EQ(platform::CookiesFolder(), fallback);
  // The default form carries a trailing slash; the plain one does not.
  EXPECT_EQ(platform::DefaultCookiesFolder(), fallback + "/");
  EXPECT_EQ(ReadRegistryText(4, value, "none"), "none") << "only the current user has one";
  // A hive with LF line endings is read too, and its value replaces the fallback.
  WriteHive(
      "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders]\n"
      "Cookies=/elsewhere/Cookies\n");
  EXPECT_EQ(ReadRegistryText(3, value), "/elsewhere/Cookies");
  EXPECT_EQ(platform::CookiesFolder(), "/elsewhere/Cookies");
}

// ---- COM: scripting.FileSystemObject.DeleteFile ----

TEST_F(ServicesTest, DeleteFileWithWildcardsReadOnlyFilesAndLinks) {
  fs::create_directory(P("c"));
  fs::create_directory(P("outside"));
  WriteFileText(P("outside/keep.txt"), "keep");
  WriteFileText(P("outside/inner"), "inner");
  for (const char* n : {"a.txt", "b.txt", "ro.txt", "other.dat"}) WriteFileText(P(std::string("c/") + n), "x");
  fs::permissions(P("c/ro.txt"), fs::perms::owner_write, fs::perm_options::remove);
  fs::create_directory(P("c/folder.txt"));
  WriteFileText(P("c/folder.txt/in.txt"), "x");
  fs::create_symlink(P("outside/keep.txt"), P("c/link.txt"));
  fs::create_directory_symlink(P("outside"), P("c/dirlink.txt"));

  ComObject fso;
  ASSERT_TRUE(CreateComObject(fso, "scripting.FileSystemObject"));
  // 53 is the result both when the pattern matches nothing and when the named path is a folder.
  EXPECT_EQ(CallComMethod(fso, "DeleteFile", P("c/*.none")), 53) << "nothing matched";
  EXPECT_EQ(CallComMethod(fso, "DeleteFile", P("c/folder.txt")), 53) << "folders are not files";

  // Without force the read-only file stays and the call reports nonzero, yet every other match is
  // removed. Links are removed themselves, even one to a folder, while a folder matching *.txt is
  // neither removed nor entered.
  EXPECT_NE(CallComMethod(fso, "deletefile", P("c/*.txt"), false), 0) << "read-only left";
  EXPECT_TRUE(fs::exists(P("c/ro.txt")));
  EXPECT_FALSE(fs::exists(P("c/a.txt")));
  EXPECT_FALSE(fs::exists(P("c/b.txt")));
  EXPECT_FALSE(fs::is_symlink(P("c/link.txt")));
  EXPECT_FALSE(fs::is_symlink(P("c/dirlink.txt")));
  EXPECT_EQ(ReadFileText(P("outside/keep.txt")), "keep") << "a link is never followed";
  EXPECT_EQ(ReadFileText(P("outside/inner")), "inner");
  EXPECT_TRUE(fs::exists(P("c/folder.txt/in.txt"))) << "never recurses";
  EXPECT_TRUE(fs::exists(P("c/other.dat")));

  // With force the read-only file goes too and the call returns 0.
  EXPECT_EQ(CallComMethod(fso, "DeleteFile", P("c/*.txt"), true), 0);
  EXPECT_FALSE(fs::exists(P("c/ro.txt")));
  EXPECT_EQ(CallComMethod(fso, "DeleteFile", P("c/other.dat"), true), 0);
  EXPECT_FALSE(fs::exists(P("c/other.dat")));
  ClearComObject(fso);
}

// ---- Folders and system ----

TEST_F(ServicesTest, ShortPathAndSpecialFolders) {
  fs::create_directories(P("x/y"));
  // The temporary folder may sit behind a symbolic link, so expectations use its canonical form.
  std::string canonical = fs::canonical(dir_).string();
  // ShortPath resolves .. and keeps a trailing slash; it gives an empty answer for a missing or
  // empty path.
  EXPECT_EQ(platform::ShortPath(P("x/y/../y")), canonical + "/x/y");
  EXPECT_EQ(platform::ShortPath(P("x/y/")), canonical + "/x/y/");
  EXPECT_EQ(platform::ShortPath(P("x/missing")), "");
  EXPECT_EQ(platform::ShortPath(""), "");
  // Folder 32 lies under the XDG cache folder the fixture set, and 5 has none here. Folder 1
  // follows TMPDIR, falling back to /tmp when it is unset.
  EXPECT_EQ(platform::SpecialFolderPath(32), (dir_ / "cache" / "tessaro").string());
  EXPECT_EQ(platform::SpecialFolderPath(5), "");
  setenv("TMPDIR", P("x").c_str(), 1);
  EXPECT_EQ(platform::SpecialFolderPath(1), P("x"));
  unsetenv("TMPDIR");
  EXPECT_EQ(platform::SpecialFolderPath(1), "/tmp");
}

TEST(SystemServicesTest, UptimeFollowsTheSystemUptime) {
  double seconds = 0;
  std::ifstream("/proc/uptime") >> seconds;
  // Milliseconds are cut to 32 bits so both values wrap the same way.
  auto expected = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000.0));
  auto got = static_cast<std::uint32_t>(UptimeMs());
  // Unsigned subtraction accepts only a result from the expected value up to 2 seconds after it,
  // across a wrap too. A result behind the value read from /proc gives a huge difference and
  // fails.
  EXPECT_LT(got - expected, 2000u) << got << " vs " << expected;  // wraps like the tick count
}

TEST(SystemServicesTest, RunDirectoryHoldsThisProgram) {
  TextValue dir = RunDirectory();
  ASSERT_FALSE(dir.empty());
  // No trailing slash, so joining with "/" gives a single separator.
  EXPECT_NE(dir.back(), '/');
  EXPECT_TRUE(fs::exists(dir + "/" + program_invocation_short_name));
}

// Without GTK, and on any thread but the GUI thread, the pump leaves the main context alone:
// a source waiting there is not run. Running it by hand afterwards shows it was ready.
TEST(SystemServicesTest, ProcessEventsWithoutGuiRunsNothing) {
  bool ran = false;
  // An idle source on the default main context is ready at once, so any dispatch of that context
  // would run it.
  guint id = g_idle_add(
      [](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &ran);
  ProcessEvents();
  EXPECT_FALSE(ran) << "on the main thread without GTK";
  std::thread([] { ProcessEvents(); }).join();
  EXPECT_FALSE(ran) << "on another thread";
  // Iterating until nothing is dispatched shows the source was still pending, not lost.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(ran) << "the source was ready all along";
  // The callback removes its own source by returning G_SOURCE_REMOVE, so removal by id is needed
  // only when it never ran.
  if (!ran) g_source_remove(id);
}

TEST(MessageBoxDeathTest, WithoutDisplayWritesToStandardErrorAndReturnsZero) {
  // The threadsafe style re-runs the test binary for each death test, so the child is not a fork
  // of a process that may have run threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](std::string_view caption) {
    // The display variables are removed only inside the child, leaving the parent's environment as
    // it was.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::int32_t r = MessageBox(Gbk("领取完毕"), 4, caption);
    // Exit code 7 marks a zero return; any other return gives 1, and a crash gives neither.
    std::exit(r == 0 ? 7 : 1);
  };
  // With an empty caption the standard error line starts with the fixed prefix in the first
  // pattern; a given caption takes its place before the message.
  EXPECT_EXIT(run({}), ::testing::ExitedWithCode(7), "信息：.*领取完毕");
  EXPECT_EXIT(run(Gbk("错误")), ::testing::ExitedWithCode(7), "错误.*领取完毕");
}

}  // namespace
}  // namespace tessaro
