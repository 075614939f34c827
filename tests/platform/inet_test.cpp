// The WinInet-shaped layer against real servers on loopback: a SoupServer in this process
// on its own thread and main context, and a raw socket server wherever the exact bytes on
// the wire matter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json-glib/json-glib.h>

#include "platform/common/inet_rules.h"
#include "platform/inet.h"
#include "platform/linux/inet_internal.h"
#include "platform/linux/inet_store.h"
#include "platform/sys.h"

namespace inet = tessaro::inet;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The agent handed to InternetOpenA; the header test looks for it verbatim on the wire when the
// caller sends no User-Agent line.
constexpr const char* kAgent = "TessaroTest/1.0";

// ---- The SoupServer of the test binary ----

struct Record {
  std::string method;
  std::string path;
  std::string query;
  // Kept in arrival order with duplicates, so Count can tell a header sent twice from one sent
  // once.
  std::vector<std::pair<std::string, std::string>> headers;

  // Matches in any letter case and returns the first match. An absent header and an empty value
  // both give the empty string.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
  // Counts every case-insensitive match; tests use a count of 1 to prove the layer did not add a
  // second copy of a caller's header.
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers) n += g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0;
    return n;
  }
};

// A gtest environment: SetUp starts the loop thread and blocks until a port is known, and TearDown
// stops it. The static accessors go through instance and so work only between SetUp and TearDown.
class TestServer : public ::testing::Environment {
 public:
  static TestServer* instance;

  void SetUp() override {
    instance = this;
    // Run publishes port_ under mutex_ and notifies cv_; waiting on the predicate means no test
    // can ever build a URL with port 0.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return port_ != 0; });
  }
  void TearDown() override {
    // The quit is queued on the server's own context, so the loop stops from inside an iteration
    // on its thread; join then waits for Run to release the server, loop and context.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  static std::string Url(const std::string& pathAndQuery) {
    return "http://127.0.0.1:" + std::to_string(instance->port_) + pathAndQuery;
  }
  static int Port() { return instance->port_; }

  // Returns a copy taken under the lock, so the test thread never reads a Record the server thread
  // is appending. Before any request it returns an empty Record.
  static Record Last() {
    std::lock_guard lock(instance->mutex_);
    return instance->records_.empty() ? Record{} : instance->records_.back();
  }
  // Each TCP connection has its own client port, and remotePorts_ is a set, so this counts
  // connections rather than requests.
  static std::size_t ConnectionCount() {
    std::lock_guard lock(instance->mutex_);
    return instance->remotePorts_.size();
  }
  static void ResetConnections() {
    std::lock_guard lock(instance->mutex_);
    instance->remotePorts_.clear();
  }

 private:
  // The context is pushed as thread default before the server is made, so its listening sockets
  // attach to this thread's loop and not to the global default context.
  void Run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, Handle, this, nullptr);
    g_signal_connect(server, "request-started", G_CALLBACK(Started), this);
    GError* error = nullptr;
    // g_error aborts the whole binary: without a listening socket no test here could run.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      g_error("listen: %s", error->message);
    }
    GSList* uris = soup_server_get_uris(server);
    {
      std::lock_guard lock(mutex_);
      // Port 0 asked the kernel to choose; with IPv4 only there is one listener, so the first URI
      // holds the port.
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // SetUp's wait predicate rechecks port_, so a notify that arrives before SetUp starts waiting
    // is not lost.
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Reached only after TearDown's quit; the server goes first, then the loop, and the thread
    // default is popped before the context's last reference is dropped.
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Fires once per request, but inserting into a set means a kept-alive connection adds its port
  // only once.
  static void Started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (remote != nullptr && G_IS_INET_SOCKET_ADDRESS(remote)) {
      std::lock_guard lock(self->mutex_);
      self->remotePorts_.insert(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
    }
  }

  // Every request is recorded before it is answered, so Last() shows it even when the answer is a
  // 404.
  static void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                     gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    Record r;
    r.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    r.path = g_uri_get_path(uri);
    // g_uri_get_query returns null for a URL without a query, and a std::string cannot be built
    // from null.
    r.query = g_uri_get_query(uri) != nullptr ? g_uri_get_query(uri) : "";
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      r.headers.emplace_back(name, value);
    {
      std::lock_guard lock(self->mutex_);
      self->records_.push_back(r);
    }
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    std::string p = path;
    // SOUP_MEMORY_COPY because the body is a local string that dies when Handle returns.
    auto reply = [&](const std::string& body) {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                       body.size());
    };
    if (p == "/hello") {
      reply("hello world");
    } else if (p == "/size" || p.rfind("/files/", 0) == 0) {
      const char* n =
          query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "n")) : nullptr;
      // A non-numeric n parses to 0 and yields an empty body.
      std::size_t size = n != nullptr ? std::strtoul(n, nullptr, 10) : 1000;
      std::string body(size, '\0');
      // Byte i is i % 251; 512 % 251 is 10, so a chunk placed at the wrong offset in the read test
      // shows up as wrong bytes.
      for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
      auto param = [&](const char* key) -> const char* {
        return query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, key))
                                : nullptr;
      };
      // Cache-Control from cc and a Set-Cookie from cookie let the cache test produce answers the
      // cache must not keep.
      if (const char* cc = param("cc")) soup_message_headers_append(out, "Cache-Control", cc);
      if (param("cookie") != nullptr) soup_message_headers_append(out, "Set-Cookie", "c=1");
      reply(body);
    } else if (p == "/empty") {
      reply("");
    } else if (p == "/chunked") {
      // Chunked encoding sends no Content-Length, so the numeric Content-Length query fails for
      // this path.
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, "part1", 5);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, "part2", 5);
      soup_message_body_complete(body);
    } else if (p == "/stall") {
      // Headers and a few bytes, then nothing: the body never completes.
      soup_server_message_set_status(msg, 200, nullptr);
      // The body is never completed, so the message never finishes and a client waiting for more
      // bytes stays blocked; the close-from-another-thread test relies on this.
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                               "abc", 3);
    } else if (p == "/redirect") {
      // A relative location, resolved against this server, so following it ends at /hello.
      soup_server_message_set_redirect(msg, 302, "/hello");
    } else if (p == "/redirect-to") {
      const char* to =
          query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "url")) : nullptr;
      // Without a url parameter the redirect goes to "/", which this handler answers with 404.
      soup_server_message_set_redirect(msg, 302, to != nullptr ? to : "/");
    } else if (p == "/cookies") {
      // Three cookies differing only in SameSite and HttpOnly, all on "/", so a later request to
      // any path here may carry them.
      soup_message_headers_append(out, "Set-Cookie", "plain=1; Path=/");
      soup_message_headers_append(out, "Set-Cookie", "lax=2; Path=/; SameSite=Lax; HttpOnly");
      soup_message_headers_append(out, "Set-Cookie", "strict=3; Path=/; SameSite=Strict");
      reply("cookies");
    } else {
      // Unknown paths get a 404 with no body; the read test relies on it as an HTTP error that is
      // still an answer.
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  std::thread thread_;
  // Written by the server thread in Run, then read by TearDown, which only runs after SetUp has
  // seen the port.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards port_, records_ and remotePorts_, which the server thread writes and test threads read.
  std::mutex mutex_;
  std::condition_variable cv_;
  // 0 means not yet listening; SetUp waits for it to change.
  int port_ = 0;
  std::vector<Record> records_;
  std::set<int> remotePorts_;
};
TestServer* TestServer::instance = nullptr;

// ---- A raw socket server: records each request's exact bytes and answers a fixed reply ----

class RawServer {
 public:
  // The default reply is a complete response with Content-Length 2 and Connection: close. wait
  // bounds how long one request may take to arrive. Port 0 on loopback lets the kernel choose;
  // getsockname reads the choice back before the thread starts.
  explicit RawServer(std::string reply =
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                         "Connection: close\r\n\r\nok",
                     std::chrono::milliseconds wait = 3s)
      : reply_(std::move(reply)), wait_(wait) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "raw server cannot listen";
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  // stop_ is set first; the loop polls with a 50 ms timeout, so it sees the flag within that time.
  // The socket closes only after join, so the thread never polls a closed descriptor.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Every byte received on every connection, in order of arrival.
  std::vector<std::string> Received() {
    // Returns a copy under the lock, since the server thread may still append.
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Connections are served one at a time: accept, read one request, record it, answer, half-close,
  // collect any trailing bytes, close. A second client waits until the first is done.
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // A 50 ms poll instead of a blocking accept lets the loop notice stop_.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string data = ReadRequest(c, wait_);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so by the time a client has its answer Received()
        // already holds the request.
        received_.push_back(data);
      }
      (void)!write(c, reply_.data(), reply_.size());
      // Anything that follows on this connection would be a second request.
      shutdown(c, SHUT_WR);
      // After SHUT_WR the client sees the end of the reply, and anything it still sends within 200
      // ms of quiet is appended to the same entry. That is how a second request hidden behind the
      // first shows up in the checks.
      std::string rest = ReadAll(c, 200);
      if (!rest.empty()) {
        std::lock_guard lock(mutex_);
        received_.back() += rest;
      }
      close(c);
    }
  }
  // Reads until a 200 ms poll passes with no data, a read fails, or the peer closes (read returns
  // 0).
  static std::string ReadAll(int c, int timeoutMs) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads until the head and its body are in. Worked: with the blank line found at offset 100,
  // need is 104, and "Content-Length: 7" before it raises need to 111. The length line is found
  // only in that exact spelling. Without a blank line the read runs until the deadline.
  static std::string ReadRequest(int c, std::chrono::milliseconds wait) {
    std::string out;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t need = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      auto end = out.find("\r\n\r\n");
      // need is set once, the first time the blank line is seen, so later body bytes cannot move
      // it.
      if (end != std::string::npos && need == std::string::npos) {
        need = end + 4;
        auto cl = out.find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
          need += std::strtoul(out.c_str() + cl + 16, nullptr, 10);
      }
      if (need != std::string::npos && out.size() >= need) break;
      pollfd p{c, POLLIN, 0};
      // A 100 ms poll keeps checking the deadline while the client is silent.
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::string reply_;
  std::chrono::milliseconds wait_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

// Splits the head (everything before the first blank line) on CRLF; index 0 is the request line.
// Worked: "GET / HTTP/1.1\r\nHost: x\r\n\r\n" gives {"GET / HTTP/1.1", "Host: x"}, and the last
// step moves pos past end, ending the loop.
std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  auto end = request.find("\r\n\r\n");
  while (pos < end) {
    auto next = request.find("\r\n", pos);
    lines.push_back(request.substr(pos, next - pos));
    pos = next + 2;
  }
  return lines;
}

