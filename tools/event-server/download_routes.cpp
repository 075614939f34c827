// Routes under /download/ for download clients: files of any size whose bytes follow from a
// seed (download_content.h), with the answers a client must survive: no Content-Length,
// Range ignored, a 206 from the wrong offset, 416, error pages, gzip, a connection dropped
// or stalled in the middle of the body.
//
//   /download/file[/ANY/PATH]?size=N&seed=S[&...]
//       the file of N bytes (default 1024, seed 1); Range "bytes=A-" or "bytes=A-B" is
//       answered with 206 and Content-Range, a start at or past the end with 416 and
//       "Content-Range: bytes */N". Options:
//         cl=0        no Content-Length: the body ends when the connection closes
//         ranges=0    Range is ignored: always 200 and the whole file
//         shift=K     a 206 whose Content-Range and body start K bytes after the asked start
//         extra=K     a 206 whose body (and Content-Length) runs K bytes past its range
//         status=C    answers status C with a small HTML page (Content-Length set)
//         gzip=1      the body gzip-compressed, when the request's Accept-Encoding allows it
//         dropat=X    the connection closes once the body has reached file offset X
//         stallat=X   the body stops at file offset X and the connection stays open
//         key=K       counts the request under K (see /download/count)
//         etag=E      sends ETag "E" (weak=1: W/"E"); lm=T sends Last-Modified of Unix time T.
//                     An If-Range that is not the strong ETag or the exact Last-Modified
//                     text makes the Range ignored: 200 and the whole file
//         ifrange=0   If-Range is not looked at: a Range is answered whatever it says, as
//                     a server does that ignores it
//         crange=V    a 206 whose Content-Range is V as given
//         clen=N      a 206 whose Content-Length and body are N bytes from the range's start
//         encoding=E  Content-Encoding E whatever the request accepts (gzip: compressed)
//         hold=1      no answer at all: the connection stays open and silent
//         holdfrom=N  with key=K: the N-th request counted under K and every later one get
//                     no answer, as with hold=1 (the ones before are answered as asked)
//   /download/count?key=K   the number of /download/file requests made with key=K
//
// size and shift are at most 1 TiB, gzip=1 takes files of at most 64 MiB (it compresses
// in memory), status is 0 or 100..599. A number out of its bounds is answered 400 with a
// short text, and the request is not counted.
//
// Responses are written straight to the connection (Connection: close), so that the
// faults are exact, piece by piece as the client takes them (SendRaw): a client that reads
// slowly or not at all holds only its own connection. A stalled answer stays open until the
// client leaves or the idle timeout passes.
#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event-server/download_content.h"
#include "event-server/routes.h"

