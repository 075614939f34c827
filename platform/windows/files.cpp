// Files with share modes, directory listing and scripting.FileSystemObject on Windows: the
// system enforces the share modes among all programs, and the COM class is the real one.
#include <windows.h>

#include <oleauto.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

#include "platform/sys.h"
#include "platform/windows/reparse.h"
#include "platform/windows/wide.h"

namespace tessaro::platform {
namespace {

// Our handles are small numbers; the table maps them to the system's.
std::mutex g_handlesMutex;
std::map<FileHandle, HANDLE> g_handles;
FileHandle g_nextHandle = 3;

FileHandle Insert(HANDLE h) {
  std::lock_guard lock(g_handlesMutex);
  while (g_nextHandle <= 0 || g_handles.count(g_nextHandle) != 0) {
    g_nextHandle = g_nextHandle <= 0 || g_nextHandle == INT_MAX ? 3 : g_nextHandle + 1;
  }
  FileHandle ours = g_nextHandle++;
  g_handles.emplace(ours, h);
  return ours;
}

HANDLE Lookup(FileHandle h) {
  std::lock_guard lock(g_handlesMutex);
  auto it = g_handles.find(h);
  return it == g_handles.end() ? INVALID_HANDLE_VALUE : it->second;
}

DWORD ShareFlags(FileShare share) {
  switch (share) {
    case FileShare::kReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case FileShare::kWriteOnly:
      return FILE_SHARE_WRITE;
    case FileShare::kReadOnly:
      return FILE_SHARE_READ;
    case FileShare::kNone:
      return 0;
  }
  return 0;
}

bool IsRegularFile(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The path as the "W" calls take it. From MAX_PATH characters on, the full path in its
// \\?\ form, which the system takes at any length (up to 32,767) even where long paths
// have not been enabled; that form is taken literally, so it is made from the full path,
// with its separators, dots and drive already resolved.
std::wstring SystemPath(std::wstring path) {
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) return path;
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return path;
  full.resize(written);
  if (full.size() < MAX_PATH - 12) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

std::wstring SystemPath(std::string_view ansi) {
  return SystemPath(AnsiToWide(ansi));
}

enum class Reparse { kNone, kLink, kFileItself };

// Of a handle opened with FILE_FLAG_OPEN_REPARSE_POINT: the reparse point itself.
Reparse ReparseKind(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Reparse::kNone;
    return LeadsElsewhere(tag.FileAttributes, tag.ReparseTag) ? Reparse::kLink
                                                              : Reparse::kFileItself;
  }
  // Without its tag, a reparse point is taken for a link.
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0
             ? Reparse::kNone
             : Reparse::kLink;
}

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE h, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Opens path without following a link in its last part: a link is refused (invalid
// handle). A placeholder of a cloud folder, opened so, would be its stub without the
// provider: it is opened again as the file itself, and must still be the same file.
HANDLE OpenNotFollowing(const std::wstring& path, DWORD desired, DWORD share, DWORD disposition) {
  HANDLE h = CreateFileW(path.c_str(), desired, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  const Reparse kind = ReparseKind(h);
  if (kind == Reparse::kNone) return h;
  FileId before;
  const bool known = kind == Reparse::kFileItself && IdOf(h, before);
  CloseHandle(h);
  if (!known) return INVALID_HANDLE_VALUE;
  h = CreateFileW(path.c_str(), desired, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                  nullptr);
  FileId after;
  if (h != INVALID_HANDLE_VALUE && (!IdOf(h, after) || !(after == before))) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED o{};
  const auto u = static_cast<std::uint64_t>(offset);
  o.Offset = static_cast<DWORD>(u & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(u >> 32);
  return o;
}

}  // namespace

FileHandle OpenSharedFile(std::string_view path, FileAccess access, FileCreation creation,
                          FileShare share, bool followLinks) {
  if (path.empty()) return kNoFile;
  DWORD desired = access == FileAccess::kRead    ? GENERIC_READ
                  : access == FileAccess::kWrite ? GENERIC_WRITE
                                                 : GENERIC_READ | GENERIC_WRITE;
  // Emptying is writing, and must pass the sharing check as a writer does.
  if (creation == FileCreation::kCreateOrEmpty) desired |= GENERIC_WRITE;
  DWORD disposition = creation == FileCreation::kMustExist ? OPEN_EXISTING : OPEN_ALWAYS;
  const std::wstring p = SystemPath(path);
  // A link is refused rather than opened, and so never emptied.
  HANDLE h = followLinks ? CreateFileW(p.c_str(), desired, ShareFlags(share), nullptr, disposition,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)
                         : OpenNotFollowing(p, desired, ShareFlags(share), disposition);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  if (!IsRegularFile(h)) {
    CloseHandle(h);
    return kNoFile;
  }
  // Emptied only once the share check has let this opener in (OPEN_ALWAYS, not
  // CREATE_ALWAYS, which would also reset the attributes of a hidden file or fail on it).
  if (creation == FileCreation::kCreateOrEmpty) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
      CloseHandle(h);
      return kNoFile;
    }
  }
  return Insert(h);
}

bool CloseSharedFile(FileHandle h) {
  HANDLE sys = INVALID_HANDLE_VALUE;
  {
    std::lock_guard lock(g_handlesMutex);
    auto it = g_handles.find(h);
    if (it == g_handles.end()) return false;
    sys = it->second;
    g_handles.erase(it);
  }
  return CloseHandle(sys) != 0;
}

bool FlushFileToDisk(FileHandle h) {
  HANDLE sys = Lookup(h);
  return sys != INVALID_HANDLE_VALUE && FlushFileBuffers(sys) != 0;
}

bool TruncateSharedFile(FileHandle h, std::int64_t length) {
  HANDLE sys = Lookup(h);
  if (sys == INVALID_HANDLE_VALUE || length < 0) return false;
  LARGE_INTEGER at{};
  at.QuadPart = length;
  return SetFilePointerEx(sys, at, nullptr, FILE_BEGIN) && SetEndOfFile(sys);
}

std::int64_t ReadFileAt(FileHandle h, std::int64_t offset, char* buffer, std::size_t size) {
  HANDLE sys = Lookup(h);
  if (sys == INVALID_HANDLE_VALUE || offset < 0) return -1;
  std::size_t total = 0;
  while (total < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
    OVERLAPPED o = At(offset + static_cast<std::int64_t>(total));
    DWORD got = 0;
    if (!ReadFile(sys, buffer + total, chunk, &got, &o)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return total > 0 ? static_cast<std::int64_t>(total) : -1;
    }
    if (got == 0) break;
    total += got;
  }
  return static_cast<std::int64_t>(total);
}

bool WriteFileAt(FileHandle h, std::int64_t offset, std::string_view bytes) {
  HANDLE sys = Lookup(h);
  if (sys == INVALID_HANDLE_VALUE || offset < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    OVERLAPPED o = At(offset + static_cast<std::int64_t>(done));
    DWORD wrote = 0;
    if (!WriteFile(sys, bytes.data() + done, chunk, &wrote, &o) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

std::int64_t FileSizeOf(FileHandle h) {
  HANDLE sys = Lookup(h);
  LARGE_INTEGER size{};
  if (sys == INVALID_HANDLE_VALUE || !GetFileSizeEx(sys, &size)) return -1;
  return size.QuadPart;
}

namespace {

// The whole content of the regular file at path, read while nobody may write it: sharing
// read only, the open fails while anyone holds the file for writing, and nobody can open
// it for writing while it is read.
bool ReadWholeFileDenyWriteW(const std::wstring& path, std::string& content) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = IsRegularFile(h);
  std::string data;
  LARGE_INTEGER size{};
  if (ok && GetFileSizeEx(h, &size) && size.QuadPart > 0)
    data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      data.append(buffer, got);
    }
  }
  CloseHandle(h);
  if (ok) content = std::move(data);
  return ok;
}

}  // namespace

bool ReadWholeFileDenyWrite(std::string_view path, std::string& content) {
  if (path.empty()) return false;
  return ReadWholeFileDenyWriteW(SystemPath(path), content);
}

bool ReadWholeFileUtf8(std::string_view pathUtf8, std::string& content, std::string* reasonUtf8) {
  const auto fail = [reasonUtf8](DWORD error) {
    if (reasonUtf8 != nullptr) *reasonUtf8 = ErrorText(error);
    return false;
  };
  if (pathUtf8.empty()) return fail(ERROR_FILE_NOT_FOUND);
  std::wstring path = Utf8ToWide(pathUtf8);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // Shared for reading and writing, as Notepad opens a file: Excel and WPS keep the file
  // they show open for writing, and the read must not fail on that.
  HANDLE h = CreateFileW(SystemPath(std::move(path)).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(GetLastError());
  // A device or a pipe in the list's place is no list; a folder cannot be opened so.
  if (!IsRegularFile(h)) {
    CloseHandle(h);
    return fail(ERROR_ACCESS_DENIED);
  }
  std::string data;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
    data.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      return fail(error);
    }
    if (got == 0) break;
    data.append(buffer, got);
  }
  CloseHandle(h);
  content = std::move(data);
  return true;
}

bool CopyFileOver(std::string_view source, std::string_view target) {
  return CopyFileW(SystemPath(source).c_str(), SystemPath(target).c_str(), FALSE) != 0;
}

bool RemoveFileAt(std::string_view path) {
  if (path.empty()) return false;
  return DeleteFileW(SystemPath(path).c_str()) != 0;
}

std::vector<DirEntry> FindEntries(std::string_view pattern) {
  std::vector<DirEntry> out;
  if (LastPathPart(pattern).empty()) return out;
  // The wide search, so that each entry also carries its exact name: the "A" search gives a
  // name with characters the code page lacks as "?", which names no file.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(SystemPath(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring_view name = data.cFileName;
    out.push_back(DirEntry{WideToAnsi(name), data.dwFileAttributes, WideToUtf8(name)});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
  std::sort(out.begin(), out.end(), [&](const DirEntry& a, const DirEntry& b) {
    return rank(a.name) != rank(b.name) ? rank(a.name) < rank(b.name) : a.name < b.name;
  });
  return out;
}

bool RemoveFoundFile(std::string_view folder, const DirEntry& entry, bool force) {
  if (folder.empty() || entry.exactName.empty()) return false;
  std::wstring path = AnsiToWide(folder);
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path = SystemPath(path + Utf8ToWide(entry.exactName));
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !force) return false;
  if (readOnly) SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (DeleteFileW(path.c_str())) return true;
  if (readOnly) SetFileAttributesW(path.c_str(), attributes);
  return false;
}

