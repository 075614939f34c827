// The redemption run behind the button, apart from any toolkit: the window is one user of
// it, the tests and the benchmark are others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_class.h"
#include "values/values.h"

namespace tessaro::app {

// What a run shows, and how it learns that its window has been closed. Every call comes
// from the thread the run is on; a view with a window on another thread hands them over
// (GuiRunView).
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void SetCaption(const TextValue& caption) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  // The end message of a pass in which every code succeeded, in UTF-8 (it may name a path
  // and quote the site), with one OK button; returns when the user has closed it.
  virtual void ShowFinished(const std::string& textUtf8) = 0;
  // A question with Yes (the default) and No, text in UTF-8 (it may name a path); true for
  // Yes. Escape and closing the box answer No where the system's box offers them.
  virtual bool AskYesNo(const std::string& textUtf8) = 0;
  // True once the window is closing: the run then stops before its next request and
  // touches the view no more.
  virtual bool Closing() const = 0;
  // Runs one exchange (work). A view with a window calls abort, from any thread, when the
  // window is closed meanwhile; abort makes work return at once, and should it not, the
  // view may return before work has (work owns what it touches). Without a window work
  // simply runs.
  virtual void Exchange(const std::function<void()>& work, const std::function<void()>& abort) {
    (void)abort;
    work();
  }
};

// "http://HOST/cf/a20140424cfplive/exchange.php?sKey=CODE&t=0.584", the code byte for byte.
TextValue ExchangeUrl(std::string_view host, std::string_view code);

enum class RunEnd { kFinished, kClosed };

struct RunInput {
  const ValueArray<TextValue>& codes;  // code n is step n; its count is the number of steps
  // Per code (index n - 1), false for a code that is reported, never sent; a code past its
  // end is sendable.
  const std::vector<bool>& sendable;
  std::string_view exchangeHost;
  // Where the results file goes (UTF-8): the code list's folder, and the user's data folder
  // when that one cannot be written. Both empty: no file.
  std::string resultsFolder;
  std::string fallbackFolder;
};

// After this many failed codes in a row the run asks whether to go on.
inline constexpr int kFailuresBeforeAsking = 3;

// Redeems every code in order, one GET per code through http, and shows the progress: the
// caption says which code is under way ("第n个领取中…（共N个）", N the codes of the pass),
// then whether it succeeded or why it failed. A window closed while a code is under way
// ends its exchange at once; the code is written down as broken off (中断). A
// code succeeds when its exchange was answered with a 2xx status. Each pass appends a block
// to the results file. When codes failed, the end asks whether to send just those again
// (a retry pass in file order); after kFailuresBeforeAsking failures in a row it asks
// whether to go on, and No leaves the rest unsent (failed, for the retry).
// redeemCount is n during step n and N + 1 once the run has finished. A step whose code
// cannot be sent shows its caption, sends nothing and counts as failed (未发送). A code never
// sent, for whatever reason, does not count toward the question after failures in a row:
// that question is about the site. The end message of each pass quotes what the site
// answered (EndMessage). Everything runs on the calling thread, the results file included:
// the program calls it on the worker thread (platform/worker.h), one code after another.
RunEnd RedeemAll(HTTP类& http, const RunInput& input, std::int32_t& redeemCount, RunView& view);

}  // namespace tessaro::app
