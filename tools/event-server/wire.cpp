// The wire layer of the event-server.
//
// libsoup hands a handler the request already parsed: the URI normalised, the headers
// regrouped (its common headers come before the others). The tests need what the client
// really sent, so the server accepts connections itself and gives libsoup each one wrapped
// in an input stream that keeps a copy of every byte read. When libsoup has read a whole
// request, the next request of that copy is taken apart and attached to the message. Where
// the body of that request ends is libsoup's decision (its headers say chunked, a length or
// none), so the copy stays in step with the connection whatever the client wrote.
//
// The same layer keeps the server usable by many clients at once:
//   - each connection is known by both its addresses and ports, so two clients that share a
//     port number on different addresses never mix their bytes;
//   - a connection waiting for a request (idle, or with a request half sent) is closed once
//     the idle timeout has passed since it began to wait, and so is one whose client takes
//     no bytes of an answer for that long;
//   - at most a capped number of connections is open; at the cap, the one that has waited
//     longest for a request makes room, and when the process runs out of descriptors the
//     server stops accepting for a moment instead of retrying at once;
//   - a request body over the size limit is answered 413 and its connection closed.
#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event-server/routes.h"

namespace tessaro::event_server {
namespace {

// One client connection, as long as it is open.
struct Conn {
  std::mutex mutex;
  std::string bytes;      // read from the connection, not yet taken apart; guarded by mutex
  bool overflow = false;  // more was read than any request may hold; guarded by mutex

  // The rest belongs to the main loop, but blockedSince, set by writes.
  std::string key;                      // both addresses and ports
  std::uint64_t number = 0;             // 1 for the first connection accepted, and so on
  GSocketConnection* socket = nullptr;  // owned
  bool waiting = true;                  // waiting for the client to send a request
  gint64 waitingSince = 0;              // monotonic µs
  std::atomic<gint64> blockedSince{0};  // a write has waited for the client since then
  bool closed = false;
  bool draining = false;  // shut down by the server, not yet closed

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (socket) g_object_unref(socket);
  }
};

std::string AddressText(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return "?";
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  char* ip = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string text = std::string(ip) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(ip);
  return text;
}

std::string ConnKey(GSocketAddress* local, GSocketAddress* remote) {
  return AddressText(remote) + ">" + AddressText(local);
}

std::uint16_t PortOf(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return 0;
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
}

// The state of the whole layer. Main loop only, but the registry, which finalizers reach.
struct Wire {
  SoupServer* server = nullptr;
  Options options;
  GSocket* listener = nullptr;
  GSource* acceptSource = nullptr;
  guint retrySource = 0;
  int cap = 1;
  int open = 0;      // accepted and not closed
  int draining = 0;  // of those, shut down by the server
  std::uint64_t accepted = 0;
  gint64 lastDescriptorLog = 0;
  int descriptorFailures = 0;

  std::mutex registryMutex;
  std::map<std::string, std::shared_ptr<Conn>> conns;  // by ConnKey
};

Wire wire;

std::shared_ptr<Conn> FindConn(const std::string& key) {
  std::lock_guard lock(wire.registryMutex);
  auto it = wire.conns.find(key);
  return it == wire.conns.end() ? nullptr : it->second;
}

std::shared_ptr<Conn> ConnOfMessage(SoupServerMessage* msg) {
  return FindConn(ConnKey(soup_server_message_get_local_address(msg),
                          soup_server_message_get_remote_address(msg)));
}

// Ends a connection from the server's side: the reader of the socket (libsoup, or a writer
// of this file) sees its end and closes it.
void ShutDown(Conn& conn) {
  if (conn.closed || conn.draining) return;
  conn.draining = true;
  ++wire.draining;
  g_socket_shutdown(g_socket_connection_get_socket(conn.socket), TRUE, TRUE, nullptr);
}

void Wait(Conn& conn) {
  conn.waiting = true;
  conn.waitingSince = g_get_monotonic_time();
}

void StartAccepting();
void OnConnClosed(Conn& conn);

// ---- The streams that wrap a connection: a copy of what is read, a watch on writes ----

G_DECLARE_FINAL_TYPE(TapInputStream, tap_input_stream, TAP, INPUT_STREAM, GFilterInputStream)

struct _TapInputStream {
  GFilterInputStream parent;
  std::shared_ptr<Conn>* conn;
};

static void tap_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TapInputStream, tap_input_stream, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, tap_pollable_init))

