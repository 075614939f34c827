// What the inet tests share: a SoupServer in the test process on its own thread and main
// context, a raw socket server wherever the exact bytes on the wire matter, and helpers over
// the layer.
#pragma once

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

#include "platform/inet.h"
#include "platform/linux/inet_internal.h"
#include "platform/linux/inet_store.h"
#include "platform/sys.h"

namespace tessaro::inet_test {

namespace inet = tessaro::inet;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kAgent = "TessaroTest/1.0";

// ---- The SoupServer of the test binary ----

struct Record {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;

  // Matches the name case-insensitively and returns the first header of that name. A missing
  // header and one with an empty value both give an empty string; use Count to tell them apart.
  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (g_ascii_strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
  // Counts every header of that name, case-insensitively. For example, two Cookie lines give 2,
  // where Header shows only the first.
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers) n += g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0;
    return n;
  }
};

// A gtest environment that owns the in-process server. The static instance pointer lets the static
// helpers reach it, so they are usable only between SetUp and TearDown.
class TestServer : public ::testing::Environment {
 public:
  static inline TestServer* instance = nullptr;

  // Blocks until Run has published a nonzero port under mutex_. Without this wait, Url could build
  // a URL with port 0. The wait also guarantees that context_ and loop_ are set before TearDown
  // reads them.
  void SetUp() override {
    instance = this;
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return port_ != 0; });
  }
  // The quit is queued on the server thread's own context, so g_main_loop_quit runs there. The
  // join then waits for Run to disconnect and free the server.
  void TearDown() override {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  // Always loopback IPv4, since Run listens only on the local IPv4 interface.
  static std::string Url(const std::string& pathAndQuery) {
    return "http://127.0.0.1:" + std::to_string(instance->port_) + pathAndQuery;
  }
  static int Port() { return instance->port_; }

  // Returns a copy of the newest request, taken under the lock so it cannot race with Handle. If
  // nothing has arrived yet, the result is an empty Record.
  static Record Last() {
    std::lock_guard lock(instance->mutex_);
    return instance->records_.empty() ? Record{} : instance->records_.back();
  }
  // Counts distinct client ports seen by Started since the last ResetConnections. Several requests
  // over one kept-alive connection share a port and count once.
  static std::size_t ConnectionCount() {
    std::lock_guard lock(instance->mutex_);
    return instance->remotePorts_.size();
  }
  static void ResetConnections() {
    std::lock_guard lock(instance->mutex_);
    instance->remotePorts_.clear();
  }

 private:
  // The context is pushed as thread default before the server is created, so the server's sources
  // attach to this thread's loop rather than the test thread's.
  void Run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, Handle, this, nullptr);
    g_signal_connect(server, "request-started", G_CALLBACK(Started), this);
    GError* error = nullptr;
    // Port 0 lets the kernel pick a free port; a listen failure aborts the process through
    // g_error.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      g_error("listen: %s", error->message);
    }
    GSList* uris = soup_server_get_uris(server);
    {
      std::lock_guard lock(mutex_);
      // The real port is read back from the first URI the server reports.
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    cv_.notify_all();
    // Returns only after TearDown's quit; the cleanup below then runs on this thread.
    g_main_loop_run(loop_);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs per request before Handle and records the client's port, which ConnectionCount uses to
  // tell reused connections from new ones.
  static void Started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    if (remote != nullptr && G_IS_INET_SOCKET_ADDRESS(remote)) {
      std::lock_guard lock(self->mutex_);
      self->remotePorts_.insert(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
    }
  }

  // The request is recorded before any reply is chosen, so Last sees it even for 404 paths.
  // Routing is by exact path, plus the /files/ prefix.
  static void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                     gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    Record r;
    r.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    r.path = g_uri_get_path(uri);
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
      std::size_t size = n != nullptr ? std::strtoul(n, nullptr, 10) : 1000;
      std::string body(size, '\0');
      for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
      auto param = [&](const char* key) -> const char* {
        return query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, key))
                                : nullptr;
      };
      // cc is echoed as Cache-Control, and the mere presence of cookie adds the cookie c=1.
      if (const char* cc = param("cc")) soup_message_headers_append(out, "Cache-Control", cc);
      if (param("cookie") != nullptr) soup_message_headers_append(out, "Set-Cookie", "c=1");
      reply(body);
    } else if (p == "/empty") {
      reply("");
    } else if (p == "/chunked") {
      soup_server_message_set_status(msg, 200, nullptr);
      // Chunked encoding with two appended chunks and a completed body, so a full read yields
      // "part1part2".
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, "part1", 5);
      soup_message_body_append(body, SOUP_MEMORY_STATIC, "part2", 5);
      soup_message_body_complete(body);
    } else if (p == "/stall") {
      // Headers and a few bytes, then nothing: the body never completes.
      soup_server_message_set_status(msg, 200, nullptr);
      // Chunked encoding means no Content-Length tells the client where the body ends. Only "abc"
      // arrives, because the body is never completed.
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                               "abc", 3);
    } else if (p == "/redirect") {
      // A relative Location, which the client must resolve against this server to reach /hello.
      soup_server_message_set_redirect(msg, 302, "/hello");
    } else if (p == "/redirect-to") {
      // The target comes from query url; without it, the redirect goes to "/".
      const char* to =
          query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "url")) : nullptr;
      soup_server_message_set_redirect(msg, 302, to != nullptr ? to : "/");
    } else if (p == "/cookies") {
      // Three cookies that differ only in SameSite and HttpOnly, so tests can see which attributes
      // the store keeps and reports.
      soup_message_headers_append(out, "Set-Cookie", "plain=1; Path=/");
      soup_message_headers_append(out, "Set-Cookie", "lax=2; Path=/; SameSite=Lax; HttpOnly");
      soup_message_headers_append(out, "Set-Cookie", "strict=3; Path=/; SameSite=Strict");
      reply("cookies");
    } else if (p == "/login") {
      // As sites log in: the session's one cookie is HttpOnly.
      soup_message_headers_append(out, "Set-Cookie", "sid=s1; Path=/; HttpOnly");
      reply("welcome");
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  // thread_, context_ and loop_ are written once at start; mutex_ guards port_, records_ and
  // remotePorts_, which Handle, Started and the static helpers share.
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int port_ = 0;
  std::vector<Record> records_;
  std::set<int> remotePorts_;
};

