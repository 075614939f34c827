// Routes under /test/ that give clients the answers that are hard to get from a real site:
// many or oversized Set-Cookie lines, slow and chunked bodies, dropped connections, and an
// echo of the request as it arrived.
//
//   /test/set-cookie?c=LINE[&c=LINE...][&h=NAME:VALUE...][&pad=N][&body=TEXT][&code=N]
//       one Set-Cookie header per c, verbatim, one other header per h; pad adds an X-Pad
//       header of N bytes; code is the status (200 when absent), so with h=Location:URL the
//       answer is a redirect that sets cookies
//   /test/cookies?n=N[&size=S][&prefix=P]
//       N cookies P1..PN, each with a value of S bytes, Path=/
//   /test/bytes?size=N          N body bytes, byte i being i % 251 (zeros included)
//   /test/empty                 200 with an empty body
//   /test/status?code=N[&body=TEXT]
//   /test/slow?delay_ms=D[&chunks=K][&size=S][&chunked=1]
//       K pieces of S bytes, D ms apart; Content-Length unless chunked=1
//   /test/chunked?chunks=K[&size=S]   chunked body of K pieces, without delay
//   /test/drop?after=N[&length=L]
//       a status line and Content-Length L, then N body bytes, then the connection is
//       closed; after=-1 closes without answering
//   /test/echo                  text/plain: request line, header lines, empty line, body
//   /test/endless               a chunked body that never ends, sent as fast as it is read
//   /test/drip-headers?delay_ms=D[&lines=N]
//       a status line, then N header lines (default 1000), one every D ms, then an empty
//       body; the client that waits for the headers waits N × D ms
//   /test/slow-redirect?delay_ms=D[&hops=N]
//       answers after D ms: with N > 0 (default 1) a 302 to the same route with N - 1 hops,
//       with N = 0 a 200 "arrived"; a client that follows waits (N + 1) × D ms in all
//
// Numbers are bounded so that one request cannot ask for more than the server can build:
// the headers that c, h, pad or n and size add come to at most kMaxHeaderBytes (1 MiB), a
// body built in memory or sent in pieces to at most kMaxBodyBytes (256 MiB), a piece to
// 16 MiB, delay_ms to 10 minutes, codes to 200..599 (a 1xx is no final answer). A number
// out of its bounds, or a total over its limit, is answered 400 with a short text.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "event-server/routes.h"

namespace tessaro::event_server {
namespace {

std::string TargetOf(SoupServerMessage* msg) {
  const RawRequest* raw = RawRequestOf(msg);
  return raw ? raw->target : std::string();
}

// The largest piece of a body that a route builds at once.
constexpr std::int64_t kMaxPieceBytes = std::int64_t{1} << 24;

void RefuseBodyOver(NumberParams& params, std::int64_t pieces, std::int64_t size) {
  // pieces and size are bounded already, so the product fits.
  if (pieces * size > kMaxBodyBytes)
    params.Refuse("a body of " + std::to_string(pieces * size) + " bytes is more than " +
                  std::to_string(kMaxBodyBytes));
}

std::string Pattern(std::size_t offset, std::size_t size) {
  // The cycle of 251 bytes, copied whole, so that large bodies take little time to make.
  static const std::string cycle = [] {
    std::string c(2 * 251, '\0');
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i % 251);
    return c;
  }();
  std::string s;
  s.reserve(size);
  std::size_t at = offset % 251;
  while (s.size() < size) {
    const std::size_t take = std::min<std::size_t>(251, size - s.size());
    s.append(cycle, at, take);
    at = (at + take) % 251;
  }
  return s;
}

// The bytes of one header line "Name: value" with its CR LF.
std::int64_t LineBytes(std::size_t name, std::size_t value) {
  return static_cast<std::int64_t>(name + 2 + value + 2);
}

void RefuseHeadersOver(NumberParams& params, std::int64_t bytes) {
  if (bytes > kMaxHeaderBytes)
    params.Refuse("the answer would carry " + std::to_string(bytes) +
                  " bytes of headers, more than " + std::to_string(kMaxHeaderBytes));
}

void SetCookie(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "set-cookie", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  std::vector<std::pair<std::string, std::string>> lines;
  std::int64_t bytes = 0;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.substr(0, 2) == "c=") {
      lines.emplace_back("Set-Cookie", PercentDecode(pair.substr(2), true));
    } else if (pair.substr(0, 2) == "h=") {
      std::string line = PercentDecode(pair.substr(2), true);
      std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      lines.emplace_back(line.substr(0, colon),
                         value == std::string::npos ? "" : line.substr(value));
    } else {
      continue;
    }
    bytes += LineBytes(lines.back().first.size(), lines.back().second.size());
    if (bytes > kMaxHeaderBytes) break;  // refused below; no need to keep more lines
  }
  NumberParams params(query);
  auto pad = params.Get("pad", 0, 0, kMaxHeaderBytes);
  auto code = static_cast<unsigned>(params.Get("code", 200, 200, 599));
  if (pad > 0) bytes += LineBytes(5, static_cast<std::size_t>(pad));
  RefuseHeadersOver(params, bytes);
  if (params.AnsweredRefusal(msg)) return;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : lines)
    soup_message_headers_append(h, name.c_str(), value.c_str());
  if (pad > 0)
    soup_message_headers_append(h, "X-Pad",
                                std::string(static_cast<std::size_t>(pad), 'p').c_str());
  Reply(msg, code, "text/plain", QueryValue(query, "body").value_or("ok"));
}

