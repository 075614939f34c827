// Folders, the registry, the tick count and the run directory on Windows: the system's own.
#include "platform/sys.h"
#include "platform/common/gbk_text.h"
#include "platform/windows/code_page.h"
#include "platform/windows/wide.h"

#include <windows.h>
#include <shlobj.h>
#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace tessaro::platform {
namespace {

constexpr int kCsidlInternetCache = 0x20;
constexpr int kCsidlCookies = 0x21;
constexpr int kCsidlTemp = 1;  // not a shell folder: the temporary folder

// Paths in the ANSI code page are scanned as its characters (EndsWithPathSeparator), so a
// folder whose name ends in 運 (GBK) or ソ (Shift-JIS) keeps its last character.
std::string WithoutBackslash(std::string path) {
  while (path.size() > 3 && EndsWithPathSeparator(path)) path.pop_back();
  return path;
}

std::string WithBackslash(std::string path) {
  if (!path.empty() && !EndsWithPathSeparator(path)) path += '\\';
  return path;
}

HKEY RootKey(int root) {
  switch (root) {
    case kRootClassesRoot: return HKEY_CLASSES_ROOT;
    case kRootCurrentConfig: return HKEY_CURRENT_CONFIG;
    case kRootLocalMachine: return HKEY_LOCAL_MACHINE;
    case kRootUsers: return HKEY_USERS;
    default: return HKEY_CURRENT_USER;  // kRootCurrentUser and anything unknown
  }
}

}  // namespace

std::string InternetCacheFolder() { return WithBackslash(SpecialFolderPath(kCsidlInternetCache)); }

std::string DefaultCookiesFolder() { return WithBackslash(SpecialFolderPath(kCsidlCookies)); }

std::string CookiesFolder() {
  std::string folder;
  if (ReadRegistryString(kRootCurrentUser,
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                         "Cookies", folder) &&
      !folder.empty()) {
    return WithoutBackslash(std::move(folder));
  }
  return WithoutBackslash(DefaultCookiesFolder());
}

std::string RegistryHivePath() { return {}; }

std::string SpecialFolderPath(int csidl) {
  if (csidl == kCsidlTemp) {
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    return WithoutBackslash(std::string(buffer, n));
  }
  LPITEMIDLIST list = nullptr;
  // Looked up, never made: a folder the profile does not have yet is the browser's to make
  // when it first needs it, and listing or clearing it has nothing to do there.
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || list == nullptr) return {};
  char buffer[MAX_PATH + 1] = {};
  BOOL ok = SHGetPathFromIDListA(list, buffer);
  CoTaskMemFree(list);
  return ok ? std::string(buffer) : std::string();
}

