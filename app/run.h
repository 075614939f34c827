// The redemption run behind the button, apart from any toolkit: the window is one user of
// it, the tests and the benchmark are others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/code_list.h"
#include "http/http_class.h"
#include "values/values.h"

namespace tessaro::app {

// What the desktop shows of a run outside the window (the task bar, a dock): a run under
// way, one that waits for an answer, one whose codes failed, or nothing.
enum class ProgressState { kNone, kNormal, kPaused, kError };

// What a run shows, and how it learns that its window has been closed. Every call comes
// from the thread the run is on; a view with a window on another thread hands them over
// (GuiRunView).
class RunView {
 public:
  virtual ~RunView() = default;
  virtual void SetCaption(const TextValue& caption) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  // The end message of a pass that has nothing to ask (every code succeeded, or no failed
  // one can be sent again), in UTF-8 (it may name a path and quote the site), with one OK
  // button; returns when the user has closed it.
  virtual void ShowFinished(const std::string& textUtf8) = 0;
  // A question with Yes and No, text in UTF-8 (it may name a path); true for Yes. Enter
  // answers the default: Yes, or No when yesIsDefault is false (a question whose Yes spends
  // the user's codes). Escape and closing the box answer No where the system's box offers
  // them.
  virtual bool AskYesNo(const std::string& textUtf8, bool yesIsDefault = true) = 0;
  // True once the window is closing: the run then stops before its next request and
  // touches the view no more.
  virtual bool Closing() const = 0;
  // True once the user has asked the pass to stop (the button, which reads "停止" while a
  // pass runs, or Escape): read between codes, so the code under way ends first.
  virtual bool Stopping() const = 0;
  // The stop has been dealt with; a pass the user asks for afterwards (a retry) runs.
  virtual void ClearStop() = 0;
  // The button's text, UTF-8: "停止" while a pass runs, "兑换" otherwise.
  virtual void SetButtonText(const std::string& textUtf8) = 0;
  // A question with buttons of its own (UTF-8), defaultIndex the one Enter presses; the
  // index of the button pressed, or -1 for Escape and for closing the box.
  virtual int AskChoice(const std::string& textUtf8, const std::vector<std::string>& buttonsUtf8,
                        int defaultIndex) = 0;
  // How far the pass has got, for the task bar or dock: done of total codes, and its state
  // (kNone with 0 of 0 once the run is over). Called once a code; a view shows it as
  // often as it likes.
  virtual void SetProgress(std::int64_t done, std::int64_t total, ProgressState state) {
    (void)done, (void)total, (void)state;
  }
  // Something waits for the user (the end message or a question, firstLineUtf8 its first
  // line): a window that is not in front asks for attention, as the desktop lets it.
  virtual void RequestAttention(const std::string& firstLineUtf8) { (void)firstLineUtf8; }
  // Runs one exchange (work). A view with a window calls abort, from any thread, when the
  // window is closed meanwhile; abort makes work return at once, and should it not, the
  // view may return before work has (work owns what it touches). Without a window work
  // simply runs.
  virtual void Exchange(const std::function<void()>& work, const std::function<void()>& abort) {
    (void)abort;
    work();
  }
};

// "http://HOST/cf/a20140424cfplive/exchange.php?sKey=CODE&t=0.584". Every byte of the code
// other than an ASCII letter, a digit and "-._~" is percent-encoded, so the site reads the
// code itself: "&", "#", "+", "%", a space and GBK bytes included.
TextValue ExchangeUrl(std::string_view host, std::string_view code);

// kNotStarted: nothing was sent, because another program runs the list or the user
// cancelled the question before the run.
enum class RunEnd { kFinished, kClosed, kNotStarted };

struct RunInput {
  // Code n is step n; its count is the number of steps. A code it marks unsendable is
  // reported, never sent.
  const CodeList& codes;
  std::string_view exchangeHost;
  // Where the results file goes (UTF-8): the code list's folder, and the user's data folder
  // when that one cannot be written. Both empty: no file.
  std::string resultsFolder;
  std::string fallbackFolder;
  // The code list file (UTF-8): named in the results file, and locked while a run goes
  // (ListLock), beside it and in fallbackFolder. "": no lock.
  std::string listPath = {};
};

// After this many failed codes in a row the run asks whether to go on.
inline constexpr int kFailuresBeforeAsking = 3;
// How much of an answer a code keeps: more than the end message and the file ever read, and
// little enough that a site streaming an endless answer costs the run no memory.
inline constexpr std::size_t kAnswerKept = 64 * 1024;

// Redeems every code in order, one GET per code through http, and shows the progress: the
// caption says which code is under way ("第n个领取中…（共N个）", N the codes of the pass; in
// a retry pass "重试 i/N：第n个领取中…"), then whether it succeeded or why it failed. A window
// closed while a code is under way ends its exchange at once; the code is written down as
// broken off (中断) unless its answer had arrived whole.
// A code succeeds when its exchange was answered whole with a 2xx status and the answer
// does not say that the user is not logged in (Verdict). Each pass appends a block to the
// results file.
// Questions: before the first code, when the cookie store has no cookie for the exchange
// URL, whether to start at all (No the default; No sends nothing and writes nothing). At
// the first answer of a pass that says "not logged in", whether to send the rest (No the
// default; asked once a pass). After kFailuresBeforeAsking failures in a row, whether to go
// on. A No leaves the rest unsent (failed, for the retry). At the end, when failed codes
// can be sent again, whether to send just those (a retry pass in file order).
// The button reads "停止" while a pass runs; a stop lets the code under way end and sends
// nothing more. Every code of a pass gets its line, those a stop, a close or the question
// left unsent as not sent (未发送), and the block says how it ended. Before the run, the
// list's history in the results files decides: a run cut short asks whether to go on with
// the codes that did not succeed, a finished one whether to send the failed codes only;
// nothing is sent while another program runs the same list.
// redeemCount is n during step n and N + 1 once the run has finished. A step whose code
// cannot be sent (see RunInput::sendable, or a URL over http::kMaxUrlBytes) shows its
// caption, sends nothing, counts as failed (未发送) and is never retried. A code never sent,
// for whatever reason, does not count toward the question after failures in a row: that
// question is about the site. The end message of each pass gives the failures by reason and
// quotes what the site answered (EndMessage).
// From its kCodesBeforeTimeLeft-th code on, a pass adds the time it has left to its captions
// (TimeLeft). Once the run is over the caption counts the codes again, with what became of
// them (AfterRunCaption). The task bar follows the pass (SetProgress), and the end and every
// question ask for the user's attention.
// Everything runs on the calling thread, the results file included: the program calls it on
// the worker thread (platform/worker.h), one code after another.
RunEnd RedeemAll(HTTP类& http, const RunInput& input, std::int32_t& redeemCount, RunView& view);

}  // namespace tessaro::app