void Cookies(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "cookies", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  NumberParams params(query);
  auto n = params.Get("n", 1, 0, 10000);
  auto size = static_cast<std::size_t>(params.Get("size", 1, 0, kMaxHeaderBytes));
  std::string prefix = QueryValue(query, "prefix").value_or("c");
  constexpr std::string_view kAttributes = "; Path=/";
  std::int64_t bytes = 0;
  for (std::int64_t i = 1; i <= n; ++i)
    bytes +=
        LineBytes(10, prefix.size() + std::to_string(i).size() + 1 + size + kAttributes.size());
  RefuseHeadersOver(params, bytes);
  if (params.AnsweredRefusal(msg)) return;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  for (std::int64_t i = 1; i <= n; ++i) {
    std::string line = prefix + std::to_string(i) + "=" + std::string(size, 'v');
    line += kAttributes;
    soup_message_headers_append(h, "Set-Cookie", line.c_str());
  }
  Reply(msg, 200, "text/plain", "ok");
}

void Bytes(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "bytes", {});
  std::string target = TargetOf(msg);
  NumberParams params(QueryOf(target));
  auto size = static_cast<std::size_t>(params.Get("size", 0, 0, kMaxBodyBytes));
  if (params.AnsweredRefusal(msg)) return;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, "application/octet-stream", nullptr);
  soup_message_headers_set_content_length(h, static_cast<goffset>(size));
  soup_server_message_set_status(msg, 200, nullptr);
  StreamBody(msg, [at = std::size_t{0}, size](std::string& piece) mutable {
    if (at >= size) return false;
    piece = Pattern(at, std::min<std::size_t>(size - at, 1 << 16));
    at += piece.size();
    return true;
  });
}

void Empty(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "empty", {});
  Reply(msg, 200, "text/plain", "");
}

void Status(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "status", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  NumberParams params(query);
  auto code = static_cast<unsigned>(params.Get("code", 200, 200, 599));
  if (params.AnsweredRefusal(msg)) return;
  Reply(msg, code, "text/plain", QueryValue(query, "body").value_or(""));
}

// A body sent piece by piece from main-loop timeouts.
struct Trickle {
  SoupServerMessage* msg;
  std::int64_t piecesLeft;
  std::size_t size;
  std::size_t sent = 0;
  guint interval;
  guint source = 0;
  bool finished = false;
};

gboolean TrickleStep(gpointer data) {
  auto* t = static_cast<Trickle*>(data);
  if (t->finished) return G_SOURCE_REMOVE;
  SoupMessageBody* body = soup_server_message_get_response_body(t->msg);
  std::string piece = Pattern(t->sent, t->size);
  soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
  t->sent += t->size;
  if (--t->piecesLeft <= 0) {
    soup_message_body_complete(body);
    t->source = 0;
    soup_server_message_unpause(t->msg);
    return G_SOURCE_REMOVE;
  }
  soup_server_message_unpause(t->msg);
  return G_SOURCE_CONTINUE;
}