// Skips the request line and requires the colon right after the name, so "X-Two" never counts a
// line starting "X-Twofold:". The match ignores letter case.
int CountHeader(const std::vector<std::string>& lines, const std::string& name) {
  int n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    n += g_ascii_strncasecmp(lines[i].c_str(), (name + ":").c_str(), name.size() + 1) == 0;
  }
  return n;
}

// ---- Helpers over the layer ----

struct Response {
  // HttpSendRequestA's result in Exchange; in OpenUrl, 1 when InternetOpenUrlA gave a handle.
  std::uint32_t sent = 0;
  std::string body;
  // The CRLF header text of the answer, empty when the query failed.
  std::string raw;
};

// Both a failed read and a read of 0 bytes stop the loop, so an error mid-body returns what was
// read so far without saying so.
std::string ReadBody(inet::Handle req, std::uint32_t chunk = 512) {
  std::string body;
  std::vector<char> buf(chunk);
  for (;;) {
    std::uint32_t got = 0;
    if (inet::InternetReadFile(req, buf.data(), chunk, &got) == 0 || got == 0) break;
    body.append(buf.data(), got);
  }
  return body;
}

// On success len becomes the text length without the terminating zero, and the resize trims to it.
// A head longer than 4096 bytes makes the query fail and gives an empty string.
std::string RawHeaders(inet::Handle req) {
  std::string buf(4096, '\0');
  std::uint32_t len = 4096;
  if (inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, buf.data(), &len, 0) == 0) return {};
  buf.resize(len);
  return buf;
}

// A whole exchange through Connect + OpenRequest + SendRequest.
Response Exchange(int port, const char* verb, const char* object, const char* headers = nullptr,
                  const std::string& body = {}, std::uint32_t flags = inet::kFlagReload,
                  const char* proxy = nullptr, const char* host = "127.0.0.1") {
  Response r;
  // A proxy argument switches to kOpenTypeProxy with that list as the proxy; otherwise the handle
  // is direct.
  inet::Handle net = inet::InternetOpenA(
      kAgent, proxy != nullptr ? inet::kOpenTypeProxy : inet::kOpenTypeDirect, proxy, "", 0);
  EXPECT_NE(net, 0u);
  inet::Handle con = inet::InternetConnectA(net, host, static_cast<std::uint32_t>(port), "", "",
                                            inet::kServiceHttp, 0, 0);
  EXPECT_NE(con, 0u);
  inet::Handle req =
      inet::HttpOpenRequestA(con, verb, object, "HTTP/1.1", nullptr, nullptr, flags, 0);
  EXPECT_NE(req, 0u);
  // A header length of 0xFFFFFFFF asks the layer to measure the zero-terminated header text
  // itself. An empty body goes as a null pointer with length 0.
  r.sent = inet::HttpSendRequestA(req, headers, headers != nullptr ? 0xFFFFFFFFu : 0,
                                  body.empty() ? nullptr : body.data(),
                                  static_cast<std::uint32_t>(body.size()));
  // Read even when the send failed; ReadBody then stops at the first failing read and gives an
  // empty body.
  r.body = ReadBody(req);
  r.raw = RawHeaders(req);
  // Children are closed before their parent, one handle at a time.
  inet::InternetCloseHandle(req);
  inet::InternetCloseHandle(con);
  inet::InternetCloseHandle(net);
  return r;
}

// Only the internet handle is closed; the handle test shows a parent's close also closes its
// children, which ends the request handle here.
Response OpenUrl(const std::string& url, std::uint32_t flags = 0, const char* headers = nullptr) {
  Response r;
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle req = inet::InternetOpenUrlA(net, url.c_str(), headers, 0xFFFFFFFFu, flags, 0);
  r.sent = req != 0;
  if (req != 0) {
    r.body = ReadBody(req);
    r.raw = RawHeaders(req);
  }
  inet::InternetCloseHandle(net);
  return r;
}

std::string GetCookie(const std::string& url, const char* name = "") {
  char buf[8192];
  std::uint32_t size = sizeof buf;
  if (inet::InternetGetCookieA(url.c_str(), name, buf, &size) == 0) return "<none>";
  return buf;
}

// Deletes every cookie from the process jar, then flushes, so no cookie file carries them into a
// later test or a child process.
void ClearStore() {
  SoupCookieJar* jar = inet::ProcessCookieJar();
  GSList* all = soup_cookie_jar_all_cookies(jar);
  for (GSList* l = all; l != nullptr; l = l->next) {
    soup_cookie_jar_delete_cookie(jar, static_cast<SoupCookie*>(l->data));
  }
  soup_cookies_free(all);
  inet::FlushCookieFiles();
}

// ---- Handles, arguments and results ----

TEST(InetHandles, OpenConnectRequestCloseGiveHandlesAndOnes) {
  // Empty proxy and bypass texts are accepted with a direct open type, unlike the proxy type in
  // the next test.
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, "", "", 0);
  ASSERT_NE(net, 0u);
  inet::Handle con =
      inet::InternetConnectA(net, "127.0.0.1", static_cast<std::uint32_t>(TestServer::Port()), "",
                             "", inet::kServiceHttp, 0, 0);
  ASSERT_NE(con, 0u);
  inet::Handle req = inet::HttpOpenRequestA(con, nullptr, "/hello", "HTTP/1.1", nullptr, nullptr,
                                            inet::kFlagReload, 0);
  ASSERT_NE(req, 0u);
  // Empty header text with length 0 and an empty body with length 0 both count as none.
  EXPECT_EQ(inet::HttpSendRequestA(req, "", 0, "", 0), 1u);
  EXPECT_EQ(TestServer::Last().method, "GET");  // a null verb is GET
  EXPECT_EQ(ReadBody(req), "hello world");
  EXPECT_EQ(inet::InternetCloseHandle(req), 1u);
  EXPECT_EQ(inet::InternetCloseHandle(req), 0u);  // already gone
  EXPECT_EQ(inet::InternetCloseHandle(net), 1u);
  EXPECT_EQ(inet::InternetCloseHandle(con), 0u);  // closed with its parent
  EXPECT_EQ(inet::InternetCloseHandle(0), 0u);
}

