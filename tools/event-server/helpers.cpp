// Text helpers shared by the event-server's routes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "event-server/routes.h"

namespace tessaro::event_server {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so callers can
// check that an escape is well formed.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' not followed by two hex digits is copied as is, so "%4" or "%zz" survive unchanged;
// plusIsSpace is for query values, where '+' means a space.
std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      // For "%41", 4 * 16 + 1 = 65, the byte 'A'.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Everything after the first '?', or empty when there is none.
std::string_view QueryOf(std::string_view target) {
  std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// The first pair whose raw key matches wins; a key with no '=' gives an empty string, which
// callers can tell apart from an absent key (nullopt).
std::optional<std::string> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    if (k != key) continue;
    return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

// A missing or empty value gives the fallback; a bad one also gives the fallback but records a
// refusal, so the caller reads every parameter and then answers once through AnsweredRefusal.
std::int64_t NumberParams::Get(std::string_view key, std::int64_t fallback, std::int64_t lo,
                               std::int64_t hi) {
  auto v = QueryValue(query_, key);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v->c_str(), &end, 10);
  std::string name(key);
  // Rejects trailing text such as "12x" and values that overflow long long.
  if (!end || *end || errno == ERANGE) {
    Refuse(name + ": not a whole number");
    return fallback;
  }
  if (n < lo || n > hi) {
    Refuse(name + " " + std::to_string(n) + " is outside " + std::to_string(lo) + ".." +
           std::to_string(hi));
    return fallback;
  }
  return n;
}

void NumberParams::Refuse(std::string why) {
  // Only the first reason is kept, so the 400 names the earliest problem.
  if (why_.empty()) why_ = std::move(why);
}

bool NumberParams::AnsweredRefusal(SoupServerMessage* msg) const {
  if (why_.empty()) return false;
  Reply(msg, 400, "text/plain", why_ + "\n");
  return true;
}

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

void Reply(SoupServerMessage* msg, unsigned status, const char* contentType,
           std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  // The body is copied, so the caller's view may end once this returns.
  soup_server_message_set_response(msg, contentType, SOUP_MEMORY_COPY, body.data(), body.size());
}

namespace {

struct BodyStream {
  NextPiece next;
  bool done = false;
};

// Adds the next piece to the body, or ends it.
void FeedBody(SoupServerMessage* msg, BodyStream& stream) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  std::string piece;
  while (!stream.done && piece.empty()) stream.done = !stream.next(piece);
  if (!piece.empty()) {
    // The bytes move into the body without a copy.
    auto* kept = new std::string(std::move(piece));
    GBytes* bytes = g_bytes_new_with_free_func(
        kept->data(), kept->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
  }
  if (stream.done) soup_message_body_complete(body);
  // Lets libsoup go on writing what was just appended.
  soup_server_message_unpause(msg);
}

}  // namespace

void StreamBody(SoupServerMessage* msg, NextPiece next) {
  // libsoup waits for the next piece once it has written the last one; pieces it has
  // written are not kept.
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  auto* stream = new BodyStream{std::move(next)};
  g_signal_connect_data(
      msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
        auto* s = static_cast<BodyStream*>(data);
        // After the body is complete, later chunk signals do nothing.
        if (!s->done) FeedBody(m, *s);
      }),
      stream, [](gpointer data, GClosure*) { delete static_cast<BodyStream*>(data); },
      G_CONNECT_DEFAULT);
  // The first piece goes now; each later one follows a written chunk.
  FeedBody(msg, *stream);
}

}  // namespace tessaro::event_server
