// online, size URL [ATTEMPTS], download URL [SAVEPATH [ATTEMPTS [RESUME]]]: the download
// methods of HTTP类.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/download.h"
#include "platform/sys.h"
#include "tessaro-http/commands.h"
#include "values/services.h"

namespace tessaro::cli {
namespace {



// Accepts only a string that std::from_chars reads to its very end, so "" and "3x" give none, and
// so does a value outside the int32 range, since from_chars then reports an error; a leading '-'
// is read, while a '+' or a space is refused.
std::optional<std::int32_t> ParseInt(const std::string& t) {
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The message is both the batch field and the text a person sees, with exit code 64, the same code
// main gives for a wrong number of arguments.
CommandResult UsageError(std::string message) {
  return {{"error: " + message}, "error: " + message + "\n", 64};
}

// Joins the four numbers with single spaces, e.g. (1000, 500, 50, 12) gives "1000 500 50 12".
std::string Numbers(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
  return std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c) + ' ' +
         std::to_string(d);
}

CommandResult RunOnline(CommandContext& context, const std::vector<std::string>&) {
  const bool online = context.http.IsOnline();
  return {{online ? "true" : "false"}, std::nullopt, online ? 0 : 1};
}

// When ATTEMPTS is absent, 0 is passed on, which the command's help describes as 5 tries; a
// negative size from GetRemoteFileSize gives exit 1.
CommandResult RunSize(CommandContext& context, const std::vector<std::string>& args) {
  std::int32_t attempts = 0;
  if (args.size() > 1) {
    auto a = ParseInt(args[1]);
    if (!a) return UsageError("ATTEMPTS must be an integer");
    attempts = *a;
  }
  const std::int32_t size = context.http.GetRemoteFileSize(args[0], attempts);
  return {{ToText(size)}, std::nullopt, size >= 0 ? 0 : 1};
}

// The reports of one download, handed from the worker thread to the command's thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  // Holds total, done, percent and speed, in the order ProgressBar reads them.
  std::int32_t last[4] = {0, 0, 0, 0};
  // Grows with every report, so the waiting thread can tell a new report from a mere timeout even
  // when the numbers repeat.
  std::uint64_t count = 0;
  bool ended = false;
  // Only meaningful once ended is set.
  bool final = false;
};

// On a terminal it redraws one line in place, with "\r" before it and ESC[K after it to clear what
// is left; otherwise each report becomes a line of its own.
class ProgressBar {
 public:
  explicit ProgressBar(bool tty) : tty_(tty) {}

  void Show(const std::int32_t r[4]) {
    constexpr int kWidth = 30;
    const int percent = r[2] < 0 ? 0 : (r[2] > 100 ? 100 : r[2]);
    // Integer division keeps the bar within kWidth, e.g. 45% gives 45*30/100 = 13 '#' and 17 '-'.
    const int filled = percent * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "%s%3d%% [%s] %d/%d bytes %d KB/s%s", tty_ ? "\r" : "", percent,
                 bar.c_str(), r[1], r[0], r[3], tty_ ? "\x1b[K" : "\n");
    std::fflush(stderr);
    shown_ = true;
  }

  void End() {
    // Only a redrawn terminal line lacks its newline; the other lines already end in one.
    if (tty_ && shown_) std::fputc('\n', stderr);
  }

 private:
  bool tty_;
  bool shown_ = false;
};