static GInputStream* TapBase(gpointer stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

static void TapRecord(TapInputStream* self, const void* buffer, gssize n) {
  if (n <= 0 || !self->conn) return;
  Conn& conn = **self->conn;
  {
    std::lock_guard lock(conn.mutex);
    if (conn.overflow) return;
    // Bodies past the limit are refused as soon as their size shows; this bounds what a
    // client can make the copy hold in any other way, such as an endless header.
    const auto most = static_cast<std::size_t>(wire.options.maxRequestBytes) +
                      static_cast<std::size_t>(kMaxHeaderBytes);
    if (conn.bytes.size() + static_cast<std::size_t>(n) <= most) {
      conn.bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
      return;
    }
    conn.overflow = true;
    conn.bytes.clear();
  }
  ShutDown(conn);
}

static gssize tap_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                       GError** error) {
  gssize n = g_input_stream_read(TapBase(stream), buffer, count, cancellable, error);
  TapRecord(TAP_INPUT_STREAM(stream), buffer, n);
  return n;
}

static gboolean tap_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  TapInputStream* self = TAP_INPUT_STREAM(stream);
  gboolean ok =
      G_INPUT_STREAM_CLASS(tap_input_stream_parent_class)->close_fn(stream, cancellable, error);
  if (self->conn) {
    Conn& conn = **self->conn;
    // Closed with the stream, so the client sees the end at once.
    if (conn.socket) g_io_stream_close(G_IO_STREAM(conn.socket), nullptr, nullptr);
    OnConnClosed(conn);
  }
  return ok;
}

static gboolean tap_can_poll(GPollableInputStream* stream) {
  GInputStream* base = TapBase(stream);
  return G_IS_POLLABLE_INPUT_STREAM(base) &&
         g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

static gboolean tap_is_readable(GPollableInputStream* stream) {
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(TapBase(stream)));
}

static GSource* tap_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* base =
      g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(TapBase(stream)), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

static gssize tap_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                   GError** error) {
  gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(TapBase(stream)),
                                                      buffer, count, nullptr, error);
  TapRecord(TAP_INPUT_STREAM(stream), buffer, n);
  return n;
}

static void tap_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = tap_can_poll;
  iface->is_readable = tap_is_readable;
  iface->create_source = tap_create_source;
  iface->read_nonblocking = tap_read_nonblocking;
}

static void tap_finalize(GObject* object) {
  TapInputStream* self = TAP_INPUT_STREAM(object);
  if (self->conn) {
    std::lock_guard lock(wire.registryMutex);
    auto it = wire.conns.find((*self->conn)->key);
    if (it != wire.conns.end() && it->second == *self->conn) wire.conns.erase(it);
  }
  delete self->conn;
  G_OBJECT_CLASS(tap_input_stream_parent_class)->finalize(object);
}

static void tap_input_stream_class_init(TapInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tap_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = tap_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = tap_close;
}

static void tap_input_stream_init(TapInputStream* self) {
  self->conn = nullptr;
}

// Writes pass through; one that cannot go on because the client takes nothing marks the
// connection as blocked since then, which the idle timeout watches.
G_DECLARE_FINAL_TYPE(WatchOutputStream, watch_output_stream, WATCH, OUTPUT_STREAM,
                     GFilterOutputStream)

struct _WatchOutputStream {
  GFilterOutputStream parent;
  std::shared_ptr<Conn>* conn;
};

static void watch_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(WatchOutputStream, watch_output_stream, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, watch_pollable_init))

static GOutputStream* WatchBase(gpointer stream) {
  return g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
}

static gssize watch_write(GOutputStream* stream, const void* buffer, gsize count,
                          GCancellable* cancellable, GError** error) {
  Conn& conn = **WATCH_OUTPUT_STREAM(stream)->conn;
  gint64 none = 0;
  conn.blockedSince.compare_exchange_strong(none, g_get_monotonic_time());
  gssize n = g_output_stream_write(WatchBase(stream), buffer, count, cancellable, error);
  conn.blockedSince = 0;
  return n;
}

static gboolean watch_can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = WatchBase(stream);
  return G_IS_POLLABLE_OUTPUT_STREAM(base) &&
         g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

