// An exchange ended from another thread (the window closed while a code is on its way), and
// the worker thread the window runs its exchanges on. Against an event-server of the test's
// own and a listening socket that never accepts, on loopback; where the exchange stands is
// read from the kernel's table of this process's sockets.
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/http_class.h"
#include "http/web.h"
#include "platform/inet.h"
#include "platform/worker.h"
#include "support/event_server_env.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP socket of this process to a port on this machine, as the kernel lists it.
struct OwnSocket {
  int fd;
  int state;  // as /proc/net/tcp gives it: 1 established, 2 a connect under way
};

std::vector<OwnSocket> OwnSocketsTo(std::uint16_t port) {
  std::map<std::string, int> fdOfInode;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind("socket:[", 0) != 0) continue;
    fdOfInode[target.substr(8, target.size() - 9)] = std::stoi(entry.path().filename().string());
  }
  std::vector<OwnSocket> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const std::size_t colon = remote.find(':');
    if (colon == std::string::npos ||
        std::stoul(remote.substr(colon + 1), nullptr, 16) != port)
      continue;
    if (auto it = fdOfInode.find(inode); it != fdOfInode.end())
      sockets.push_back({it->second, std::stoi(state, nullptr, 16)});
  }
  return sockets;
}

// The bytes this process has read off a socket: what arrived, less what still waits.
std::uint64_t BytesTaken(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  int waiting = 0;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      ioctl(fd, FIONREAD, &waiting) != 0)
    return 0;
  const std::uint64_t received = info.tcpi_bytes_received;
  return received - static_cast<unsigned>(std::max(waiting, 0));
}

bool WaitUntil(const std::function<bool()>& condition, Clock::duration within) {
  const auto until = Clock::now() + within;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What "at once" is on this machine: a few hundred milliseconds, more on a machine busy with
// other work, but always well below the second a closed window waits for its exchange.
Clock::duration Prompt() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  const double factor = std::clamp(load / cores, 1.0, 3.0);
  return std::chrono::milliseconds(static_cast<int>(300 * factor));
}

// A listening socket whose queue is full: a connect to it waits for an answer to its SYN
// that never comes, as to a host that is not there, without leaving this machine.
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    // A queue of length 0 holds one connection, never accepted.
    filler_ = socket(AF_INET, SOCK_STREAM, 0);
    if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0)
      port_ = 0;
  }
  ~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t Port() const { return port_; }
  int Filler() const { return filler_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

class ExchangeAbortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A server of the test's own: every socket of this process to its port is the test's.
    ASSERT_TRUE(server_.Start()) << server_.Error();
    // A broken abort shows as an exchange that lasts until its limit.
    http::SetExchangeTimeLimit(10s);
  }
  void TearDown() override { http::SetExchangeTimeLimit(http::kExchangeTimeLimit); }

  test::EventServer server_;
  HTTP类 http;
};

