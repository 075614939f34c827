// The view of a run that goes on the worker thread (platform/worker.h) while its window
// lives on the GUI thread. The run never waits for the window's thread but for the user's
// answer to a question, so its codes follow one another with no hand-off between them:
// - what the window shows is posted to the GUI thread without waiting, and merged there: of
//   the changes to one thing (the caption, the button) made before the window gets to them
//   only the last is made, at most one frame apart, so a caption the eye could not see is
//   never drawn;
// - a question waits: it is asked on the GUI thread, once everything shown before it is on
//   the screen, and the run goes on with its answer;
// - a close is a flag the run reads between codes, and it ends the exchange in flight at
//   once.
// A new kind of thing to show is one more ShowLater slot; a new kind of question one more Ask.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/run.h"

namespace tessaro::app {

class GuiRunView : public RunView {
 public:
  // How long a run waits, after a close, for an exchange that the system does not wake
  // (inet::CloseWakesBlockedCalls) before it leaves it behind as broken off.
  static constexpr int kCloseGraceMs = 1000;
  // The shortest time between two changes of what the window shows.
  static constexpr int kFrameMs = 16;

  GuiRunView();
  ~GuiRunView() override;
  GuiRunView(const GuiRunView&) = delete;
  GuiRunView& operator=(const GuiRunView&) = delete;

  // Any thread.
  bool Closing() const final { return core_->closing.load(); }
  // On the run's thread, where the system lets a close wake it; else on the spare worker,
  // left behind kCloseGraceMs after a close.
  void Exchange(const std::function<void()>& work, const std::function<void()>& abort) final;

  // GUI thread: the user closed the window during a run. The exchange in flight ends now and
  // the run stops before its next step; nothing more is asked.
  void Close();
  // GUI thread: makes every change posted so far now (before the run's end is handled).
  void ShowPendingNow();

 protected:
  // Any thread: has apply run on the GUI thread soon. Of the calls for one slot (one per
  // thing shown) made before the GUI thread gets to them, only the last one runs.
  void ShowLater(int slot, std::function<void()> apply);
  // The run's thread: runs ask on the GUI thread after ShowPendingNow() and returns its
  // answer. Once the window is closing (or can no longer ask) nothing is asked and the
  // answer is closed.
  int Ask(std::function<int()> ask, int closed);

 private:
  // What the run's thread, the GUI thread and posted jobs share; posted jobs keep it alive.
  struct Core {
    std::mutex mutex;
    std::condition_variable changed;  // an exchange on the spare worker ended, or a close
    std::map<int, std::function<void()>> pending;  // by slot
    bool scheduled = false;  // a frame is posted; later changes wait for it
    bool alive = true;       // false once the view is gone: posted jobs do nothing
    std::function<void()> abort;  // of the exchange in flight
    std::atomic<bool> closing{false};
    std::chrono::steady_clock::time_point nextFrame{};  // GUI thread only
  };
  static void Frame(const std::shared_ptr<Core>& core);
  static void ApplyPending(Core& core);

  std::shared_ptr<Core> core_;
};

}  // namespace tessaro::app
