// The WinInet-shaped layer's handles and requests against real servers on loopback: handles
// and arguments, headers, reading, header queries, redirects and sessions, the request
// line, TLS, proxies and the connected state. The test binary's main() is here too.
#include "inet_test_env.h"

namespace tessaro::inet_test {
namespace {

// ---- Handles, arguments and results ----

TEST(InetHandles, OpenConnectRequestCloseGiveHandlesAndOnes) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, "", "", 0);
  ASSERT_NE(net, 0u);
  // InternetConnectA only builds a connection handle here; nothing below checks whether it dials
  // the server at this point.
  inet::Handle con =
      inet::InternetConnectA(net, "127.0.0.1", static_cast<std::uint32_t>(TestServer::Port()), "",
                             "", inet::kServiceHttp, 0, 0);
  ASSERT_NE(con, 0u);
  // The null verb must become GET on the wire, and kFlagReload is passed to show that the flag
  // does not stop the request from opening.
  inet::Handle req = inet::HttpOpenRequestA(con, nullptr, "/hello", "HTTP/1.1", nullptr, nullptr,
                                            inet::kFlagReload, 0);
  ASSERT_NE(req, 0u);
  EXPECT_EQ(inet::HttpSendRequestA(req, "", 0, "", 0), 1u);
  EXPECT_EQ(TestServer::Last().method, "GET");  // a null verb is GET
  EXPECT_EQ(ReadBody(req), "hello world");
  EXPECT_EQ(inet::InternetCloseHandle(req), 1u);
  // Every close returns 1 once and 0 afterwards, so a second close of the same request handle must
  // fail.
  EXPECT_EQ(inet::InternetCloseHandle(req), 0u);  // already gone
  EXPECT_EQ(inet::InternetCloseHandle(net), 1u);
  // Closing the Internet handle also took its child connection with it, so closing the child now
  // finds nothing and returns 0.
  EXPECT_EQ(inet::InternetCloseHandle(con), 0u);  // closed with its parent
  // Zero is the failure value of every open call, so it is never a live handle to close.
  EXPECT_EQ(inet::InternetCloseHandle(0), 0u);
}

