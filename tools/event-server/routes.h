// The event-server's routes and the helpers they share.
//
// Each group of routes lives in a file of its own and adds itself through a Register*
// function that main.cpp calls once, before the server listens. Handlers run on the
// server's main loop thread; state that a route keeps between requests is guarded by a
// mutex of its own, so a route may also be called from other threads.
//
// Every request is seen twice: libsoup parses it as usual, and the bytes it read from the
// socket are kept as well (wire.cpp), so a route can look at the request line and header
// lines exactly as the client sent them, in their order, through RawRequestOf().
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::event_server {

struct Options {
  std::string root;  // folder served under /static/, empty for none
  // A connection waiting for a request, or whose client takes no bytes of an answer, is
  // closed after this long.
  std::int64_t idleTimeoutMs = 60000;
  // The most connections open at once (fewer when the descriptor limit is lower).
  int maxConnections = 512;
  // The largest request body; a larger one is answered 413.
  std::int64_t maxRequestBytes = std::int64_t{16} << 20;
  // The record keeps the newest requests up to this many, and up to recordBytes of JSON.
  std::size_t recordEntries = 5000;
  std::size_t recordBytes = std::size_t{64} << 20;
};

// What arrived on the wire for one request.
struct RawRequest {
  std::string requestLine;  // without CR LF
  std::string method;
  std::string target;  // the request-target, byte for byte
  std::string version;
  std::vector<std::string> headerLines;  // "Name: value", in order, without CR LF
  std::string body;                      // decoded from chunked when sent chunked
};

// The number of the connection msg arrived on: 1 for the first connection the server
// accepted, 2 for the next, and so on; 0 when it cannot be told. A client that keeps its
// connection open sends every request with one number.
std::uint64_t ConnectionNumber(SoupServerMessage* msg);

// The raw form of a request, or nullptr when it could not be matched to wire bytes.
const RawRequest* RawRequestOf(SoupServerMessage* msg);

// The value of the first header line named name (case-insensitive), or none. Lines whose
// name holds a blank ("Name : value") count as no header, as libsoup drops them.
std::optional<std::string> RawHeader(const RawRequest& raw, std::string_view name);

// %XX sequences become their byte; with plusIsSpace, '+' becomes a space (form and query
// decoding as the usual server-side languages do it). A malformed % stays as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// The query of a request-target: everything after its first '?'. A '#' is data here: a
// request-target carries no fragment, so whatever follows it was sent as part of the query.
std::string_view QueryOf(std::string_view target);

// The decoded value of the first key=value pair of query whose raw key equals key.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

// The whole-number parameters of one request's query, each read against its bounds. A
// value that is no whole number or lies outside its bounds is not clamped, which would
// hand the client something else than it asked for without a word: the route answers 400
// with a short text instead. The bounds keep every answer within what one process can
// build (see kMaxHeaderBytes, kMaxBodyBytes).
class NumberParams {
 public:
  explicit NumberParams(std::string_view query) : query_(query) {}

  // The value of key; fallback when it is absent or empty. A bad value gives fallback as
  // well, and the request is refused.
  std::int64_t Get(std::string_view key, std::int64_t fallback, std::int64_t lo, std::int64_t hi);
  // Refuses the request for a limit that no single parameter shows, such as a total.
  void Refuse(std::string why);
  // Answers 400 with the first reason when the request is refused; true when it did.
  bool AnsweredRefusal(SoupServerMessage* msg) const;

 private:
  std::string_view query_;
  std::string why_;
};

// The most header bytes that the parameters of one request may add to its answer.
inline constexpr std::int64_t kMaxHeaderBytes = std::int64_t{1} << 20;
// The most body bytes that a route builds in memory for one answer.
inline constexpr std::int64_t kMaxBodyBytes = std::int64_t{1} << 28;

// A JSON string literal for bytes. Bytes of 0x80 and above and control bytes are written
// as \u00XX, one escape per byte, so a reader gets the bytes back by taking every code
// point (all below 256) as one byte. GBK text therefore stays exact.
std::string JsonString(std::string_view bytes);

// Sets status, Content-Type and the whole body of the response.
void Reply(SoupServerMessage* msg, unsigned status, const char* contentType, std::string_view body);

// Sends the response body piece by piece as libsoup writes it out, so that a large body is
// never built whole and the main loop never waits for the client. The status and headers
// (Content-Length, or chunked encoding) are set by the caller. next is the same as for
// SendRaw below.
using NextPiece = std::function<bool(std::string& piece)>;
void StreamBody(SoupServerMessage* msg, NextPiece next);

// Adds one line to the request record (see core_routes.cpp): route name and what the
// route wants to add as extra JSON members (",\"k\":v..." or empty).
void RecordRequest(SoupServerMessage* msg, std::string_view route, std::string_view extraJson);

// Route groups.
void RegisterCoreRoutes(SoupServer* server, const Options& options);
void RegisterTestRoutes(SoupServer* server, const Options& options);
void RegisterStaticRoutes(SoupServer* server, const Options& options);
void RegisterPageRoutes(SoupServer* server, const Options& options);
void RegisterDownloadRoutes(SoupServer* server, const Options& options);

// The wire layer: listens on 127.0.0.1 and hands every connection to the server with its
// bytes tapped, within the limits of options. Returns the port, or 0 with a message in *error.
std::uint16_t ListenLoopback(SoupServer* server, const Options& options, std::uint16_t port,
                             std::string* error);

// An answer written byte for byte on the connection of msg, taken from libsoup
// (soup_server_message_steal_connection), for answers that libsoup would not write as they
// must be. The head goes first, then every piece that next gives until it returns false,
// each as fast as the client takes it: the main loop never waits for a client. Afterwards
// the connection is closed (kClose), kept open until the client leaves or the idle timeout
// passes (kHold), or closed for writing and then held that way (kLinger), so that a client
// still sending reads the answer before the connection ends. False when the connection
// could not be taken.
enum class AfterBody { kClose, kHold, kLinger };
bool SendRaw(SoupServerMessage* msg, std::string head, NextPiece next, AfterBody after);

}  // namespace tessaro::event_server
