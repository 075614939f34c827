// What the program needs before its window exists, on Windows: its arguments read wide, so
// that any file name arrives whole (the narrow argv has "?" for every character the ANSI
// code page lacks); its working folder and code list named through the wide calls; errors
// where a window program's user sees them; and the open-file dialog of a first start.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <io.h>

#include "platform/sys.h"
#include "platform/windows/wide.h"

namespace tessaro::platform {
namespace {

// UTF-8 to a path for the wide calls, "/" read as "\\".
std::wstring WidePath(std::string_view pathUtf8) {
  std::wstring path = Utf8ToWide(pathUtf8);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// The console behind a stream, or nullptr when it leads to a file, a pipe or nowhere.
HANDLE ConsoleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return nullptr;
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

// True when what is written to stream goes somewhere: a console, a file or a pipe.
bool LeadsSomewhere(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Releases a COM interface when it goes.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) {
    // Out of memory: the narrow arguments are better than none.
    for (int i = 1; i < argc; ++i) args.push_back(SystemTextToUtf8(argv[i]));
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

bool UserReadsChinese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

void PrintUtf8(std::FILE* stream, std::string_view textUtf8) {
  std::fflush(stream);
  if (HANDLE console = ConsoleOf(stream)) {
    const std::wstring text = Utf8ToWide(textUtf8);
    DWORD written = 0;
    WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  std::fwrite(textUtf8.data(), 1, textUtf8.size(), stream);
  std::fflush(stream);
}

void ReportStartError(std::string_view textUtf8) {
  // UseParentConsole has given the program the console it was started from, if any; a
  // start from Explorer or the Start menu has none, and nobody would read standard error.
  if (LeadsSomewhere(stderr)) {
    PrintUtf8(stderr, std::string(textUtf8) + "\n");
    return;
  }
  ShowMessageBox(textUtf8, "错误", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}


bool PathExistsUtf8(std::string_view pathUtf8) {
  return !pathUtf8.empty() &&
         GetFileAttributesW(WidePath(pathUtf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolderUtf8(std::string_view pathUtf8) {
  if (pathUtf8.empty()) return false;
  const DWORD attributes = GetFileAttributesW(WidePath(pathUtf8).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ChangeWorkingFolderUtf8(std::string_view pathUtf8) {
  if (SetCurrentDirectoryW(WidePath(pathUtf8).c_str())) return {};
  return ErrorText(GetLastError());
}

std::string DocumentsFolderUtf8() {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer)))
    return {};
  return WideToUtf8(buffer);
}

std::string ChooseFileUtf8(std::string_view titleUtf8) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string chosen;
  {
    ComRef<IFileOpenDialog> dialog;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&dialog.p)))) {
      const std::wstring title = Utf8ToWide(titleUtf8);
      dialog.p->SetTitle(title.c_str());
      FILEOPENDIALOGOPTIONS options = 0;
      dialog.p->GetOptions(&options);
      dialog.p->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
      const std::wstring documents = Utf8ToWide(DocumentsFolderUtf8());
      ComRef<IShellItem> start;
      if (!documents.empty() && SUCCEEDED(SHCreateItemFromParsingName(documents.c_str(), nullptr,
                                                                      IID_PPV_ARGS(&start.p)))) {
        dialog.p->SetFolder(start.p);
      }
      ComRef<IShellItem> item;
      wchar_t* path = nullptr;
      if (SUCCEEDED(dialog.p->Show(nullptr)) && SUCCEEDED(dialog.p->GetResult(&item.p)) &&
          SUCCEEDED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        chosen = WideToUtf8(path);
        CoTaskMemFree(path);
      }
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return chosen;
}

}  // namespace tessaro::platform
