// The event-server as a child process of a test binary.
#include "support/event_server_env.h"

#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/process.h"

#ifndef TESSARO_EVENT_SERVER_PATH
#error "TESSARO_EVENT_SERVER_PATH must name the event-server binary"
#endif

namespace tessaro::test {
namespace {

// The record writes every byte as one code point below 256: take them back as bytes.
std::string Bytes(const char* utf8) {
  std::string out;
  if (!utf8) return out;
  // Walks the text one code point at a time and turns each one below 256 back into the single byte
  // it stands for, so "é" arriving as C3 A9 decodes to 0xE9 and becomes the one byte E9.
  for (const char* p = utf8; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 256) {
      out += static_cast<char>(c);
    } else {
      // A code point of 256 or more cannot stand for one byte, so its UTF-8 bytes are copied
      // through unchanged.
      out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  return out;
}

std::optional<std::string> OptionalText(JsonObject* o, const char* name) {
  // A missing member and a JSON null both give nullopt, so an absent cookie stays distinct from an
  // empty one.
  if (!json_object_has_member(o, name) || json_object_get_null_member(o, name)) return std::nullopt;
  return Bytes(json_object_get_string_member(o, name));
}

std::string Text(JsonObject* o, const char* name) {
  // Collapses absence to an empty string, for fields where the two need not be told apart.
  return OptionalText(o, name).value_or("");
}

}  // namespace

std::string EventServerPath() {
  return TESSARO_EVENT_SERVER_PATH;
}

FetchResult Fetch(const std::string& url, const std::string& method, const std::string& body) {
  FetchResult result;
  // A fresh session for each call, with a 30-second timeout, so no connection is shared between
  // fetches.
  SoupSession* session = soup_session_new_with_options("timeout", 30u, nullptr);
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  // soup_message_new gives null for a URL it cannot parse; status is then left at 0 and only error
  // is set.
  if (!msg) {
    result.error = "bad URL " + url;
    g_object_unref(session);
    return result;
  }
  // A body is attached only when non-empty, always typed as form data, which is what Login posts.
  if (!body.empty()) {
    GBytes* b = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/x-www-form-urlencoded", b);
    g_bytes_unref(b);
  }
  GError* error = nullptr;
  // Any HTTP answer, whatever its status, fills status, body and headers; only a transport failure
  // takes the error branch.
  GBytes* answer = soup_session_send_and_read(session, msg, nullptr, &error);
  if (!answer) {
    result.error = error ? error->message : "failed";
    if (error) g_error_free(error);
  } else {
    result.status = soup_message_get_status(msg);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    // Assigning with the size keeps any NUL bytes in the body.
    result.body.assign(data ? data : "", size);
    g_bytes_unref(answer);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    // Each header line becomes its own pair, so repeated names such as several Set-Cookie lines
    // are all kept.
    while (soup_message_headers_iter_next(&iter, &name, &value))
      result.headers.emplace_back(name, value);
  }
  g_object_unref(msg);
  g_object_unref(session);
  return result;
}

EventServer::~EventServer() {
  Stop();
}

bool EventServer::Start(const std::vector<std::string>& extraArgs, const std::string& stderrPath) {
  // Any child from an earlier Start is stopped before a new one is spawned.
  Stop();
  error_.clear();
  std::string path = EventServerPath();
  if (!IsExecutable(path)) {
    error_ = "event-server binary not found at " + path;
    return false;
  }
  // Port 0 lets the system choose; the handshake below reads which port it chose.
  std::vector<std::string> argv = {path, "--port", "0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  int out = -1;
  pid_ = SpawnChild(argv, &out, stderrPath, &error_);
  if (!pid_) return false;
  // The handshake: one line "port N".
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls in 100 ms steps so the 10-second deadline is checked even while nothing arrives; a read
  // of 0 or less means the child closed its output or failed.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[128];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  // The pipe serves only the handshake and is closed on success and failure alike.
  close(out);
  unsigned port = 0;
  // "port 41234\n" yields 41234; a line without a number, "port 0", or anything above 65535 is
  // refused.
  if (std::sscanf(line.c_str(), "port %u", &port) != 1 || port == 0 || port > 65535) {
    error_ = "event-server gave no port line (got '" + line + "')";
    StopChild(pid_);
    return false;
  }
  port_ = static_cast<std::uint16_t>(port);
  return true;
}

bool EventServer::Alive() {
  if (ChildRunning(pid_)) return true;
  // Clearing both makes Running() false and stops Url from naming a port the ended process held.
  pid_ = 0;
  port_ = 0;
  return false;
}

void EventServer::Stop() {
  StopChild(pid_);
  port_ = 0;
}

std::string EventServer::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::vector<RecordEntry> EventServer::Record(std::string_view route) const {
  std::vector<RecordEntry> entries;
  std::string url = Url("/record");
  // The route is appended as given, without escaping.
  if (!route.empty()) url += "?route=" + std::string(route);
  FetchResult r = Fetch(url);
  // A failed fetch or any status but 200 gives an empty vector, the same as an empty record.
  if (r.status != 200) return entries;
  JsonParser* parser = json_parser_new();
  if (json_parser_load_from_data(parser, r.body.c_str(), static_cast<gssize>(r.body.size()),
                                 nullptr)) {
    JsonNode* root = json_parser_get_root(parser);
    // Anything but a top-level array yields no entries.
    if (root && JSON_NODE_HOLDS_ARRAY(root)) {
      JsonArray* array = json_node_get_array(root);
      for (guint i = 0; i < json_array_get_length(array); ++i) {
        JsonObject* o = json_array_get_object_element(array, i);
        RecordEntry e;
        e.seq = json_object_get_int_member(o, "seq");
        // Only conn falls back to 0 when absent.
        e.conn = json_object_get_int_member_with_default(o, "conn", 0);
        e.route = Text(o, "route");
        e.method = Text(o, "method");
        e.requestLine = Text(o, "request_line");
        e.target = Text(o, "target");
        e.targetDecoded = Text(o, "target_decoded");
        JsonArray* headers = json_object_get_array_member(o, "headers");
        for (guint h = 0; headers && h < json_array_get_length(headers); ++h)
          e.headers.push_back(Bytes(json_array_get_string_element(headers, h)));
        e.cookie = OptionalText(o, "cookie");
        e.loggedIn = json_object_get_boolean_member(o, "logged_in");
        e.user = OptionalText(o, "user");
        e.body = Text(o, "body");
        e.bodyLength = json_object_get_int_member(o, "body_length");
        e.sKey = OptionalText(o, "sKey");
        e.t = OptionalText(o, "t");
        entries.push_back(std::move(e));
      }
    }
  }
  g_object_unref(parser);
  return entries;
}

std::int64_t EventServer::RecordDropped() const {
  FetchResult r = Fetch(Url("/record"));
  // Header names are compared case-insensitively and the first match wins; a value that is not a
  // number reads as 0.
  for (const auto& [name, value] : r.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "X-Record-Dropped") == 0)
      return std::strtoll(value.c_str(), nullptr, 10);
  }
  return -1;
}

void EventServer::ClearRecord() const {
  Fetch(Url("/record/clear"));
}

std::string EventServer::Login(const std::string& user, const std::string& password) const {
  FetchResult r =
      Fetch(Url("/cfpl/s5/login.php"), "POST", "user=" + user + "&password=" + password);
  for (const auto& [name, value] : r.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Set-Cookie") != 0) continue;
    std::string v = value;
    // Skips cookies other than cfsession; "cfsession=ab12; Path=/" has its semicolon at 14, so
    // substr(10, 4) returns "ab12".
    if (v.rfind("cfsession=", 0) != 0) continue;
    std::size_t semi = v.find(';');
    return v.substr(10, semi == std::string::npos ? std::string::npos : semi - 10);
  }
  return {};
}

EventServer& SharedEventServer() {
  // Started on first use, stopped when the process exits.
  static EventServer* server = [] {
    // Left allocated for the life of the process; stopping the child is left to the atexit handler
    // below.
    auto* s = new EventServer;
    s->Start();
    std::atexit([] { SharedEventServer().Stop(); });
    return s;
  }();
  return *server;
}

}  // namespace tessaro::test
