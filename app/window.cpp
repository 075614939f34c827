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
  // The address comes from the command line, in the system's own text.
  layout.browserStartUrl = platform::SystemTextToUtf8(options.pageUrl);
  layout.label = {"标签1", 88, 388, 648, 39};
  layout.labelText = ToUtf8(UsageText());
  layout.button = {"按钮2", 8, 392, 72, 28};
  layout.buttonText = ToUtf8(Gbk("兑换"));
  // "时钟1" has the interval 0, so it never fires: it is never started and has no control.
  return layout;
}

// What the run shows, one slot each: only the latest of each is drawn.
enum Slot { kCaption, kButton };

}  // namespace

MainWindow::MainWindow(const Options& options, Handlers handlers)
    : window_(Layout(options), {.buttonClicked = std::move(handlers.buttonClicked),
                                .labelPressed = std::move(handlers.labelPressed),
                                .closedWhileBusy = [this] { Close(); }}) {}

void MainWindow::SetCaptionNow(const TextValue& caption) {
  window_.SetCaption(ToUtf8(caption));
}

void MainWindow::SetCaption(const TextValue& caption) {
  // Converted when drawn: most captions of a fast run never are.
  ShowLater(kCaption, [this, caption] { window_.SetCaption(ToUtf8(caption)); });
}

void MainWindow::SetButtonEnabled(bool enabled) {
  ShowLater(kButton, [this, enabled] { window_.SetButtonEnabled(enabled); });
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

bool MainWindow::AskYesNo(const std::string& textUtf8) {
  constexpr int kYes = 5, kNo = 7;
  return Ask(
             [textUtf8] {
               // Yes and No, Yes the default (so Enter answers Yes), no icon; task-modal and
               // captioned as the finished message is.
               constexpr std::uint32_t kYesNo = 4, kTaskModal = 0x2000;
               return platform::ShowMessageBox(textUtf8, "信息：", kYesNo | kTaskModal);
             },
             kNo) == kYes;
}

}  // namespace tessaro::app
