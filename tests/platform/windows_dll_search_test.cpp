// Libraries come from the system folder only. The program is often started in Downloads,
// from there or with the code list there, where a namesake of a system library may have
// been left: a stub wininet.dll that writes a mark file when it is loaded is planted beside
// the program and in the working folder, and WinInet's first use must load the system's
// library instead. Processes of their own, since nothing may have loaded wininet.dll
// before the test looks.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/inet.h"
#include "platform/sys.h"
#include "support/test_env.h"

namespace tessaro::platform {
namespace {

namespace fs = std::filesystem;

std::wstring ModulePath(HMODULE module) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

// The build puts the stub beside this program, under a name of its own.
fs::path StubPath() {
  return fs::path(ModulePath(nullptr)).parent_path() / "wininet-plant.dll";
}

// WinInet's first use, as a run makes it, in a process where nothing has loaded it yet:
// the system's library is loaded. Run by the test below in a copy of this program.
TEST(DllSearch, FirstUseOfWinInet) {
  if (std::getenv("TESSARO_DLL_SEARCH_CHILD") == nullptr) GTEST_SKIP() << "run by the next test";
  ASSERT_EQ(GetModuleHandleW(L"wininet.dll"), nullptr) << "wininet.dll is loaded already";
  const inet::Handle session = inet::InternetOpenA("Tessaro", 1, nullptr, nullptr, 0);
  EXPECT_NE(session, 0u);
  if (session != 0) inet::InternetCloseHandle(session);
  const HMODULE loaded = GetModuleHandleW(L"wininet.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t system[MAX_PATH + 1] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(fs::path(ModulePath(loaded)).parent_path(), fs::path(system));
}

TEST(DllSearch, APlantedWininetBesideTheProgramIsNeverLoaded) {
  const fs::path stub = StubPath();
  ASSERT_TRUE(fs::is_regular_file(stub)) << stub.string();
  const std::string dir = test::MakeTempDir("tessaro-plant-");
  ASSERT_FALSE(dir.empty());
  const fs::path copy = fs::path(dir) / "Tessaro-copy.exe";
  fs::copy_file(ModulePath(nullptr), copy);
  fs::copy_file(stub, fs::path(dir) / "wininet.dll");
  SetEnvironmentVariableW(L"TESSARO_DLL_SEARCH_CHILD", L"1");
  std::wstring command = L"\"" + copy.wstring() + L"\" --gtest_filter=DllSearch.FirstUseOfWinInet";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(copy.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, fs::path(dir).wstring().c_str(), &startup, &child));
  SetEnvironmentVariableW(L"TESSARO_DLL_SEARCH_CHILD", nullptr);
  WaitForSingleObject(child.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u);
  // Wine puts its own WinInet in the place of a planted one, so there the mark stays away
  // and only the path the child checks tells where the library was found.
  EXPECT_FALSE(fs::exists(fs::path(dir) / "wininet-planted.mark"))
      << "the wininet.dll beside the program was loaded";
  test::RemoveTree(dir);
}

TEST(DllSearch, APlantedWininetInTheWorkingFolderIsNeverLoaded) {
  const fs::path stub = StubPath();
  ASSERT_TRUE(fs::is_regular_file(stub)) << stub.string();
  const std::string dir = test::MakeTempDir("tessaro-plant-");
  ASSERT_FALSE(dir.empty());
  const fs::path planted = fs::path(dir) / "wininet.dll";
  const fs::path mark = fs::path(dir) / "wininet-planted.mark";
  fs::copy_file(stub, planted);
  const fs::path other = fs::path(dir) / "tessaro-plant.dll";
  fs::copy_file(stub, other);
  ASSERT_EQ(ChangeWorkingFolderUtf8(dir), "");
  ASSERT_EQ(GetModuleHandleW(L"wininet.dll"), nullptr) << "wininet.dll is loaded already";

  // WinInet's first use, as a run makes it.
  const inet::Handle session = inet::InternetOpenA("Tessaro", 1, nullptr, nullptr, 0);
  EXPECT_NE(session, 0u);
  if (session != 0) inet::InternetCloseHandle(session);
  EXPECT_FALSE(fs::exists(mark)) << "the planted wininet.dll was loaded";
  const HMODULE loaded = GetModuleHandleW(L"wininet.dll");
  ASSERT_NE(loaded, nullptr);
  wchar_t system[MAX_PATH + 1] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(fs::path(ModulePath(loaded)).parent_path(), fs::path(system));

  // Any other library asked for by bare name: the process's default search leaves the
  // working folder out too.
  EXPECT_EQ(LoadLibraryW(L"tessaro-plant.dll"), nullptr);
  EXPECT_FALSE(fs::exists(mark));

  // The stub does mark its loading: named by its full path, it is loaded.
  const HMODULE byPath = LoadLibraryW(other.wstring().c_str());
  ASSERT_NE(byPath, nullptr);
  EXPECT_TRUE(fs::exists(mark));
  FreeLibrary(byPath);

  ChangeWorkingFolderUtf8(fs::temp_directory_path().string());
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace tessaro::platform