TEST(InetHandles, WrongOrMissingHandlesAndArgumentsFail) {
  // Preset to a non-zero value so the test can see the layer write 0 on failure.
  std::uint32_t got = 77;
  char buf[16];
  EXPECT_EQ(inet::InternetReadFile(0, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  // 2 is an open type this layer does not accept; the loop below lists the types it does.
  EXPECT_EQ(inet::InternetOpenA(kAgent, 2, nullptr, nullptr, 0), 0u);
  // A proxy open type needs a non-empty proxy list: null and empty both fail.
  EXPECT_EQ(inet::InternetOpenA(kAgent, inet::kOpenTypeProxy, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(inet::InternetOpenA(kAgent, inet::kOpenTypeProxy, "", "", 0), 0u);
  for (std::uint32_t type :
       {inet::kOpenTypePreconfig, inet::kOpenTypeDirect, inet::kOpenTypePreconfigNoAutoproxy}) {
    // A null agent is accepted for each accepted open type.
    inet::Handle h = inet::InternetOpenA(nullptr, type, nullptr, nullptr, 0);
    EXPECT_NE(h, 0u) << type;
    inet::InternetCloseHandle(h);
  }
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // A request handle where a connection handle belongs, and the reverse.
  EXPECT_EQ(inet::HttpOpenRequestA(net, "GET", "/", nullptr, nullptr, nullptr, 0, 0), 0u);
  EXPECT_EQ(inet::InternetConnectA(net, nullptr, 80, "", "", inet::kServiceHttp, 0, 0), 0u);
  EXPECT_EQ(inet::InternetConnectA(net, "127.0.0.1", 80, "", "", 1 /* ftp */, 0, 0), 0u);
  // The connect succeeds although nothing listens on port 1: no connection is attempted before a
  // request is sent.
  inet::Handle con = inet::InternetConnectA(net, "127.0.0.1", 1, "", "", inet::kServiceHttp, 0, 0);
  // A connection handle where an internet handle belongs.
  EXPECT_EQ(inet::InternetConnectA(con, "127.0.0.1", 80, "", "", inet::kServiceHttp, 0, 0), 0u);
  // Reading a request that was never sent, and a send nobody answers (port 1 is closed).
  inet::Handle req = inet::HttpOpenRequestA(con, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(req, 0u);
  got = 5;
  EXPECT_EQ(inet::InternetReadFile(req, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(inet::HttpSendRequestA(req, nullptr, 0, nullptr, 0), 0u);
  inet::InternetCloseHandle(net);
}

TEST(InetHandles, EmptyVerbAndObjectAreDefaultsAndNullTextsDifferOnlyWhereWinInetSays) {
  RawServer raw;
  // An empty verb becomes GET, and a null object becomes "/".
  Response a = Exchange(raw.Port(), "", nullptr);
  Response b = Exchange(raw.Port(), "POST", "", nullptr, "a=1&b=2");
  EXPECT_EQ(a.body, "ok");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, got[0].find("\r\n")), "GET / HTTP/1.1");
  EXPECT_EQ(got[1].substr(0, got[1].find("\r\n")), "POST / HTTP/1.1");
  // ReadRequest stops at Content-Length, so the entry's last seven bytes are exactly the body.
  EXPECT_EQ(got[1].substr(got[1].size() - 7), "a=1&b=2");
  // The body's length goes on the wire once, although the caller passed no header text.
  EXPECT_EQ(CountHeader(HeaderLines(got[1]), "Content-Length"), 1);
}

// ---- Headers as given ----

TEST(InetHeaders, CallerLinesAreSentAsGivenAndNoneTwice) {
  RawServer raw;
  // Each caller line names a header the layer might also write; the checks below expect each to
  // appear once, the caller's value where given, with both X-Two lines kept.
  Exchange(raw.Port(), "GET", "/h",
           "User-Agent: Custom/2\r\nAccept-Encoding: identity\r\nAccept: */*\r\n"
           "Referer: http://ref.example/\r\nX-Two: a\r\nX-Two: b\r\n"
           "Content-Length: 99\r\nHost: virtual.example\r\nConnection: keep-alive\r\n");
  // Empty header text, so this request shows what the layer sends by itself.
  Exchange(raw.Port(), "GET", "/d", "");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 2u);
  auto lines = HeaderLines(got[0]);
  for (const char* name : {"User-Agent", "Accept-Encoding", "Accept", "Referer", "Host"}) {
    EXPECT_EQ(CountHeader(lines, name), 1) << name << "\n" << got[0];
  }
  EXPECT_NE(got[0].find("\r\nUser-Agent: Custom/2\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nAccept-Encoding: identity\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nReferer: http://ref.example/\r\n"), std::string::npos);
  EXPECT_NE(got[0].find("\r\nHost: virtual.example\r\n"), std::string::npos);
  EXPECT_EQ(CountHeader(lines, "Connection"), 1) << got[0];
  EXPECT_EQ(CountHeader(lines, "X-Two"), 2);
  // A GET without a body says no length, whatever the caller wrote.
  EXPECT_EQ(got[0].find("Content-Length: 99"), std::string::npos);
  // Without caller lines: the agent given to InternetOpenA, and no encoding asked for.
  auto plain = HeaderLines(got[1]);
  EXPECT_NE(got[1].find(std::string("\r\nUser-Agent: ") + kAgent + "\r\n"), std::string::npos);
  EXPECT_EQ(CountHeader(plain, "Accept-Encoding"), 0) << got[1];
  EXPECT_EQ(CountHeader(plain, "Host"), 1);
}

TEST(InetHeaders, LineBreaksInHeaderTextNeverMakeAnotherRequest) {
  RawServer raw;
  // A lone CR, a lone LF and a blank line followed by a complete second request; the checks expect
  // each line to become one header, and nothing after the blank line to reach the wire.
  Exchange(raw.Port(), "GET", "/h",
           "X-A: 1\rX-B: 2\nX-C: 3\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 1u);
  auto lines = HeaderLines(got[0]);
  EXPECT_EQ(got[0].find("/smuggled"), std::string::npos) << got[0];
  // The GET has no body, so any byte after the first blank line would be text the caller slipped
  // in.
  EXPECT_EQ(got[0].find("\r\n\r\n") + 4, got[0].size()) << "bytes after the headers";
  for (const char* name : {"X-A", "X-B", "X-C"}) EXPECT_EQ(CountHeader(lines, name), 1) << name;
  EXPECT_EQ(CountHeader(lines, "Host"), 1);
}

TEST(InetHeaders, PragmaNoCacheFlagAndNoCookiesFlag) {
  RawServer raw;
  // A cookie in the process store for the raw server's URL, so the flag tests can see whether the
  // store's cookies travel.
  ASSERT_EQ(inet::InternetSetCookieA(raw.Url("/").c_str(), "jar", "1"), 1u);
  Exchange(raw.Port(), "GET", "/p", nullptr, {}, inet::kFlagPragmaNoCache);
  // With kFlagNoCookies the caller's own Cookie line is still sent.
  Exchange(raw.Port(), "GET", "/n", "Cookie: mine=2\r\n", {}, inet::kFlagNoCookies);
  Exchange(raw.Port(), "GET", "/m", "Cookie: mine=2\r\n");
  auto got = raw.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\r\nPragma: no-cache\r\n"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("\r\nCookie: jar=1\r\n"), std::string::npos) << got[0];
  EXPECT_NE(got[1].find("\r\nCookie: mine=2\r\n"), std::string::npos) << got[1];
  // The caller's cookie line and the store's cookies travel on one Cookie line.
  auto lines = HeaderLines(got[2]);
  EXPECT_EQ(CountHeader(lines, "Cookie"), 1) << got[2];
  EXPECT_NE(got[2].find("\r\nCookie: mine=2; jar=1\r\n"), std::string::npos) << got[2];
  // This test sits outside the InetCookies fixture, so it clears its own cookie.
  ClearStore();
}

// ---- Reading ----

TEST(InetRead, ChunksOfTheCallersSizeThenZeroAtTheEnd) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // kFlagNoCacheWrite keeps this body out of the cache folder whose files the cache tests count.
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/size?n=1300").c_str(), nullptr,
                                            0, inet::kFlagNoCacheWrite, 0);
  ASSERT_NE(req, 0u);
  std::vector<std::uint32_t> sizes;
  std::string body;
  char buf[512];
  // 1300 bytes in 512-byte reads: 512, 512, 276, then 0 on every call after the end.
  for (int i = 0; i < 6; ++i) {
    // Preset each time to prove the layer writes the count on every call.
    std::uint32_t got = 12345;
    ASSERT_EQ(inet::InternetReadFile(req, buf, sizeof buf, &got), 1u);
    sizes.push_back(got);
    body.append(buf, got);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{512, 512, 276, 0, 0, 0}));
  ASSERT_EQ(body.size(), 1300u);
  for (std::size_t i = 0; i < body.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 251) << i;
  }
  std::uint32_t got = 9;
  // A zero-length read with a null buffer after the end still succeeds and reports 0.
  EXPECT_EQ(inet::InternetReadFile(req, nullptr, 0, &got), 1u);
  EXPECT_EQ(got, 0u);
  inet::InternetCloseHandle(net);
}

TEST(InetRead, EmptyAndChunkedBodies) {
  EXPECT_EQ(OpenUrl(TestServer::Url("/empty"), inet::kFlagNoCacheWrite).body, "");
  EXPECT_EQ(OpenUrl(TestServer::Url("/chunked"), inet::kFlagNoCacheWrite).body, "part1part2");
  Response missing = OpenUrl(TestServer::Url("/missing"), inet::kFlagNoCacheWrite);
  // A 404 is a response, so the open succeeds and only the status line tells the error.
  EXPECT_TRUE(missing.sent);  // an HTTP error status is still an answer
  EXPECT_EQ(missing.raw.substr(0, 22), "HTTP/1.1 404 Not Found");
}

// True once the thread sleeps in the kernel (state S in its stat line): waiting.
bool Sleeping(pid_t tid) {
  // The state letter follows the last ") ", because the thread name before it may itself hold
  // spaces or parentheses; 'S' is an interruptible sleep.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name = stat.rfind(") ");
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

TEST(InetRead, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
  // Runs twice: once closing the request handle, once closing only its parent.
  for (bool closeParent : {false, true}) {
    SCOPED_TRACE(closeParent ? "the parent closed" : "the request closed");
    inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
    // The server has sent its head and "abc" and holds the rest for good.
    inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/stall").c_str(), nullptr, 0,
                                              inet::kFlagNoCacheWrite, 0);
    ASSERT_NE(req, 0u);
    std::atomic<std::uint32_t> result{99};
    std::atomic<std::uint32_t> bytes{99};
    std::atomic<pid_t> readerTid{0};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread reader([&] {
      char buf[512];
      std::uint32_t got = 0;
      // gettid gives the kernel thread id that the /proc task path needs.
      readerTid = static_cast<pid_t>(::gettid());
      result = inet::InternetReadFile(req, buf, sizeof buf, &got);  // waits for 512 bytes
      bytes = got;
      finished.set_value();
    });
    // The read has begun and waits for the bytes that never come.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // Sleeping is how the test tells that the read is blocked in the kernel and not still running;
    // the 60 s limit keeps a broken layer from hanging the test.
    while ((readerTid == 0 || !Sleeping(readerTid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EXPECT_NE(done.wait_for(0s), std::future_status::ready)
        << "the read should be waiting for the rest of the body";
    // Closed from this thread while the reader is still blocked inside the layer.
    EXPECT_EQ(inet::InternetCloseHandle(closeParent ? net : req), 1u);
    // Woken by the close, long before the layer's own receive timeout would end the read.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(inet::kReceiveTimeoutSeconds / 3)),
              std::future_status::ready);
    reader.join();
    // The close makes the read fail with 0 bytes, although "abc" was already sent.
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(bytes.load(), 0u);
    // In the request case this frees the parent; in the parent case the handle is already gone and
    // the call just returns 0.
    inet::InternetCloseHandle(net);
  }
}

// ---- Header queries ----

TEST(InetQuery, RawHeadersCrlfAndTooSmallBuffer) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/hello").c_str(), nullptr, 0,
                                            inet::kFlagNoCacheWrite, 0);
  ASSERT_NE(req, 0u);
  std::string raw = RawHeaders(req);
  EXPECT_EQ(raw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
  EXPECT_NE(raw.find("\r\nContent-Length: 11\r\n"), std::string::npos) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << raw;
  // The only blank line is the one ending the head.
  EXPECT_EQ(raw.find("\r\n\r\n"), raw.size() - 4) << "one empty line, at the end";

  std::string small(10, 'x');
  std::uint32_t len = 10;
  // 10 bytes is too small for the head: the call fails and writes nothing.
  EXPECT_EQ(inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, small.data(), &len, 0), 0u);
  EXPECT_EQ(small, std::string(10, 'x')) << "nothing written on failure";
  // The size needed counts the terminating zero; on success len drops to the text length.
  EXPECT_EQ(len, raw.size() + 1) << "the size needed, terminating zero included";
  std::string exact(len, 'x');
  EXPECT_EQ(inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, exact.data(), &len, 0), 1u);
  EXPECT_EQ(len, raw.size());
  EXPECT_EQ(exact.substr(0, len), raw);
  EXPECT_EQ(exact[len], '\0');

  char status[8];
  len = sizeof status;
  // The status code as text, zero-terminated in an 8-byte buffer.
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
  // /chunked sends no Content-Length, so the numeric query fails there while the status query
  // still works.
  for (Case c : {Case{"/hello", 1, 11}, Case{"/size?n=70000", 1, 70000}, Case{"/chunked", 0, 0}}) {
    inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url(c.path).c_str(), nullptr, 0,
                                              inet::kFlagNoCacheWrite, 0);
    ASSERT_NE(req, 0u);
    std::uint32_t value = 0;
    // len is the output size in bytes: 4 for a std::uint32_t.
    std::uint32_t len = 4;
    std::uint32_t index = 0;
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
    // 2 bytes cannot hold the number: the call fails and reports the 4 it needs.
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
  // The raw head is that of the final answer, not of the 302.
  Response r = OpenUrl(TestServer::Url("/redirect"), inet::kFlagNoCacheWrite);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.raw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  // The same redirect through the connect-and-open path.
  Response e =
      Exchange(TestServer::Port(), "GET", "/redirect", nullptr, {}, inet::kFlagNoCacheWrite);
  EXPECT_EQ(e.body, "hello world");
}

TEST(InetSession, KeepAliveConnectionServesLaterInternetHandles) {
  OpenUrl(TestServer::Url("/hello"), inet::kFlagNoCacheWrite);  // warm up
  // Counting starts after the warm-up, so the loop is measured on an already-open connection.
  TestServer::ResetConnections();
  // Each round opens and closes its own internet handle, so one counted connection means a
  // connection outlives the handles that used it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(
        Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite).body,
        "hello world");
  }
  EXPECT_EQ(TestServer::ConnectionCount(), 1u);
}

// ---- The request line ----