bool IsFolder(std::string_view path) {
  if (path.empty()) return false;
  // The wide call after the code page's own conversion: a narrow path handed to a library
  // that widens it byte by byte would name another folder.
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsLinkOrReparsePoint(std::string_view path) {
  std::wstring p = AnsiToWide(path);
  // "folder\" would be read as what the link leads to.
  while (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  if (p.empty()) return false;
  // The search's entry carries the reparse tag: a link, or a placeholder that is the folder
  // or file itself.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(SystemPath(std::move(p)).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return LeadsElsewhere(data.dwFileAttributes, data.dwReserved0);
}

int DeleteMatchingFiles(std::string_view pattern, bool force) {
  constexpr int kFileNotFound = 53, kPermissionDenied = 70, kAccessError = 75;
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool uninit = SUCCEEDED(init);
  int result = kAccessError;
  CLSID clsid;
  IDispatch* fso = nullptr;
  if (SUCCEEDED(CLSIDFromProgID(L"Scripting.FileSystemObject", &clsid)) &&
      SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(&fso)))) {
    OLECHAR name[] = L"DeleteFile";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    if (SUCCEEDED(fso->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
      VARIANTARG args[2];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      // Arguments go in reverse: Force, then FileSpec.
      args[0].vt = VT_BOOL;
      args[0].boolVal = force ? VARIANT_TRUE : VARIANT_FALSE;
      const std::wstring fileSpec = AnsiToWide(pattern);
      args[1].vt = VT_BSTR;
      args[1].bstrVal = SysAllocStringLen(fileSpec.data(), static_cast<UINT>(fileSpec.size()));
      DISPPARAMS params{args, nullptr, 2, 0};
      EXCEPINFO exception{};
      UINT badArg = 0;
      HRESULT hr = fso->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                               &exception, &badArg);
      // The object reports its error in the exception (Windows) or as the call's result.
      HRESULT code = hr;
      if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
        code = exception.scode != 0
                   ? exception.scode
                   : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, exception.wCode);
      }
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
      VariantClear(&args[1]);
      if (SUCCEEDED(code)) {
        result = 0;
      } else if (HRESULT_FACILITY(code) == FACILITY_CONTROL &&
                 (HRESULT_CODE(code) == kFileNotFound || HRESULT_CODE(code) == kPermissionDenied)) {
        result = HRESULT_CODE(code);
      } else {
        result = kAccessError;
      }
    }
    fso->Release();
  }
  if (uninit) CoUninitialize();
  return result;
}

