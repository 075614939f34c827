// The results file on a disk whose flush or close fails. This program stands in for the C
// library's fsync and close (the file layer calls them as usual): on request they fail for
// the results file only, after doing their work, as they do on a disk that reports an error
// at that point (EIO). Every other call goes to the C library unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "app/code_list.h"
#include "app/results.h"
#include "app/run.h"
#include "support/event_server_env.h"
#include "support/test_env.h"

namespace {

enum class Failing { kNothing, kFsync, kClose };
std::atomic<Failing> failing{Failing::kNothing};

bool IsResultsFile(int fd) {
  char link[PATH_MAX];
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  return n > 0 && std::string_view(link, static_cast<std::size_t>(n))
                      .ends_with("/" + std::string(tessaro::app::ResultsFile::kName));
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto* const real = Next<int(int)>("fsync");
  const int result = real(fd);
  if (failing == Failing::kFsync && IsResultsFile(fd)) {
    errno = EIO;
    return -1;
  }
  return result;
}

extern "C" int close(int fd) {
  static auto* const real = Next<int(int)>("close");
  const bool fail = failing == Failing::kClose && IsResultsFile(fd);
  const int result = real(fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return result;
}

namespace tessaro::app {
namespace {

// Fails the call named for as long as it lives.
class FailingCall {
 public:
  explicit FailingCall(Failing call) { failing = call; }
  ~FailingCall() { failing = Failing::kNothing; }
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;
};

std::string FirstLine(const std::string& path) {
  const std::string text = test::ReadFileText(path);
  return text.substr(0, text.find("\r\n"));
}

TEST(ResultsFileFlushTest, AFailedFlushOrCloseLeavesTheBlockIncomplete) {
  struct Case {
    const char* name;
    Failing call;
    bool complete;
    std::string_view state;  // at the end of the block's first line
  } cases[] = {
      {"nothing fails", Failing::kNothing, true, "已写完"},
      // The lines may never have reached the disk: the file says so itself.
      {"fsync fails", Failing::kFsync, false, "不完整"},
      // The flush went through, so the file says it was written; the run is told.
      {"close fails", Failing::kClose, false, "已写完"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = test::MakeTempDir("results-flush");
    ASSERT_FALSE(folder.empty());
    ResultsFile file(folder, "");
    file.Begin(1, false);
    CodeResult result;
    result.ordinal = 1;
    result.code = "A";
    result.outcome = CodeOutcome::kAnswered;
    result.status = 200;
    file.Add(result);
    {
      FailingCall fail(c.call);
      file.End();
    }
    EXPECT_EQ(file.Path(), folder + "/" + std::string(ResultsFile::kName));
    EXPECT_EQ(file.Complete(), c.complete);
    EXPECT_TRUE(FirstLine(file.Path()).ends_with(c.state)) << FirstLine(file.Path());
  }
}

// Stands in for the window: keeps the end message, and answers every question against its
// default, so a run without a login starts and a finished one is not retried.
class EndMessageView : public RunView {
 public:
  void SetCaption(const TextValue&) override {}
  void SetButtonEnabled(bool) override {}
  void ShowFinished(const std::string& text) override { message = text; }
  bool AskYesNo(const std::string& text, bool yesIsDefault) override {
    message = text;
    return !yesIsDefault;
  }
  bool Closing() const override { return false; }
  bool Stopping() const override { return false; }
  void ClearStop() override {}
  void SetButtonText(const std::string&) override {}
  int AskChoice(const std::string&, const std::vector<std::string>&, int) override { return -1; }
  std::string message;
};

TEST(ResultsFileFlushTest, TheEndMessageSaysTheFileIsIncompleteWhenItsFlushFails) {
  test::EventServer& server = test::SharedEventServer();
  ASSERT_TRUE(server.Running()) << server.Error();
  const std::string folder = test::MakeTempDir("results-flush-run");
  ASSERT_FALSE(folder.empty());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const CodeList codes = ParseCodeList(ByteSet(std::string("A\r\nB\r\n")));
  HTTP类 http;
  EndMessageView view;
  std::int32_t redeemCount = 0;
  {
    FailingCall fail(Failing::kFsync);
    RedeemAll(http, {codes, host, folder, ""}, redeemCount, view);
  }
  const std::string file = folder + "/" + std::string(ResultsFile::kName);
  EXPECT_NE(view.message.find("结果写入 " + file + " 时出错，文件不完整。"), std::string::npos)
      << view.message;
  EXPECT_EQ(view.message.find("结果已写入"), std::string::npos) << view.message;
}

}  // namespace
}  // namespace tessaro::app