TEST_F(ExchangeAbortTest, AnAbortEndsTheExchangeAtOnceWhereverItStands) {
  FullListener listener;
  ASSERT_NE(listener.Port(), 0) << "no listening socket";
  const std::uint16_t serverPort = server_.Port();
  constexpr std::uint64_t kStall = 4 << 20;
  struct Case {
    const char* name;
    std::string url;
    std::uint16_t port;  // where the exchange goes
    int keep;            // a socket of the test's own to that port, not the exchange's
    // True once the exchange stands where the case aborts it; none: aborted before the call.
    std::function<bool()> reached;
    http::ExchangeOutcome outcome;
    std::uint32_t status;    // what the exchange had of the answer
    std::size_t requests;    // requests the server received
  } cases[] = {
      {"before the call", server_.Url("/download/file?hold=1"), serverPort, -1, nullptr,
       http::ExchangeOutcome::kNotStarted, 0, 0},
      {"during the connect", "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x",
       listener.Port(), listener.Filler(),
       [&] {
         auto sockets = OwnSocketsTo(listener.Port());
         return std::any_of(sockets.begin(), sockets.end(),
                            [](const OwnSocket& s) { return s.state == 2; });
       },
       http::ExchangeOutcome::kTimedOut, 0, 0},
      {"waiting for the headers", server_.Url("/download/file?hold=1"), serverPort, -1,
       [&] { return server_.Record("download").size() == 1; },
       http::ExchangeOutcome::kTimedOut, 0, 1},
      // Half of a file of 8 MiB, then nothing: once a megabyte has been read off the socket,
      // more than any buffer holds, the exchange is reading the body.
      {"during the body",
       server_.Url("/download/file?size=" + std::to_string(2 * kStall) +
                   "&stallat=" + std::to_string(kStall)),
       serverPort, -1,
       [&] {
         for (const OwnSocket& s : OwnSocketsTo(serverPort))
           if (BytesTaken(s.fd) >= (1u << 20)) return true;
         return false;
       },
       http::ExchangeOutcome::kTimedOut, 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRecord();
    const std::size_t handles = inet::detail::OpenHandleCount();
    http::ExchangeAbort abort;
    Clock::time_point aborted = Clock::now();
    if (!c.reached) abort.Abort();
    http::ExchangeDetails details;
    ByteSet body;
    Clock::time_point returned;
    std::thread exchange([&] {
      TextValue headers;
      body = http::WebAccessWithDetails(http, c.url, "", "", headers, "", details, &abort);
      returned = Clock::now();
    });
    bool reached = true;
    if (c.reached) {
      reached = WaitUntil(c.reached, 30s);
      aborted = Clock::now();
      abort.Abort();
    }
    exchange.join();
    ASSERT_TRUE(reached) << "the exchange never got there";
    EXPECT_LE(returned - aborted, Prompt())
        << std::chrono::duration_cast<std::chrono::milliseconds>(returned - aborted).count()
        << " ms after the abort";
    EXPECT_EQ(details.outcome, c.outcome);
    EXPECT_EQ(details.status, c.status);
    if (c.status == 200) {
      EXPECT_GT(body.bytes().size(), 0u);
      EXPECT_LE(body.bytes().size(), kStall);
    } else if (c.outcome == http::ExchangeOutcome::kNotStarted) {
      EXPECT_EQ(body, http::WebAccessFailure());
    }
    // Nothing goes out after the abort: the exchange's connection, or its connect, is gone,
    // and the server saw no other request.
    EXPECT_TRUE(WaitUntil(
        [&] {
          auto sockets = OwnSocketsTo(c.port);
          return std::all_of(sockets.begin(), sockets.end(),
                             [&](const OwnSocket& s) { return s.fd == c.keep; });
        },
        5s))
        << "a socket of the exchange is still open";
    EXPECT_EQ(server_.Record().size(), c.requests);
    EXPECT_EQ(inet::detail::OpenHandleCount(), handles) << "handles left open";
  }
}

// ---- The worker thread ----

TEST(WorkerExchanges, ARunOfCodesOnTheWorkerKeepsOneConnection) {
  // As the window sends them: each code's exchange a job of the worker, one after another.
  // The network layer keeps its idle connections per thread, so one thread for all of them
  // means one connection to the site.
  test::EventServer server;
  ASSERT_TRUE(server.Start()) << server.Error();
  HTTP类 http;
  constexpr int kCodes = 20;
  for (int i = 1; i <= kCodes; ++i) {
    http::ExchangeDetails details;
    platform::RunOnWorker([&] {
      TextValue headers;
      http::WebAccessWithDetails(
          http,
          server.Url("/cf/a20140424cfplive/exchange.php?sKey=C" + std::to_string(i) + "&t=0.5"),
          "", "", headers, "", details);
    });
    EXPECT_EQ(details.outcome, http::ExchangeOutcome::kComplete) << i;
  }
  const auto entries = server.Record("exchange");
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCodes));
  std::set<std::int64_t> connections;
  for (const auto& e : entries) connections.insert(e.conn);
  EXPECT_EQ(connections.size(), 1u) << "connections opened for " << kCodes << " codes";
  EXPECT_GT(*connections.begin(), 0) << "the server numbers its connections";
  EXPECT_EQ(entries.front().sKey, "C1");
  EXPECT_EQ(entries.back().sKey, "C" + std::to_string(kCodes));
}

}  // namespace
}  // namespace tessaro