namespace tessaro::event_server {
namespace {

// The largest file: sent in pieces, so only time bounds it. A gzip answer is built whole in
// memory, and shift is added to a start below size: both bounds keep the sums in range.
constexpr std::int64_t kMaxFileBytes = std::int64_t{1} << 40;
constexpr std::int64_t kMaxGzipBytes = std::int64_t{64} << 20;

std::mutex countsMutex;
std::map<std::string, std::int64_t> counts;  // guarded by countsMutex

struct RangeAsked {
  std::int64_t first = -1;  // -1: no usable Range header
  std::int64_t last = -1;   // -1: to the end
};

RangeAsked ParseRange(const std::optional<std::string>& header) {
  RangeAsked r;
  if (!header) return r;
  std::string v = *header;
  v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
  if (v.rfind("bytes=", 0) != 0) return r;
  v = v.substr(6);
  const std::size_t dash = v.find('-');
  if (dash == std::string::npos || dash == 0) return r;
  char* end = nullptr;
  const long long first = std::strtoll(v.c_str(), &end, 10);
  if (end != v.c_str() + dash || first < 0) return r;
  r.first = first;
  if (dash + 1 < v.size()) {
    const long long last = std::strtoll(v.c_str() + dash + 1, &end, 10);
    if (*end || last < first) return RangeAsked{};
    r.last = last;
  }
  return r;
}

bool WriteAll(GOutputStream* out, const void* data, std::size_t size) {
  return g_output_stream_write_all(out, data, size, nullptr, nullptr, nullptr);
}

std::string Head(unsigned status, const std::vector<std::string>& lines) {
  std::string h =
      "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) + "\r\n";
  for (const std::string& l : lines) h += l + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

std::string Compress(const std::string& data) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
  WriteAll(out, data.data(), data.size());
  g_output_stream_close(out, nullptr, nullptr);
  auto* m = G_MEMORY_OUTPUT_STREAM(memory);
  std::string result(static_cast<const char*>(g_memory_output_stream_get_data(m)),
                     g_memory_output_stream_get_data_size(m));
  g_object_unref(out);
  g_object_unref(memory);
  g_object_unref(compressor);
  return result;
}

std::string Content(std::uint64_t seed, std::int64_t from, std::int64_t to) {
  std::string s(static_cast<std::size_t>(to - from), '\0');
  FillContent(seed, static_cast<std::uint64_t>(from), reinterpret_cast<unsigned char*>(s.data()),
              s.size());
  return s;
}

// A gzip answer being built on a worker thread.
struct GzipJob {
  SoupServerMessage* msg = nullptr;  // owned
  std::uint64_t seed = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  unsigned code = 0;
  std::vector<std::string> lines;
  // GTask hands the job between the threads safely already; the lock makes that visible
  // to ThreadSanitizer, which does not see inside GLib.
  std::mutex mutex;
  std::string body;
};

gboolean SendCompressed(gpointer data) {
  // The job belongs to this callback, on the main loop; the worker let go of it when it
  // handed it over.
  auto* job = static_cast<GzipJob*>(data);
  std::string body;
  {
    std::lock_guard lock(job->mutex);
    body = std::move(job->body);
  }
  job->lines.push_back("Content-Encoding: gzip");
  job->lines.push_back("Content-Length: " + std::to_string(body.size()));
  SendRaw(job->msg, Head(job->code, job->lines) + body, {}, AfterBody::kClose);
  g_object_unref(job->msg);
  delete job;
  return G_SOURCE_REMOVE;
}

void File(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  RecordRequest(msg, "download", {});
  const RawRequest* raw = RawRequestOf(msg);
  const std::string target = raw ? raw->target : std::string();
  const std::string_view query = QueryOf(target);
  NumberParams params(query);
  const std::int64_t size = params.Get("size", 1024, 0, kMaxFileBytes);
  const auto seed = static_cast<std::uint64_t>(params.Get("seed", 1, 0, INT64_MAX));
  const bool withLength = params.Get("cl", 1, 0, 1) == 1;
  const bool ranges = params.Get("ranges", 1, 0, 1) == 1;
  const std::int64_t shift = params.Get("shift", 0, 0, kMaxFileBytes);
  const std::int64_t extra = params.Get("extra", 0, 0, std::int64_t{1} << 20);
  const auto status = static_cast<unsigned>(params.Get("status", 0, 0, 599));
  const bool gzip = params.Get("gzip", 0, 0, 1) == 1;
  const std::int64_t dropAt = params.Get("dropat", -1, -1, INT64_MAX);
  const std::int64_t stallAt = params.Get("stallat", -1, -1, INT64_MAX);
  const bool weak = params.Get("weak", 0, 0, 1) == 1;
  const std::int64_t lastModified = params.Get("lm", -1, -1, INT32_MAX);
  const std::int64_t forcedLength = params.Get("clen", -1, -1, std::int64_t{1} << 20);
  bool hold = params.Get("hold", 0, 0, 1) == 1;
  const std::int64_t holdFrom = params.Get("holdfrom", 0, 0, INT64_MAX);
  const bool honourIfRange = params.Get("ifrange", 1, 0, 1) == 1;
  const auto etag = QueryValue(query, "etag");
  const auto forcedRange = QueryValue(query, "crange");
  const auto forcedEncoding = QueryValue(query, "encoding");
  if (status != 0 && status < 100)
    params.Refuse("status " + std::to_string(status) + " is no HTTP status");
  if ((gzip || forcedEncoding == "gzip") && size > kMaxGzipBytes)
    params.Refuse("gzip=1 compresses in memory: size " + std::to_string(size) + " is more than " +
                  std::to_string(kMaxGzipBytes));
  if (params.AnsweredRefusal(msg)) return;
  if (auto key = QueryValue(query, "key")) {
    std::lock_guard lock(countsMutex);
    const std::int64_t nth = ++counts[*key];
    if (holdFrom > 0 && nth >= holdFrom) hold = true;
  }
  RangeAsked asked = raw ? ParseRange(RawHeader(*raw, "Range")) : RangeAsked{};
  std::vector<std::string> validators;
  std::string strongTag;
  if (etag) {
    strongTag = weak ? std::string() : "\"" + *etag + "\"";
    validators.push_back("ETag: " + (weak ? "W/\"" + *etag + "\"" : strongTag));
  }
  std::string modified;
  if (lastModified >= 0) {
    GDateTime* t = g_date_time_new_from_unix_utc(lastModified);
    gchar* text = g_date_time_format(t, "%a, %d %b %Y %H:%M:%S GMT");
    modified = text;
    g_free(text);
    g_date_time_unref(t);
    validators.push_back("Last-Modified: " + modified);
  }
  if (const auto ifRange = raw && honourIfRange ? RawHeader(*raw, "If-Range") : std::nullopt) {
    const bool same = (!strongTag.empty() && *ifRange == strongTag) ||
                      (!modified.empty() && *ifRange == modified);
    if (!same) asked = RangeAsked{};
  }
  const auto acceptEncoding = raw ? RawHeader(*raw, "Accept-Encoding") : std::nullopt;
  if (hold) {
    // No answer at all: the connection stays open and silent.
    SendRaw(msg, std::string(), {}, AfterBody::kHold);
    return;
  }

  auto page = [&](unsigned code, std::vector<std::string> lines) {
    const std::string body = "<html><body>" + std::to_string(code) + " " +
                             soup_status_get_phrase(code) + std::string(400, ' ') +
                             "</body></html>\n";
    lines.push_back("Content-Type: text/html");
    lines.push_back("Content-Length: " + std::to_string(body.size()));
    SendRaw(msg, Head(code, lines) + body, {}, AfterBody::kClose);
  };

  std::int64_t from = 0;
  std::int64_t to = size;
  std::vector<std::string> lines = {"Content-Type: application/octet-stream"};
  lines.insert(lines.end(), validators.begin(), validators.end());
  if (status != 0) {
    page(status, {});
    return;
  }
  unsigned code = 200;
  if (asked.first >= 0 && ranges) {
    if (asked.first >= size) {
      page(416, {"Content-Range: bytes */" + std::to_string(size)});
      return;
    }
    code = 206;
    from = std::min(asked.first + shift, size - 1);
    if (asked.last >= 0 && asked.last < size) to = asked.last + 1;
    // A shift past the asked end leaves an empty body, never a negative length.
    to = std::max(to, from);
    lines.push_back("Content-Range: " +
                    forcedRange.value_or("bytes " + std::to_string(from) + "-" +
                                         std::to_string(to - 1) + "/" + std::to_string(size)));
    if (forcedLength >= 0) to = from + forcedLength;
  }
  if (ranges) lines.push_back("Accept-Ranges: bytes");

  const bool compress =
      (gzip && acceptEncoding && acceptEncoding->find("gzip") != std::string::npos) ||
      (forcedEncoding && *forcedEncoding == "gzip");
  // A coding given by the test goes whatever the request accepts; gzip is really applied.
  if (forcedEncoding && *forcedEncoding != "gzip") {
    lines.push_back("Content-Encoding: " + *forcedEncoding);
  }
  if (compress) {
    // Compressing up to 64 MiB takes seconds: a worker thread does it, and the message
    // waits paused until the answer can go.
    auto* job = new GzipJob;
    {
      std::lock_guard lock(job->mutex);
      job->seed = seed;
      job->from = from;
      job->to = to;
      job->code = code;
      job->lines = std::move(lines);
      job->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    }
    soup_server_message_pause(msg);
    // A thread of its own (its start orders the job's making before its use, as the thread
    // checker sees it); the answer goes back to the main loop, which owns the message.
    GMainContext* context = g_main_context_ref_thread_default();
    std::thread([job, context] {
      std::uint64_t jobSeed;
      std::int64_t jobFrom;
      std::int64_t jobTo;
      {
        std::lock_guard lock(job->mutex);
        jobSeed = job->seed;
        jobFrom = job->from;
        jobTo = job->to;
      }
      std::string body = Compress(Content(jobSeed, jobFrom, jobTo));
      {
        std::lock_guard lock(job->mutex);
        job->body = std::move(body);
      }
      g_main_context_invoke(context, SendCompressed, job);
      g_main_context_unref(context);
    }).detach();
    return;
  }
  // An overlong range answer: its Content-Range stays, its body goes on.
  if (code == 206) to += extra;
  if (withLength) lines.push_back("Content-Length: " + std::to_string(to - from));
  std::int64_t stop = to;
  if (dropAt >= 0) stop = std::clamp(dropAt, from, stop);
  if (stallAt >= 0) stop = std::clamp(stallAt, from, stop);
  // The body is made piece by piece as the client takes it, whatever its size.
  auto next = [seed, at = from, stop](std::string& piece) mutable {
    constexpr std::int64_t kPiece = 1 << 16;
    if (at >= stop) return false;
    const std::int64_t end = std::min(at + kPiece, stop);
    piece = Content(seed, at, end);
    at = end;
    return true;
  };
  // A stalled answer leaves the client waiting for the rest.
  SendRaw(msg, Head(code, lines), next, stallAt >= 0 ? AfterBody::kHold : AfterBody::kClose);
}

void Count(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  const RawRequest* raw = RawRequestOf(msg);
  const std::string target = raw ? raw->target : std::string();
  const std::string key = QueryValue(QueryOf(target), "key").value_or("");
  std::int64_t n = 0;
  {
    std::lock_guard lock(countsMutex);
    auto it = counts.find(key);
    if (it != counts.end()) n = it->second;
  }
  Reply(msg, 200, "text/plain", std::to_string(n));
}

}  // namespace

void RegisterDownloadRoutes(SoupServer* server, const Options&) {
  soup_server_add_handler(server, "/download/file", File, nullptr, nullptr);
  soup_server_add_handler(server, "/download/count", Count, nullptr, nullptr);
}

}  // namespace tessaro::event_server
