// What other Windows programs do to Tessaro.exe, for its end-to-end tests under Wine:
//
//   windows_session_tool hold PATH write|none RELEASE
//       opens PATH as a spreadsheet keeps the file it shows (for writing, others may read:
//       "write"), or as a program that lets nobody else in ("none"); says "held" on
//       standard error and keeps it until the file RELEASE exists.
//   windows_session_tool end-session
//       ends the session for the program whose main window is open, as Windows does at a
//       log-off: WM_QUERYENDSESSION to each of its top-level windows, then WM_ENDSESSION
//       (TRUE) to each, every one answered before the next; prints "ended" once all have
//       returned.
//   windows_session_tool run COMMAND-LINE
//       runs COMMAND-LINE as it stands, as the list of programs or a package manager runs a
//       command stored in the registry (CreateProcess), and ends with its exit code.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Hold(const wchar_t* path, const std::wstring& mode, const wchar_t* release) {
  const DWORD share = mode == L"write" ? FILE_SHARE_READ : 0;
  HANDLE h = CreateFileW(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: %lu\n", GetLastError());
    return 1;
  }
  std::fprintf(stderr, "held\n");
  std::fflush(stderr);
  while (GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES) Sleep(50);
  CloseHandle(h);
  return 0;
}

int EndSession() {
  HWND main = FindWindowW(L"TessaroMainWindow", nullptr);
  if (main == nullptr) {
    std::printf("no main window\n");
    return 1;
  }
  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  struct Found {
    DWORD process;
    std::vector<HWND> windows;
  } found{process, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Found*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == f->process) f->windows.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  for (UINT message : {WM_QUERYENDSESSION, WM_ENDSESSION}) {
    for (HWND w : found.windows) {
      DWORD_PTR answer = 0;
      const WPARAM wParam = message == WM_ENDSESSION ? TRUE : 0;
      SendMessageTimeoutW(w, message, wParam, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
      if (message == WM_QUERYENDSESSION && answer == FALSE) std::printf("query refused\n");
    }
  }
  std::printf("ended %zu\n", found.windows.size());
  return 0;
}

int Run(wchar_t* commandLine) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "cannot start: %lu\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 125;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 2;
  const std::wstring command = args[1];
  if (command == L"hold" && count == 5) return Hold(args[2], args[3], args[4]);
  if (command == L"end-session" && count == 2) return EndSession();
  if (command == L"run" && count == 3) return Run(args[2]);
  return 2;
}
