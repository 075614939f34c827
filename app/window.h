// The main window "窗口" with its controls: what goes where and what it says. The toolkit
// (GTK on Linux, Win32 on Windows) is below, in platform/window.h. Texts arrive as GBK
// values and reach the toolkit as UTF-8. Everything here runs on the GUI thread but the
// RunView calls, which a run makes from the worker thread (see GuiRunView).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/gui_run_view.h"
#include "app/options.h"
#include "platform/window.h"
#include "values/values.h"

namespace tessaro::app {

class MainWindow : public GuiRunView {
 public:
  struct Handlers {
    std::function<void()> buttonClicked;  // "按钮2"
    std::function<void()> labelPressed;   // "标签1", left button pressed
    // Escape in the window: true when it was used (it stopped a run)
    std::function<bool()> escapePressed;
  };

  MainWindow(const Options& options, Handlers handlers);

  void Show() { window_.Show(); }
  void RunUntilClosed() { window_.RunUntilDestroyed(); }

  // RunView, from the run's thread.
  void SetCaption(const TextValue& caption) override;
  void SetButtonEnabled(bool enabled) override;
  void ShowFinished(const std::string& textUtf8) override;
  bool AskYesNo(const std::string& textUtf8, bool yesIsDefault = true) override;
  bool Stopping() const override { return stopping_.load(); }
  void ClearStop() override { stopping_.store(false); }
  void SetButtonText(const std::string& textUtf8) override;
  int AskChoice(const std::string& textUtf8, const std::vector<std::string>& buttonsUtf8,
                int defaultIndex) override;
  void SetProgress(std::int64_t done, std::int64_t total, ProgressState state) override;
  void RequestAttention(const std::string& firstLineUtf8) override;

  // GUI thread, outside a run: the caption, the usage label and the button's state now, not
  // a frame later.
  void SetCaptionNow(const TextValue& caption);
  void SetLabelText(const TextValue& text);
  void SetButtonEnabledNow(bool enabled) { window_.SetButtonEnabled(enabled); }
  // GUI thread: whether the user has closed the window.
  bool WindowClosing() const { return window_.Closing(); }

  // While busy, closing the window only hides it and marks it closing; the owner destroys
  // it with Destroy() when the work is over.
  void SetBusy(bool busy) { window_.SetBusy(busy); }
  // Waits, bounded, until the browser's latest cookies are in the process store.
  bool SyncBrowserCookies(int timeoutMs) { return window_.SyncBrowserCookies(timeoutMs); }
  // GUI thread: the user asks the run to stop after the code under way (the button, Escape).
  void RequestStop() { stopping_.store(true); }
  // Destroys the window; the GUI loop ends.
  void Destroy() { window_.Destroy(); }

 private:
  platform::MainWindow window_;
  std::atomic<bool> stopping_{false};  // set on the GUI thread, read by the run
};

}  // namespace tessaro::app
