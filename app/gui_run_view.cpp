#include "app/gui_run_view.h"

#include <utility>

#include "platform/inet.h"
#include "platform/sys.h"
#include "platform/worker.h"

namespace tessaro::app {

GuiRunView::GuiRunView() : core_(std::make_shared<Core>()) {}

GuiRunView::~GuiRunView() {
  std::lock_guard lock(core_->mutex);
  core_->alive = false;
  core_->pending.clear();
}

void GuiRunView::ShowLater(int slot, std::function<void()> apply) {
  bool post = false;
  {
    std::lock_guard lock(core_->mutex);
    core_->pending[slot] = std::move(apply);
    post = !std::exchange(core_->scheduled, true);
  }
  if (post) platform::PostToGui([core = core_] { Frame(core); });
}

// GUI thread: makes the pending changes, then waits a frame before the next ones; a frame
// that finds none ends the wait, so the next change is made at once.
void GuiRunView::Frame(const std::shared_ptr<Core>& core) {
  const auto now = std::chrono::steady_clock::now();
  std::map<int, std::function<void()>> due;
  {
    std::lock_guard lock(core->mutex);
    if (!core->alive) return;
    if (now < core->nextFrame) {
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(core->nextFrame - now).count();
      platform::PostToGui([core] { Frame(core); }, static_cast<int>(wait));
      return;
    }
    due.swap(core->pending);
    if (due.empty()) {
      core->scheduled = false;
      return;
    }
  }
  for (auto& [slot, apply] : due) apply();
  core->nextFrame = now + std::chrono::milliseconds(kFrameMs);
  platform::PostToGui([core] { Frame(core); }, kFrameMs);
}

void GuiRunView::ApplyPending(Core& core) {
  std::map<int, std::function<void()>> due;
  {
    std::lock_guard lock(core.mutex);
    if (!core.alive) return;
    due.swap(core.pending);
  }
  for (auto& [slot, apply] : due) apply();
}

void GuiRunView::ShowPendingNow() { ApplyPending(*core_); }

int GuiRunView::Ask(std::function<int()> ask, int closed) {
  struct Reply {
    std::mutex mutex;
    std::condition_variable given;
    bool done = false;
    int answer = 0;
  };
  // Gives the answer when the job that asks is gone, whether it ran or was dropped unrun.
  struct Answerer {
    Answerer(std::shared_ptr<Reply> r, int a) : reply(std::move(r)), answer(a) {}
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    std::shared_ptr<Reply> reply;
    int answer;
    ~Answerer() {
      std::lock_guard lock(reply->mutex);
      reply->answer = answer;
      reply->done = true;
      reply->given.notify_all();
    }
  };
  auto reply = std::make_shared<Reply>();
  auto answerer = std::make_shared<Answerer>(reply, closed);
  platform::PostToGui([core = core_, answerer, ask = std::move(ask)] {
    ApplyPending(*core);
    // A close before the question came up (a drawing may have let the user close): it is
    // not asked.
    {
      std::lock_guard lock(core->mutex);
      if (!core->alive || core->closing.load()) return;
    }
    answerer->answer = ask();
  });
  answerer.reset();
  std::unique_lock lock(reply->mutex);
  reply->given.wait(lock, [&] { return reply->done; });
  return reply->answer;
}

void GuiRunView::Exchange(const std::function<void()>& work, const std::function<void()>& abort) {
  Core& core = *core_;
  {
    std::lock_guard lock(core.mutex);
    core.abort = abort;
  }
  // Closed between the run's last look and now: the exchange ends before it starts.
  if (core.closing.load()) abort();
  if (inet::CloseWakesBlockedCalls()) {
    work();
  } else {
    // The exchange owns what it touches (see RunView::Exchange), so it may be left behind.
    auto done = std::make_shared<std::atomic<bool>>(false);
    platform::PostToSpareWorker([core = core_, done, work] {
      work();
      std::lock_guard lock(core->mutex);
      done->store(true);
      core->changed.notify_all();
    });
    std::unique_lock lock(core.mutex);
    core.changed.wait(lock, [&] { return done->load() || core.closing.load(); });
    core.changed.wait_for(lock, std::chrono::milliseconds(kCloseGraceMs),
                          [&] { return done->load(); });
  }
  std::lock_guard lock(core.mutex);
  core.abort = nullptr;
}

void GuiRunView::Close() {
  std::function<void()> abort;
  {
    std::lock_guard lock(core_->mutex);
    core_->closing.store(true);
    abort = core_->abort;
  }
  core_->changed.notify_all();
  if (abort) abort();
}

}  // namespace tessaro::app
