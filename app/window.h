// The main window "窗口" with its controls: what goes where and what it says. The toolkit
// (GTK on Linux, Win32 on Windows) is below, in platform/window.h. Texts arrive as GBK
// values and reach the toolkit as UTF-8. Everything here runs on the GUI thread but the
// RunView calls, which a run makes from the worker thread (see GuiRunView).
#pragma once

#include <functional>
#include <string>

#include "app/options.h"
#include "app/gui_run_view.h"
#include "platform/window.h"
#include "values/values.h"

namespace tessaro::app {

class MainWindow : public GuiRunView {
 public:
  struct Handlers {
    std::function<void()> buttonClicked;  // "按钮2"
    std::function<void()> labelPressed;   // "标签1", left button pressed
  };

  MainWindow(const Options& options, Handlers handlers);

  void Show() { window_.Show(); }
  void RunUntilClosed() { window_.RunUntilDestroyed(); }

  // RunView, from the run's thread.
  void SetCaption(const TextValue& caption) override;
  void SetButtonEnabled(bool enabled) override;
  void ShowFinished(const std::string& textUtf8) override;
  bool AskYesNo(const std::string& textUtf8) override;

  // GUI thread, outside a run: the caption and the button's state now, not a frame later.
  void SetCaptionNow(const TextValue& caption);
  void SetButtonEnabledNow(bool enabled) { window_.SetButtonEnabled(enabled); }
  // GUI thread: whether the user has closed the window.
  bool WindowClosing() const { return window_.Closing(); }

  // While busy, closing the window only hides it and marks it closing; the owner destroys
  // it with Destroy() when the work is over.
  void SetBusy(bool busy) { window_.SetBusy(busy); }
  // Waits, bounded, until the browser's latest cookies are in the process store.
  bool SyncBrowserCookies(int timeoutMs) { return window_.SyncBrowserCookies(timeoutMs); }
  // Destroys the window; the GUI loop ends.
  void Destroy() { window_.Destroy(); }

 private:
  platform::MainWindow window_;
};

}  // namespace tessaro::app
