// tessaro-http: the methods of HTTP类 for people and scripts.
//
//   tessaro-http [--max-time SECONDS] COMMAND ARG...   runs one command, prints its result
//   tessaro-http [--max-time SECONDS] -                reads commands from standard input,
//                                 one a line, fields separated by TAB and escaped, and
//                                 prints one line each
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet.h"
#include "platform/sys.h"
#include "tessaro-http/commands.h"
#include "tessaro-http/escape.h"

namespace {

using tessaro::cli::Command;
using tessaro::cli::CommandList;

constexpr int kTimedOut = 28;  // as curl's "operation timed out"

// The time limit of each command (--max-time): a watchman thread that, once a command has
// run for longer, closes every Internet handle, so whatever the command waits on fails at
// once and the command ends as it does on any failed exchange.
class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit) : limit_(limit) {
    if (limit_.count() > 0) watchman_ = std::thread([this] { Watch(); });
  }
  ~TimeLimit() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (watchman_.joinable()) watchman_.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  void Start() {
    std::lock_guard lock(mutex_);
    running_ = true;
    expired_ = false;
    deadline_ = std::chrono::steady_clock::now() + limit_;
    // A wait for another process's hold on the Cookies folder is bounded by the same limit.
    if (limit_.count() > 0) tessaro::inet::LimitCookieFolderWaits(deadline_);
    wake_.notify_all();
  }
  // True when the command ran out of time.
  bool Finish() {
    std::lock_guard lock(mutex_);
    // A wait that gave up at the deadline may end the command before the watchman wakes.
    if (running_ && limit_.count() > 0 && std::chrono::steady_clock::now() >= deadline_) {
      expired_ = true;
    }
    running_ = false;
    wake_.notify_all();
    // After a command that gave up, nothing waits any more (the exit's last write of the
    // cookies included); after one that did not, the time between commands is unbounded.
    if (limit_.count() > 0 && !expired_) {
      tessaro::inet::LimitCookieFolderWaits(std::chrono::steady_clock::time_point::max());
    }
    lastExpired_ = expired_;
    return expired_;
  }
  // Bounds the waits of the exit's last write of the cookies by the limit too.
  void LimitTheEnd() {
    std::lock_guard lock(mutex_);
    if (limit_.count() > 0 && !lastExpired_) {
      tessaro::inet::LimitCookieFolderWaits(std::chrono::steady_clock::now() + limit_);
    }
  }
  std::chrono::milliseconds Limit() const { return limit_; }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!running_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout && running_ &&
          std::chrono::steady_clock::now() >= deadline_) {
        expired_ = true;
        running_ = false;
        lock.unlock();
        tessaro::inet::CloseAllHandles();
        lock.lock();
      }
    }
  }

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  bool running_ = false;
  bool expired_ = false;
  bool lastExpired_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread watchman_;
};