TEST(InetRequestLine, ForbiddenBytesAreEncodedOthersGoAsTheyStand) {
  struct Case {
    std::string object;
    std::string wire;
  };
  // Each object goes once through HttpOpenRequestA and once as part of a URL; the wire column is
  // the request line's target either way.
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
  // A fresh raw server per path, so the requests of one path are counted alone.
  for (bool viaUrl : {false, true}) {
    RawServer raw;
    for (const auto& c : cases) {
      if (viaUrl) {
        // Objects without a leading slash cannot be glued onto raw.Url, so the URL path skips
        // them.
        if (c.object.front() != '/') continue;
        OpenUrl(raw.Url(c.object), inet::kFlagNoCacheWrite);
      } else {
        Exchange(raw.Port(), "GET", c.object.c_str(), nullptr, {}, inet::kFlagNoCacheWrite);
      }
    }
    auto got = raw.Received();
    std::size_t i = 0;
    for (const auto& c : cases) {
      if (viaUrl && c.object.front() != '/') continue;
      // ASSERT before indexing: fewer recorded requests than cases would otherwise read past the
      // end.
      ASSERT_LT(i, got.size());
      const std::string& req = got[i++];
      EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET " + c.wire + " HTTP/1.1") << c.wire;
      EXPECT_EQ(req.find("\r\nX-Injected"), std::string::npos);
      // The request is a GET without a body, so its entry must end at the blank line; anything
      // after it is a second request.
      EXPECT_EQ(req.find("\r\n\r\n") + 4, req.size()) << "a second request followed";
    }
    // Exactly one recorded request per case, with no connection left over.
    EXPECT_EQ(i, got.size());
  }
}

TEST(InetRequestLine, HostAndPortCannotCarryAnythingElse) {
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  // A host with a line break, space, slash, port, user part, "#", nothing, or an unclosed bracket
  // is refused at connect time.
  for (const char* host : {"127.0.0.1\r\nX-Injected: 1", "127.0.0.1 x", "127.0.0.1/x",
                           "127.0.0.1:80", "user@127.0.0.1", "127.0.0.1#", "", "[::1"}) {
    EXPECT_EQ(inet::InternetConnectA(net, host, 80, "", "", inet::kServiceHttp, 0, 0), 0u) << host;
  }
  // Ports above 65535 are refused.
  EXPECT_EQ(inet::InternetConnectA(net, "127.0.0.1", 65536, "", "", inet::kServiceHttp, 0, 0), 0u);
  for (std::string url :
       {"http://127.0.0.1\r\nX-Injected: 1/", "http://127.0.0.1:99999/", "http://127.0.0.1:8x/",
        "ftp://127.0.0.1/", "http://a b/", "127.0.0.1/"}) {
    // The same rules hold for a host and port written in a URL, and a URL needs an http or https
    // scheme.
    EXPECT_EQ(inet::InternetOpenUrlA(net, url.c_str(), nullptr, 0, 0, 0), 0u) << url;
  }
  inet::Handle con = inet::InternetConnectA(net, "127.0.0.1", 80, "", "", inet::kServiceHttp, 0, 0);
  // A verb holding spaces and a line break is no token, so the request handle is refused.
  EXPECT_EQ(
      inet::HttpOpenRequestA(con, "GET /x HTTP/1.1\r\n", "/", nullptr, nullptr, nullptr, 0, 0), 0u);
  inet::InternetCloseHandle(net);
}

// ---- TLS ----

TEST(InetTls, HttpsGoesThroughTlsAndAnUntrustedCertificateIsRefused) {
  // With no TLS backend every https request fails, and the refusal checked below would prove
  // nothing.
  ASSERT_TRUE(g_tls_backend_supports_tls(g_tls_backend_get_default()))
      << "glib-networking is missing: https cannot work";
  // The process id in the folder name keeps runs apart.
  std::string dir = g_get_tmp_dir() + std::string("/inet-tls-") + std::to_string(getpid());
  fs::create_directories(dir);
  std::string cert = dir + "/cert.pem";
  std::string key = dir + "/key.pem";
  const char* argv[] = {"openssl", "req",       "-x509",         "-newkey",    "rsa:2048",
                        "-nodes",  "-subj",     "/CN=127.0.0.1", "-days",      "1",
                        "-keyout", key.c_str(), "-out",          cert.c_str(), nullptr};
  gint status = -1;
  // A missing openssl skips the test instead of failing it.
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

  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Set once from the server thread, carrying the port or 0, so the test thread never waits on a
  // server that could not listen.
  std::promise<int> listening;  // the port, or 0 when the server could not listen
  std::future<int> listened = listening.get_future();
  std::thread server([&] {
    g_main_context_push_thread_default(context);
    SoupServer* tls = soup_server_new("tls-certificate", certificate, nullptr);
    soup_server_add_handler(
        tls, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(msg, 200, nullptr);
        },
        nullptr, nullptr);
    int port = 0;
    if (soup_server_listen_local(tls, 0,
                                 static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                      SOUP_SERVER_LISTEN_HTTPS),
                                 nullptr)) {
      GSList* uris = soup_server_get_uris(tls);
      port = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    listening.set_value(port);
    // The loop runs only when listening worked; otherwise the thread goes straight to its cleanup.
    if (port != 0) g_main_loop_run(loop);
    soup_server_disconnect(tls);
    g_object_unref(tls);
    g_main_context_pop_thread_default(context);
  });
  // However the test ends, the server stops and its thread is joined.
  struct AtEnd {
    std::function<void()> run;
    // Declared after the server thread, so its destructor joins that thread before the std::thread
    // is destroyed, on every exit including a failed ASSERT; a std::thread destroyed while still
    // joinable would terminate the process.
    ~AtEnd() { run(); }
  } stop{[&] {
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
  // The wait is bounded, so a server thread that never reports cannot hang the run.
  ASSERT_EQ(listened.wait_for(60s), std::future_status::ready) << "the server never listened";
  const int port = listened.get();
  ASSERT_NE(port, 0) << "the server could not listen";
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  Response r = OpenUrl(url, inet::kFlagNoCacheWrite);
  // The open fails because the certificate is not trusted, although the server answers.
  EXPECT_FALSE(r.sent) << "a self-signed certificate must not be accepted";
  // What an https URL puts on the wire first: a TLS handshake record, not a request line.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 300ms);
  EXPECT_FALSE(
      OpenUrl("https://127.0.0.1:" + std::to_string(raw.Port()) + "/x", inet::kFlagNoCacheWrite)
          .sent);
  auto got = raw.Received();
  ASSERT_FALSE(got.empty());
  ASSERT_GE(got[0].size(), 2u);
  EXPECT_EQ(got[0][0], '\x16');
  EXPECT_EQ(got[0][1], '\x03');
}

// ---- Proxy ----

TEST(InetProxy, ProxyListSendsAbsoluteFormThroughTheProxy) {
  // The raw server stands in as the proxy and answers "ok" to whatever it receives.
  RawServer proxy;
  std::string addr = "127.0.0.1:" + std::to_string(proxy.Port());
  std::string http = "http=" + addr;
  // Both a scheme-prefixed entry and a bare host:port select the proxy.
  for (const std::string& list : {http, addr}) {
    Response r = Exchange(TestServer::Port(), "GET", "/hello?a=1", nullptr, {},
                          inet::kFlagNoCacheWrite, list.c_str());
    // "ok" comes from the raw server, so the request went to the proxy and not to the real server.
    EXPECT_EQ(r.body, "ok") << list;
  }
  auto got = proxy.Received();
  ASSERT_EQ(got.size(), 2u);
  // Through a proxy the request line carries the whole URL, scheme, host and port included.
  std::string line =
      "GET http://127.0.0.1:" + std::to_string(TestServer::Port()) + "/hello?a=1 HTTP/1.1";
  for (const auto& req : got) EXPECT_EQ(req.substr(0, req.find("\r\n")), line);
  // A direct handle does not go there.
  EXPECT_EQ(
      Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite).body,
      "hello world");
  // The direct exchange added nothing to the proxy's record.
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
  // Binds to loopback only, admits only loopback clients, and keeps its pid and log in the test's
  // folder.
  std::fprintf(f,
               "Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 10\n"
               "LogLevel Error\nPidFile \"%s/pid\"\nLogFile \"%s/log\"\n",
               port, dir.c_str(), dir.c_str());
  std::fclose(f);
  GPid pid = 0;
  const char* argv[] = {"/usr/bin/tinyproxy", "-d", "-c", conf.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                            nullptr, &pid, nullptr));
  std::string list = "http=127.0.0.1:" + std::to_string(port);
  Response r;
  // Up to 50 tries 100 ms apart, about 5 seconds, since the proxy needs time to start listening.
  for (int i = 0; i < 50 && r.body != "hello world"; ++i) {
    std::this_thread::sleep_for(100ms);
    r = Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite,
                 list.c_str());
  }
  kill(pid, SIGTERM);
  g_spawn_close_pid(pid);
  EXPECT_EQ(r.body, "hello world");
  // The server sees a Via header naming the proxy, so the request passed through it.
  EXPECT_NE(TestServer::Last().Header("Via").find("tinyproxy"), std::string::npos);
  fs::remove_all(dir);
}

// ---- Connected state ----

// The child half of the next test: runs only when started by it, in a network namespace
// where the parent decided the routes; TESSARO_INET_CONNECTED_CHILD says the answer due.
TEST(InetConnectedChild, StateAsTheRoutesSay) {
  // The parent sets this variable to "1" or "0"; when it is absent the test skips, so a normal run
  // never checks the machine's real state.
  const char* want = g_getenv("TESSARO_INET_CONNECTED_CHILD");
  if (want == nullptr) GTEST_SKIP() << "started by its parent";
  const bool online = std::strcmp(want, "1") == 0;
  std::uint32_t flags = 0;
  // Online means a return of 1 with both the LAN and configured flags set; offline means 0 with
  // neither.
  EXPECT_EQ(inet::InternetGetConnectedState(&flags, 0), online ? 1u : 0u);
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
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate its result, so the zero is added at the length it returns.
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
    // "$0" and "$1" are this binary and its filter, passed after the script; exec replaces the
    // shell, so the exit status is the test binary's own.
    const std::string script = std::string(c.setup) + " && exec \"$0\" \"$1\"";
    const char* argv[] = {
        "unshare", "-n", "sh", "-c", script.c_str(), self, "--gtest_filter=InetConnectedChild.*",
        nullptr};
    // The flag goes only into the child's environment, not this process's.
    gchar** env = g_environ_setenv(g_get_environ(), "TESSARO_INET_CONNECTED_CHILD", c.online, TRUE);
    // The monitor that reads the routes of the process's own namespace; the NetworkManager
    // one, where that daemon runs, would answer for the machine outside it.
    env = g_environ_setenv(env, "GIO_USE_NETWORK_MONITOR", "netlink", TRUE);
    gchar* out = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr,
                             nullptr, &out, nullptr, &status, nullptr));
    g_strfreev(env);
    std::string output = out;
    g_free(out);
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
    // A skipped child reports no passed test, so this line catches a child that never ran its
    // check as well as one that failed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }

  // A proxy in the environment is a configured proxy.
  std::uint32_t flags = 0;
  // The current value is saved and put back afterwards, so later tests see the environment as it
  // was.
  std::string old = g_getenv("http_proxy") != nullptr ? g_getenv("http_proxy") : "";
  g_setenv("http_proxy", "http://127.0.0.1:3128", TRUE);
  // Only the proxy flag is checked here; the online answer depends on this machine's routes.
  inet::InternetGetConnectedState(&flags, 0);
  EXPECT_NE(flags & inet::kConnectionProxy, 0u);
  if (old.empty())
    g_unsetenv("http_proxy");
  else
    g_setenv("http_proxy", old.c_str(), TRUE);
}