// ---- A raw socket server: records each request's exact bytes and answers a fixed reply ----

class RawServer {
 public:
  // The default reply is a 2-byte body "ok" with Connection: close. wait bounds how long
  // ReadRequest waits for one request. A bind or listen failure is recorded as a test failure, but
  // the thread still starts.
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
  // Loop sees stop_ within its 50 ms poll, but a connection already accepted finishes first: up to
  // wait_ for the request plus 200 ms of silence.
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
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Serves one connection at a time, in order. A second client waits in the listen backlog of 16
  // until the first is done.
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string data = ReadRequest(c, wait_);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(data);
      }
      (void)!write(c, reply_.data(), reply_.size());
      // Anything that follows on this connection would be a second request.
      shutdown(c, SHUT_WR);
      // Bytes arriving after the reply are appended to this connection's entry, not stored as a
      // new entry, so an extra request shows up as trailing data.
      std::string rest = ReadAll(c, 200);
      if (!rest.empty()) {
        std::lock_guard lock(mutex_);
        received_.back() += rest;
      }
      close(c);
    }
  }
  // Reads until the peer closes, read fails, or timeoutMs passes with no data.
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
  // Stops once the header block plus Content-Length bytes are in, or at the deadline. For example,
  // "\r\n\r\n" at offset 100 with Content-Length: 5 gives need = 104 + 5 = 109. Only the exact
  // spelling "Content-Length: " is recognised; without it the request ends at the blank line.
  static std::string ReadRequest(int c, std::chrono::milliseconds wait) {
    std::string out;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t need = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      auto end = out.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        need = end + 4;
        auto cl = out.find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
          need += std::strtoul(out.c_str() + cl + 16, nullptr, 10);
      }
      if (need != std::string::npos && out.size() >= need) break;
      pollfd p{c, POLLIN, 0};
      // The 100 ms poll lets the loop recheck the deadline even when the client sends nothing.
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