TEST(InetHandles, WrongOrMissingHandlesAndArgumentsFail) {
  // The count starts at 77 so the check below can tell that a failed read still resets the count
  // to zero.
  std::uint32_t got = 77;
  char buf[16];
  EXPECT_EQ(inet::InternetReadFile(0, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  // Type 2 is not one of the accepted open types. The proxy type is refused with a null proxy list
  // and again with an empty one, because it needs a list to go through.
  EXPECT_EQ(inet::InternetOpenA(kAgent, 2, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(inet::InternetOpenA(kAgent, inet::kOpenTypeProxy, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(inet::InternetOpenA(kAgent, inet::kOpenTypeProxy, "", "", 0), 0u);
  for (std::uint32_t type :
       {inet::kOpenTypePreconfig, inet::kOpenTypeDirect, inet::kOpenTypePreconfigNoAutoproxy}) {
    // A null agent is accepted for each of these three direct or preconfigured types; each handle
    // is closed at once so none lingers.
    inet::Handle h = inet::InternetOpenA(nullptr, type, nullptr, nullptr, 0);
    EXPECT_NE(h, 0u) << type;
    inet::InternetCloseHandle(h);
  }
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // A request handle where a connection handle belongs, and the reverse.
  EXPECT_EQ(inet::HttpOpenRequestA(net, "GET", "/", nullptr, nullptr, nullptr, 0, 0), 0u);
  // A null host is refused before any connection handle exists.
  EXPECT_EQ(inet::InternetConnectA(net, nullptr, 80, "", "", inet::kServiceHttp, 0, 0), 0u);
  // Only the HTTP service is accepted; service 1 is refused.
  EXPECT_EQ(inet::InternetConnectA(net, "127.0.0.1", 80, "", "", 1 /* ftp */, 0, 0), 0u);
  // Port 1 still yields a usable connection handle: the request opened on it below passes its
  // ASSERT_NE, so the failure only shows up at send time.
  inet::Handle con = inet::InternetConnectA(net, "127.0.0.1", 1, "", "", inet::kServiceHttp, 0, 0);
  // A connection handle passed where an Internet handle belongs is refused.
  EXPECT_EQ(inet::InternetConnectA(con, "127.0.0.1", 80, "", "", inet::kServiceHttp, 0, 0), 0u);
  // Reading a request that was never sent, and a send nobody answers (port 1 is closed).
  inet::Handle req = inet::HttpOpenRequestA(con, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(req, 0u);
  // Preset to 5 so the test can see that the unsent request's failed read zeroes the count.
  got = 5;
  EXPECT_EQ(inet::InternetReadFile(req, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  // Nothing listens on port 1, so the send fails and returns 0.
  EXPECT_EQ(inet::HttpSendRequestA(req, nullptr, 0, nullptr, 0), 0u);
  // Closing the root here also ends con and req.
  inet::InternetCloseHandle(net);
}

TEST(InetHandles, EmptyVerbAndObjectAreDefaultsAndNullTextsDifferOnlyWhereWinInetSays) {
  RawServer raw;
  // An empty verb and a null object must produce "GET /" on the wire.
  Response a = Exchange(raw.Port(), "", nullptr);
  // An empty object with the POST verb must also become "/", and the body "a=1&b=2" is sent after
  // the headers.
  Response b = Exchange(raw.Port(), "POST", "", nullptr, "a=1&b=2");
  EXPECT_EQ(a.body, "ok");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "GET / HTTP/1.1");
  EXPECT_EQ(got[1].substr(0, got[1].find("\r\n")), "POST / HTTP/1.1");
  // The body is the last 7 bytes of the captured request, with nothing after it.
  EXPECT_EQ(got[1].substr(got[1].size() - 7), "a=1&b=2");
  // A POST with a body carries exactly one Content-Length, whether or not the caller gave one.
  EXPECT_EQ(CountHeader(HeaderLines(got[1]), "Content-Length"), 1);
}

// ---- Headers as given ----

TEST(InetHeaders, CallerLinesAreSentAsGivenAndNoneTwice) {
  RawServer raw;
  // The caller supplies its own User-Agent, Accept-Encoding, Host, Content-Length and Connection,
  // plus two lines with the same name, to test both replacement and repetition.
  Exchange(raw.Port(), "GET", "/h",
           "User-Agent: Custom/2\r\nAccept-Encoding: identity\r\nAccept: */*\r\n"
           "Referer: http://ref.example/\r\nX-Two: a\r\nX-Two: b\r\n"
           "Content-Length: 99\r\nHost: virtual.example\r\nConnection: keep-alive\r\n");
  // An empty header string counts as no caller lines, so the second request shows the defaults.
  Exchange(raw.Port(), "GET", "/d", "");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 2u);
  auto lines = HeaderLines(got[0]);
  // For each of these names, the caller's line replaces the layer's default instead of being added
  // beside it.
  for (const char* name : {"User-Agent", "Accept-Encoding", "Accept", "Referer", "Host"}) {
    EXPECT_EQ(CountHeader(lines, name), 1) << name << "\n" << got[0];
  }
  EXPECT_NE(got[0].find("\r\nUser-Agent: Custom/2\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nAccept-Encoding: identity\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nReferer: http://ref.example/\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nHost: virtual.example\r\n"), std::string::npos);
  // Connection also appears once, whether it came from the caller or from the layer.
  EXPECT_EQ(CountHeader(lines, "Connection"), 1) << got[0];
  // Two caller lines with the same name are both kept; only the layer's own defaults are removed
  // when they clash.
  EXPECT_EQ(CountHeader(lines, "X-Two"), 2);
  // A GET without a body says no length, whatever the caller wrote.
  EXPECT_EQ(got[0].find("Content-Length: 99"), std::string::npos);
  // Without caller lines: the agent given to InternetOpenA, and no encoding asked for.
  auto plain = HeaderLines(got[1]);
  // With no caller lines, the User-Agent is the agent string given to InternetOpenA.
  EXPECT_NE(got[1].find(std::string("\r\nUser-Agent: ") + kAgent + "\r\n"), std::string::npos);
  // No Accept-Encoding is sent unless the caller asks for one.
  EXPECT_EQ(CountHeader(plain, "Accept-Encoding"), 0) << got[1];
  EXPECT_EQ(CountHeader(plain, "Host"), 1);
}

TEST(InetHeaders, LineBreaksInHeaderTextNeverMakeAnotherRequest) {
  RawServer raw;
  // The header text mixes a lone CR, a lone LF and a blank line followed by a second request line.
  Exchange(raw.Port(), "GET", "/h",
           "X-A: 1\rX-B: 2\nX-C: 3\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  auto got = raw.Received();
  // The server must see a single request, however many request lines the header text contains.
  ASSERT_EQ(got.size(), 1u);
  auto lines = HeaderLines(got[0]);
  EXPECT_EQ(got[0].find("/smuggled"), std::string::npos) << got[0];
  // The first blank line must be the end of the data, so no bytes follow the header block.
  EXPECT_EQ(got[0].find("\r\n\r\n") + 4, got[0].size()) << "bytes after the headers";
  // A lone CR or a lone LF still ends a header line, so each of X-A, X-B and X-C arrives once as
  // its own line.
  for (const char* name : {"X-A", "X-B", "X-C"}) EXPECT_EQ(CountHeader(lines, name), 1) << name;
  // The caller's text cannot add a second Host line.
  EXPECT_EQ(CountHeader(lines, "Host"), 1);
}

TEST(InetHeaders, PragmaNoCacheFlagAndNoCookiesFlag) {
  RawServer raw;
  // A cookie stored for the raw server's URL; the store adds it to the requests that follow unless
  // they opt out.
  ASSERT_EQ(inet::InternetSetCookieA(raw.Url("/").c_str(), "jar", "1"), 1u);
  Exchange(raw.Port(), "GET", "/p", nullptr, {}, inet::kFlagPragmaNoCache);
  // kFlagNoCookies leaves the caller's own Cookie line alone but keeps the store's cookie out of
  // it.
  Exchange(raw.Port(), "GET", "/n", "Cookie: mine=2\r\n", {}, inet::kFlagNoCookies);
  Exchange(raw.Port(), "GET", "/m", "Cookie: mine=2\r\n");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\r\nPragma: no-cache\r\n"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\r\nCookie: jar=1\r\n"), std::string::npos) << got[0];
  // The "\r\n" right after mine=2 shows the line holds only the caller's value: jar=1 was not
  // merged in.
  EXPECT_NE(got[1].find("\r\nCookie: mine=2\r\n"), std::string::npos) << got[1];
  // The caller's cookie line and the store's cookies travel on one Cookie line.
  auto lines = HeaderLines(got[2]);
  EXPECT_EQ(CountHeader(lines, "Cookie"), 1) << got[2];
  // The caller's cookies come first, then the store's, joined by "; ".
  EXPECT_NE(got[2].find("\r\nCookie: mine=2; jar=1\r\n"), std::string::npos) << got[2];
  // Empties the cookie store so jar=1 does not leak into later tests.
  ClearStore();
}

// ---- Reading ----

TEST(InetRead, ChunksOfTheCallersSizeThenZeroAtTheEnd) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // kFlagNoCacheWrite keeps the responses of these tests out of the cache.
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/size?n=1300").c_str(), nullptr,
                                            0, inet::kFlagNoCacheWrite, 0);
  ASSERT_NE(req, 0u);
  std::vector<std::uint32_t> sizes;
  std::string body;
  char buf[512];
  // Six reads of 512 bytes over a 1300-byte body: 512, 512, then the remaining 276 (1300 - 1024),
  // and after that each read still succeeds but returns 0.
  for (int i = 0; i < 6; ++i) {
    // A nonsense preset, so every recorded size must have been written by the read itself.
    std::uint32_t got = 12345;
    ASSERT_EQ(inet::InternetReadFile(req, buf, sizeof buf, &got), 1u);
    sizes.push_back(got);
    body.append(buf, got);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{512, 512, 276, 0, 0, 0}));
  ASSERT_EQ(body.size(), 1300u);
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The /size handler fills byte i with i % 251, so byte 251 reads as 0 again; a dropped or
    // repeated chunk would break the pattern.
    ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
  }
  std::uint32_t got = 9;
  // At the end of the body, a read with a null buffer and a size of zero still succeeds and
  // reports 0.
  EXPECT_EQ(inet::InternetReadFile(req, nullptr, 0, &got), 1u);
  EXPECT_EQ(got, 0u);
  inet::InternetCloseHandle(net);
}

TEST(InetRead, EmptyAndChunkedBodies) {
  EXPECT_EQ(OpenUrl(TestServer::Url("/empty"), inet::kFlagNoCacheWrite).body, "");
  EXPECT_EQ(OpenUrl(TestServer::Url("/chunked"), inet::kFlagNoCacheWrite).body, "part1part2");
  Response missing = OpenUrl(TestServer::Url("/missing"), inet::kFlagNoCacheWrite);
  // A 404 still counts as a sent request: the layer reports failure only when no answer arrives.
  EXPECT_TRUE(missing.sent);  // an HTTP error status is still an answer
  // The raw headers begin with the server's status line exactly as received.
  EXPECT_EQ(missing.raw.substr(0, 22), "HTTP/1.1 404 Not Found");
}

// True once the thread sleeps in the kernel (state S in its stat line): waiting.
bool Sleeping(pid_t tid) {
  // A missing or unreadable stat file gives an empty string, and the function then returns false.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The thread name sits in parentheses and may itself contain ") ", so the last match marks where
  // the state letter follows.
  const std::size_t name = stat.rfind(") ");
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

TEST(InetRead, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
  // Runs once with the request handle closed and once with its root Internet handle closed, to
  // check that closing a parent also ends its children's blocked reads.
  for (bool closeParent : {false, true}) {
    SCOPED_TRACE(closeParent ? "the parent closed" : "the request closed");
    inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
    // The server has sent its head and "abc" and holds the rest for good.
    inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/stall").c_str(), nullptr, 0,
                                              inet::kFlagNoCacheWrite, 0);
    ASSERT_NE(req, 0u);
    // Starting at 99 shows that the reader thread really stored a result before the checks read
    // it.
    std::atomic<std::uint32_t> result{99};
    std::atomic<std::uint32_t> bytes{99};
    std::atomic<pid_t> readerTid{0};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread reader([&] {
      char buf[512];
      std::uint32_t got = 0;
      // Records the reader's kernel thread id so that Sleeping() can watch its state.
      readerTid = static_cast<pid_t>(::gettid());
      result = inet::InternetReadFile(req, buf, sizeof buf, &got);  // waits for 512 bytes
      bytes = got;
      finished.set_value();
    });
    // The read has begun and waits for the bytes that never come.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Polls every millisecond until the reader sleeps in the kernel, giving up after 60 s so that
    // a hang cannot stall the run.
    while ((readerTid == 0 || !Sleeping(readerTid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    // The read must still be pending when the close happens; otherwise the test would prove
    // nothing.
    EXPECT_NE(done.wait_for(0s), std::future_status::ready)
        << "the read should be waiting for the rest of the body";
    // The close comes from the main thread while the reader is still blocked inside
    // InternetReadFile.
    EXPECT_EQ(inet::InternetCloseHandle(closeParent ? net : req), 1u);
    // Woken by the close, long before the layer's own receive timeout would end the read.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(inet::kReceiveTimeoutSeconds / 3)),
              std::future_status::ready);
    reader.join();
    // The interrupted read fails and reports 0 bytes, even though "abc" had already arrived.
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(bytes.load(), 0u);
    // In the closeParent round net is already closed and this returns 0 unchecked; in the other
    // round it releases net.
    inet::InternetCloseHandle(net);
  }
}

// ---- Header queries ----

TEST(InetQuery, RawHeadersCrlfAndTooSmallBuffer) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/hello").c_str(), nullptr, 0,
                                            inet::kFlagNoCacheWrite, 0);
  ASSERT_NE(req, 0u);
  // RawHeaders returns the CRLF form: the status line, each header, and a final blank line.
  std::string raw = RawHeaders(req);
  EXPECT_EQ(raw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
  EXPECT_NE(raw.find("\r\nContent-Length: 11\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << raw;
  // The first "\r\n\r\n" is the terminator at the very end, so the headers contain no blank line
  // inside them.
  EXPECT_EQ(raw.find("\r\n\r\n"), raw.size() - 4) << "one empty line, at the end";

  std::string small(10, 'x');
  std::uint32_t len = 10;
  // A buffer of 10 bytes is too small, so the call fails, leaves the buffer untouched, and writes
  // the size it needs into len.
  EXPECT_EQ(inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, small.data(), &len, 0), 0u);
  EXPECT_EQ(small, std::string(10, 'x')) << "nothing written on failure";
  EXPECT_EQ(len, raw.size() + 1) << "the size needed, terminating zero included";
  std::string exact(len, 'x');
  // With len set to exactly the size needed, the query succeeds and len drops to the text length,
  // without the terminating zero.
  EXPECT_EQ(inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, exact.data(), &len, 0), 1u);
  EXPECT_EQ(len, raw.size());
  EXPECT_EQ(exact.substr(0, len), raw);
  EXPECT_EQ(exact[len], '\0');

  char status[8];
  len = sizeof status;
  // The status code comes back as text; "200" plus its zero fits in 8 bytes.
  EXPECT_EQ(inet::HttpQueryInfoText(req, inet::kQueryStatusCode, status, &len, 0), 1u);
  EXPECT_STREQ(status, "200");
  inet::InternetCloseHandle(net);
}

TEST(InetQuery, ContentLengthAsNumberPresentAndAbsent) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  struct Case {
    const char* path;
    std::uint32_t result;
    std::uint32_t value;
  };
  // /chunked has no Content-Length header, so the numeric query fails there and value stays 0;
  // 70000 shows that numbers beyond 16 bits come back whole.
  for (Case c : {Case{"/hello", 1, 11}, Case{"/size?n=70000", 1, 70000}, Case{"/chunked", 0, 0}}) {
    inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url(c.path).c_str(), nullptr, 0,
                                              inet::kFlagNoCacheWrite, 0);
    ASSERT_NE(req, 0u);
    std::uint32_t value = 0;
    // The numeric form needs len to be 4, the size of a uint32.
    std::uint32_t len = 4;
    std::uint32_t index = 0;
    // The index pointer is passed here and left null in the status query below; both forms are
    // accepted.
    EXPECT_EQ(inet::HttpQueryInfoNumber(req, inet::kQueryContentLength | inet::kQueryFlagNumber,
                                        &value, &len, &index),
              c.result)
        << c.path;
    EXPECT_EQ(value, c.value) << c.path;
    std::uint32_t status = 0;
    len = 4;
    EXPECT_EQ(inet::HttpQueryInfoNumber(req, inet::kQueryStatusCode | inet::kQueryFlagNumber,
                                        &status, &len, nullptr),
              1u);
    EXPECT_EQ(status, 200u);
    // A length of 2 is too small for a number, so the query fails and reports the 4 bytes it
    // needs.
    std::uint32_t shortLen = 2;
    EXPECT_EQ(inet::HttpQueryInfoNumber(req, inet::kQueryStatusCode | inet::kQueryFlagNumber,
                                        &status, &shortLen, nullptr),
              0u);
    EXPECT_EQ(shortLen, 4u);
    inet::InternetCloseHandle(req);
  }
  inet::InternetCloseHandle(net);
}

// ---- Redirects, sessions, connections ----

TEST(InetSession, RedirectsAreFollowed) {
  // InternetOpenUrlA follows the redirect: the body and raw headers are those of the final 200,
  // not of the redirect response.
  Response r = OpenUrl(TestServer::Url("/redirect"), inet::kFlagNoCacheWrite);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.raw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  // The InternetConnectA and HttpOpenRequestA path follows redirects as well.
  Response e =
      Exchange(TestServer::Port(), "GET", "/redirect", nullptr, {}, inet::kFlagNoCacheWrite);
  EXPECT_EQ(e.body, "hello world");
}

TEST(InetSession, KeepAliveConnectionServesLaterInternetHandles) {
  OpenUrl(TestServer::Url("/hello"), inet::kFlagNoCacheWrite);  // warm up
  // The count starts after the warm-up request, so only the five exchanges below are counted.
  TestServer::ResetConnections();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(
        Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite).body,
        "hello world");
  }
  // The server saw one connection for all five exchanges, so the keep-alive connection was reused
  // across them.
  EXPECT_EQ(TestServer::ConnectionCount(), 1u);
}