static gboolean watch_is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(WatchBase(stream)));
}

static GSource* watch_create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* base =
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(WatchBase(stream)), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

static gssize watch_write_nonblocking(GPollableOutputStream* stream, const void* buffer,
                                      gsize count, GError** error) {
  Conn& conn = **WATCH_OUTPUT_STREAM(stream)->conn;
  GError* mine = nullptr;
  gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(WatchBase(stream)),
                                                        buffer, count, nullptr, &mine);
  if (n >= 0) {
    conn.blockedSince = 0;
  } else if (g_error_matches(mine, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    gint64 none = 0;
    conn.blockedSince.compare_exchange_strong(none, g_get_monotonic_time());
  }
  if (mine) g_propagate_error(error, mine);
  return n;
}

static void watch_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = watch_can_poll;
  iface->is_writable = watch_is_writable;
  iface->create_source = watch_create_source;
  iface->write_nonblocking = watch_write_nonblocking;
}

static void watch_finalize(GObject* object) {
  delete WATCH_OUTPUT_STREAM(object)->conn;
  G_OBJECT_CLASS(watch_output_stream_parent_class)->finalize(object);
}

static void watch_output_stream_class_init(WatchOutputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = watch_finalize;
  G_OUTPUT_STREAM_CLASS(klass)->write_fn = watch_write;
}

