/*
 * Wraps the shell's ITaskbarList3 as a TaskbarButton for one window, and turns a run's done, total
 * and state into as few button calls as it needs. ShellTaskbarButton creates and initialises the
 * COM object and hands its reference to ShellButton, which releases it. TaskbarProgress::Set
 * remembers what it last told the button: whether anything, the state and the permille. It sends
 * the state only when it changes, and the value only when the permille moves.
 */
#include "platform/windows/taskbar.h"

namespace tessaro::platform {

namespace {

class ShellButton : public TaskbarButton {
 public:
  ShellButton(HWND window, ITaskbarList3* list) : window_(window), list_(list) {}
  // Owns the reference CoCreateInstance gave; copying is deleted so it is released exactly once.
  ~ShellButton() override { list_->Release(); }
  ShellButton(const ShellButton&) = delete;
  ShellButton& operator=(const ShellButton&) = delete;
  void SetProgressValue(ULONGLONG done, ULONGLONG total) override {
    list_->SetProgressValue(window_, done, total);
  }
  void SetProgressState(TBPFLAG state) override { list_->SetProgressState(window_, state); }

 private:
  HWND window_;
  ITaskbarList3* list_;
};

TBPFLAG FlagOf(TaskbarState state) {
  switch (state) {
    case TaskbarState::kNormal:
      return TBPF_NORMAL;
    case TaskbarState::kPaused:
      return TBPF_PAUSED;
    case TaskbarState::kError:
      return TBPF_ERROR;
    case TaskbarState::kNone:
      break;
  }
  // kNone, and any value outside the enumeration, clears the bar.
  return TBPF_NOPROGRESS;
}

}  // namespace

std::unique_ptr<TaskbarButton> ShellTaskbarButton(HWND window) {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr) {
    return nullptr;
  }
  // No ShellButton owns the reference yet, so a failed HrInit releases it here.
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return std::make_unique<ShellButton>(window, list);
}

void TaskbarProgress::Set(TaskbarButton* button, std::int64_t done, std::int64_t total,
                          TaskbarState state) {
  if (button == nullptr) return;
  // Nothing to take back from a button that was never told anything.
  if (!told_ && state == TaskbarState::kNone) return;
  // A state change that turns the bar on always resends the value, so the 0 stored under kNone
  // never hides a place.
  const int permille = state == TaskbarState::kNone ? 0 : Permille(done, total);
  if (!told_ || state != state_) {
    // The value first: a bar that turns on shows its place at once.
    if (state != TaskbarState::kNone)
      button->SetProgressValue(static_cast<ULONGLONG>(permille), 1000);
    button->SetProgressState(FlagOf(state));
  } else if (permille != permille_ && state != TaskbarState::kNone) {
    button->SetProgressValue(static_cast<ULONGLONG>(permille), 1000);
  }
  told_ = true;
  state_ = state;
  permille_ = permille;
}

}  // namespace tessaro::platform