// ---- The request line ----

TEST(InetRequestLine, ForbiddenBytesAreEncodedOthersGoAsTheyStand) {
  struct Case {
    std::string object;
    std::string wire;
  };
  // Bytes that are not allowed in a request line (space, CR, LF, quotes, angle brackets,
  // backslash, caret, backtick, braces, pipe, controls, DEL and every byte of 0x80 or above)
  // become %XX in upper-case hex. Everything else, including '#', '+' and malformed escapes like
  // %zz, passes through unchanged, and an object without a leading '/' gets one.
  const Case cases[] = {
      {"/x?sKey=A1&t=0.584", "/x?sKey=A1&t=0.584"},
      {"/x?k=a+b=c#frag%41%zz", "/x?k=a+b=c#frag%41%zz"},
      {"/a b", "/a%20b"},
      {"/a\rb", "/a%0Db"},
      {"/a\nb", "/a%0Ab"},
      {"/a\r\nX-Injected: 1\r\n\r\nGET /two HTTP/1.1",
       "/a%0D%0AX-Injected:%201%0D%0A%0D%0AGET%20/two%20HTTP/1.1"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {std::string("/\x01\x7f\x80\xff\t", 6), "/%01%7F%80%FF%09"},
      {"/\xb6\xd2\xbb\xbb", "/%B6%D2%BB%BB"},  // GBK bytes
      {"x?y", "/x?y"},
      {"/~!$'()*,;:@[]", "/~!$'()*,;:@[]"},
  };
  // The same cases go once through HttpOpenRequestA and once through a URL given to
  // InternetOpenUrlA.
  for (bool viaUrl : {false, true}) {
    RawServer raw;
    for (const auto& c : cases) {
      if (viaUrl) {
        // Objects without a leading '/' are only tried through HttpOpenRequestA, not through a
        // URL.
        if (c.object.front() != '/') continue;
        OpenUrl(raw.Url(c.object), inet::kFlagNoCacheWrite);
      } else {
        Exchange(raw.Port(), "GET", c.object.c_str(), nullptr, {}, inet::kFlagNoCacheWrite);
      }
    }
    auto got = raw.Received();
    // i walks the captured requests in the order they were sent, skipping the same cases the
    // sending loop skipped.
    std::size_t i = 0;
    for (const auto& c : cases) {
      if (viaUrl && c.object.front() != '/') continue;
      ASSERT_LT(i, got.size());
      const std::string& req = got[i++];
      EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET " + c.wire + " HTTP/1.1") << c.wire;
      EXPECT_EQ(req.find("\r\nX-Injected"), std::string::npos);
      // A CR or LF in the object must never end the request early, so nothing may follow its
      // header block.
      EXPECT_EQ(req.find("\r\n\r\n") + 4, req.size()) << "a second request followed";
    }
    // Every captured request was matched against a case, so no extra request reached the server.
    EXPECT_EQ(i, got.size());
  }
}

TEST(InetRequestLine, HostAndPortCannotCarryAnythingElse) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // A host must be a bare name or address: CR/LF, a space, a path, a port, user information, a
  // fragment, an empty string and an unclosed bracket are each refused.
  for (const char* host : {"127.0.0.1\r\nX-Injected: 1", "127.0.0.1 x", "127.0.0.1/x",
                           "127.0.0.1:80", "user@127.0.0.1", "127.0.0.1#", "", "[::1"}) {
    EXPECT_EQ(inet::InternetConnectA(net, host, 80, "", "", inet::kServiceHttp, 0, 0), 0u) << host;
  }
  // 65536 is one past the largest 16-bit port.
  EXPECT_EQ(inet::InternetConnectA(net, "127.0.0.1", 65536, "", "", inet::kServiceHttp, 0, 0), 0u);
  // Refused URLs: a CR/LF in the host, a port above 65535, a port that is not a number, a scheme
  // other than http, a space in the host, and a URL with no scheme.
  for (std::string url :
       {"http://127.0.0.1\r\nX-Injected: 1/", "http://127.0.0.1:99999/", "http://127.0.0.1:8x/",
        "ftp://127.0.0.1/", "http://a b/", "127.0.0.1/"}) {
    EXPECT_EQ(inet::InternetOpenUrlA(net, url.c_str(), nullptr, 0, 0, 0), 0u) << url;
  }
  inet::Handle con = inet::InternetConnectA(net, "127.0.0.1", 80, "", "", inet::kServiceHttp, 0, 0);
  // A verb containing spaces or CR/LF is refused, so the caller cannot write a request line
  // through it.
  EXPECT_EQ(
      inet::HttpOpenRequestA(con, "GET /x HTTP/1.1\r\n", "/", nullptr, nullptr, nullptr, 0, 0), 0u);
  inet::InternetCloseHandle(net);
}