static void watch_output_stream_init(WatchOutputStream* self) {
  self->conn = nullptr;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// How libsoup framed the body of the request it has just read. The copy follows it, so the
// two never split the same bytes differently.
struct Framing {
  SoupEncoding encoding = SOUP_ENCODING_NONE;
  goffset contentLength = 0;
};

Framing FramingOf(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  Framing f;
  f.encoding = soup_message_headers_get_encoding(headers);
  if (f.encoding == SOUP_ENCODING_CONTENT_LENGTH)
    f.contentLength = soup_message_headers_get_content_length(headers);
  return f;
}

// The size of a chunk-size line (without its line end): hex digits, then blanks or a ";"
// extension. None when there is no digit, another byte follows them, or the value does not
// fit in a size_t.
std::optional<std::size_t> ChunkSize(std::string_view line) {
  std::size_t size = 0;
  std::size_t i = 0;
  for (; i < line.size() && g_ascii_isxdigit(line[i]); ++i) {
    if (size > (SIZE_MAX >> 4)) return std::nullopt;
    size = (size << 4) | static_cast<std::size_t>(g_ascii_xdigit_value(line[i]));
  }
  if (i == 0) return std::nullopt;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

// The line that starts at p, without its LF or a CR before it, and the position after it.
// False when the line has not arrived whole.
bool TakeLine(const std::string& bytes, std::size_t& p, std::string_view& line) {
  std::size_t nl = bytes.find('\n', p);
  if (nl == std::string::npos) return false;
  line = std::string_view(bytes).substr(p, nl - p);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  p = nl + 1;
  return true;
}

enum class Take { kTaken, kIncomplete, kInvalid };

// Takes the first request off the front of bytes, its body framed as libsoup framed it.
// kIncomplete when it is not all there (a chunk that runs past the bytes read included),
// kInvalid when a chunk size is not a hex number or does not fit in a size_t; bytes are
// left as they are then. No size is added to a position before it is known to fit.
Take TakeRequest(std::string& bytes, const Framing& framing, RawRequest& out) {
  std::size_t p = 0;
  while (p < bytes.size() && (bytes[p] == '\r' || bytes[p] == '\n')) ++p;
  // The head ends at the first empty line, CR LF or LF alone, as libsoup reads it.
  RawRequest r;
  bool first = true;
  for (;;) {
    std::string_view line;
    if (!TakeLine(bytes, p, line)) return Take::kIncomplete;
    if (line.empty()) break;
    if (first) {
      r.requestLine = std::string(line);
      first = false;
    } else {
      r.headerLines.emplace_back(line);
    }
  }
  std::size_t sp1 = r.requestLine.find(' ');
  std::size_t sp2 = r.requestLine.rfind(' ');
  if (sp1 != std::string::npos) {
    r.method = r.requestLine.substr(0, sp1);
    if (sp2 > sp1) {
      r.target = r.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
      r.version = r.requestLine.substr(sp2 + 1);
    } else {
      r.target = r.requestLine.substr(sp1 + 1);
    }
  }
  if (framing.encoding == SOUP_ENCODING_CHUNKED) {
    for (;;) {
      std::string_view line;
      if (!TakeLine(bytes, p, line)) return Take::kIncomplete;
      std::optional<std::size_t> size = ChunkSize(line);
      if (!size) return Take::kInvalid;
      if (*size == 0) {
        // Trailer lines up to an empty line.
        do {
          if (!TakeLine(bytes, p, line)) return Take::kIncomplete;
        } while (!line.empty());
        break;
      }
      // p never passes the end, so this cannot overflow: a size beyond the bytes is data
      // that was never read, whatever its value.
      if (*size > bytes.size() - p) return Take::kIncomplete;
      r.body.append(bytes, p, *size);
      p += *size;
      // The rest of the line after the data: its CR LF.
      if (!TakeLine(bytes, p, line)) return Take::kIncomplete;
    }
  } else if (framing.encoding == SOUP_ENCODING_CONTENT_LENGTH && framing.contentLength > 0) {
    auto length = static_cast<std::uint64_t>(framing.contentLength);
    if (length > bytes.size() - p) return Take::kIncomplete;
    r.body = bytes.substr(p, static_cast<std::size_t>(length));
    p += static_cast<std::size_t>(length);
  }
  bytes.erase(0, p);
  out = std::move(r);
  return Take::kTaken;
}

// ---- Answers written on a connection taken from libsoup ----

struct RawWriter {
  GIOStream* stream = nullptr;  // owned
  std::shared_ptr<Conn> conn;
  std::string buffer;
  std::size_t offset = 0;
  NextPiece next;
  AfterBody after = AfterBody::kClose;
  GSource* drain = nullptr;
  char sink[4096];
};

void FinishWriter(RawWriter* w) {
  if (w->drain) {
    g_source_destroy(w->drain);
    g_source_unref(w->drain);
  }
  g_io_stream_close(w->stream, nullptr, nullptr);
  g_object_unref(w->stream);
  delete w;
}

// Reads and drops what the client still sends until it closes, or until the connection is
// shut down (the idle timeout): closing with unread bytes would reset the connection and
// could take the answer away from the client before it has read it.
gboolean OnDrainReadable(GObject* pollable, gpointer data) {
  auto* w = static_cast<RawWriter*>(data);
  for (;;) {
    GError* error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(pollable), w->sink,
                                                        sizeof w->sink, nullptr, &error);
    if (n > 0) continue;
    bool wouldBlock = n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    if (error) g_error_free(error);
    if (wouldBlock) return G_SOURCE_CONTINUE;
    g_source_unref(w->drain);
    w->drain = nullptr;
    FinishWriter(w);
    return G_SOURCE_REMOVE;
  }
}

void AfterAll(RawWriter* w) {
  if (w->after == AfterBody::kClose || !w->conn || !w->conn->socket) {
    FinishWriter(w);
    return;
  }
  GSocket* socket = g_socket_connection_get_socket(w->conn->socket);
  if (w->after == AfterBody::kLinger) g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  // From now on the connection waits for the client, and the idle timeout applies.
  Wait(*w->conn);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(w->conn->socket));
  w->drain = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(in), nullptr);
  g_source_set_callback(w->drain, G_SOURCE_FUNC(+OnDrainReadable), w, nullptr);
  g_source_attach(w->drain, nullptr);
}

void WriteMore(RawWriter* w);

void OnWritten(GObject* source, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<RawWriter*>(data);
  gssize n = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, nullptr);
  if (n <= 0) {
    // The client went away or the connection was shut down: nothing more to send.
    FinishWriter(w);
    return;
  }
  w->offset += static_cast<std::size_t>(n);
  WriteMore(w);
}

void WriteMore(RawWriter* w) {
  while (w->offset == w->buffer.size()) {
    w->buffer.clear();
    w->offset = 0;
    if (!w->next || !w->next(w->buffer)) {
      AfterAll(w);
      return;
    }
  }
  g_output_stream_write_async(g_io_stream_get_output_stream(w->stream),
                              w->buffer.data() + w->offset, w->buffer.size() - w->offset,
                              G_PRIORITY_DEFAULT, nullptr, OnWritten, w);
}

// ---- Requests ----