std::string ShortPath(std::string_view path) {
  if (path.empty()) return {};
  std::string input(path);
  DWORD n = GetShortPathNameA(input.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::string out(n, '\0');
  DWORD written = GetShortPathNameA(input.c_str(), out.data(), n);
  if (written == 0 || written >= n) return {};
  out.resize(written);
  // A trailing separator names a folder: after a file, the path names nothing.
  if (EndsWithPathSeparator(input)) {
    std::string bare = input;
    while (bare.size() > 1 && EndsWithPathSeparator(bare)) bare.pop_back();
    DWORD attributes = GetFileAttributesA(bare.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return {};
    }
  }
  return out;
}

bool ReadRegistryString(int root, std::string_view keyPath, std::string_view valueName,
                        std::string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(RootKey(root), std::string(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::string name(valueName);
  const char* namePtr = name.empty() ? nullptr : name.c_str();
  DWORD type = 0, size = 0;
  bool ok = false;
  std::string raw;
  for (int attempt = 0; attempt < 4; ++attempt) {
    LONG r = RegQueryValueExA(key, namePtr, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    raw.assign(size + 1, '\0');
    DWORD got = size;
    r = RegQueryValueExA(key, namePtr, nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &got);
    if (r == ERROR_MORE_DATA) continue;  // it grew in between
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    raw.resize(got);
    // Stored text may or may not end in its zero.
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    ok = true;
    break;
  }
  RegCloseKey(key);
  if (!ok) return false;
  if (type == REG_EXPAND_SZ) {
    // Expanded in UTF-16, whose counts are exact: the "A" call sizes its answer in UTF-16
    // units, too few bytes for a double-byte expansion, which it then cuts short.
    const std::wstring source = AnsiToWide(raw);
    std::wstring expanded;
    DWORD n = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
    for (int attempt = 0; attempt < 4 && n != 0; ++attempt) {
      expanded.assign(n, L'\0');
      const DWORD written = ExpandEnvironmentStringsW(source.c_str(), expanded.data(), n);
      if (written == 0 || written <= n) {
        n = written;
        break;
      }
      n = written;  // the environment changed in between
    }
    if (n == 0 || n > expanded.size()) return false;
    expanded.resize(n - 1);
    raw = WideToAnsi(expanded);
  }
  value = std::move(raw);
  return true;
}

std::uint32_t UptimeMs() { return static_cast<std::uint32_t>(GetTickCount()); }

std::string RunDirectory() {
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  const std::size_t slash = FindLastSeparator(buffer, "\\/");
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

bool RunFromInstalledFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return false;
  // The installer leaves its uninstaller beside the program; an unpacked archive has none.
  path.replace(slash + 1, std::wstring::npos, L"Uninstall.exe");
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {
// Before anything else runs: every library the process loads later by bare name (the
// system's own, and those COM and the shell pull in) comes from the system folder, never
// from the program's or the working folder, where a download may have left a namesake.
// Looked up, so that a Windows 7 without the update that brought the call still starts.
[[maybe_unused]] const bool g_systemLibrariesOnly = [] {
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  const auto set = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  return set != nullptr && set(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}();

std::atomic<bool> g_interrupted{false};
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT) return FALSE;
  g_interrupted = true;
  return TRUE;
}
}  // namespace

void StartCatchingInterrupt() {
  g_interrupted = false;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void StopCatchingInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool InterruptCaught() { return g_interrupted.load(); }

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

char PathSeparator() { return '\\'; }

std::size_t FindLastSeparator(std::string_view text, std::string_view separators) {
  return common::FindLastSeparator(text, separators, SystemLeadBytes());
}

std::string_view LastPathPart(std::string_view path) {
  const std::size_t separator = FindLastSeparator(path, "\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool EndsWithPathSeparator(std::string_view path) {
  return !path.empty() && FindLastSeparator(path, "\\/") == path.size() - 1;
}

std::string SystemTextToUtf8(std::string_view text) { return WideToUtf8(AnsiToWide(text)); }

bool IsPlainName(std::string_view name) {
  return name.find_first_of("\\/:") == std::string_view::npos;
}

void UseParentConsole() {
  const auto leadsNowhere = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  const bool out = leadsNowhere(STD_OUTPUT_HANDLE), err = leadsNowhere(STD_ERROR_HANDLE);
  if (!out && !err) return;  // redirected, or run under a console already
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
}

void UseBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string WorkingFolderUtf8() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring folder(n, L'\0');
  const DWORD written = GetCurrentDirectoryW(n, folder.data());
  if (written == 0 || written >= n) return {};
  folder.resize(written);
  return WideToUtf8(folder);
}

std::string UserDataFolderUtf8() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // Looked up only: the folder is made when a file is first written there.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  return WideToUtf8(std::wstring(buffer) + L"\\Tessaro");
}

std::string Sha256Hex(std::string_view bytes) {
  // BCrypt's hash objects, as every Windows since Vista (and Wine) has them.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const auto part = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    ok = BCryptHashData(hash,
                        reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)), part,
                        0) == 0;
    at += part;
  }
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace tessaro::platform
