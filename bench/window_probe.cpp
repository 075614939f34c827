// Asks a window, from inside Windows (or Wine), whether it answers, as Windows itself does
// before it marks a window "not responding": every INTERVAL ms a WM_NULL sent with
// SendMessageTimeout (abort if hung, TIMEOUT ms), and IsHungAppWindow. Runs for DURATION
// ms, from when the window of CLASS is first found, then prints one line: the probes, the
// longest answer, the probes left unanswered and the hung samples.
//
//   window_probe CLASS INTERVAL_MS TIMEOUT_MS DURATION_MS
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_probe CLASS INTERVAL_MS TIMEOUT_MS DURATION_MS\n");
    return 2;
  }
  const char* windowClass = argv[1];
  const DWORD interval = static_cast<DWORD>(std::atoi(argv[2]));
  const UINT timeout = static_cast<UINT>(std::atoi(argv[3]));
  const ULONGLONG duration = static_cast<ULONGLONG>(std::atoi(argv[4]));
  HWND window = nullptr;
  for (int i = 0; i < 600 && window == nullptr; ++i) {
    window = FindWindowA(windowClass, nullptr);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::printf("no window of that class\n");
    return 1;
  }
  int probes = 0, unanswered = 0, hung = 0;
  ULONGLONG longest = 0;
  const ULONGLONG end = GetTickCount64() + duration;
  while (GetTickCount64() < end && IsWindow(window)) {
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR result = 0;
    const LRESULT answered =
        SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout, &result);
    const ULONGLONG took = GetTickCount64() - start;
    ++probes;
    if (answered == 0) ++unanswered;
    longest = std::max(longest, answered != 0 ? took : static_cast<ULONGLONG>(timeout));
    if (IsHungAppWindow(window)) ++hung;
    const ULONGLONG spent = GetTickCount64() - start;
    if (spent < interval) Sleep(static_cast<DWORD>(interval - spent));
  }
  std::printf("%d probes, longest %llu ms, %d unanswered within %u ms, %d hung samples\n", probes,
              longest, unanswered, timeout, hung);
  return 0;
}
