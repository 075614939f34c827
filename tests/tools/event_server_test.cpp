// The event-server's record shows a request as the client wrote it, which the web access
// tests rely on: percent escapes, header order and name case untouched. It also has to stay
// up and in step with its connections whatever a client sends, since the tests, the demo and
// people share one running server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/event_server_env.h"
#include "support/process.h"
#include "support/test_env.h"

namespace tessaro {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One HTTP response read off a connection.
struct Response {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
};

// A loopback connection to the server; every read waits up to a deadline, never longer.
class Connection {
 public:
  // With from, the client's end is bound to that loopback address and port first; with
  // receiveBuffer, its receive buffer is that small, so that a client that does not read
  // stops the server's writes soon.
  explicit Connection(std::uint16_t port, const char* from = nullptr, std::uint16_t fromPort = 0,
                      int receiveBuffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ >= 0 && receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (fd_ >= 0 && from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      local.sin_port = htons(fromPort);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  bool Open() const { return fd_ >= 0; }

  // The port of the client's end, 0 when not connected.
  std::uint16_t LocalPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }

  // Tells the server that nothing more comes, as a client does that has sent its request.
  void CloseWrite() {
    if (fd_ >= 0) shutdown(fd_, SHUT_WR);
  }

  // Everything up to the server's close. False when the deadline passes first.
  bool ReadToEnd(Clock::time_point deadline, std::string& out) {
    while (Fill(deadline)) {
    }
    out += buffer_;
    buffer_.clear();
    return closed_;
  }

  // What arrives within the deadline, up to most bytes.
  std::string ReadUpTo(Clock::time_point deadline, std::size_t most) {
    while (buffer_.size() < most && Fill(deadline)) {
    }
    std::string out = buffer_.substr(0, most);
    buffer_.erase(0, out.size());
    return out;
  }

  // The next response, its body framed by Content-Length; none on close or deadline.
  std::optional<Response> ReadResponse(Clock::time_point deadline) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return std::nullopt;
    Response r;
    r.head = buffer_.substr(0, end + 2);
    std::sscanf(r.head.c_str(), "HTTP/1.%*d %d", &r.status);
    std::size_t length = 0;
    for (std::size_t at = 0; (at = r.head.find("\r\n", at)) != std::string::npos; at += 2) {
      if (strncasecmp(r.head.c_str() + at + 2, "Content-Length:", 15) == 0)
        length = std::strtoul(r.head.c_str() + at + 17, nullptr, 10);
    }
    while (buffer_.size() < end + 4 + length)
      if (!Fill(deadline)) return std::nullopt;
    r.body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return r;
  }