void RefuseTooLarge(SoupServerMessage* msg) {
  const std::string body = "the request body is over the limit of " +
                           std::to_string(wire.options.maxRequestBytes) + " bytes\n";
  SendRaw(msg,
          "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain\r\n"
          "Content-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
          {}, AfterBody::kLinger);
}

void OnGotHeaders(SoupServerMessage* msg, gpointer) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      soup_message_headers_get_content_length(headers) > wire.options.maxRequestBytes)
    RefuseTooLarge(msg);
}

void OnGotChunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
  // A chunked body shows its size only as it comes.
  auto read = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), "tessaro-body-read"));
  read += g_bytes_get_size(chunk);
  g_object_set_data(G_OBJECT(msg), "tessaro-body-read", GSIZE_TO_POINTER(read));
  if (read > static_cast<std::size_t>(wire.options.maxRequestBytes)) RefuseTooLarge(msg);
}

void OnRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer) {
  g_signal_connect(msg, "got-headers", G_CALLBACK(OnGotHeaders), nullptr);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(OnGotChunk), nullptr);
}

void OnRequestDone(SoupServer*, SoupServerMessage* msg, gpointer) {
  // The answer is out: the connection waits for the next request.
  if (auto conn = ConnOfMessage(msg)) Wait(*conn);
}

void OnRequestRead(SoupServer*, SoupServerMessage* msg, gpointer) {
  // libsoup closes the connection after this answer when the request asks for it; the
  // answer says so, as HTTP/1.1 wants.
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  if (soup_message_headers_header_contains(request, "Connection", "close") ||
      (soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0 &&
       !soup_message_headers_header_contains(request, "Connection", "keep-alive")))
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
  std::shared_ptr<Conn> conn = ConnOfMessage(msg);
  if (!conn) return;
  conn->waiting = false;
  if (soup_server_message_get_status(msg) != 0) {
    // libsoup refused the request already and closes the connection after its answer: what
    // is left of the copy belongs to nothing.
    std::lock_guard lock(conn->mutex);
    conn->bytes.clear();
    return;
  }
  auto raw = std::make_unique<RawRequest>();
  Take taken;
  {
    std::lock_guard lock(conn->mutex);
    taken = conn->overflow ? Take::kInvalid : TakeRequest(conn->bytes, FramingOf(msg), *raw);
    if (taken != Take::kTaken) conn->bytes.clear();
  }
  if (taken != Take::kTaken) {
    // libsoup has read the whole request, so the copy must hold it too. When it does not,
    // or its body cannot be read, the two would split the next requests differently: the
    // request is refused and its connection closed. Setting the status here keeps the
    // route from running.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    Reply(msg, 400, "text/plain", "bad request framing\n");
    return;
  }
  g_object_set_data_full(G_OBJECT(msg), "tessaro-raw-request", raw.release(),
                         [](gpointer p) { delete static_cast<RawRequest*>(p); });
}

// ---- Connections ----

void Adopt(GSocket* socket) {
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  auto conn = std::make_shared<Conn>();
  conn->key = ConnKey(local, remote);
  conn->number = ++wire.accepted;
  conn->socket = connection;
  Wait(*conn);
  ++wire.open;
  {
    std::lock_guard lock(wire.registryMutex);
    wire.conns[conn->key] = conn;
  }
  auto* in = TAP_INPUT_STREAM(g_object_new(tap_input_stream_get_type(), "base-stream",
                                           g_io_stream_get_input_stream(G_IO_STREAM(connection)),
                                           "close-base-stream", TRUE, nullptr));
  in->conn = new std::shared_ptr<Conn>(conn);
  auto* out = WATCH_OUTPUT_STREAM(g_object_new(
      watch_output_stream_get_type(), "base-stream",
      g_io_stream_get_output_stream(G_IO_STREAM(connection)), "close-base-stream", TRUE, nullptr));
  out->conn = new std::shared_ptr<Conn>(conn);
  GIOStream* stream = g_simple_io_stream_new(G_INPUT_STREAM(in), G_OUTPUT_STREAM(out));
  g_object_unref(in);
  g_object_unref(out);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(wire.server, stream, local, remote, &error)) {
    g_printerr("event-server: %s\n", error->message);
    g_error_free(error);
    g_io_stream_close(stream, nullptr, nullptr);
  }
  g_object_unref(stream);
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
}