// ---- TLS ----

TEST(InetTls, HttpsGoesThroughTlsAndAnUntrustedCertificateIsRefused) {
  // Without a TLS backend in GIO no https request could work at all, so failing here gives a
  // clearer message than the checks below would.
  ASSERT_TRUE(g_tls_backend_supports_tls(g_tls_backend_get_default()))
      << "glib-networking is missing: https cannot work";
  // The directory is named per process, so parallel test runs do not share certificate files.
  std::string dir = g_get_tmp_dir() + std::string("/inet-tls-") + std::to_string(getpid());
  fs::create_directories(dir);
  std::string cert = dir + "/cert.pem";
  std::string key = dir + "/key.pem";
  const char* argv[] = {"openssl", "req",       "-x509",         "-newkey",    "rsa:2048",
                        "-nodes",  "-subj",     "/CN=127.0.0.1", "-days",      "1",
                        "-keyout", key.c_str(), "-out",          cert.c_str(), nullptr};
  gint status = -1;
  // The test is skipped, not failed, when openssl is absent or fails; its temporary directory is
  // removed first.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
      status != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "openssl cannot make a test certificate";
  }
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
  ASSERT_NE(certificate, nullptr);

  // The server gets its own context and loop, so that it runs on its own thread while the main
  // thread blocks inside the layer.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::promise<int> listening;  // the port, or 0 when the server could not listen
  std::future<int> listened = listening.get_future();
  std::thread server([&] {
    // Pushing the context as the thread default makes the soup server attach its sources to this
    // loop.
    g_main_context_push_thread_default(context);
    SoupServer* tls = soup_server_new("tls-certificate", certificate, nullptr);
    soup_server_add_handler(
        tls, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(msg, 200, nullptr);
        },
        nullptr, nullptr);
    int port = 0;
    // Port 0 lets the system pick a free port; the server listens on IPv4 only and speaks https.
    if (soup_server_listen_local(tls, 0,
                                 static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                      SOUP_SERVER_LISTEN_HTTPS),
                                 nullptr)) {
      GSList* uris = soup_server_get_uris(tls);
      port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    // The port is published before the loop runs. A 0 means listening failed; the loop then never
    // starts and the thread cleans up straight away.
    listening.set_value(port);
    if (port != 0) g_main_loop_run(loop);
    soup_server_disconnect(tls);
    g_object_unref(tls);
    g_main_context_pop_thread_default(context);
  });
  // However the test ends, the server stops and its thread is joined.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } stop{[&] {
    // The quit is queued onto the server's own context, so it runs on the server thread.
    g_main_context_invoke(
        context,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    server.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    g_object_unref(certificate);
    fs::remove_all(dir);
  }};
  // Waits up to 60 s for the server thread to report its port or its failure.
  ASSERT_EQ(listened.wait_for(60s), std::future_status::ready) << "the server never listened";
  const int port = listened.get();
  ASSERT_NE(port, 0) << "the server could not listen";
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Response r = OpenUrl(url, inet::kFlagNoCacheWrite);
  // An unverifiable certificate makes the request fail, so no response counts as sent.
  EXPECT_FALSE(r.sent) << "a self-signed certificate must not be accepted";
  // What an https URL puts on the wire first: a TLS handshake record, not a request line.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 300ms);
  EXPECT_FALSE(
      OpenUrl("https://127.0.0.1:" + std::to_string(raw.Port()) + "/x", inet::kFlagNoCacheWrite)
          .sent);
  auto got = raw.Received();
  ASSERT_FALSE(got.empty());
  ASSERT_GE(got[0].size(), 2u);
  // In a TLS record, 0x16 marks a handshake and the version field begins with 0x03, so this shows
  // a ClientHello was sent instead of plain HTTP.
  EXPECT_EQ(got[0][0], '\x16');
  EXPECT_EQ(got[0][1], '\x03');
}

