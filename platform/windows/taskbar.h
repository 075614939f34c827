// What the task bar shows of a run and how the window asks for attention, on Windows: the
// button's progress (ITaskbarList3), behind a small interface so that what the window tells
// it can be checked without a shell.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace tessaro::platform {

// The two calls of ITaskbarList3 the window makes, on its own button.
class TaskbarButton {
 public:
  virtual ~TaskbarButton() = default;
  virtual void SetProgressValue(ULONGLONG done, ULONGLONG total) = 0;
  virtual void SetProgressState(TBPFLAG state) = 0;
};

// The shell's task bar button of window; null where the shell has none (an old system, a
// desktop without a task bar). COM must be initialised on this thread.
std::unique_ptr<TaskbarButton> ShellTaskbarButton(HWND window);

// Tells a button the run's place: the state when it changes, the value when its permille
// does, so a run of 100,000 codes makes at most a thousand calls, not 100,000.
class TaskbarProgress {
 public:
  void Set(TaskbarButton* button, std::int64_t done, std::int64_t total, TaskbarState state);

 private:
  bool told_ = false;
  TaskbarState state_ = TaskbarState::kNone;
  int permille_ = -1;
};

}  // namespace tessaro::platform