CommandResult RunDownload(CommandContext& context, const std::vector<std::string>& args) {
  const TextValue& url = args[0];
  const TextValue savePath = args.size() > 1 ? args[1] : TextValue();
  std::int32_t attempts = 0;
  bool resume = false;
  if (args.size() > 2) {
    auto a = ParseInt(args[2]);
    if (!a) return UsageError("ATTEMPTS must be an integer");
    attempts = *a;
  }
  if (args.size() > 3) {
    if (args[3] != "0" && args[3] != "1") return UsageError("RESUME must be 1 or 0");
    resume = args[3] == "1";
  }

  // Only the last report and whether it ended the download matter; the bar is drawn here,
  // not on the worker thread.
  auto reports = std::make_shared<Reports>();
  // Worked out before the start, so the routine can check whether the completed download removed
  // the partial file.
  const TextValue partial = ConcatText(http::DownloadTargetPath(url, savePath), ".tmp");
  ProgressRoutine routine = [reports, partial](std::int32_t total, std::int32_t done,
                                               std::int32_t percent, std::int32_t speed) {
    // Progress reports never carry 100 nor a total of 0: a report with either ended the
    // download. The one report both kinds can share, (0, 0, 100, 0) of an empty file,
    // tells itself apart by the partial file: a completed download has removed it.
    const bool end = total == 0 || percent == 100;
    // (5000, 5000, 100, 40) is final; (0, 0, 100, 0) is final only when the partial file is gone;
    // (0, 0, 0, 0) ends the download but is not final.
    const bool final = percent == 100 && (total != 0 || !FileExists(partial));
    std::lock_guard lock(reports->mutex);
    reports->last[0] = total;
    reports->last[1] = done;
    reports->last[2] = percent;
    reports->last[3] = speed;
    ++reports->count;
    if (end) {
      reports->ended = true;
      reports->final = final;
    }
    reports->changed.notify_all();
    return 1;
  };

  // Catching starts before StartDownload so that Ctrl-C during the start is seen; each return
  // below stops catching again.
  platform::StartCatchingInterrupt();

  // Starting waits for the answer's headers, over several attempts: a signal meanwhile stops
  // the start at once, as it stops the transfer below.
  std::mutex startMutex;
  std::condition_variable startDone;
  bool starting = true;
  // The interrupt flag can only be polled, so the watchman looks every 50 ms; its captures by
  // reference stay valid because it is joined before this scope ends.
  std::thread watchman([&] {
    std::unique_lock lock(startMutex);
    while (starting) {
      startDone.wait_for(lock, std::chrono::milliseconds(50));
      // Checking starting under the lock keeps a stop from being sent once StartDownload has
      // returned.
      if (starting && platform::InterruptCaught()) {
        context.http.StopDownload();
        return;
      }
    }
  });
  const bool started = context.http.StartDownload(routine, url, savePath, attempts, resume);
  {
    std::lock_guard lock(startMutex);
    starting = false;
  }
  startDone.notify_all();
  watchman.join();
  if (!started) {
    platform::StopCatchingInterrupt();
    if (context.batch) return {{"not-started"}, std::nullopt, 2};
    std::fputs("tessaro-http: the download could not start\n", stderr);
    return {{}, "", 2};
  }

  // Decides whether standard error is a terminal.
  ProgressBar bar(isatty(2) == 1);
  bool stopped = false;
  std::uint64_t seen = 0;
  std::int32_t last[4];
  bool final = false;
  for (;;) {
    std::unique_lock lock(reports->mutex);
    // The 100 ms bound lets the loop poll for Ctrl-C even when no report comes; the predicate
    // keeps a notify that came before the wait from being lost.
    reports->changed.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return reports->ended || reports->count != seen; });
    const bool ended = reports->ended;
    const bool fresh = reports->count != seen;
    seen = reports->count;
    // The numbers are copied under the lock and drawn after it is released, so writing to stderr
    // never holds up the worker thread.
    std::copy(std::begin(reports->last), std::end(reports->last), last);
    final = reports->final;
    lock.unlock();
    // Several reports within one wait are collapsed into the latest. The ending report is not
    // drawn here: after the loop it is drawn only when final, so a broken download leaves no full
    // bar.
    if (fresh && !context.batch && !ended) bar.Show(last);
    if (ended) break;
    // After the stop the loop keeps waiting, because the ending report still has to come; stopped
    // keeps StopDownload to a single call.
    if (platform::InterruptCaught() && !stopped) {
      // Ctrl-C: break the download off; the partial file stays for a resume.
      context.http.StopDownload();
      stopped = true;
    }
  }
  platform::StopCatchingInterrupt();
  if (!context.batch) {
    if (final) bar.Show(last);
    bar.End();
  }

  CommandResult result;
  // The word and the four numbers of the last report, which batch mode prints separated by TAB.
  result.fields = {final ? "final" : "broken", ToText(last[0]), ToText(last[1]),
                   ToText(last[2]), ToText(last[3])};
  // Outside batch mode this text is printed in place of the fields.
  if (!context.batch) result.text = Numbers(last[0], last[1], last[2], last[3]) + "\n";
  result.exitCode = final ? 0 : 1;
  return result;
}

}  // namespace

// main checks the argument count against each command's minimum and maximum before calling it,
// which is why the Run functions read args[0] unchecked.
void RegisterDownloadCommands(CommandList& commands) {
  commands.push_back(
      {"online", "", "Prints true when the machine is connected (exit 0), else false (exit 1).",
       "机器已联网时输出 true（退出码 0），否则输出 false（退出码 1）。", 0, 0, RunOnline});
  commands.push_back({"size", "URL [ATTEMPTS]",
                      "Prints the Content-Length of URL, or -1 (exit 1); ATTEMPTS tries, 0 for 5.",
                      "输出 URL 的 Content-Length，得不到时输出 -1（退出码 1）；ATTEMPTS "
                      "为尝试次数，0 表示 5 次。",
                      1, 2, RunSize});
  commands.push_back(
      {"download", "URL [SAVEPATH [ATTEMPTS [RESUME]]]",
       "Downloads URL into SAVEPATH with a progress bar on standard error and prints the last "
       "report: total, done, percent, KB/s. RESUME 1 continues SAVEPATH.tmp. Exit 0 complete, "
       "1 broken off (Ctrl-C stops and keeps the partial file), 2 not started. Batch: final, "
       "broken or not-started, then the four numbers.",
       "把 URL 下载到 "
       "SAVEPATH，在标准错误上显示进度条，最后输出最后一次报告：总量、已完成、百分比、KB/s。RESUME "
       "为 1 时接着 SAVEPATH.tmp 继续下载。退出码 0 表示完成，1 表示中断（Ctrl-C "
       "会停止并保留未完成的文件），2 表示没有开始。批处理模式：final、broken 或 "
       "not-started，然后是这四个数字。",
       1, 4, RunDownload});
}

}  // namespace tessaro::cli