// ---- Proxy ----

TEST(InetProxy, ProxyListSendsAbsoluteFormThroughTheProxy) {
  RawServer proxy;
  std::string addr = "127.0.0.1:" + std::to_string(proxy.Port());
  std::string http = "http=" + addr;
  // Both the "http=host:port" form and a bare "host:port" form select the proxy.
  for (const std::string& list : {http, addr}) {
    // The raw proxy answers every request itself with "ok", so the real test server is never
    // reached.
    Response r = Exchange(TestServer::Port(), "GET", "/hello?a=1", nullptr, {},
                          inet::kFlagNoCacheWrite, list.c_str());
    EXPECT_EQ(r.body, "ok") << list;
  }
  auto got = proxy.Received();
  ASSERT_EQ(got.size(), 2u);
  // Through a proxy, the request line uses the absolute form: scheme, host, port, path and query.
  std::string line =
      "GET http://127.0.0.1:" + std::to_string(TestServer::Port()) + "/hello?a=1 HTTP/1.1";
  for (const auto& req : got) EXPECT_EQ(req.substr(0, req.find("\r\n")), line);
  // A direct handle does not go there.
  EXPECT_EQ(
      Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite).body,
      "hello world");
  // The direct request added nothing to the proxy's two captured requests.
  EXPECT_EQ(proxy.Received().size(), 2u);
}

