// event-server: a local live-event site on 127.0.0.1 for the demo and the tests.
//
// It serves the event page with a login form, the exchange endpoint, and a record of every
// request it received exactly as it arrived. On start it prints one line "port N" on
// standard output, then serves until SIGINT or SIGTERM.
#include <glib-unix.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "event-server/routes.h"

namespace {

// A whole number of at least lo, or none.
std::optional<std::int64_t> WholeNumber(const char* text, std::int64_t lo) {
  char* end = nullptr;
  // strtoll sets errno only when it fails, so errno is cleared first; otherwise a stale ERANGE
  // left by an earlier call would refuse a valid number.
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  // The result is refused for empty text (end == text), for trailing characters (*end, so "12x"
  // stops at 'x'), on overflow past the long long range, and below lo; with lo 1, "0" and "-3"
  // both give none.
  if (!end || end == text || *end || errno == ERANGE || n < lo) return std::nullopt;
  return n;
}

constexpr const char* kHelp =
    "Usage: event-server [--port N] [--root DIR] [limits]\n"
    "\n"
    "A local live-event site on 127.0.0.1. Prints \"port N\" on standard output once it\n"
    "listens, then serves until interrupted.\n"
    "\n"
    "  --port N    listen on port N (default 0: a port the system picks)\n"
    "  --root DIR  serve the files of DIR under /static/\n"
    "  --help      show this text\n"
    "\n"
    "Limits (many clients share one server, and none may stop it):\n"
    "  --idle-timeout S         close a connection that waits S seconds for a request,\n"
    "                           counted from when it began to wait (idle between requests\n"
    "                           or with a request half sent), or whose client takes no\n"
    "                           bytes of an answer for S seconds (default 60; decimals allowed)\n"
    "  --max-connections N      keep at most N connections open (default 512, fewer when the\n"
    "                           descriptor limit is lower); at the limit the connection that\n"
    "                           has waited longest for a request is closed to make room;\n"
    "                           out of descriptors, it keeps fewer and stops accepting for\n"
    "                           100 ms (one line on standard error per 10 s at most)\n"
    "  --max-request-bytes N    answer 413 to a request body over N bytes and close the\n"
    "                           connection (default 16777216); a request that is still\n"
    "                           not whole 1 MiB past that is cut off without an answer\n"
    "  --record-entries N       keep the newest N requests in the record (default 5000)\n"
    "  --record-bytes N         and at most N bytes of their JSON (default 67108864)\n"
    "\n"
    "Connections stay open between requests as HTTP/1.1 has it; an answer after which the\n"
    "server closes says \"Connection: close\" (the /download/ answers and 413 do).\n"
    "\n"
    "Routes:\n"
    "  /cfpl/s5/live.html                 the event page: login form (#user, #password,\n"
    "                                     #submit); its script sets the cookie cfvisit,\n"
    "                                     and cffocus to the id of the field that takes\n"
    "                                     the focus\n"
    "  /cfpl/s5/login.php                 POST user=..&password=.. (both non-empty) sets\n"
    "                                     the HttpOnly, SameSite=Lax cookie cfsession\n"
    "  /cf/a20140424cfplive/exchange.php  ?sKey=CODE&t=0.584: answers JSON, logged in or not;\n"
    "                                     the codes fault-NNN (status NNN, a 3xx redirects\n"
    "                                     to a 200), fault-loop (302 to itself without\n"
    "                                     end), fault-empty (closed unanswered),\n"
    "                                     fault-drop (broken off), fault-login (a GBK page\n"
    "                                     asking for a login) and fault-endless (a body\n"
    "                                     without end) answer as a failing site\n"
    "  /record[?route=NAME]               JSON array of the newest requests received (see\n"
    "                                     --record-entries; the header X-Record-Dropped\n"
    "                                     counts the older ones dropped): request line\n"
    "                                     and header lines as sent, Cookie, body, and for the\n"
    "                                     exchange the decoded sKey and t; conn numbers\n"
    "                                     the connection it came on (1 for the first one\n"
    "                                     accepted), so kept connections show. Texts are bytes:\n"
    "                                     each byte of 0x80 or more, or below 0x20, is one\n"
    "                                     \\u00XX escape. Query values are decoded as forms\n"
    "                                     are (%XX, '+' as space); '#' counts as data.\n"
    "  /record/clear                      empties the record and its dropped count\n"
    "  /test/...                          test answers: set-cookie, cookies, bytes, empty,\n"
    "                                     status, slow, chunked, drop, echo, drip-headers,\n"
    "                                     endless, slow-redirect?delay_ms=D&hops=N (N\n"
    "                                     redirects, each answered after D ms) (see\n"
    "                                     tools/event-server/test_routes.cpp)\n"
    "\n"
    "A number in a query outside its bounds (headers over 1 MiB, a body built in memory\n"
    "over 256 MiB, and the like) is answered 400 with the reason.\n";

// Fallback is registered last with a null path, so it receives every path that no other route
// claims. It records the request under the route name "none" before answering 404, so unknown
// paths still appear in /record.
void Fallback(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  tessaro::event_server::RecordRequest(msg, "none", {});
  tessaro::event_server::Reply(msg, 404, "text/plain", "not found\n");
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::event_server::Options options;
  long port = 0;
  // Each option that takes a value checks i + 1 < argc first. When the option is the last
  // argument, that check fails and control reaches the unknown-argument branch, which exits 64. An
  // option given twice keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      // The port is parsed as base 10 and must lie in 0..65535. A value of 0 makes ListenLoopback
      // take a port that the system picks.
      port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) {
        std::fprintf(stderr, "event-server: bad port '%s'\n", argv[i]);
        // Every bad argument ends the process with status 64, the conventional usage-error code,
        // before any server is made.
        return 64;
      }
    } else if (arg == "--root" && i + 1 < argc) {
      options.root = argv[++i];
    } else if (arg == "--idle-timeout" && i + 1 < argc) {
      char* end = nullptr;
      // g_ascii_strtod reads '.' as the decimal point whatever the locale. The negated range test
      // also rejects NaN, because every comparison with NaN is false.
      const double seconds = g_ascii_strtod(argv[++i], &end);
      if (!end || end == argv[i] || *end || !(seconds >= 0.05 && seconds <= 86400)) {
        std::fprintf(stderr, "event-server: bad idle timeout '%s' (0.05 to 86400 seconds)\n",
                     argv[i]);
        return 64;
      }
      // The conversion truncates toward zero, so 1.5 becomes 1500 ms and 0.0509 becomes 50 ms.
      options.idleTimeoutMs = static_cast<std::int64_t>(seconds * 1000);
    } else if ((arg == "--max-connections" || arg == "--max-request-bytes" ||
                arg == "--record-entries" || arg == "--record-bytes") &&
               i + 1 < argc) {
      // All four limits share WholeNumber with a lower bound of 1, so 0 and negatives are refused
      // for each of them. Only --max-connections has an upper bound (1000000), which keeps the
      // cast to int exact; the others accept any value up to the int64 maximum.
      auto n = WholeNumber(argv[++i], 1);
      if (!n || (arg == "--max-connections" && *n > 1000000)) {
        std::fprintf(stderr, "event-server: bad number '%s' for %s\n", argv[i], arg.c_str());
        return 64;
      }
      if (arg == "--max-connections") options.maxConnections = static_cast<int>(*n);
      if (arg == "--max-request-bytes") options.maxRequestBytes = *n;
      if (arg == "--record-entries") options.recordEntries = static_cast<std::size_t>(*n);
      if (arg == "--record-bytes") options.recordBytes = static_cast<std::size_t>(*n);
    } else {
      std::fprintf(stderr, "event-server: unknown argument '%s' (see --help)\n", arg.c_str());
      return 64;
    }
  }

  // The server-header property gives every answer libsoup writes the Server header "event-server".
  SoupServer* server = soup_server_new("server-header", "event-server", nullptr);
  // Every route group registers here, one line each.
  tessaro::event_server::RegisterCoreRoutes(server, options);
  tessaro::event_server::RegisterTestRoutes(server, options);
  tessaro::event_server::RegisterStaticRoutes(server, options);
  tessaro::event_server::RegisterPageRoutes(server, options);
  tessaro::event_server::RegisterDownloadRoutes(server, options);
  // A null path makes this the default handler, used only for paths that no registered prefix
  // matches.
  soup_server_add_handler(server, nullptr, Fallback, nullptr, nullptr);

  std::string error;
  // ListenLoopback returns 0 on failure, so 0 always means an error here. When port 0 was asked
  // for, it returns the port actually bound.
  std::uint16_t bound = tessaro::event_server::ListenLoopback(
      server, options, static_cast<std::uint16_t>(port), &error);
  if (!bound) {
    std::fprintf(stderr, "event-server: cannot listen: %s\n", error.c_str());
    return 1;
  }
  // The line is printed only after listening succeeded, so a process reading standard output can
  // connect as soon as it sees it. The flush is needed because stdout on a pipe is block-buffered,
  // and without it the line could sit unread while the server runs.
  std::printf("port %u\n", static_cast<unsigned>(bound));
  std::fflush(stdout);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The unary + turns the captureless lambda into a plain function pointer, which GSourceFunc
  // requires. Returning G_SOURCE_REMOVE drops this signal source after it fires once.
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  // g_unix_signal_add delivers the signal as a main-loop source rather than in a signal handler,
  // so the quit runs on the loop thread between requests.
  g_unix_signal_add(SIGINT, quit, loop);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  // The server is released only after the loop has stopped, so no handler can still be running
  // when its connections and routes are torn down.
  g_object_unref(server);
  return 0;
}
