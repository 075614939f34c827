// The wire layer of the event-server.
//
// libsoup hands a handler the request already parsed: the URI normalised, the headers
// regrouped (its common headers come before the others). The tests need what the client
// really sent, so the server accepts connections itself and gives libsoup each one wrapped
// in an input stream that keeps a copy of every byte read. When libsoup has read a whole
// request, the next request of that copy is taken apart and attached to the message. Where
// the body of that request ends is libsoup's decision (its headers say chunked, a length or
// none), so the copy stays in step with the connection whatever the client wrote.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "event-server/routes.h"

namespace {

struct Tap {
  std::mutex mutex;
  std::string bytes;  // read from the connection, not yet taken apart
};

std::mutex tapsMutex;
std::map<std::uint16_t, std::shared_ptr<Tap>> taps;  // by the client's port

std::uint16_t PortOf(GSocketAddress* address) {
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return 0;
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
}

}  // namespace

// ---- An input stream that records what it reads ----

G_DECLARE_FINAL_TYPE(TapInputStream, tap_input_stream, TAP, INPUT_STREAM, GFilterInputStream)

struct _TapInputStream {
  GFilterInputStream parent;
  std::shared_ptr<Tap>* tap;
  GIOStream* connection;  // closed with the stream, so the client sees the end at once
  std::uint16_t port;
};

static void tap_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TapInputStream, tap_input_stream, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, tap_pollable_init))

static GInputStream* TapBase(gpointer stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

static void TapRecord(TapInputStream* self, const void* buffer, gssize n) {
  if (n <= 0 || !self->tap) return;
  std::lock_guard lock((*self->tap)->mutex);
  (*self->tap)->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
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
  if (self->connection) g_io_stream_close(self->connection, nullptr, nullptr);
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
  if (self->tap) {
    std::lock_guard lock(tapsMutex);
    auto it = taps.find(self->port);
    if (it != taps.end() && it->second == *self->tap) taps.erase(it);
  }
  delete self->tap;
  if (self->connection) g_object_unref(self->connection);
  G_OBJECT_CLASS(tap_input_stream_parent_class)->finalize(object);
}

static void tap_input_stream_class_init(TapInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tap_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = tap_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = tap_close;
}

static void tap_input_stream_init(TapInputStream* self) {
  self->tap = nullptr;
  self->connection = nullptr;
  self->port = 0;
}

namespace tessaro::event_server {
namespace {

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

void OnRequestRead(SoupServer*, SoupServerMessage* msg, gpointer) {
  std::shared_ptr<Tap> tap;
  {
    std::lock_guard lock(tapsMutex);
    auto it = taps.find(PortOf(soup_server_message_get_remote_address(msg)));
    if (it != taps.end()) tap = it->second;
  }
  if (!tap) return;
  if (soup_server_message_get_status(msg) != 0) {
    // libsoup refused the request already and closes the connection after its answer: what
    // is left of the copy belongs to nothing.
    std::lock_guard lock(tap->mutex);
    tap->bytes.clear();
    return;
  }
  auto raw = std::make_unique<RawRequest>();
  Take taken;
  {
    std::lock_guard lock(tap->mutex);
    taken = TakeRequest(tap->bytes, FramingOf(msg), *raw);
    if (taken != Take::kTaken) tap->bytes.clear();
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

gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* server = static_cast<SoupServer*>(data);
  GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
  GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
  auto tap = std::make_shared<Tap>();
  auto* in = TAP_INPUT_STREAM(g_object_new(tap_input_stream_get_type(), "base-stream",
                                           g_io_stream_get_input_stream(G_IO_STREAM(connection)),
                                           "close-base-stream", TRUE, nullptr));
  in->tap = new std::shared_ptr<Tap>(tap);
  in->connection = G_IO_STREAM(g_object_ref(connection));
  in->port = PortOf(remote);
  {
    std::lock_guard lock(tapsMutex);
    taps[in->port] = tap;
  }
  GIOStream* stream = g_simple_io_stream_new(
      G_INPUT_STREAM(in), g_io_stream_get_output_stream(G_IO_STREAM(connection)));
  g_object_unref(in);
  GError* error = nullptr;
  if (!soup_server_accept_iostream(server, stream, local, remote, &error)) {
    g_printerr("event-server: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(stream);
  if (local) g_object_unref(local);
  if (remote) g_object_unref(remote);
  return TRUE;
}

}  // namespace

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

std::uint16_t ListenLoopback(SoupServer* server, std::uint16_t port, std::string* error) {
  g_signal_connect(server, "request-read", G_CALLBACK(OnRequestRead), nullptr);
  GSocketService* service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port);
  GSocketAddress* effective = nullptr;
  GError* gerror = nullptr;
  gboolean ok =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &gerror);
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    if (error) *error = gerror->message;
    g_error_free(gerror);
    g_object_unref(service);
    return 0;
  }
  std::uint16_t bound = PortOf(effective);
  g_object_unref(effective);
  g_signal_connect(service, "incoming", G_CALLBACK(OnIncoming), server);
  g_socket_service_start(service);
  // The service lives as long as the process.
  return bound;
}

}  // namespace tessaro::event_server