// ---- The cookie store ----

// The year of lasting cookies: decades after the clock's, so they outlive every run.
int LastingYear() {
  GDateTime* now = g_date_time_new_now_utc();
  // Sixty years after the current year.
  const int year = g_date_time_get_year(now) + 60;
  g_date_time_unref(now);
  return year;
}

// An expiry attribute that keeps a cookie past every run, in the short date form that
// WinInet's callers write.
const std::string kLasting = "expires=Thu, 1-Jan-" + std::to_string(LastingYear()) + " 1:1:1 GMT";

class InetCookies : public ::testing::Test {
 protected:
  // Cleared before and after, so each test starts from an empty store and leaves no cookie files
  // behind.
  void SetUp() override { ClearStore(); }
  void TearDown() override { ClearStore(); }
};

TEST_F(InetCookies, SetThenGetAndTheNamedForm) {
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v"), 1u);
  // A null name: the whole text is the cookie line, attributes included, and the query part of the
  // URL plays no part.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/x/y?q#f", nullptr, "w=2; path=/"), 1u);
  // An empty name with a value stores a nameless cookie, listed below by its bare value.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "", "bare"), 1u);
  EXPECT_EQ(GetCookie("http://a.example/"), "k=v; w=2; bare");
  // Host letter case and port do not matter, and a cookie on "/" matches any path.
  EXPECT_EQ(GetCookie("http://A.EXAMPLE:81/other"), "k=v; w=2; bare");
  // The named form returns "name=value" for that one cookie.
  EXPECT_EQ(GetCookie("http://a.example/", "w"), "w=2");
  EXPECT_EQ(GetCookie("http://a.example/", nullptr), "k=v; w=2; bare");
  EXPECT_EQ(GetCookie("http://a.example/", "nope"), "<none>");
  EXPECT_EQ(GetCookie("http://b.example/"), "<none>");
  // Storing the same cookie again is a success too.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v"), 1u);
  // A www host may set its parent domain, but a parent without a dot is a top-level name:
  // refused, as browsers refuse it, while the host's own cookie stays.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv.example/", "sid", "abc; domain=.srv.example"),
            1u);
  EXPECT_EQ(GetCookie("http://srv.example/"), "sid=abc");
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv/", "sid", "abc; path=/"), 1u);
  // srv has no dot, so the domain is refused and the call returns 0; the host-only cookie set just
  // before stays.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.srv/", "sid", "abc; path=/; domain=.srv"), 0u);
  EXPECT_EQ(GetCookie("http://www.srv/"), "sid=abc");
  EXPECT_EQ(GetCookie("http://srv/"), "<none>");
  // Values keep their bytes (GBK here), and blanks and tabs around a pair are not part of it.
  EXPECT_EQ(inet::InternetSetCookieA("http://c.example/", nullptr,
                                     " \tnick\t= \xd5\xc5\xc8\xfd\t; path=/"),
            1u);
  // Surrounding blanks and tabs go, while the value's bytes above 0x7F stay exactly as given.
  EXPECT_EQ(GetCookie("http://c.example/"), "nick=\xd5\xc5\xc8\xfd");
}

TEST_F(InetCookies, BufferAndSizeAsWinInet) {
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "name", "value"), 1u);
  std::uint32_t size = 0;
  // A null buffer asks only for the size, zero included: 10 characters plus 1.
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, nullptr, &size), 1u);
  EXPECT_EQ(size, 11u);  // "name=value" and its zero
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  size = 10;
  // One byte short: the call fails, reports 11, and leaves every byte of the buffer untouched.
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, &size), 0u);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, 'x'));
  size = 11;
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, &size), 1u);
  EXPECT_STREQ(buf, "name=value");
  // A null size pointer or a null URL fails even with a buffer.
  EXPECT_EQ(inet::InternetGetCookieA("http://a.example/", nullptr, buf, nullptr), 0u);
  EXPECT_EQ(inet::InternetGetCookieA(nullptr, nullptr, buf, &size), 0u);
}

TEST_F(InetCookies, RefusedCookiesGiveZero) {
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; domain=b.example"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; domain=.com"), 0u);
  // A Secure cookie cannot be set through a plain http URL.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v; Secure"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", nullptr), 0u);
  EXPECT_EQ(inet::InternetSetCookieA(nullptr, "k", "v"), 0u);
  EXPECT_EQ(inet::InternetSetCookieA("ftp://a.example/", "k", "v"), 0u);
  // A line break in the data refuses the whole cookie, so no text can turn into a header line.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.example/", "k", "v\r\nSet-Cookie: x=1"), 0u);
  // None of the refused calls stored anything.
  EXPECT_EQ(GetCookie("http://a.example/"), "<none>");
  // A parent domain, and the host itself with and without its dot, are the URL's to set.
  EXPECT_EQ(inet::InternetSetCookieA("http://www.a.example/", "p", "1; domain=.a.example"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://www.a.example/", "q", "2; domain=www.a.example"), 1u);
  EXPECT_EQ(GetCookie("http://a.example/"), "p=1");
  EXPECT_EQ(GetCookie("http://x.www.a.example/", "p"), "p=1");
  EXPECT_EQ(GetCookie("http://x.www.a.example/", "q"), "q=2");
  // localhost, 127.0.0.1: a Domain naming the very host is host-only, not a refusal.
  EXPECT_EQ(inet::InternetSetCookieA("http://localhost/", "l", "1; path=/; domain=localhost"), 1u);
  EXPECT_EQ(inet::InternetSetCookieA("http://127.0.0.1/", "i", "1; path=/; domain=127.0.0.1"), 1u);
  EXPECT_EQ(GetCookie("http://localhost/"), "l=1");
  EXPECT_EQ(GetCookie("http://127.0.0.1:8080/"), "i=1");
}

TEST_F(InetCookies, PastExpiryDeletesAndTheShortDateFormIsUnderstood) {
  const char* url = "http://www.srv.example/x";
  ASSERT_EQ(inet::InternetSetCookieA(url, "sid", "abc; path=/"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA(url, "keep", ("1; " + kLasting + "; path=/").c_str()), 1u);
  EXPECT_EQ(GetCookie(url), "sid=abc; keep=1");
  EXPECT_EQ(
      inet::InternetSetCookieA(url, "sid", "delete; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/"),
      1u);
  EXPECT_EQ(GetCookie(url), "keep=1");
  // Deleting what is not there is no failure.
  EXPECT_EQ(
      inet::InternetSetCookieA(url, "gone", "delete; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/"),
      1u);
  // The expiry was read as 01:01:01 UTC on the first of January of that year: the cookie
  // file says so.
  ASSERT_TRUE(inet::FlushCookieFiles());
  // Each host's cookie file is named after the host plus ".txt".
  std::string file = tessaro::platform::CookiesFolder() + "/www.srv.example.txt";
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &text, nullptr, nullptr)) << file;
  std::string content = text;
  g_free(text);
  GDateTime* when = g_date_time_new_utc(LastingYear(), 1, 1, 1, 1, 1);
  std::string epoch = std::to_string(g_date_time_to_unix(when));
  g_date_time_unref(when);
  // Tab-separated fields: host, FALSE for a cookie set without a Domain, path, FALSE for not
  // Secure, expiry in epoch seconds, name, value; the expiry must be that first second of the
  // lasting year in UTC.
  EXPECT_NE(content.find("www.srv.example\tFALSE\t/\tFALSE\t" + epoch + "\tkeep\t1"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("sid"), std::string::npos) << "session cookies are not written";
}

TEST_F(InetCookies, ResponseCookiesHttpOnlyAndSameSiteTravelAndShow) {
  Response r = OpenUrl(TestServer::Url("/cookies"), inet::kFlagNoCacheWrite);
  ASSERT_EQ(r.body, "cookies");
  // All three appear however SameSite and HttpOnly are set.
  EXPECT_EQ(GetCookie(TestServer::Url("/")), "plain=1; lax=2; strict=3");
  EXPECT_EQ(GetCookie(TestServer::Url("/"), "lax"), "lax=2");
  Exchange(TestServer::Port(), "GET", "/hello", nullptr, {}, inet::kFlagNoCacheWrite);
  // A later request from a new internet handle carries all three on one Cookie line.
  EXPECT_EQ(TestServer::Last().Header("Cookie"), "plain=1; lax=2; strict=3");
  EXPECT_EQ(TestServer::Last().Count("Cookie"), 1);
}

TEST_F(InetCookies, StrictCookiesOfTheTargetTravelAfterARedirectFromAnotherSite) {
  std::string target = TestServer::Url("/hello");
  ASSERT_EQ(inet::InternetSetCookieA(target.c_str(), nullptr, "strict=1; SameSite=Strict"), 1u);
  std::string from =
      "http://localhost:" + std::to_string(TestServer::Port()) + "/redirect-to?url=" + target;
  Response r = OpenUrl(from, inet::kFlagNoCacheWrite);
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(TestServer::Last().Header("Cookie"), "strict=1");
}

TEST_F(InetCookies, AFolderThatCannotBeWrittenIsReportedAndNothingIsLost) {
  std::string folder = tessaro::platform::CookiesFolder();
  fs::create_directories(folder);
  // The folder is moved aside and a plain file takes its name, so nothing can be written under
  // that path.
  fs::rename(folder, folder + ".away");
  {
    std::FILE* f = std::fopen(folder.c_str(), "w");
    std::fclose(f);
  }  // a file in its place
  // The set succeeds: the cookie is held in memory whatever the folder's state.
  EXPECT_EQ(inet::InternetSetCookieA("http://fail.example/", "k", ("v; " + kLasting).c_str()), 1u);
  // The flush reports the failed write instead of hiding it.
  EXPECT_FALSE(inet::FlushCookieFiles());
  fs::remove(folder);
  fs::rename(folder + ".away", folder);
  // Once the folder is back, the pending cookie is written: it was kept, not dropped.
  EXPECT_TRUE(inet::FlushCookieFiles());
  EXPECT_TRUE(fs::exists(folder + "/fail.example.txt"));
}

TEST_F(InetCookies, EndingTheBrowserSessionDropsSessionCookiesOnly) {
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "session", "1"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "lasting", ("2; " + kLasting).c_str()),
            1u);
  std::vector<std::string> removed;
  std::mutex m;
  std::uint64_t id = inet::AddCookieObserver(
      [&](const SoupCookie* oldC, const SoupCookie* newC, inet::CookieOrigin) {
        // A removal is a call with an old cookie and no new one.
        if (oldC != nullptr && newC == nullptr) {
          std::lock_guard lock(m);
          removed.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(oldC)));
        }
      });
  // Handle 0: the option applies to the whole process, not to one handle.
  EXPECT_EQ(inet::InternetSetOptionA(0, inet::kOptionEndBrowserSession, nullptr, 0), 1u);
  // Removed before the checks, so no later change can add to the list.
  inet::RemoveCookieObserver(id);
  EXPECT_EQ(GetCookie("http://a.example/"), "lasting=2");
  EXPECT_EQ(removed, std::vector<std::string>{"session"});
}