void StartTrickle(SoupServerMessage* msg, std::int64_t pieces, std::size_t size, guint interval,
                  bool chunked) {
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, "application/octet-stream", nullptr);
  if (chunked) {
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  } else {
    soup_message_headers_set_content_length(
        h, static_cast<goffset>(static_cast<std::size_t>(pieces) * size));
  }
  soup_server_message_set_status(msg, 200, nullptr);
  if (pieces <= 0) {
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }
  auto* t = new Trickle{msg, pieces, size, 0, interval, 0, false};
  // The client may go away before the last piece: stop then and free the state.
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* tr = static_cast<Trickle*>(data);
        tr->finished = true;
        if (tr->source) g_source_remove(tr->source);
        tr->source = 0;
      }),
      t, [](gpointer data, GClosure*) { delete static_cast<Trickle*>(data); }, G_CONNECT_DEFAULT);
  soup_server_message_pause(msg);
  t->source = g_timeout_add(interval, TrickleStep, t);
}

void Slow(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "slow", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  NumberParams params(query);
  auto delay = static_cast<guint>(params.Get("delay_ms", 100, 0, 600000));
  auto pieces = params.Get("chunks", 1, 0, 100000);
  auto size = params.Get("size", 16, 0, kMaxPieceBytes);
  bool chunked = params.Get("chunked", 0, 0, 1) == 1;
  RefuseBodyOver(params, pieces, size);
  if (params.AnsweredRefusal(msg)) return;
  StartTrickle(msg, pieces, static_cast<std::size_t>(size), delay, chunked);
}

struct HeaderDrip {
  GIOStream* stream;
  std::int64_t left;
};

gboolean HeaderDripStep(gpointer data) {
  auto* d = static_cast<HeaderDrip*>(data);
  GOutputStream* out = g_io_stream_get_output_stream(d->stream);
  const std::string line = d->left > 0 ? "X-Drip: " + std::to_string(d->left) + "\r\n"
                                       : std::string("Content-Length: 0\r\n\r\n");
  const bool ok =
      g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr) != FALSE;
  if (ok && d->left-- > 0) return G_SOURCE_CONTINUE;
  g_io_stream_close(d->stream, nullptr, nullptr);
  g_object_unref(d->stream);
  delete d;
  return G_SOURCE_REMOVE;
}

void DripHeaders(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "drip-headers", {});
  std::string target = TargetOf(msg);
  NumberParams params(QueryOf(target));
  auto delay = static_cast<guint>(params.Get("delay_ms", 1000, 1, 600000));
  auto lines = params.Get("lines", 1000, 0, 100000);
  if (params.AnsweredRefusal(msg)) return;
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) return;
  const std::string status = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), status.data(), status.size(),
                            nullptr, nullptr, nullptr);
  g_timeout_add(delay, HeaderDripStep, new HeaderDrip{stream, lines});
}

// An answer held back for a while, then given at once.
struct Held {
  SoupServerMessage* msg;
  std::string location;  // empty: the last hop, answered 200
  guint source = 0;
  bool finished = false;
};

void SlowRedirect(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "slow-redirect", {});
  std::string target = TargetOf(msg);
  NumberParams params(QueryOf(target));
  auto delay = static_cast<guint>(params.Get("delay_ms", 100, 0, 600000));
  auto hops = params.Get("hops", 1, 0, 100);
  if (params.AnsweredRefusal(msg)) return;
  auto* held = new Held{msg, {}};
  if (hops > 0)
    held->location = "/test/slow-redirect?delay_ms=" + std::to_string(delay) +
                     "&hops=" + std::to_string(hops - 1);
  // The client may go away before the answer: stop then and free the state.
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* h = static_cast<Held*>(data);
        h->finished = true;
        if (h->source) g_source_remove(h->source);
        h->source = 0;
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<Held*>(data); }, G_CONNECT_DEFAULT);
  soup_server_message_pause(msg);
  held->source = g_timeout_add(
      delay,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Held*>(data);
        h->source = 0;
        if (h->finished) return G_SOURCE_REMOVE;
        if (h->location.empty()) {
          Reply(h->msg, 200, "text/plain", "arrived\n");
        } else {
          soup_message_headers_replace(soup_server_message_get_response_headers(h->msg), "Location",
                                       h->location.c_str());
          Reply(h->msg, 302, "text/plain", "moved\n");
        }
        soup_server_message_unpause(h->msg);
        return G_SOURCE_REMOVE;
      },
      held);
}