TEST(InetProxy, ThroughTinyproxy) {
  if (!fs::exists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  // A port for tinyproxy: bind, read it, release.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(s);
  std::string dir = g_get_tmp_dir() + std::string("/inet-tinyproxy-") + std::to_string(getpid());
  fs::create_directories(dir);
  std::string conf = dir + "/tinyproxy.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  // A minimal tinyproxy configuration: it listens on loopback, allows only loopback clients, and
  // keeps its pid and log files in the temporary directory.
  std::fprintf(f,
               "Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\n"
               "LogLevel Error\nPidFile \"%s/pid\"\nLogFile \"%s/log\"\n",
               port, dir.c_str(), dir.c_str());
  std::fclose(f);
  GPid pid = 0;
  // -d keeps tinyproxy in the foreground, so the pid from g_spawn_async is the proxy itself and
  // SIGTERM reaches it.
  const char* argv[] = {"/usr/bin/tinyproxy", "-d", "-c", conf.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                            nullptr, &pid, nullptr));
  std::string list = "http=127.0.0.1:" + std::to_string(port);
  Response r;
  // Retries every 100 ms, at most 50 times, until tinyproxy is up and relays the answer.
  for (int i = 0; i < 50 && r.body != "hello world"; ++i) {
    std::this_thread::sleep_for(100ms);
    r = Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite,
                 list.c_str());
  }
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
  EXPECT_EQ(r.body, "hello world");
  // tinyproxy adds a Via header naming itself, which proves the request passed through it.
  EXPECT_NE(TestServer::Last().Header("Via").find("tinyproxy"), std::string::npos);
  fs::remove_all(dir);
}