 private:
  // Reads what has arrived, waiting until the deadline. False at the end of the connection
  // or at the deadline.
  bool Fill(Clock::time_point deadline) {
    if (fd_ < 0 || closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool closed_ = false;
  std::string buffer_;
};

// Sends raw bytes on a fresh connection and reads until the server closes it.
std::string RawExchange(std::uint16_t port, const std::string& request) {
  Connection c(port);
  std::string answer;
  if (c.Send(request)) c.ReadToEnd(Clock::now() + 30s, answer);
  return answer;
}

int StatusOf(std::string_view answer) {
  int status = 0;
  std::sscanf(std::string(answer.substr(0, 16)).c_str(), "HTTP/1.%*d %d", &status);
  return status;
}

// True when the head says the connection closes after this answer.
bool SaysClose(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return head.find("\r\nconnection: close\r\n") != std::string::npos;
}

// The server is up and answers a plain request on a fresh connection within a second (or
// the time given).
::testing::AssertionResult AnswersPromptly(test::EventServer& server,
                                           Clock::duration within = 1s) {
  if (!server.Alive()) return ::testing::AssertionFailure() << "the server has ended";
  Connection c(server.Port());
  if (!c.Send("GET /test/empty HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"))
    return ::testing::AssertionFailure() << "cannot send";
  auto r = c.ReadResponse(Clock::now() + within);
  if (!r) return ::testing::AssertionFailure() << "no answer in time";
  if (r->status != 200) return ::testing::AssertionFailure() << r->head;
  return ::testing::AssertionSuccess();
}

// A server of the test's own, for requests that could harm a shared one.
class EventServerHostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Error(); }
  test::EventServer server_;
};

TEST(EventServerRecord, KeepsTheRequestAsWritten) {
  auto& server = test::SharedEventServer();
  ASSERT_TRUE(server.Running()) << server.Error();
  server.ClearRecord();
  const std::string target = "/cf/a20140424cfplive/exchange.php?sKey=%b2%e2%41+B%2B#x&t=0.584";
  std::string answer = RawExchange(server.Port(), "GET " + target +
                                                      " HTTP/1.1\r\n"
                                                      "z-last: 1\r\n"
                                                      "A-First: 2\r\n"
                                                      "cookie: k=v\r\n"
                                                      "Host: h\r\n"
                                                      "Connection: close\r\n\r\n");
  EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
  auto entries = server.Record("exchange");
  ASSERT_EQ(entries.size(), 1u);
  const test::RecordEntry& r = entries[0];
  EXPECT_EQ(r.requestLine, "GET " + target + " HTTP/1.1");
  EXPECT_EQ(r.target, target);
  EXPECT_EQ(r.targetDecoded,
            "/cf/a20140424cfplive/exchange.php?sKey=\xb2\xe2"
            "A+B+#x&t=0.584");
  const std::vector<std::string> headers = {"z-last: 1", "A-First: 2", "cookie: k=v", "Host: h",
                                            "Connection: close"};
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(r.cookie, "k=v");
  // Query values decode as forms do: '+' is a blank, '#' is data.
  EXPECT_EQ(r.sKey,
            "\xb2\xe2"
            "A B+#x");
  EXPECT_EQ(r.t, "0.584");
}

TEST_F(EventServerHostile, ChunkSizesThatDoNotFitNeitherHangNorKillIt) {
  // libsoup drops a header line with a blank in its name, so two of these spellings carry
  // no body at all for the server; the others are chunked bodies whose first size does not
  // fit (or is no size), which libsoup reads as the end of the body.
  struct Spelling {
    const char* line;
    bool chunked;
  } spellings[] = {
      {"Transfer-Encoding : chunked", false},
      {"Transfer-Encoding\t: chunked", false},
      {"Transfer-Encoding:chunked", true},
      {"transfer-encoding: CHUNKED", true},
  };
  // 2^64-1, 2^64-18 (it wraps a position back by 18 bytes), no number, 32 hex digits.
  const std::string sizes[] = {"ffffffffffffffff", "ffffffffffffffee", "-1",
                               "1" + std::string(30, 'f') + "0"};
  std::string filler;
  for (int i = 0; i < 64; ++i) filler += std::string(62, 'x') + "\r\n";
  for (const Spelling& s : spellings) {
    for (const std::string& size : sizes) {
      for (bool withFiller : {false, true}) {
        SCOPED_TRACE(std::string(s.line) + " / " + size + (withFiller ? " / filler" : ""));
        Connection c(server_.Port());
        ASSERT_TRUE(c.Send(std::string("POST /record/clear HTTP/1.1\r\nHost: h\r\n") + s.line +
                           "\r\n\r\n" + size + "\r\n" + (withFiller ? filler : "") + "\r\n"));
        c.CloseWrite();
        std::string answer;
        EXPECT_TRUE(c.ReadToEnd(Clock::now() + 5s, answer)) << "the connection stays open";
        if (s.chunked) {
          // The route must not run on a body the server cannot read; libsoup may also drop
          // the connection without an answer.
          EXPECT_TRUE(answer.empty() || StatusOf(answer) == 400) << answer;
        } else {
          EXPECT_EQ(StatusOf(answer), 200) << answer;
        }
        ASSERT_TRUE(AnswersPromptly(server_));
      }
    }
  }
}

TEST_F(EventServerHostile, TheCopyFramesEachBodyAsLibsoupDoes) {
  // Bodies framed in unusual ways: the echo must show the request with the body libsoup
  // read, not a body of the copy's own reading, nor no request at all.
  struct Case {
    const char* name;
    std::string headersAndBody;
  } cases[] = {
      {"blank before the colon: Content-Length frames",
       "Transfer-Encoding : chunked\r\nContent-Length: 5\r\n\r\nhello"},
      {"tab before the colon: Content-Length frames",
       "Transfer-Encoding\t: chunked\r\nContent-Length: 5\r\n\r\nhello"},
      {"chunked in capitals, an extension and a trailer",
       "transfer-encoding: CHUNKED\r\n\r\n5;a=b\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"},
      {"chunked with a Content-Length: chunked wins",
       "Transfer-Encoding:chunked\r\nContent-Length: 100\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n"},
      {"Content-Length in small letters", "content-length: 5\r\n\r\nhello"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c(server_.Port());
    ASSERT_TRUE(c.Send("POST /test/echo HTTP/1.1\r\nHost: h\r\n" + k.headersAndBody));
    auto answer = c.ReadResponse(Clock::now() + 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->head << answer->body;
    EXPECT_TRUE(answer->body.starts_with("POST /test/echo HTTP/1.1\r\n")) << answer->body;
    EXPECT_TRUE(answer->body.ends_with("\r\n\r\nhello")) << answer->body;
  }
  EXPECT_TRUE(AnswersPromptly(server_));
}

TEST_F(EventServerHostile, NumbersOutOfBoundsAreRefusedNotBuilt) {
  // Each request asks for more than one answer may hold (headers of more than 1 MiB, a body
  // built in memory of more than 256 MiB, sums that overflow) or for a number that is none:
  // it is answered 400 at once, and the server goes on. The cases in bounds show that the
  // limits leave room for what clients use.
  const std::string big(20000, 'p');
  struct Case {
    std::string target;
    int status;
    std::string headers = {};
    std::optional<std::size_t> bodySize = std::nullopt;
  } cases[] = {
      {"/test/cookies?n=10000&size=1048576", 400},
      {"/test/cookies?n=5000&size=200", 400},
      {"/test/cookies?n=100&size=1&prefix=" + big, 400},
      {"/test/cookies?n=10001", 400},
      {"/test/cookies?n=ten", 400},
      {"/test/cookies?n=1&size=60000", 200},
      {"/test/cookies?n=300&size=1&prefix=many", 200},
      {"/test/set-cookie?pad=1048577", 400},
      {"/test/set-cookie?pad=1040000&c=" + big, 400},
      {"/test/set-cookie?pad=1000000&c=a%3D1", 200},
      {"/test/set-cookie?code=100", 400},
      {"/test/set-cookie?code=99999999999999999999", 400},
      {"/test/status?code=101", 400},
      {"/test/bytes?size=268435457", 400},
      {"/test/bytes?size=-1", 400},
      {"/test/chunked?chunks=100000&size=16777216", 400},
      {"/test/slow?delay_ms=0&chunks=100000&size=16777216", 400},
      {"/test/slow?delay_ms=600001", 400},
      {"/test/drop?after=16777217", 400},
      {"/test/drop?after=1&length=2000000000", 400},
      {"/download/file?size=1099511627777", 400},
      {"/download/file?size=1000&shift=9223372036854775807", 400, "Range: bytes=10-\r\n"},
      {"/download/file?size=1073741824&gzip=1", 400, "Accept-Encoding: gzip\r\n"},
      {"/download/file?size=100&status=5", 400},
      {"/download/file?size=100", 206, "Range: bytes=90-9223372036854775807\r\n", 10},
      {"/download/file?size=1000&shift=100&gzip=1", 206,
       "Range: bytes=0-9\r\nAccept-Encoding: gzip\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 80));
    Connection conn(server_.Port());
    ASSERT_TRUE(conn.Send("GET " + c.target + " HTTP/1.1\r\nHost: h\r\n" + c.headers +
                          "Connection: close\r\n\r\n"));
    auto r = conn.ReadResponse(Clock::now() + 10s);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, c.status) << r->head << r->body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_FALSE(r->body.empty());
      EXPECT_LT(r->body.size(), 200u) << r->body;
    }
    if (c.bodySize) {
      EXPECT_EQ(r->body.size(), *c.bodySize);
    }
    ASSERT_TRUE(AnswersPromptly(server_));
  }
}

// ---- Many clients at once ----

TEST_F(EventServerHostile, AClientThatDoesNotReadHoldsOnlyItsOwnConnection) {
  // Each of these clients asks for a large answer and reads nothing of it, with a small
  // receive buffer so that the server's writes stop soon. The gzip answer takes seconds to
  // compress.
  const std::string requests[] = {
      "/download/file?size=1000000000 HTTP/1.1\r\n",
      "/download/file?size=1000000000&cl=0 HTTP/1.1\r\n",
      "/download/file?size=16777216&gzip=1 HTTP/1.1\r\nAccept-Encoding: gzip\r\n",
      "/test/drop?after=16777216&length=20000000 HTTP/1.1\r\n",
      "/test/bytes?size=50000000 HTTP/1.1\r\n",
      "/test/chunked?chunks=16&size=16777216 HTTP/1.1\r\n",
  };
  std::vector<std::unique_ptr<Connection>> stalled;
  for (const std::string& request : requests) {
    stalled.push_back(std::make_unique<Connection>(server_.Port(), nullptr, 0, 4096));
    ASSERT_TRUE(stalled.back()->Send("GET " + request + "Host: h\r\n\r\n"));
  }
  // One more reads a large file, a little at a time.
  Connection reader(server_.Port());
  ASSERT_TRUE(reader.Send("GET /download/file?size=500000000 HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int round = 0; round < 10; ++round) {
    EXPECT_FALSE(reader.ReadUpTo(Clock::now() + 5s, 1 << 20).empty()) << "the reader gets bytes";
    ASSERT_TRUE(AnswersPromptly(server_)) << "round " << round;
  }
  // The stalled transfers went on all the while: their bytes are there to read.
  for (auto& c : stalled) {
    const std::string start = c->ReadUpTo(Clock::now() + 30s, 1 << 20);
    EXPECT_TRUE(start.starts_with("HTTP/1.1 200 ")) << start.substr(0, 100);
    EXPECT_EQ(start.size(), std::size_t{1} << 20);
  }
}

TEST_F(EventServerHostile, RequestsShareOneKeptConnection) {
  server_.ClearRecord();
  Connection c(server_.Port());
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c.Send("GET /cf/a20140424cfplive/exchange.php?sKey=K" + std::to_string(i) +
                       "&t=0.5 HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = c.ReadResponse(Clock::now() + 5s);
    ASSERT_TRUE(r) << "no answer on the kept connection";
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(SaysClose(r->head)) << r->head;
  }
  // Two requests sent at once are answered in turn, each with its own bytes.
  ASSERT_TRUE(
      c.Send("POST /test/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\none"
             "POST /test/echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
             "3\r\ntwo\r\n0\r\n\r\n"));
  auto first = c.ReadResponse(Clock::now() + 5s);
  auto second = c.ReadResponse(Clock::now() + 5s);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->body.ends_with("\r\n\r\none")) << first->body;
  EXPECT_TRUE(second->body.ends_with("\r\n\r\ntwo")) << second->body;
  // An answer after which the server closes says so.
  ASSERT_TRUE(c.Send("GET /download/file?size=10 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto download = c.ReadResponse(Clock::now() + 5s);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body.size(), 10u);
  EXPECT_TRUE(SaysClose(download->head)) << download->head;
  std::string rest;
  EXPECT_TRUE(c.ReadToEnd(Clock::now() + 5s, rest));
  EXPECT_EQ(rest, "");

  Connection asked(server_.Port());
  ASSERT_TRUE(asked.Send("GET /test/empty HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  auto closing = asked.ReadResponse(Clock::now() + 5s);
  ASSERT_TRUE(closing);
  EXPECT_TRUE(SaysClose(closing->head)) << closing->head;
  EXPECT_TRUE(asked.ReadToEnd(Clock::now() + 5s, rest));

  auto entries = server_.Record("exchange");
  ASSERT_EQ(entries.size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].sKey, "K" + std::to_string(i));
  EXPECT_EQ(server_.Record("echo").size(), 2u);
}

TEST_F(EventServerHostile, TheRecordNumbersTheConnectionOfEachRequest) {
  // What a client keeps open shows: requests on one connection carry its number, and each
  // connection accepted after it the next one.
  Connection kept(server_.Port());
  Connection other(server_.Port());
  auto ask = [](Connection& c) {
    ASSERT_TRUE(c.Send("GET /test/empty HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = c.ReadResponse(Clock::now() + 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  };
  for (Connection* c : {&kept, &kept, &other, &kept}) ask(*c);
  auto entries = server_.Record("empty");
  ASSERT_EQ(entries.size(), 4u);
  const std::int64_t first = entries[0].conn;
  EXPECT_GT(first, 0);
  EXPECT_EQ(entries[1].conn, first);
  EXPECT_EQ(entries[2].conn, first + 1);
  EXPECT_EQ(entries[3].conn, first);
}

TEST_F(EventServerHostile, TwoClientsWithOnePortNumberAreKeptApart) {
  const std::string session = server_.Login("vera", "pw");
  ASSERT_FALSE(session.empty());
  server_.ClearRecord();
  // X on 127.0.0.4 and V on 127.0.0.2 share a port number. X leaves its body unfinished
  // while V makes an exchange with its login.
  std::unique_ptr<Connection> x;
  std::unique_ptr<Connection> v;
  for (int attempt = 0; attempt < 20 && !(x && v); ++attempt) {
    auto first = std::make_unique<Connection>(server_.Port(), "127.0.0.4", 0);
    if (!first->Open()) continue;
    auto second = std::make_unique<Connection>(server_.Port(), "127.0.0.2", first->LocalPort());
    if (!second->Open()) continue;
    x = std::move(first);
    v = std::move(second);
  }
  ASSERT_TRUE(x && v) << "no port number free on both addresses";
  ASSERT_EQ(x->LocalPort(), v->LocalPort());
  const std::string xHead =
      "POST /test/echo HTTP/1.1\r\nHost: x\r\nCookie: cfsession=intruder\r\n"
      "Content-Length: 10\r\n\r\n";
  ASSERT_TRUE(x->Send(xHead + "xx"));
  ASSERT_TRUE(
      v->Send("GET /cf/a20140424cfplive/exchange.php?sKey=VCODE&t=0.5 HTTP/1.1\r\n"
              "Host: v\r\nCookie: cfsession=" +
              session + "\r\n\r\n"));
  auto answer = v->ReadResponse(Clock::now() + 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("\"logged_in\":true"), std::string::npos) << answer->body;
  ASSERT_TRUE(x->Send("xxxxxxxx"));
  auto echoed = x->ReadResponse(Clock::now() + 5s);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, xHead + "xxxxxxxxxx");

  auto exchanges = server_.Record("exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].sKey, "VCODE");
  EXPECT_EQ(exchanges[0].cookie, "cfsession=" + session);
  EXPECT_TRUE(exchanges[0].loggedIn);
  EXPECT_EQ(exchanges[0].user, "vera");
  auto echoes = server_.Record("echo");
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].cookie, "cfsession=intruder");
  EXPECT_EQ(echoes[0].body, "xxxxxxxxxx");
}

// A server with a short idle timeout.
class EventServerIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start({"--idle-timeout", "0.5"})) << server_.Error();
  }
  test::EventServer server_;
};

TEST_F(EventServerIdle, ConnectionsThatWaitOnTheClientAreClosed) {
  struct Case {
    const char* name;
    std::string send;
    bool answered;  // a whole answer comes first
    int receiveBuffer;
  } cases[] = {
      {"nothing sent", "", false, 0},
      {"half a head", "GET /test/empty HTTP/1.1\r\nHost: h\r\n", false, 0},
      {"a head and part of its body",
       "POST /test/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", false, 0},
      {"idle after an answer", "GET /test/empty HTTP/1.1\r\nHost: h\r\n\r\n", true, 0},
      {"a download it does not read",
       "GET /download/file?size=1000000000 HTTP/1.1\r\nHost: h\r\n\r\n", false, 4096},
      {"an answer of libsoup's it does not read",
       "GET /test/bytes?size=50000000 HTTP/1.1\r\nHost: h\r\n\r\n", false, 4096},
      {"a stalled download", "GET /download/file?size=1000&stallat=10 HTTP/1.1\r\nHost: h\r\n\r\n",
       false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c(server_.Port(), nullptr, 0, k.receiveBuffer);
    ASSERT_TRUE(c.Send(k.send));
    if (k.answered) {
      auto r = c.ReadResponse(Clock::now() + 5s);
      ASSERT_TRUE(r);
      EXPECT_FALSE(SaysClose(r->head));
    }
    // A client that reads nothing makes the server's writes wait; once it reads, they go on.
    // Reading starts only when the server has waited longer than its timeout.
    if (k.receiveBuffer) std::this_thread::sleep_for(3s);
    std::string rest;
    EXPECT_TRUE(c.ReadToEnd(Clock::now() + 20s, rest)) << "still open";
    if (k.answered) {
      EXPECT_EQ(rest, "");
    }
  }
  // A server that takes its time is no idle client: the answer comes whole.
  Connection slow(server_.Port());
  ASSERT_TRUE(
      slow.Send("GET /test/slow?delay_ms=1200&chunks=2&size=4 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = slow.ReadResponse(Clock::now() + 20s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 8u);
  EXPECT_TRUE(AnswersPromptly(server_));
}

TEST(EventServerLimits, ManyIdleConnectionsLeaveRoomForANewClient) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    rlim_t descriptors;  // the server's limit, lowered once it runs; 0 leaves it
  } cases[] = {
      {"at the connection cap", {"--max-connections", "40"}, 0},
      {"at the descriptor limit", {}, 64},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string dir = test::MakeTempDir("event-server-limits");
    ASSERT_FALSE(dir.empty());
    const std::string errors = dir + "/stderr";
    test::EventServer server;
    ASSERT_TRUE(server.Start(k.args, errors)) << server.Error();
    if (k.descriptors) {
      rlimit limit{k.descriptors, k.descriptors};
      ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    }
    // Idle connections, every other one with half a head, more than the server may hold.
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 100; ++i) {
      idle.push_back(std::make_unique<Connection>(server.Port()));
      ASSERT_TRUE(idle.back()->Open()) << i;
      if (i % 2) {
        ASSERT_TRUE(idle.back()->Send("GET /test/empty HTTP/1.1\r\n"));
      }
    }
    EXPECT_TRUE(AnswersPromptly(server, 10s));
    EXPECT_TRUE(AnswersPromptly(server, 10s));
    const std::string log = test::ReadFileText(errors);
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 3) << log.substr(0, 2000);
    server.Stop();
    test::RemoveTree(dir);
  }
}

TEST(EventServerLimits, ANewClientAtTheCapClosesOnlyTheLongestIdle) {
  constexpr int kCap = 5;
  test::EventServer server;
  ASSERT_TRUE(server.Start({"--max-connections", std::to_string(kCap)})) << server.Error();
  const std::string request = "GET /test/empty HTTP/1.1\r\nHost: h\r\n\r\n";
  // Each answered in turn, so they have waited for their next request in this order.
  std::vector<std::unique_ptr<Connection>> kept;
  for (int i = 0; i < kCap; ++i) {
    kept.push_back(std::make_unique<Connection>(server.Port()));
    ASSERT_TRUE(kept.back()->Send(request)) << i;
    ASSERT_TRUE(kept.back()->ReadResponse(Clock::now() + 10s)) << i;
  }
  Connection newcomer(server.Port());
  ASSERT_TRUE(newcomer.Send(request));
  auto r = newcomer.ReadResponse(Clock::now() + 10s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::string rest;
  EXPECT_TRUE(kept[0]->ReadToEnd(Clock::now() + 10s, rest)) << "the longest idle is still open";
  // Room for one client costs one connection: every other one still answers.
  for (int i = 1; i < kCap; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(kept[static_cast<std::size_t>(i)]->Send(request));
    auto again = kept[static_cast<std::size_t>(i)]->ReadResponse(Clock::now() + 10s);
    ASSERT_TRUE(again) << "closed to make room it did not need";
    EXPECT_EQ(again->status, 200);
  }
}

TEST(EventServerLimits, ABodyOverTheLimitIsRefused) {
  test::EventServer server;
  ASSERT_TRUE(server.Start({"--max-request-bytes", "65536"})) << server.Error();
  std::string chunks;
  for (int i = 0; i < 6; ++i) chunks += "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    int status;
  } cases[] = {
      {"a length over the limit, the body not sent",
       "POST /test/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 65537\r\n\r\n", "", 413},
      {"a length far over the limit",
       "POST /test/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 200000000\r\n\r\n",
       std::string(1000, 'b'), 413},
      {"a chunked body that grows past it",
       "POST /test/echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", chunks, 413},
      {"a body of the limit",
       "POST /test/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 65536\r\n\r\n",
       std::string(65536, 'a'), 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c(server.Port());
    ASSERT_TRUE(c.Send(k.head + k.body));
    auto r = c.ReadResponse(Clock::now() + 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->head;
    if (k.status == 413) {
      EXPECT_TRUE(SaysClose(r->head)) << r->head;
      std::string rest;
      EXPECT_TRUE(c.ReadToEnd(Clock::now() + 10s, rest));
    } else {
      EXPECT_TRUE(r->body.ends_with("\r\n\r\n" + k.body));
    }
  }
  // A head that never ends is cut off too, once it is past what any request may hold.
  Connection endless(server.Port());
  ASSERT_TRUE(endless.Send("GET /test/empty HTTP/1.1\r\nHost: h\r\n"));
  const std::string line = "X-Long: " + std::string(1000, 'a') + "\r\n";
  for (int i = 0; i < 4096 && endless.Send(line); ++i) {
  }
  std::string rest;
  EXPECT_TRUE(endless.ReadToEnd(Clock::now() + 10s, rest)) << "still open";

  auto echoes = server.Record("echo");
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(echoes[0].bodyLength, 65536);
  EXPECT_TRUE(AnswersPromptly(server));
}

TEST(EventServerLimits, TheRecordKeepsTheNewestRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t pad;   // bytes of one more header line of each request
    std::size_t kept;  // of 8 requests
  } cases[] = {
      {"by count", {"--record-entries", "5"}, 0, 5},
      {"by bytes", {"--record-bytes", "20000"}, 6000, 3},
      {"one entry larger than the bound", {"--record-bytes", "1000"}, 6000, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::EventServer server;
    ASSERT_TRUE(server.Start(k.args)) << server.Error();
    Connection c(server.Port());
    for (int i = 0; i < 8; ++i) {
      std::string pad = k.pad ? "X-Pad: " + std::string(k.pad, 'p') + "\r\n" : "";
      ASSERT_TRUE(c.Send("GET /test/empty?i=" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n" +
                         pad + "\r\n"));
      ASSERT_TRUE(c.ReadResponse(Clock::now() + 5s));
    }
    auto entries = server.Record();
    ASSERT_EQ(entries.size(), k.kept);
    for (std::size_t i = 0; i < k.kept; ++i)
      EXPECT_EQ(entries[i].target, "/test/empty?i=" + std::to_string(8 - k.kept + i));
    EXPECT_EQ(server.RecordDropped(), static_cast<std::int64_t>(8 - k.kept));
    server.ClearRecord();
    EXPECT_TRUE(server.Record().empty());
    EXPECT_EQ(server.RecordDropped(), 0);
  }
}

// A server whose --root is DIR/site, next to DIR/site-private/secret.txt, the file that no
// request may read.
class EventServerStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("event-server-static");
    ASSERT_FALSE(dir_.empty());
    const std::string site = dir_ + "/site";
    std::filesystem::create_directories(site + "/sub");
    std::filesystem::create_directories(dir_ + "/site-private");
    Write(dir_ + "/site-private/secret.txt", "SECRET");
    Write(site + "/good.txt", "good");
    Write(site + "/A.txt", "decoded twice");
    Write(site + "/%41.txt", "percent");
    Write(site + "/two..dots.txt", "dots");
    Write(site + "/sub/index.html", "index");
    std::filesystem::create_symlink("../site-private/secret.txt", site + "/out");
    std::filesystem::create_symlink("../site-private", site + "/outdir");
    std::filesystem::create_symlink("good.txt", site + "/in");
    ASSERT_TRUE(server_.Start({"--root", site})) << server_.Error();
  }
  void TearDown() override {
    server_.Stop();
    test::RemoveTree(dir_);
  }
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(test::WriteFileText(path, text)) << path;
  }

  std::string dir_;
  test::EventServer server_;
};

TEST_F(EventServerStatic, ServesOnlyWhatLiesInsideTheRoot) {
  struct Case {
    const char* target;
    std::optional<std::string> body;  // none: refused, whatever the status says why
  } cases[] = {
      {"/static/good.txt", "good"},
      {"/static/sub/", "index"},
      {"/static/in", "good"},             // a link that stays inside
      {"/static/two..dots.txt", "dots"},  // ".." inside a name is no segment
      {"/static/%2541.txt", "percent"},   // decoded once, as any path
      {"/static-private/secret.txt", std::nullopt},
      {"/static/../site-private/secret.txt", std::nullopt},
      {"/static/%2e%2e/site-private/secret.txt", std::nullopt},
      {"/static/..%2fsite-private/secret.txt", std::nullopt},
      {"/static/sub/../../site-private/secret.txt", std::nullopt},
      {"/static//etc/passwd", std::nullopt},
      {"/static/out", std::nullopt},  // a link out of the root
      {"/static/outdir/secret.txt", std::nullopt},
      {"/static", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Connection conn(server_.Port());
    ASSERT_TRUE(conn.Send(std::string("GET ") + c.target +
                          " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    auto r = conn.ReadResponse(Clock::now() + 5s);
    ASSERT_TRUE(r);
    if (c.body) {
      EXPECT_EQ(r->status, 200) << r->head;
      EXPECT_EQ(r->body, *c.body);
    } else {
      EXPECT_TRUE(r->status == 404 || r->status == 400) << r->head;
      EXPECT_EQ(r->body.find("SECRET"), std::string::npos);
      EXPECT_EQ(r->body.find("root:"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tessaro
