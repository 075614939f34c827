// The main window "窗口" with its controls: what goes where and what it says. The toolkit
// (GTK on Linux, Win32 on Windows) is below, in platform/window.h. Texts arrive as GBK
// values and reach the toolkit as UTF-8. Everything here runs on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "app/options.h"
#include "app/run.h"
#include "platform/window.h"
#include "values/values.h"

namespace tessaro::app {

class MainWindow : public RunView {
 public:
  struct Handlers {
    std::function<void()> buttonClicked;  // "按钮2"
    std::function<void()> labelPressed;   // "标签1", left button pressed
  };

  MainWindow(const Options& options, Handlers handlers);

  void Show() { window_.Show(); }
  void RunUntilClosed() { window_.RunUntilDestroyed(); }

  // RunView
  void SetCaption(const TextValue& caption) override;
  void SetButtonEnabled(bool enabled) override;
  void ShowFinished(const std::string& textUtf8) override;
  bool AskYesNo(const std::string& textUtf8) override;
  bool Closing() const override { return window_.Closing(); }
  void SetProgress(std::int64_t done, std::int64_t total, ProgressState state) override;
  void RequestAttention(const std::string& firstLineUtf8) override {
    window_.RequestAttention(firstLineUtf8);
  }
  void Exchange(const std::function<void()>& work, const std::function<void()>& abort) override {
    window_.RunServingEvents(work, abort);
  }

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
