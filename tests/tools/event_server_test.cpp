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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "support/event_server_env.h"
#include "support/process.h"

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
  explicit Connection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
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

// The server is up and answers a plain request on a fresh connection within a second.
::testing::AssertionResult AnswersPromptly(testing::EventServer& server) {
  if (!server.Alive()) return ::testing::AssertionFailure() << "the server has ended";
  Connection c(server.Port());
  if (!c.Send("GET /test/empty HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"))
    return ::testing::AssertionFailure() << "cannot send";
  auto r = c.ReadResponse(Clock::now() + 1s);
  if (!r) return ::testing::AssertionFailure() << "no answer within a second";
  if (r->status != 200) return ::testing::AssertionFailure() << r->head;
  return ::testing::AssertionSuccess();
}

// A server of the test's own, for requests that could harm a shared one.
class EventServerHostile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Error(); }
  testing::EventServer server_;
};

TEST(EventServerRecord, KeepsTheRequestAsWritten) {
  auto& server = testing::SharedEventServer();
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
  const testing::RecordEntry& r = entries[0];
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

// A server whose --root is DIR/site, next to DIR/site-private/secret.txt, the file that no
// request may read.
class EventServerStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir("event-server-static");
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
    testing::RemoveTree(dir_);
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
  testing::EventServer server_;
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
