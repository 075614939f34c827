#include "app/window.h"

#include "app/code_list.h"
#include "platform/sys.h"
#include "values/services.h"

namespace tessaro::app {

namespace {

platform::WindowLayout Layout(const Options& options) {
  platform::WindowLayout layout;
  layout.name = "窗口";
  layout.outerWidth = 751;
  layout.outerHeight = 456;
  // 751 x 456 less the classic fixed frame (3 pixels each side) and the 23-pixel caption:
  // the label's bottom edge is the client area's.
  layout.clientWidth = 745;
  layout.clientHeight = 427;
  layout.browser = {"超文本浏览框1", 16, 0, 720, 384};
  // The options are UTF-8 already: the command line is read as the system gives it.
  layout.browserStartUrl = options.pageUrl;
  layout.label = {"标签1", 88, 388, 648, 39};
  // The usage text names the list's count: it comes once the list has been read.
  layout.labelText = "";
  layout.button = {"按钮2", 8, 392, 72, 28};
  layout.buttonText = ToUtf8(Gbk("兑换"));
  // "时钟1" has the interval 0, so it never fires: it is never started and has no control.
  return layout;
}

}  // namespace

MainWindow::MainWindow(const Options& options, Handlers handlers)
    : window_(Layout(options), {.buttonClicked = std::move(handlers.buttonClicked),
                                .labelPressed = std::move(handlers.labelPressed),
                                .escapePressed = std::move(handlers.escapePressed)}) {}

void MainWindow::SetCaption(const TextValue& caption) {
  window_.SetCaption(ToUtf8(caption));
}

void MainWindow::SetLabelText(const TextValue& text) {
  window_.SetLabelText(ToUtf8(text));
}

void MainWindow::SetProgress(std::int64_t done, std::int64_t total, ProgressState state) {
  switch (state) {
    case ProgressState::kNone:
      return window_.SetProgress(done, total, platform::TaskbarState::kNone);
    case ProgressState::kNormal:
      return window_.SetProgress(done, total, platform::TaskbarState::kNormal);
    case ProgressState::kPaused:
      return window_.SetProgress(done, total, platform::TaskbarState::kPaused);
    case ProgressState::kError:
      return window_.SetProgress(done, total, platform::TaskbarState::kError);
  }
}

void MainWindow::SetButtonEnabled(bool enabled) {
  window_.SetButtonEnabled(enabled);
}

void MainWindow::ShowFinished(const std::string& textUtf8) {
  // One OK button, no icon, task-modal, as the question is captioned.
  constexpr std::uint32_t kOk = 0, kTaskModal = 0x2000;
  platform::ShowMessageBox(textUtf8, "信息：", kOk | kTaskModal);
}

bool MainWindow::AskYesNo(const std::string& textUtf8, bool yesIsDefault) {
  // Yes and No, no icon; task-modal and captioned as the finished message is. Enter answers
  // the default button: the second (No) for a question whose Yes would spend codes for
  // nothing.
  constexpr std::uint32_t kYesNo = 4, kSecondIsDefault = 0x100, kTaskModal = 0x2000;
  constexpr int kYes = 5;
  const std::uint32_t flags = kYesNo | kTaskModal | (yesIsDefault ? 0 : kSecondIsDefault);
  return platform::ShowMessageBox(textUtf8, "信息：", flags) == kYes;
}

int MainWindow::AskChoice(const std::string& textUtf8, const std::vector<std::string>& buttonsUtf8,
                          int defaultIndex) {
  return platform::AskChoice(textUtf8, "信息：", buttonsUtf8, defaultIndex);
}

}  // namespace tessaro::app
