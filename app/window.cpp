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

// What the run shows, one slot each: only the latest of each is drawn.
enum Slot { kCaption, kButton, kButtonText, kProgress, kAttention };

}  // namespace

MainWindow::MainWindow(const Options& options, Handlers handlers)
    : window_(Layout(options), {.buttonClicked = std::move(handlers.buttonClicked),
                                .labelPressed = std::move(handlers.labelPressed),
                                .escapePressed = std::move(handlers.escapePressed),
                                .closedWhileBusy = [this] { Close(); }}) {}

void MainWindow::SetCaptionNow(const TextValue& caption) {
  window_.SetCaption(ToUtf8(caption));
}

void MainWindow::SetLabelText(const TextValue& text) {
  window_.SetLabelText(ToUtf8(text));
}

void MainWindow::SetCaption(const TextValue& caption) {
  // Converted when drawn: most captions of a fast run never are.
  ShowLater(kCaption, [this, caption] { window_.SetCaption(ToUtf8(caption)); });
}

void MainWindow::SetButtonEnabled(bool enabled) {
  ShowLater(kButton, [this, enabled] { window_.SetButtonEnabled(enabled); });
}

void MainWindow::SetButtonText(const std::string& textUtf8) {
  ShowLater(kButtonText, [this, textUtf8] { window_.SetButtonText(textUtf8); });
}

void MainWindow::SetProgress(std::int64_t done, std::int64_t total, ProgressState state) {
  platform::TaskbarState shown = platform::TaskbarState::kNone;
  switch (state) {
    case ProgressState::kNone:
      shown = platform::TaskbarState::kNone;
      break;
    case ProgressState::kNormal:
      shown = platform::TaskbarState::kNormal;
      break;
    case ProgressState::kPaused:
      shown = platform::TaskbarState::kPaused;
      break;
    case ProgressState::kError:
      shown = platform::TaskbarState::kError;
      break;
  }
  ShowLater(kProgress, [this, done, total, shown] { window_.SetProgress(done, total, shown); });
}

void MainWindow::RequestAttention(const std::string& firstLineUtf8) {
  // Drawn before the question or message it announces: Ask shows what is pending first.
  ShowLater(kAttention, [this, firstLineUtf8] { window_.RequestAttention(firstLineUtf8); });
}

void MainWindow::ShowFinished(const std::string& textUtf8) {
  Ask(
      [textUtf8] {
        // One OK button, no icon, task-modal, as the question is captioned.
        constexpr std::uint32_t kOk = 0, kTaskModal = 0x2000;
        return platform::ShowMessageBox(textUtf8, "信息：", kOk | kTaskModal);
      },
      0);
}

bool MainWindow::AskYesNo(const std::string& textUtf8, bool yesIsDefault) {
  constexpr int kYes = 5, kNo = 7;
  return Ask(
             [textUtf8, yesIsDefault] {
               // Yes and No, no icon; task-modal and captioned as the finished message is.
               // Enter answers the default button: the second (No) for a question whose Yes
               // would spend codes for nothing.
               constexpr std::uint32_t kYesNo = 4, kSecondIsDefault = 0x100, kTaskModal = 0x2000;
               const std::uint32_t flags =
                   kYesNo | kTaskModal | (yesIsDefault ? 0 : kSecondIsDefault);
               return platform::ShowMessageBox(textUtf8, "信息：", flags);
             },
             kNo) == kYes;
}

int MainWindow::AskChoice(const std::string& textUtf8, const std::vector<std::string>& buttonsUtf8,
                          int defaultIndex) {
  return Ask(
      [textUtf8, buttonsUtf8, defaultIndex] {
        return platform::AskChoice(textUtf8, "信息：", buttonsUtf8, defaultIndex);
      },
      -1);
}

}  // namespace tessaro::app
