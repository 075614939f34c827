// What the window tells its task bar button during a run: the state when it changes, the
// value when its permille does, and nothing to a button never shown a bar.
#include "platform/windows/taskbar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaro::platform {
namespace {

class RecordingButton : public TaskbarButton {
 public:
  std::vector<std::string> calls;
  void SetProgressValue(ULONGLONG done, ULONGLONG total) override {
    calls.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
  }
  void SetProgressState(TBPFLAG state) override {
    const char* name = state == TBPF_NOPROGRESS ? "none"
                       : state == TBPF_NORMAL   ? "normal"
                       : state == TBPF_PAUSED   ? "paused"
                       : state == TBPF_ERROR    ? "error"
                                                : "other";
    calls.push_back(std::string("state ") + name);
  }
};

TEST(WindowsTaskbar, TheButtonHearsOnlyWhatChanges) {
  using S = TaskbarState;
  const struct Step {
    std::int64_t done, total;
    S state;
    std::vector<std::string> calls;
  } steps[] = {
      {0, 0, S::kNone, {}},  // idle before any run: the button is left alone
      {0, 3000, S::kNormal, {"value 0/1000", "state normal"}},
      {1, 3000, S::kNormal, {}},  // a third of a permille: nothing a person could see
      {3, 3000, S::kNormal, {"value 1/1000"}},
      {4, 3000, S::kNormal, {}},
      {1500, 3000, S::kPaused, {"value 500/1000", "state paused"}},  // a question waits
      {1500, 3000, S::kNormal, {"value 500/1000", "state normal"}},
      {3000, 3000, S::kNormal, {"value 1000/1000"}},
      {3000, 3000, S::kError, {"value 1000/1000", "state error"}},  // codes failed
      {0, 0, S::kNone, {"state none"}},
      {0, 0, S::kNone, {}},
      {5, 0, S::kNormal, {"value 0/1000", "state normal"}},  // no total: an empty bar
  };
  RecordingButton button;
  TaskbarProgress progress;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.done) + "/" + std::to_string(step.total));
    button.calls.clear();
    progress.Set(&button, step.done, step.total, step.state);
    EXPECT_EQ(button.calls, step.calls);
  }
  progress.Set(nullptr, 1, 2, S::kNormal);  // no shell task bar: nothing happens
}

TEST(WindowsTaskbar, PermilleStaysInItsRange) {
  EXPECT_EQ(Permille(0, 0), 0);
  EXPECT_EQ(Permille(-1, 10), 0);
  EXPECT_EQ(Permille(11, 10), 1000);
  EXPECT_EQ(Permille(99'999, 100'000), 999);
  EXPECT_EQ(Permille(std::int64_t{1} << 50, (std::int64_t{1} << 50) + 1), 999);
}

}  // namespace
}  // namespace tessaro::platform
