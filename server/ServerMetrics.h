// The server's metrics for GET /metrics: how each request ended and the counters it moves.
#pragma once

// The server's counters and their page in the Prometheus text format, for GET /metrics.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Refusal.h"

struct TStoreCounters;

// How a request ended: a block accepted ("0") or refused with a reason (200 and a text), a page
// served (200), or an HTTP error: a 4xx before the form (the token, the method, the length, an
// unknown path), 500 (a storage fault) or 503 (the store out of reach or full, or failing).
enum class TRequestOutcome { Accepted, Refused, Served, ClientError, ServerError, Unavailable };

// Counts requests by outcome, refusals by reason and block request times. Every count is an
// atomic of its own, taken without a lock on the request's path; Page reads them as they stand.
class TServerMetrics {
 public:
  void CountRequest(TRequestOutcome outcome);
  void CountRefusal(TRefusalReason reason);
  // The time from a block request's first byte to its reply.
  void TimeBlockRequest(std::chrono::steady_clock::duration taken);

  // What the page shows beside the counts, read by the caller at the moment of the request.
  struct TGauges {
    std::int64_t OpenConnections = 0;
    std::int64_t CompletionsWaiting = 0;
    std::int64_t CompletionsFailed = 0;
    bool StoreWorking = true;
  };
  std::string Page(const TStoreCounters& store, const TGauges& gauges) const;

  // The histogram's upper bounds in seconds, from a block on local disk (under a millisecond) to
  // one held up by a replicated store (seconds); past the last only +Inf.
  static constexpr std::array<double, 13> TimeBounds = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

 private:
  std::array<std::atomic<std::uint64_t>, 6> Requests{};
  std::array<std::atomic<std::uint64_t>, 8> Refusals{};
  std::array<std::atomic<std::uint64_t>, TimeBounds.size() + 1> TimeBuckets{};  // not cumulative
  std::atomic<std::uint64_t> TimeSum{0};                                        // microseconds
};