void Endless(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "endless", {});
  // Written as the client takes it, for as long as it reads: others are answered meanwhile.
  const std::string piece = "100000\r\n" + std::string(0x100000, 'e') + "\r\n";
  SendRaw(msg, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
          [piece](std::string& out) {
            out = piece;
            return true;
          },
          AfterBody::kClose);
}

void Chunked(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "chunked", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  NumberParams params(query);
  auto pieces = params.Get("chunks", 3, 0, 100000);
  auto size = static_cast<std::size_t>(params.Get("size", 16, 0, kMaxPieceBytes));
  RefuseBodyOver(params, pieces, static_cast<std::int64_t>(size));
  if (params.AnsweredRefusal(msg)) return;
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(h, "application/octet-stream", nullptr);
  soup_server_message_set_status(msg, 200, nullptr);
  StreamBody(msg, [i = std::int64_t{0}, pieces, size](std::string& piece) mutable {
    if (i >= pieces) return false;
    piece = Pattern(static_cast<std::size_t>(i) * size, size);
    ++i;
    return true;
  });
}

void Drop(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "drop", {});
  std::string target = TargetOf(msg);
  std::string_view query = QueryOf(target);
  NumberParams params(query);
  auto after = params.Get("after", 0, -1, kMaxPieceBytes);
  auto length = params.Get("length", 1000, 0, std::int64_t{1} << 30);
  if (params.AnsweredRefusal(msg)) return;
  std::string out;
  if (after >= 0) {
    out =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(length) + "\r\n\r\n" + Pattern(0, static_cast<std::size_t>(after));
  }
  // Written as the client takes it; then the connection closes, short of its length.
  SendRaw(msg, std::move(out), {}, AfterBody::kClose);
}

void Echo(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "echo", {});
  const RawRequest* raw = RawRequestOf(msg);
  if (!raw) {
    Reply(msg, 500, "text/plain", "request not seen on the wire\n");
    return;
  }
  std::string out = raw->requestLine + "\r\n";
  for (const std::string& line : raw->headerLines) out += line + "\r\n";
  out += "\r\n";
  out += raw->body;
  Reply(msg, 200, "text/plain", out);
}

}  // namespace

void RegisterTestRoutes(SoupServer* server, const Options&) {
  soup_server_add_handler(server, "/test/set-cookie", SetCookie, nullptr, nullptr);
  soup_server_add_handler(server, "/test/cookies", Cookies, nullptr, nullptr);
  soup_server_add_handler(server, "/test/bytes", Bytes, nullptr, nullptr);
  soup_server_add_handler(server, "/test/empty", Empty, nullptr, nullptr);
  soup_server_add_handler(server, "/test/status", Status, nullptr, nullptr);
  soup_server_add_handler(server, "/test/slow", Slow, nullptr, nullptr);
  soup_server_add_handler(server, "/test/chunked", Chunked, nullptr, nullptr);
  soup_server_add_handler(server, "/test/drop", Drop, nullptr, nullptr);
  soup_server_add_handler(server, "/test/echo", Echo, nullptr, nullptr);
  soup_server_add_handler(server, "/test/drip-headers", DripHeaders, nullptr, nullptr);
  soup_server_add_handler(server, "/test/endless", Endless, nullptr, nullptr);
  soup_server_add_handler(server, "/test/slow-redirect", SlowRedirect, nullptr, nullptr);
}

}  // namespace tessaro::event_server