// ---- Connected state ----

// The child half of the next test: runs only when started by it, in a network namespace
// where the parent decided the routes; TESSARO_INET_CONNECTED_CHILD says the answer due.
TEST(InetConnectedChild, StateAsTheRoutesSay) {
  const char* want = g_getenv("TESSARO_INET_CONNECTED_CHILD");
  // Skipped when run directly; only the parent test sets this variable.
  if (want == nullptr) GTEST_SKIP() << "started by its parent";
  const bool online = std::strcmp(want, "1") == 0;
  std::uint32_t flags = 0;
  EXPECT_EQ(inet::InternetGetConnectedState(&flags, 0), online ? 1u : 0u);
  // Online means both the LAN and the configured flags are set; offline means neither is.
  EXPECT_EQ(flags & (inet::kConnectionLan | inet::kConnectionConfigured),
            online ? inet::kConnectionLan | inet::kConnectionConfigured : 0u);
}

TEST(InetConnected, StateFollowsTheRoutesAndProxyFlagTheEnvironment) {
  // Each answer comes from a network namespace of its own, where only this test decides
  // which routes exist: without a default route the machine is offline, with one (IPv4 or
  // IPv6) online. Nothing leaves the machine: the namespaces have only loopback.
  if (std::system("unshare -n true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no network namespace can be made here";
  }
  char self[4096];
  // readlink does not write a terminating zero, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const struct {
    const char* setup;
    const char* online;
  } cases[] = {
      {"true", "0"},
      {"ip link set lo up", "0"},
      {"ip link set lo up && ip route add 10.0.0.0/8 dev lo", "0"},
      {"ip link set lo up && ip route add default dev lo", "1"},
      {"ip link set lo up && ip -6 route add default dev lo", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    // sh -c takes the arguments after the script as $0 and $1, so exec reruns this binary,
    // filtered to the child test.
    const std::string script = std::string(c.setup) + " && exec \"$0\" \"$1\"";
    const char* argv[] = {
        "unshare", "-n", "sh", "-c", script.c_str(), self, "--gtest_filter=InetConnectedChild.*",
        nullptr};
    // Tells the child which answer the routes of its namespace should give.
    gchar** env = g_environ_setenv(g_get_environ(), "TESSARO_INET_CONNECTED_CHILD", c.online, TRUE);
    // The monitor that reads the routes of the process's own namespace; the NetworkManager
    // one, where that daemon runs, would answer for the machine outside it.
    env = g_environ_setenv(env, "GIO_USE_NETWORK_MONITOR", "netlink", TRUE);
    // ExpectChildTestPasses runs the child with this argument list and environment.
    ExpectChildTestPasses(argv, env);
  }

  // A proxy in the environment is a configured proxy.
  std::uint32_t flags = 0;
  // The current http_proxy is saved so it can be put back after the check.
  std::string old = g_getenv("http_proxy") != nullptr ? g_getenv("http_proxy") : "";
  g_setenv("http_proxy", "http://127.0.0.1:3128", TRUE);
  inet::InternetGetConnectedState(&flags, 0);
  EXPECT_NE(flags & inet::kConnectionProxy, 0u);
  // An empty saved value is treated as "was unset", so the variable is removed instead of being
  // set to "".
  if (old.empty())
    g_unsetenv("http_proxy");
  else
    g_setenv("http_proxy", old.c_str(), TRUE);
}

}  // namespace
}  // namespace tessaro::inet_test

int main(int argc, char** argv) {
  // Every folder this layer writes lives in a fresh temporary home; a child process started
  // by a test inherits the same one.
  std::string base;
  // A cookie child inherits the parent's XDG folders, so it makes no home of its own and deletes
  // nothing on exit.
  if (g_getenv("TESSARO_INET_COOKIE_CHILD") == nullptr) {
    base = g_get_tmp_dir() + std::string("/inet-test-XXXXXX");
    // g_mkdtemp fills in the XXXXXX of base itself, so base then holds the real path; on failure
    // the program exits with 2.
    if (g_mkdtemp(base.data()) == nullptr) return 2;
    g_setenv("XDG_DATA_HOME", (base + "/data").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), TRUE);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // A child in a network namespace may have no loopback to listen on.
  if (g_getenv("TESSARO_INET_CONNECTED_CHILD") == nullptr)
    ::testing::AddGlobalTestEnvironment(new tessaro::inet_test::TestServer);
  int result = RUN_ALL_TESTS();
  // The cookie files are written out before the home that holds them is removed.
  tessaro::inet::FlushCookieFiles();
  if (!base.empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing, so the test result is still
    // returned.
    std::filesystem::remove_all(base, ignored);
  }
  return result;
}