std::vector<std::shared_ptr<Conn>> AllConns() {
  std::lock_guard lock(wire.registryMutex);
  std::vector<std::shared_ptr<Conn>> all;
  all.reserve(wire.conns.size());
  for (const auto& [key, conn] : wire.conns) all.push_back(conn);
  return all;
}

// Shuts down the connection that has waited longest for a request; false when none waits.
bool DrainOldestWaiting() {
  std::shared_ptr<Conn> oldest;
  for (const auto& conn : AllConns()) {
    if (conn->closed || conn->draining || !conn->waiting) continue;
    if (!oldest || conn->waitingSince < oldest->waitingSince) oldest = conn;
  }
  if (!oldest) return false;
  ShutDown(*oldest);
  return true;
}

bool AtCap() {
  return wire.open - wire.draining >= wire.cap;
}

void StopAccepting() {
  if (!wire.acceptSource) return;
  g_source_destroy(wire.acceptSource);
  g_source_unref(wire.acceptSource);
  wire.acceptSource = nullptr;
}

void OutOfDescriptors() {
  // The cap was too high for the descriptors the process may hold: lower it below what is
  // open now, make room, and try again after a pause rather than at once, which would spin.
  wire.cap = std::max(1, std::min(wire.cap, wire.open - wire.draining - 8));
  while (AtCap() && DrainOldestWaiting()) {
  }
  ++wire.descriptorFailures;
  const gint64 now = g_get_monotonic_time();
  if (wire.lastDescriptorLog == 0 || now - wire.lastDescriptorLog >= 10 * G_USEC_PER_SEC) {
    g_printerr(
        "event-server: out of file descriptors (%d times since the last report) with %d "
        "connections open; keeping at most %d\n",
        wire.descriptorFailures, wire.open, wire.cap);
    wire.lastDescriptorLog = now;
    wire.descriptorFailures = 0;
  }
  StopAccepting();
  wire.retrySource = g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        wire.retrySource = 0;
        StartAccepting();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean OnAcceptReady(GSocket*, GIOCondition, gpointer) {
  // A few at a time, so that connections shut down to make room are closed in between.
  for (int i = 0; i < 4; ++i) {
    // Room is made only for a client that is there: one waiting connection per new client.
    if (AtCap() && !(g_socket_condition_check(wire.listener, G_IO_IN) & G_IO_IN))
      return G_SOURCE_CONTINUE;
    while (AtCap()) {
      if (!DrainOldestWaiting()) {
        // Every connection is busy: wait for one to end (OnConnClosed).
        StopAccepting();
        return G_SOURCE_REMOVE;
      }
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(wire.listener, nullptr, &error);
    if (socket) {
      Adopt(socket);
      continue;
    }
    const bool wouldBlock = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    const bool noDescriptor = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES);
    g_error_free(error);
    if (wouldBlock) return G_SOURCE_CONTINUE;
    if (noDescriptor) {
      OutOfDescriptors();
      return G_SOURCE_REMOVE;
    }
    // A connection that ended before it was accepted: go on with the next.
  }
  return G_SOURCE_CONTINUE;
}

void StartAccepting() {
  if (wire.acceptSource || wire.retrySource || !wire.listener) return;
  wire.acceptSource = g_socket_create_source(wire.listener, G_IO_IN, nullptr);
  g_source_set_callback(wire.acceptSource, G_SOURCE_FUNC(+OnAcceptReady), nullptr, nullptr);
  g_source_attach(wire.acceptSource, nullptr);
}

void OnConnClosed(Conn& conn) {
  if (conn.closed) return;
  conn.closed = true;
  --wire.open;
  if (conn.draining) --wire.draining;
  StartAccepting();
}

gboolean Sweep(gpointer) {
  const gint64 now = g_get_monotonic_time();
  const gint64 limit = wire.options.idleTimeoutMs * 1000;
  for (const auto& conn : AllConns()) {
    if (conn->closed || conn->draining) continue;
    const gint64 blocked = conn->blockedSince;
    if ((conn->waiting && now - conn->waitingSince >= limit) || (blocked && now - blocked >= limit))
      ShutDown(*conn);
  }
  return G_SOURCE_CONTINUE;
}

// libsoup keeps a connection open after an answer only while the server has a listener of
// its own; connections here are accepted by this file. A listener on one end of a socket
// pair whose other end never writes gives it one that never yields a connection.
bool AddQuietListener(std::string* error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (error) *error = g_strerror(errno);
    return false;
  }
  GError* gerror = nullptr;
  GSocket* quiet = g_socket_new_from_fd(pair[0], &gerror);
  bool ok = quiet && soup_server_listen_socket(wire.server, quiet,
                                               static_cast<SoupServerListenOptions>(0), &gerror);
  if (quiet) g_object_unref(quiet);
  if (!ok) {
    if (error) *error = gerror ? gerror->message : "cannot listen";
    if (gerror) g_error_free(gerror);
    close(pair[1]);
    return false;
  }
  // pair[1] stays open as long as the process: its end closing would wake the listener.
  return true;
}

}  // namespace