// Runs a child process (argv[0] looked up on PATH) with env, which it takes, and expects
// the one test it was started for to pass.
inline void ExpectChildTestPasses(const char* const* argv, gchar** env) {
  // env is freed right after the spawn, whether or not the spawn worked. The child's stdout must
  // show gtest's one-passed-test line as well as a clean exit, so a child that ran no test at all
  // still fails.
  gchar* out = nullptr;
  gint status = -1;
  const gboolean spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), env, G_SPAWN_SEARCH_PATH,
                                        nullptr, nullptr, &out, nullptr, &status, nullptr);
  g_strfreev(env);
  ASSERT_TRUE(spawned) << argv[0];
  std::string output = out;
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Splits the header block at CRLFs, request line first. For example, "GET / HTTP/1.1\r\nA:
// 1\r\n\r\n" gives {"GET / HTTP/1.1", "A: 1"}.
inline std::vector<std::string> HeaderLines(const std::string& request) {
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

// Skips the request line and compares the name plus its colon, case-insensitively, so counting
// "Host" does not match a "Hostname:" line.
inline int CountHeader(const std::vector<std::string>& lines, const std::string& name) {
  int n = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    n += g_ascii_strncasecmp(lines[i].c_str(), (name + ":").c_str(), name.size() + 1) == 0;
  }
  return n;
}

// ---- Helpers over the layer ----

struct Response {
  // For Exchange, sent is HttpSendRequestA's result; for OpenUrl, it is 1 when a request handle
  // came back and 0 otherwise.
  std::uint32_t sent = 0;
  std::string body;
  std::string raw;
};

// Ends when InternetReadFile returns 0 or reports 0 bytes, so a read failure and the end of the
// body look the same here.
inline std::string ReadBody(inet::Handle req, std::uint32_t chunk = 512) {
  std::string body;
  std::vector<char> buf(chunk);
  for (;;) {
    std::uint32_t got = 0;
    if (inet::InternetReadFile(req, buf.data(), chunk, &got) == 0 || got == 0) break;
    body.append(buf.data(), got);
  }
  return body;
}

// On success len is updated and the buffer trimmed to it. Any failure, such as headers longer than
// 4096, gives an empty string.
inline std::string RawHeaders(inet::Handle req) {
  std::string buf(4096, '\0');
  std::uint32_t len = 4096;
  if (inet::HttpQueryInfoText(req, inet::kQueryRawHeadersCrlf, buf.data(), &len, 0) == 0) return {};
  buf.resize(len);
  return buf;
}

// A whole exchange through Connect + OpenRequest + SendRequest.
inline Response Exchange(int port, const char* verb, const char* object,
                         const char* headers = nullptr, const std::string& body = {},
                         std::uint32_t flags = inet::kFlagReload, const char* proxy = nullptr,
                         const char* host = "127.0.0.1") {
  // EXPECT rather than ASSERT: the exchange goes on even with a zero handle, and the handles are
  // closed in reverse order of opening. The all-ones header length is passed only when headers is
  // given.
  Response r;
  inet::Handle net = inet::InternetOpenA(
      kAgent, proxy != nullptr ? inet::kOpenTypeProxy : inet::kOpenTypeDirect, proxy, "", 0);
  EXPECT_NE(net, 0u);
  inet::Handle con = inet::InternetConnectA(net, host, static_cast<std::uint32_t>(port), "", "",
                                            inet::kServiceHttp, 0, 0);
  EXPECT_NE(con, 0u);
  inet::Handle req =
      inet::HttpOpenRequestA(con, verb, object, "HTTP/1.1", nullptr, nullptr, flags, 0);
  EXPECT_NE(req, 0u);
  r.sent = inet::HttpSendRequestA(req, headers, headers != nullptr ? 0xFFFFFFFFu : 0,
                                  body.empty() ? nullptr : body.data(),
                                  static_cast<std::uint32_t>(body.size()));
  r.body = ReadBody(req);
  r.raw = RawHeaders(req);
  inet::InternetCloseHandle(req);
  inet::InternetCloseHandle(con);
  inet::InternetCloseHandle(net);
  return r;
}

inline Response OpenUrl(const std::string& url, std::uint32_t flags = 0,
                        const char* headers = nullptr) {
  // No proxy, and reload is off unless flags asks for it.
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

inline std::string GetCookie(const std::string& url, const char* name = "") {
  char buf[8192];
  std::uint32_t size = sizeof buf;
  if (inet::InternetGetCookieA(url.c_str(), name, buf, &size) == 0) return "<none>";
  return buf;
}

// Deletes each cookie in the process jar, then calls FlushCookieFiles, so a following test starts
// with an empty store.
inline void ClearStore() {
  SoupCookieJar* jar = inet::ProcessCookieJar();
  GSList* all = soup_cookie_jar_all_cookies(jar);
  for (GSList* l = all; l != nullptr; l = l->next) {
    soup_cookie_jar_delete_cookie(jar, static_cast<SoupCookie*>(l->data));
  }
  soup_cookies_free(all);
  inet::FlushCookieFiles();
}

}  // namespace tessaro::inet_test
