// Web access: one complete HTTP exchange per call, and a page fetched as text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/http_class.h"

namespace tessaro::http {

// The two methods of the class's table.
TextValue GetPageText(HTTP类& self, const TextValue& url);
ByteSet WebAccess(HTTP类& self, const TextValue& url, const TextValue& verb, const TextValue& proxy,
                  TextValue& headers, const TextValue& postData);

// What WebAccess returns when it could not send its request: 255 zero bytes, which differ
// from the empty body of a response without one.
ByteSet WebAccessFailure();

// How an exchange ended. WebAccess itself tells a caller only through its result (an empty
// body may be a failure); tools that must say what failed ask for this as well.
enum class ExchangeOutcome {
  kComplete,          // an answer, read to its end
  kNotStarted,        // no request could be made (the failure value was returned)
  kNoAnswer,          // the request or the answer's headers failed: refused, reset, too large, idle
  kBroken,            // the answer's body broke off, or was too large to hold; what arrived
                      // (what could be held) was returned
  kTooManyRedirects,  // still redirected after the last redirect followed; its body returned
  kTimedOut,          // the exchange ran past its time limit; what arrived was returned
};
// How the exchange ended and what its final answer (after redirects) said of itself.
struct ExchangeDetails {
  ExchangeOutcome outcome = ExchangeOutcome::kNotStarted;
  std::uint32_t status = 0;  // the final answer's status; 0 without an answer
  TextValue contentType;     // its Content-Type value; "" when it named none
};
// Lets another thread end an exchange at once (the window closed while a code is on its
// way): the request in flight is closed as the time limit closes it, and no further request
// of the exchange starts. The exchange then ends as kTimedOut with what had arrived.
class ExchangeAbort {
 public:
  void Abort();
  bool Aborted() const { return aborted_.load(); }

 private:
  std::atomic<bool> aborted_{false};
};

// The longest URL an exchange sends, as browsers bound theirs: a request line longer than
// this no server takes, and every copy on the way (the Referer, the request target) would
// cost its size again. A longer one is not sent (kNotStarted).
inline constexpr std::int32_t kMaxUrlBytes = 2 << 20;

// Keep every byte of the answer (WebAccess does).
inline constexpr std::size_t kWholeAnswer = static_cast<std::size_t>(-1);

// WebAccess, telling how the exchange ended and what answered; abort, when given, may end it
// from another thread. Of the final answer's body at most keep bytes are returned: the rest
// is read and dropped as it arrives, so an endless answer costs no memory, and the outcome
// still tells whether the answer ended.
ByteSet WebAccessWithDetails(HTTP类& self, const TextValue& url, const TextValue& verb,
                             const TextValue& proxy, TextValue& headers, const TextValue& postData,
                             ExchangeDetails& details, ExchangeAbort* abort = nullptr,
                             std::size_t keep = kWholeAnswer);

// The longest one exchange may take, from the first request to the last byte of the answer,
// redirects included. The platform's own timeouts are per read, so a server that sends a
// little now and then would otherwise hold a caller (a step of the run) for ever.
inline constexpr std::chrono::seconds kExchangeTimeLimit{120};
// Another limit from now on (tests).
void SetExchangeTimeLimit(std::chrono::milliseconds limit);
// WebAccess, telling how the exchange ended.
ByteSet WebAccessWithOutcome(HTTP类& self, const TextValue& url, const TextValue& verb,
                             const TextValue& proxy, TextValue& headers, const TextValue& postData,
                             ExchangeOutcome& outcome);

}  // namespace tessaro::http