TEST_F(InetCookies, ObserversTellStoreChangesFromBrowserChanges) {
  std::vector<std::pair<std::string, inet::CookieOrigin>> seen;
  std::mutex m;
  std::uint64_t id = inet::AddCookieObserver(
      [&](const SoupCookie*, const SoupCookie* newC, inet::CookieOrigin origin) {
        // Removals are ignored; only additions are recorded.
        if (newC == nullptr) return;
        std::lock_guard lock(m);
        seen.emplace_back(soup_cookie_get_name(const_cast<SoupCookie*>(newC)), origin);
      });
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "mine", "1"), 1u);
  // A max-age of -1 makes a session cookie for a.example on "/".
  SoupCookie* fromBrowser = soup_cookie_new("web", "2", "a.example", "/", -1);
  // true adds the cookie; the observer sees this change with the kBrowser origin.
  inet::ApplyBrowserCookieChange(fromBrowser, true);
  soup_cookie_free(fromBrowser);
  inet::RemoveCookieObserver(id);
  // Set after the observer is gone, so it must not appear in seen.
  ASSERT_EQ(inet::InternetSetCookieA("http://a.example/", "after", "3"), 1u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("mine"), inet::CookieOrigin::kStore));
  EXPECT_EQ(seen[1], std::make_pair(std::string("web"), inet::CookieOrigin::kBrowser));
  EXPECT_EQ(GetCookie("http://a.example/"), "mine=1; web=2; after=3");
  // Removal looks the cookie up by name, domain and path; the empty value plays no part.
  SoupCookie* gone = soup_cookie_new("web", "", "a.example", "/", -1);
  inet::ApplyBrowserCookieChange(gone, false);
  soup_cookie_free(gone);
  EXPECT_EQ(GetCookie("http://a.example/"), "mine=1; after=3");
}

// Worked: 20 × 190 = 3800 sets; each site's cap leaves 180, 3600 in all, and the store cap of 3000
// then removes the 600 oldest: sites 0, 1 and 2 (540) and 60 of site 3, which keeps 120.
TEST_F(InetCookies, TheStoreKeepsItsLimitsAndEvictsTheOldest) {
  // 20 sites of 190 cookies each: every site keeps its newest 180, and the store its newest
  // 3000 in all, so the first sites go first.
  for (int site = 0; site < 20; ++site) {
    for (int i = 0; i < 190; ++i) {
      const std::string url = "http://www.site" + std::to_string(site) + ".example/";
      ASSERT_EQ(inet::InternetSetCookieA(url.c_str(), ("c" + std::to_string(i)).c_str(), "1"), 1u);
    }
  }
  GSList* all = soup_cookie_jar_all_cookies(inet::ProcessCookieJar());
  std::map<std::string, int> perSite;
  for (GSList* l = all; l != nullptr; l = l->next)
    ++perSite[soup_cookie_get_domain(static_cast<SoupCookie*>(l->data))];
  EXPECT_EQ(g_slist_length(all), 3000u);
  soup_cookies_free(all);
  EXPECT_EQ(perSite.count("www.site0.example"), 0u);
  EXPECT_EQ(perSite.count("www.site2.example"), 0u);
  EXPECT_EQ(perSite["www.site3.example"], 120);
  EXPECT_EQ(perSite["www.site19.example"], 180);
  const std::string last = GetCookie("http://www.site19.example/");
  // Each site lost its 10 oldest (190 − 180), c0 to c9.
  EXPECT_EQ(last.find("c9="), std::string::npos);  // among the first ten, gone
  EXPECT_NE(last.find("c189=1"), std::string::npos);
}

TEST_F(InetCookies, FilesAreTheUsersAloneWrittenOncePerBurstAndNamedToFit) {
  const std::string folder = tessaro::platform::CookiesFolder();
  fs::create_directories(folder);
  // With umask 022 a file made with default permissions would come out readable by others; the
  // check below expects owner read and write only, so the layer must set that itself.
  const mode_t oldMask = umask(022);
  // Count the files put in place: each atomic write ends in a rename into the folder.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // IN_MOVED_TO fires once per file renamed into the folder, one for each completed write.
  inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(inet::InternetSetCookieA("http://burst.example/", ("b" + std::to_string(i)).c_str(),
                                       ("1; " + kLasting).c_str()),
              1u);
  }
  // A host as long as a name may be: its file name must still fit.
  std::string longHost;
  // Four labels of 60 letters with their dots plus "example": 4 × 61 + 7 = 251 characters.
  for (int label = 0; label < 4; ++label) longHost += std::string(60, static_cast<char>('a' + label)) + ".";
  longHost += "example";
  ASSERT_EQ(inet::InternetSetCookieA(("http://" + longHost + "/").c_str(), "long",
                                     ("1; " + kLasting).c_str()),
            1u);
  ASSERT_TRUE(inet::FlushCookieFiles());
  umask(oldMask);
  int renames = 0;
  char events[8192];
  // Drains every queued event; a read with nothing left fails and ends the loop.
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(events + at);
      if (e->len > 0 && std::string(e->name) == "burst.example.txt") ++renames;
      // Each record is a fixed header followed by a name of e->len bytes, so the next record
      // starts right after the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  EXPECT_GE(renames, 1);
  // 200 changes in one burst may cost at most 10 writes of that host's file.
  EXPECT_LE(renames, 10) << "200 changes of one burst should not cost 200 writes";
  bool sawLong = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
    // At most 200 characters before the ".txt" suffix.
    EXPECT_LE(name.size(), 200u + 4u) << name;
    // The long host's file keeps the host's first label at its start.
    sawLong = sawLong || name.rfind(std::string(60, 'a'), 0) == 0;
  }
  EXPECT_TRUE(sawLong);
}

// The child half of the next test: runs only when started by it.
TEST(InetCookieChild, SeesTheCookieOfTheParentProcess) {
  if (g_getenv("TESSARO_INET_COOKIE_CHILD") == nullptr) GTEST_SKIP() << "started by its parent";
  // Only the lasting cookie on "/" is in the file; the session cookie "only" was never written, so
  // this new process lacks it.
  EXPECT_EQ(GetCookie("http://persist.example/"), "stay=here");
  EXPECT_EQ(GetCookie("http://persist.example/", "only"), "<none>");
  // The HttpOnly cookie on /hidden comes first, before the one on "/".
  EXPECT_EQ(GetCookie("http://persist.example/hidden"), "h=1; stay=here");
}

// The cookie file lines of one host: name and expiry (seconds since the epoch).
std::map<std::string, long long> FileExpiries(const std::string& host) {
  std::map<std::string, long long> out;
  std::ifstream in(tessaro::platform::CookiesFolder() + "/" + host + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    // HttpOnly lines carry this prefix; without stripping it they would be skipped as comments.
    if (line.rfind("#HttpOnly_", 0) == 0) line.erase(0, 10);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // Field 5 is the name and field 4 the expiry; lines with fewer than seven fields are skipped.
    if (f.size() >= 7) out[f[5]] = std::stoll(f[4]);
  }
  return out;
}

TEST_F(InetCookies, LetterCaseMakesNoSecondSite) {
  const std::string lasting = "; " + kLasting;
  const struct {
    const char* url;
    std::string line;
  } sets[] = {
      {"http://a.example.com/", "d=1; Domain=A.example.com"},
      {"http://A.EXAMPLE.COM/", "d=2; Domain=a.EXAMPLE.com"},  // the same cookie again
      {"http://a.Example.Com/", "p=1; Domain=EXAMPLE.COM"},    // the parent, in capitals
      {"http://A.EXAMPLE.COM/", "h=1"},
      {"http://a.example.com/", "h=2"},  // the same host-only cookie
  };
  for (const auto& c : sets) {
    SCOPED_TRACE(c.line);
    // The same lasting expiry on every line, so each cookie is written to a file.
    EXPECT_EQ(inet::InternetSetCookieA(c.url, nullptr, (c.line + lasting).c_str()), 1u);
  }
  const std::string text = GetCookie("http://a.example.com/");
  std::multiset<std::string> pairs;
  std::stringstream split(text);
  // Splits on ";" and drops leading blanks; a multiset keeps a duplicate pair visible.
  for (std::string pair; std::getline(split, pair, ';');)
    pairs.insert(pair.substr(pair.find_first_not_of(' ')));
  EXPECT_EQ(pairs, (std::multiset<std::string>{"d=2", "p=1", "h=2"})) << text;
  // The parent cookie reaches a sibling host in any letter case, while the host cookies do not.
  EXPECT_EQ(GetCookie("http://B.EXAMPLE.COM/"), "p=1");
  ASSERT_TRUE(inet::FlushCookieFiles());
  std::set<std::string> files;
  for (const auto& f : fs::directory_iterator(tessaro::platform::CookiesFolder())) {
    if (f.path().extension() == ".txt") files.insert(f.path().filename().string());
  }
  // One file per site, in lower case: the host a.example.com and the parent example.com.
  EXPECT_EQ(files, (std::set<std::string>{"a.example.com.txt", "example.com.txt"}));
}