std::string Seconds(std::chrono::milliseconds ms) {
  std::string text = std::to_string(ms.count() / 1000);
  if (ms.count() % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms.count() % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

CommandList AllCommands() {
  CommandList commands;
  tessaro::cli::RegisterUrlCommands(commands);
  tessaro::cli::RegisterDownloadCommands(commands);
  tessaro::cli::RegisterWebCommands(commands);
  tessaro::cli::RegisterFileCommands(commands);
  return commands;
}

// --help in the user's language: Simplified Chinese for a reader of Chinese, else English.
// The commands, options and their arguments stay as they are typed.
void PrintHelp(const CommandList& commands, bool chinese) {
  std::string out =
      chinese
          ? "用法：tessaro-http [--max-time SECONDS] COMMAND [ARG...]\n"
            "      tessaro-http [--max-time SECONDS] -        （批处理：从标准输入读取命令）\n"
            "\n"
            "选项：\n"
            "  --max-time SECONDS\n"
            "      命令运行超过这么多秒（可带小数）就放弃：它等待的操作失败（包括等待另一个进程\n"
            "      占用的 Cookies 文件夹），标准错误上有一行说明，退出码为 28。\n"
            "\n"
            "参数按给出的字节（GBK）原样接收，结果也按字节输出。批处理模式下，每个输入行是\n"
            "一个命令词和它的参数，以 TAB 分隔；每个命令正好输出一行，结果的各字段以 TAB\n"
            "分隔。两个方向上，反斜杠、TAB、CR、LF 和 NUL 都写作 \\\\ \\t \\r \\n \\0，其他小于\n"
            "0x20 或不小于 0x7F 的字节写作 \\xHH。格式不对的行输出一行以“error:”开头的文字，\n"
            "然后继续运行。\n"
            "\n命令：\n"
          : "Usage: tessaro-http [--max-time SECONDS] COMMAND [ARG...]\n"
            "       tessaro-http [--max-time SECONDS] -        (batch: commands from standard "
            "input)\n"
            "\n"
            "Options:\n"
            "  --max-time SECONDS\n"
            "      Gives up a command that runs longer (decimals allowed): what it waits on "
            "fails,\n"
            "      a wait for another process's hold on the Cookies folder included, a line on\n"
            "      standard error says so, and the exit code is 28.\n"
            "\n"
            "Arguments are taken as bytes, as given (GBK), and results are written as bytes.\n"
            "In batch mode each input line is a command word and its arguments separated by "
            "TAB;\n"
            "each command prints exactly one line, its result's fields separated by TAB. In "
            "both\n"
            "directions backslash, TAB, CR, LF and NUL are written \\\\ \\t \\r \\n \\0, and any\n"
            "other byte below 0x20 or at or above 0x7F as \\xHH. A malformed line prints a line\n"
            "starting with 'error:' and the run goes on.\n"
            "\nCommands:\n";
  for (const Command& c : commands) {
    out += "  ";
    out += c.name;
    if (!c.usage.empty()) {
      out += ' ';
      out += c.usage;
    }
    out += "\n      ";
    out += chinese ? c.helpZh : c.help;
    out += '\n';
  }
  tessaro::platform::PrintUtf8(stdout, out);
}

const Command* Find(const CommandList& commands, const std::string& name) {
  for (const Command& c : commands)
    if (c.name == name) return &c;
  return nullptr;
}

std::string ArgumentError(const Command& c) {
  return "usage: " + std::string(c.name) + " " + std::string(c.usage);
}

// A command whose input or answer is more than this process can hold fails with a word on
// standard error instead of ending the process.
tessaro::cli::CommandResult RunCaught(const Command& c, tessaro::cli::CommandContext& context,
                                      const std::vector<std::string>& args) {
  try {
    return c.run(context, args);
  } catch (const std::bad_alloc&) {
    return {{"error: out of memory"},
            std::string(),
            1,
            std::string(c.name) + ": out of memory: the input or the answer is too large to hold"};
  }
}

int RunOne(const CommandList& commands, tessaro::HTTP类& http, const std::vector<std::string>& argv,
           TimeLimit& limit) {
  const Command* c = Find(commands, argv[0]);
  if (!c) {
    std::fprintf(stderr, "tessaro-http: unknown command '%s' (see --help)\n", argv[0].c_str());
    return 64;
  }
  std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (args.size() < c->minArgs || args.size() > c->maxArgs) {
    std::fprintf(stderr, "tessaro-http: %s\n", ArgumentError(*c).c_str());
    return 64;
  }
  tessaro::cli::CommandContext context{http, false};
  limit.Start();
  tessaro::cli::CommandResult result = RunCaught(*c, context, args);
  const bool expired = limit.Finish();
  if (result.text) {
    std::fwrite(result.text->data(), 1, result.text->size(), stdout);
  } else {
    for (const std::string& f : result.fields) {
      std::fwrite(f.data(), 1, f.size(), stdout);
      std::fputc('\n', stdout);
    }
  }
  std::fflush(stdout);
  if (expired) {
    std::fprintf(stderr, "tessaro-http: %s: gave up after %s seconds\n", argv[0].c_str(),
                 Seconds(limit.Limit()).c_str());
    return kTimedOut;
  }
  if (!result.error.empty()) std::fprintf(stderr, "tessaro-http: %s\n", result.error.c_str());
  return result.exitCode;
}

int RunBatch(const CommandList& commands, tessaro::HTTP类& http, TimeLimit& limit) {
  tessaro::cli::CommandContext context{http, true};
  std::string line;
  while (std::getline(std::cin, line)) {
    // Lines may end in CR LF: the CR is no part of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string out;
    auto fields = tessaro::cli::SplitBatchLine(line);
    const Command* c = fields ? Find(commands, (*fields)[0]) : nullptr;
    if (!fields) {
      out = "error: malformed escape";
    } else if (!c) {
      out = "error: unknown command " + tessaro::cli::EscapeField((*fields)[0]);
    } else {
      std::vector<std::string> args(fields->begin() + 1, fields->end());
      if (args.size() < c->minArgs || args.size() > c->maxArgs) {
        out = "error: " + ArgumentError(*c);
      } else {
        limit.Start();
        tessaro::cli::CommandResult result = RunCaught(*c, context, args);
        if (limit.Finish()) {
          result.error = std::string(c->name) + ": gave up after " + Seconds(limit.Limit()) +
                         " seconds";
        }
        for (std::size_t i = 0; i < result.fields.size(); ++i) {
          if (i) out += '\t';
          out += tessaro::cli::EscapeField(result.fields[i]);
        }
        // The line stays the command's result; what failed goes to standard error.
        if (!result.error.empty())
          std::fprintf(stderr, "tessaro-http: %s\n", result.error.c_str());
      }
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::platform::UseBinaryStdio();
  const CommandList commands = AllCommands();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    PrintHelp(commands, tessaro::platform::UserReadsChinese());
    return args.empty() ? 64 : 0;
  }
  std::chrono::milliseconds maxTime{0};
  if (args[0] == "--max-time") {
    double seconds = 0;
    const std::string value = args.size() > 1 ? args[1] : "";
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || !(seconds > 0) ||
        seconds > 1e9 || args.size() < 3) {
      std::fprintf(stderr, "tessaro-http: --max-time needs a number of seconds above 0 and a "
                           "command (see --help)\n");
      return 64;
    }
    maxTime = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
    if (maxTime.count() == 0) maxTime = std::chrono::milliseconds(1);
    args.erase(args.begin(), args.begin() + 2);
  }
  tessaro::HTTP类 http;
  int code;
  {
    TimeLimit limit(maxTime);
    code = args[0] == "-" && args.size() == 1 ? RunBatch(commands, http, limit)
                                              : RunOne(commands, http, args, limit);
    limit.LimitTheEnd();
  }
  http.Destroy();
  return code;
}