FileHandle OpenFileForWritingUtf8(std::string_view pathUtf8, FileShare share, bool makeFolder) {
  std::wstring path = Utf8ToWide(pathUtf8);
  if (path.empty()) return kNoFile;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  path = SystemPath(std::move(path));
  if (makeFolder) {
    // Each missing folder of the path, from the top down (after the \\?\ of a long one).
    const std::size_t from = path.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 8
                             : path.rfind(L"\\\\?\\", 0) == 0    ? 7
                                                                 : 3;
    for (std::size_t at = path.find(L'\\', from); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
      const std::wstring folder = path.substr(0, at);
      if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          return kNoFile;
        }
      }
    }
  }
  // Reading the attributes is what tells a regular file from a link or a device.
  HANDLE h =
      OpenNotFollowing(path, GENERIC_READ | GENERIC_WRITE, ShareFlags(share), OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  if (!IsRegularFile(h)) {
    CloseHandle(h);
    return kNoFile;
  }
  return Insert(h);
}

namespace {

std::wstring WidePathOf(std::string_view pathUtf8) {
  std::wstring path = Utf8ToWide(pathUtf8);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path.empty() ? path : SystemPath(std::move(path));
}

}  // namespace

FileHandle OpenFileForReadingUtf8(std::string_view pathUtf8) {
  const std::wstring path = WidePathOf(pathUtf8);
  if (path.empty()) return kNoFile;
  HANDLE h = OpenNotFollowing(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  if (!IsRegularFile(h)) {
    CloseHandle(h);
    return kNoFile;
  }
  return Insert(h);
}

LockResult TryLockFileUtf8(std::string_view pathUtf8, bool makeFolder, FileHandle& lock) {
  lock = kNoFile;
  if (makeFolder) {
    // The folders are made as a writer's are; the handle it gives is not the lock's.
    const FileHandle made = OpenFileForWritingUtf8(pathUtf8, FileShare::kReadWrite, true);
    if (made == kNoFile) return LockResult::kFailed;
    CloseSharedFile(made);
  }
  const std::wstring path = WidePathOf(pathUtf8);
  if (path.empty()) return LockResult::kFailed;
  // Everyone may open the file; only the byte range lock says who holds it.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    h = CreateFileW(path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) return LockResult::kFailed;
  if (!IsRegularFile(h)) {
    CloseHandle(h);
    return LockResult::kFailed;
  }
  OVERLAPPED at = At(0);
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::kHeld
                                                                      : LockResult::kFailed;
  }
  lock = Insert(h);
  return LockResult::kTaken;
}

void UnlockFile(FileHandle lock) {
  if (lock == kNoFile) return;
  const HANDLE h = Lookup(lock);
  if (h != INVALID_HANDLE_VALUE) {
    OVERLAPPED at = At(0);
    UnlockFileEx(h, 0, 1, 0, &at);
  }
  CloseSharedFile(lock);
}

}  // namespace tessaro::platform