TEST_F(InetCookies, AnAddressMatchesOnlyItself) {
  // Refused when set: a name ending in a number is no parent of anything.
  EXPECT_EQ(inet::InternetSetCookieA("http://a.0.0.2/", nullptr, "x=1; Domain=0.0.2"), 0u);
  // Held all the same (brought by the browser, or from a file): never sent to an address.
  SoupCookie* planted = soup_cookie_new("planted", "1", ".0.0.2", "/", -1);
  inet::ApplyBrowserCookieChange(planted, true);
  soup_cookie_free(planted);
  ASSERT_EQ(inet::InternetSetCookieA("http://127.0.0.2/", "own", "1"), 1u);
  EXPECT_EQ(GetCookie("http://127.0.0.2/"), "own=1");
  EXPECT_EQ(GetCookie("http://10.0.0.2/"), "<none>");
  // A name whose last labels match still gets the planted cookie.
  EXPECT_EQ(GetCookie("http://a.0.0.2/"), "planted=1");
}

TEST_F(InetCookies, MaxAgeGivesTheLifetimeItSays) {
  // The file holds absolute expiries, so the expected ones are computed from the clock at the
  // test's start.
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long latest = tessaro::inet::rules::kLatestExpiry;
  const struct {
    std::string name, attributes;
    bool held;
    long long expiry;  // in the file; 0: not in the file (a session cookie or none)
  } cases[] = {
      {"m31", "Max-Age=2147483648", true, now + 2147483648LL},
      {"m32", "Max-Age=4294967296", true, now + 4294967296LL},
      {"mbig", "Max-Age=315360000000", true, latest},
      {"m20", "Max-Age=99999999999999999999", true, latest},
      {"mplus", "Max-Age=+100", true, 0},  // not delta seconds: ignored
      {"mwins", "Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true, now + 100},
      {"mzero", "Max-Age=0", false, 0},
      {"mneg", "Max-Age=-5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "; " + c.attributes);
    const std::string line = c.name + "=1; " + c.attributes;
    EXPECT_EQ(inet::InternetSetCookieA("http://maxage.example/", nullptr, line.c_str()), 1u);
    EXPECT_EQ(GetCookie("http://maxage.example/", c.name.c_str()),
              c.held ? c.name + "=1" : "<none>");
  }
  ASSERT_TRUE(inet::FlushCookieFiles());
  const auto expiries = FileExpiries("maxage.example");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto it = expiries.find(c.name);
    if (c.expiry == 0) {
      EXPECT_EQ(it, expiries.end());
      continue;
    }
    ASSERT_NE(it, expiries.end());
    // A 5-second margin covers the time between reading now and the layer reading its own clock.
    EXPECT_NEAR(static_cast<double>(it->second), static_cast<double>(c.expiry), 5.0);
  }
}

TEST_F(InetCookies, PersistentCookiesAreSeenByALaterProcess) {
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/", "stay",
                                     ("here; " + kLasting + "; path=/").c_str()),
            1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/", "only", "session; path=/"), 1u);
  ASSERT_EQ(inet::InternetSetCookieA("http://persist.example/hidden", "h",
                                     ("1; " + kLasting + "; HttpOnly; path=/hidden").c_str()),
            1u);
  // The store writes a burst of changes together shortly after it; a process that hands
  // over to another at once writes them first.
  ASSERT_TRUE(inet::FlushCookieFiles());
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The child runs only the test that checks this process's cookies.
  const char* argv[] = {self, "--gtest_filter=InetCookieChild.*", nullptr};
  // With this variable set, main makes no new temporary home, so the child inherits the parent's
  // XDG folders and reads its cookie files.
  gchar** env = g_environ_setenv(g_get_environ(), "TESSARO_INET_COOKIE_CHILD", "1", TRUE);
  gchar* out = nullptr;
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, nullptr, &status, nullptr));
  g_strfreev(env);
  std::string output = out;
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  // A skipped child prints no passed test, so this catches a child that ran no check.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// ---- The response cache ----

std::vector<fs::path> CacheFiles() {
  // Called before listing; every count in the cache tests relies on it.
  tessaro::inet::detail::FlushCacheWrites();
  std::vector<fs::path> files;
  // Bodies sit one level below Content.IE5 in named subfolders; only files in those subfolders are
  // listed.
  fs::path root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  if (!fs::exists(root)) return files;
  for (const auto& sub : fs::directory_iterator(root)) {
    if (!sub.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(sub.path())) files.push_back(f.path());
  }
  return files;
}

TEST(InetCache, BodiesAreStoredUnlessTheFlagSaysNo) {
  auto before = CacheFiles();
  // Flags 0 allow a cache write.
  Response r = OpenUrl(TestServer::Url("/files/report.bin?n=3000"), 0);
  ASSERT_EQ(r.body.size(), 3000u);
  auto after = CacheFiles();
  ASSERT_EQ(after.size(), before.size() + 1);
  fs::path added;
  for (const auto& f : after) {
    if (std::find(before.begin(), before.end(), f) == before.end()) added = f;
  }
  // The file keeps the URL's name with a counter in brackets before the extension: report[ then
  // the counter.
  EXPECT_EQ(added.filename().string().substr(0, 7), "report[");
  EXPECT_EQ(added.extension(), ".bin");
  // The subfolder's name is 8 characters long.
  EXPECT_EQ(added.parent_path().filename().string().size(), 8u);
  EXPECT_EQ(added.parent_path().parent_path().filename(), "Content.IE5");
  gchar* text = nullptr;
  gsize len = 0;
  ASSERT_TRUE(g_file_get_contents(added.c_str(), &text, &len, nullptr));
  EXPECT_EQ(std::string(text, len), r.body);
  g_free(text);
  // The same name again gets the next counter, in whichever subfolder.
  OpenUrl(TestServer::Url("/files/report.bin?n=10"), 0);
  EXPECT_EQ(CacheFiles().size(), before.size() + 2);
  // With kFlagNoCacheWrite neither request adds a file, so the count stays where it was.
  OpenUrl(TestServer::Url("/files/report.bin?n=10"), inet::kFlagNoCacheWrite);
  Exchange(TestServer::Port(), "GET", "/files/other.bin", nullptr, {},
           inet::kFlagReload | inet::kFlagNoCacheWrite);
  EXPECT_EQ(CacheFiles().size(), before.size() + 2);
  // A large body streams to its file as it is read, and is complete there.
  Response big = OpenUrl(TestServer::Url("/files/big.bin?n=3000000"), 0);
  ASSERT_EQ(big.body.size(), 3000000u);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
  // A body cut short leaves no file behind.
  inet::Handle net = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle req = inet::InternetOpenUrlA(net, TestServer::Url("/files/cut.bin?n=5000").c_str(),
                                            nullptr, 0, 0, 0);
  char buf[100];
  std::uint32_t got = 0;
  inet::InternetReadFile(req, buf, sizeof buf, &got);
  inet::InternetCloseHandle(net);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
  inet::Handle net2 = inet::InternetOpenA(kAgent, inet::kOpenTypeDirect, nullptr, nullptr, 0);
  inet::Handle bigCut = inet::InternetOpenUrlA(
      net2, TestServer::Url("/files/bigcut.bin?n=3000000").c_str(), nullptr, 0, 0, 0);
  std::vector<char> chunk(1 << 20);
  // Two 1 MiB reads take 2,097,152 of 3,000,000 bytes before the close, cutting off a body that
  // was streaming to its file.
  for (int i = 0; i < 2; ++i) inet::InternetReadFile(bigCut, chunk.data(), 1 << 20, &got);
  inet::InternetCloseHandle(net2);
  EXPECT_EQ(CacheFiles().size(), before.size() + 3);
}

TEST(InetCache, ACacheThatCannotBeWrittenNeverFailsTheRequest) {
  std::string root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  fs::create_directories(root);
  // A plain file takes the cache root's name, so no subfolder can be made under it.
  fs::rename(root, root + ".away");
  {
    std::FILE* f = std::fopen(root.c_str(), "w");
    std::fclose(f);
  }
  Response r = OpenUrl(TestServer::Url("/files/blocked.bin?n=700"), 0);
  tessaro::inet::detail::FlushCacheWrites();  // the store was tried while blocked
  fs::remove(root);
  fs::rename(root + ".away", root);
  // The request still succeeds with its whole body.
  EXPECT_TRUE(r.sent);
  EXPECT_EQ(r.body.size(), 700u);
  // A cache emptied while the process runs (its files and folders deleted) fills again.
  fs::remove_all(root);
  OpenUrl(TestServer::Url("/files/again.bin?n=20"), 0);
  // Only the body read after the deletion is there; the blocked one was never stored.
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST(InetCache, KeepsToItsQuotaOldestFirstAndStoresNothingPrivate) {
  namespace detail = tessaro::inet::detail;
  const fs::path root = tessaro::platform::InternetCacheFolder() + "Content.IE5";
  auto names = [] {
    std::set<std::string> n;
    for (const auto& f : CacheFiles()) n.insert(f.filename().string());
    return n;
  };
  // Builds "stem<i>[1]ext" for each i from from to to, both included.
  auto range = [](const char* stem, const char* ext, int from, int to) {
    std::set<std::string> n;
    for (int i = from; i <= to; ++i) n.insert(stem + std::to_string(i) + "[1]" + ext);
    return n;
  };
  // What an earlier process left, over the quota: cut down to it, oldest first.
  fs::remove_all(root);
  fs::create_directories(root / "OLDFILES");
  for (int i = 0; i < 30; ++i) {
    const fs::path f = root / "OLDFILES" / ("old" + std::to_string(i) + "[1].bin");
    std::ofstream(f) << "x";
    // File i was written 100 − i hours ago, so old0 is the oldest.
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  // Quota of 8000 bytes and 20 entries: 30 old files plus the new one leave the newest 19 old
  // files (old11 to old29) and new[1].bin.
  detail::SetCacheQuota({8000, 20});
  OpenUrl(TestServer::Url("/files/new.bin?n=10"), 0);
  auto kept = range("old", ".bin", 11, 29);
  kept.insert("new[1].bin");
  EXPECT_EQ(names(), kept);

  // By size: eight bodies of 1000 bytes fit in 8000.
  for (int i = 1; i <= 12; ++i)
    OpenUrl(TestServer::Url("/files/b" + std::to_string(i) + ".bin?n=1000"), 0);
  // 8000 / 1000 gives room for eight bodies, b5 to b12; everything older is gone.
  EXPECT_EQ(names(), range("b", ".bin", 5, 12));
  // By number: twenty entries.
  for (int i = 1; i <= 25; ++i)
    OpenUrl(TestServer::Url("/files/e" + std::to_string(i) + ".txt?n=10"), 0);
  // Twenty entries: of 25 the newest 20, e6 to e25, stay, and the b files go by count.
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));

  // Never kept: a body above an eighth of the quota, answers that forbid it or set a cookie.
  for (const char* url :
       {"/files/large.bin?n=1001", "/files/ns.bin?n=10&cc=no-store",
        "/files/ns2.bin?n=10&cc=private,%20No-Store", "/files/sc.bin?n=10&cookie=1"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(OpenUrl(TestServer::Url(url), 0).body.size(),
              std::string_view(url).find("1001") != std::string_view::npos ? 1001u : 10u);
  }
  // None of the four was stored, so the cache is unchanged.
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));
  // A large body that streams to its file is dropped once it passes that size.
  detail::SetCacheQuota({std::uint64_t{16} << 20, 20});
  EXPECT_EQ(OpenUrl(TestServer::Url("/files/huge.bin?n=3000000"), 0).body.size(), 3000000u);
  EXPECT_EQ(names(), range("e", ".txt", 6, 25));
  // The default quota is restored for whatever runs after.
  detail::SetCacheQuota(detail::kCacheQuota);
}