bool SendRaw(SoupServerMessage* msg, std::string head, NextPiece next, AfterBody after) {
  std::shared_ptr<Conn> conn = ConnOfMessage(msg);
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) return false;
  auto* w = new RawWriter;
  w->stream = stream;
  w->conn = std::move(conn);
  if (w->conn) w->conn->waiting = false;
  w->buffer = std::move(head);
  w->next = std::move(next);
  w->after = after;
  WriteMore(w);
  return true;
}

std::uint64_t ConnectionNumber(SoupServerMessage* msg) {
  const std::shared_ptr<Conn> conn = ConnOfMessage(msg);
  return conn ? conn->number : 0;
}

const RawRequest* RawRequestOf(SoupServerMessage* msg) {
  return static_cast<const RawRequest*>(g_object_get_data(G_OBJECT(msg), "tessaro-raw-request"));
}

std::optional<std::string> RawHeader(const RawRequest& raw, std::string_view name) {
  for (const std::string& line : raw.headerLines) {
    std::string_view view(line);
    std::size_t colon = view.find(':');
    if (colon == std::string_view::npos) continue;
    // A name with a blank in it or before the colon is no header to libsoup, which drops
    // the line; reading it here would make the copy say what the server did not see.
    std::string_view lineName = view.substr(0, colon);
    if (lineName.empty() || lineName.find_first_of(" \t\r") != std::string_view::npos) continue;
    if (IEquals(lineName, name)) return std::string(Trim(view.substr(colon + 1)));
  }
  return std::nullopt;
}

int ConnectionCap(int wanted) {
  // Room for the descriptors that are no client connection: standard streams, the listening
  // socket, the main loop's own, files served under /static/.
  constexpr rlim_t kReserved = 32;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  if (limit.rlim_cur <= kReserved) return 1;
  return static_cast<int>(
      std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_cur - kReserved));
}

std::uint16_t ListenLoopback(SoupServer* server, const Options& options, std::uint16_t port,
                             std::string* error) {
  wire.server = server;
  wire.options = options;
  wire.cap = ConnectionCap(options.maxConnections);
  if (!AddQuietListener(error)) return 0;
  g_signal_connect(server, "request-started", G_CALLBACK(OnRequestStarted), nullptr);
  g_signal_connect(server, "request-read", G_CALLBACK(OnRequestRead), nullptr);
  g_signal_connect(server, "request-finished", G_CALLBACK(OnRequestDone), nullptr);
  g_signal_connect(server, "request-aborted", G_CALLBACK(OnRequestDone), nullptr);

  GError* gerror = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &gerror);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  bool ok = socket != nullptr;
  if (ok) {
    g_socket_set_blocking(socket, FALSE);
    g_socket_set_listen_backlog(socket, 128);
    ok = g_socket_bind(socket, address, TRUE, &gerror) && g_socket_listen(socket, &gerror);
  }
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    if (error) *error = gerror ? gerror->message : "cannot listen";
    if (gerror) g_error_free(gerror);
    if (socket) g_object_unref(socket);
    return 0;
  }
  GSocketAddress* effective = g_socket_get_local_address(socket, nullptr);
  std::uint16_t bound = PortOf(effective);
  if (effective) g_object_unref(effective);
  // The socket lives as long as the process.
  wire.listener = socket;
  StartAccepting();
  const guint interval =
      static_cast<guint>(std::clamp<std::int64_t>(options.idleTimeoutMs / 4, 50, 1000));
  g_timeout_add(interval, Sweep, nullptr);
  return bound;
}

}  // namespace tessaro::event_server