// ---- The http-state parser cases ----

// Cases whose expectation the store rightly does not meet, each with its reason.
const std::map<std::string, std::string>& KnownDifferences() {
  static const char* kNameless =
      "a line without a name (no \"=\", or nothing before it) is a cookie with an empty name, "
      "as RFC 6265bis, today's browsers and WinInet take it; the suite follows the older rule "
      "that drops such lines, and that treats an empty line as clearing the nameless cookie";
  // Every listed case must still differ from the suite; the parser test reports a listed case that
  // starts to match.
  static const std::map<std::string, std::string> known = {
      {"0004", kNameless},
      {"0021", kNameless},
      {"0023", kNameless},
      {"0024", kNameless},
      {"0025", kNameless},
      {"0026", kNameless},
      {"0027", kNameless},
      {"0028", kNameless},
      {"CHROMIUM0009", kNameless},
      {"CHROMIUM0010", kNameless},
      {"CHROMIUM0012", kNameless},
      {"MOZILLA0012", kNameless},
      {"MOZILLA0014", kNameless},
      {"MOZILLA0015", kNameless},
      {"MOZILLA0016", kNameless},
      {"MOZILLA0017", kNameless},
      {"NAME0017", kNameless},
      {"NAME0023", kNameless},
      {"NAME0025", kNameless},
      {"NAME0028", kNameless},
      {"NAME0031", kNameless},
      {"NAME0032", kNameless},
      {"NAME0033", kNameless},
      {"DISABLED_CHROMIUM0023",
       "a line holding a CR is refused whole, so no text can reach a header through a "
       "cookie; the suite disables the case itself"},
      {"DISABLED_PATH0029",
       "the request path is matched as sent, percent-encoding not undone, as browsers do; the "
       "suite disables the case itself"},
      {"DOMAIN0023",
       "among cookies of equal path length libsoup sends host cookies before domain cookies; "
       "creation order is only recommended, and a request carries the same order as this text"},
  };
  return known;
}

struct StateCase {
  std::string name;
  std::vector<std::string> received;
  // Where GetCookie asks; the loader fills it from the case or from the test's name.
  std::string sentTo;
  // Expected cookies in the order a request would carry them; an empty name stands for a nameless
  // cookie.
  std::vector<std::pair<std::string, std::string>> sent;  // name and value, in order
};

std::vector<StateCase> LoadStateCases() {
  std::vector<StateCase> cases;
  JsonParser* parser = json_parser_new();
  GError* error = nullptr;
  // TESSARO_HTTP_STATE_CASES names the JSON file of cases; a load failure is reported and gives no
  // cases, which the count check then catches.
  if (!json_parser_load_from_file(parser, TESSARO_HTTP_STATE_CASES, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    g_object_unref(parser);
    return cases;
  }
  JsonArray* all = json_node_get_array(json_parser_get_root(parser));
  for (guint i = 0; i < json_array_get_length(all); ++i) {
    JsonObject* o = json_array_get_object_element(all, i);
    StateCase c;
    c.name = json_object_get_string_member(o, "test");
    JsonArray* received = json_object_get_array_member(o, "received");
    for (guint j = 0; j < json_array_get_length(received); ++j) {
      c.received.emplace_back(json_array_get_string_element(received, j));
    }
    std::string lower = c.name;
    for (char& ch : lower) ch = g_ascii_tolower(ch);
    // The default asks under /cookie-parser-result with the lower-cased name as query.
    c.sentTo = "http://home.example.org:8888/cookie-parser-result?" + lower;
    if (json_object_has_member(o, "sent-to")) {
      c.sentTo = json_object_get_string_member(o, "sent-to");
      // A relative sent-to is placed under the same origin.
      if (c.sentTo.front() == '/') c.sentTo = "http://home.example.org:8888" + c.sentTo;
    }
    JsonArray* sent = json_object_get_array_member(o, "sent");
    for (guint j = 0; j < json_array_get_length(sent); ++j) {
      JsonObject* pair = json_array_get_object_element(sent, j);
      c.sent.emplace_back(json_object_get_string_member(pair, "name"),
                          json_object_get_string_member(pair, "value"));
    }
    cases.push_back(std::move(c));
  }
  g_object_unref(parser);
  return cases;
}

// The names whose last received line gives an expiry before now, as libsoup reads the
// line: the suite's expectations were written when those dates lay ahead, and a cookie
// past its expiry is rightly gone.
std::set<std::string> ExpiredByNow(const std::vector<std::string>& received, const char* from) {
  // Each line is parsed as libsoup reads it for this origin, so the expiry matches what the store
  // saw.
  GUri* origin = g_uri_parse(from, G_URI_FLAGS_NONE, nullptr);
  GDateTime* now = g_date_time_new_now_utc();
  std::set<std::string> expired;
  for (const std::string& line : received) {
    SoupCookie* cookie = soup_cookie_parse(line.c_str(), origin);
    if (cookie == nullptr) continue;
    GDateTime* expires = soup_cookie_get_expires(cookie);
    if (expires != nullptr && g_date_time_compare(expires, now) < 0) {
      expired.insert(soup_cookie_get_name(cookie));
    } else {
      // A later line for the same name decides: "a=1" with a past Expires and then "a=2" leaves a
      // out of the set.
      expired.erase(soup_cookie_get_name(cookie));
    }
    soup_cookie_free(cookie);
  }
  g_date_time_unref(now);
  g_uri_unref(origin);
  return expired;
}

TEST(InetHttpState, ParserCasesThroughSetCookieAndGetCookie) {
  auto cases = LoadStateCases();
  // A fixed count of 222 catches a truncated or wrong file.
  ASSERT_EQ(cases.size(), 222u);
  std::set<std::string> differing;
  for (const auto& c : cases) {
    // Cleared per case, so no case sees an earlier case's cookies.
    ClearStore();
    std::string lower = c.name;
    for (char& ch : lower) ch = g_ascii_tolower(ch);
    // Lines are set from /cookie-parser, while the request goes to /cookie-parser-result or the
    // case's own URL, so path rules decide what is sent.
    std::string from = "http://home.example.org:8888/cookie-parser?" + lower;
    for (const auto& line : c.received)
      inet::InternetSetCookieA(from.c_str(), nullptr, line.c_str());
    const std::set<std::string> expired = ExpiredByNow(c.received, from.c_str());
    std::string expected;
    for (const auto& [n, v] : c.sent) {
      if (expired.contains(n)) continue;
      if (!expected.empty()) expected += "; ";
      // A nameless cookie appears as its bare value.
      expected += n.empty() ? v : n + "=" + v;
    }
    std::string got = GetCookie(c.sentTo);
    // No cookie at all compares as the empty string, matching a case that expects nothing sent.
    if (got == "<none>") got.clear();
    auto known = KnownDifferences().find(c.name);
    if (known == KnownDifferences().end()) {
      EXPECT_EQ(got, expected) << c.name;
    } else if (got != expected) {
      differing.insert(c.name);
    }
  }
  ClearStore();
  // A marked case that starts to pass is a mark to take away.
  for (const auto& [name, reason] : KnownDifferences()) {
    EXPECT_TRUE(differing.contains(name)) << name << " now passes: " << reason;
  }
}
// The shared cookie rules decide on their own whether a host is an address; they must
// agree with GLib's answer, which the libsoup backend had used.
TEST(InetRulesOnLinux, AddressesAsGLibSeesThem) {
  const char* hosts[] = {"127.0.0.1", "0.0.0.0", "255.255.255.255", "256.1.1.1", "01.1.1.1",
                         "1.1.1", "1.1.1.1.1", "1.1.1.", ".1.1.1", "localhost", "a.b", "::",
                         "::1", "1::", "fe80::1%eth0", "fe80::1%", "1:2:3:4:5:6:7:8",
                         "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::", "::ffff:1.2.3.4",
                         "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "1::2::3", "12345::1",
                         ":1", "1:", ":::", "g::1", "", " 1.1.1.1", "1.1.1.1 ", "[::1]"};
  for (const char* h : hosts) {
    // Each host must get the same yes or no from the shared rule as from GLib, the bracketed
    // "[::1]" included.
    EXPECT_EQ(tessaro::inet::rules::IsIpAddress(h), g_hostname_is_ip_address(h) != FALSE) << h;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every folder this layer writes lives in a fresh temporary home; a child process started
  // by a test inherits the same one.
  std::string base;
  // A child started by a test inherits the parent's XDG folders, so only the first process makes a
  // new home.
  if (g_getenv("TESSARO_INET_COOKIE_CHILD") == nullptr) {
    base = g_get_tmp_dir() + std::string("/inet-test-XXXXXX");
    // g_mkdtemp replaces the XXXXXX in place; if no folder can be made, the run ends with 2 before
    // any test.
    if (g_mkdtemp(base.data()) == nullptr) return 2;
    g_setenv("XDG_DATA_HOME", (base + "/data").c_str(), TRUE);
    g_setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), TRUE);
  }
  ::testing::InitGoogleTest(&argc, argv);
  // A child in a network namespace may have no loopback to listen on.
  if (g_getenv("TESSARO_INET_CONNECTED_CHILD") == nullptr)
    ::testing::AddGlobalTestEnvironment(new TestServer);
  int result = RUN_ALL_TESTS();
  // Pending cookie writes finish before the temporary home is removed; a child, whose base is
  // empty, leaves the parent's folders in place.
  tessaro::inet::FlushCookieFiles();
  if (!base.empty()) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  return result;
}
