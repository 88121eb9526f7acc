// The server's metrics: the counters and their page in the Prometheus text format.
#include "ServerMetrics.h"

#include <cstdio>

#include "BlockStore.h"

namespace {

// Page pairs a label with a counter by index alone, so the order here must follow TRequestOutcome:
// ClientError is 3 and prints as "4xx". The loop runs to this array's size and reads Requests with
// the same index, so both must keep the same length.
constexpr std::array<const char*, 6> OutcomeLabels = {"accepted", "refused", "served",
                                                      "4xx",      "500",     "503"};
// In the order of TRefusalReason, as above. A new reason needs a label here and a larger Refusals
// array, or CountRefusal would index past its end.
constexpr std::array<const char*, 8> ReasonLabels = {
    "form", "name", "numbers", "gap", "size", "differs", "started_afresh", "not_plain_file"};

// Nine significant digits without trailing zeros keep the bucket labels short: 0.0025 gives
// "0.0025" and 10 gives "10".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The HELP and TYPE lines of one metric.
std::string Heading(const std::string& name, const char* type, const char* help) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void TServerMetrics::CountRequest(TRequestOutcome outcome) {
  // Relaxed order is enough: no increment is lost, and no other data is published through the
  // counter.
  Requests[static_cast<std::size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
}

void TServerMetrics::CountRefusal(TRefusalReason reason) {
  Refusals[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

void TServerMetrics::TimeBlockRequest(std::chrono::steady_clock::duration taken) {
  const double seconds = std::chrono::duration<double>(taken).count();
  std::size_t bucket = 0;
  // A time equal to a bound stays in that bucket, as "le" means at most. 0.003 s passes 0.001 and
  // 0.0025 and stops at index 2 (0.005); 12 s passes all the bounds and lands in the extra last
  // bucket.
  while (bucket < TimeBounds.size() && seconds > TimeBounds[bucket]) {
    ++bucket;
  }
  // One bucket takes the request; Page does the adding up, which keeps this path to two atomic
  // additions.
  TimeBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
  // Whole microseconds, the rest cut off, let the sum be an integer counter. The time must not be
  // negative, or the unsigned cast would wrap to a huge number.
  TimeSum.fetch_add(static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(taken).count()),
                    std::memory_order_relaxed);
}

// Takes no lock: each counter is loaded by itself, so requests that end meanwhile may show in one
// number and not yet in another.
std::string TServerMetrics::Page(const TStoreCounters& store, const TGauges& gauges) const {
  const auto Load = [](const auto& value) { return value.load(std::memory_order_relaxed); };
  const auto One = [](const std::string& name, const char* type, const char* help,
                      const std::string& value) {
    return Heading(name, type, help) + name + " " + value + "\n";
  };
  std::string page = Heading("blockupload_requests_total", "counter",
                             "Requests by outcome: blocks accepted or refused, pages served, "
                             "HTTP 4xx, 500 and 503.");
  for (std::size_t i = 0; i < OutcomeLabels.size(); ++i) {
    page += "blockupload_requests_total{outcome=\"" + std::string(OutcomeLabels[i]) + "\"} " +
            std::to_string(Load(Requests[i])) + "\n";
  }
  page += Heading("blockupload_refusals_total", "counter", "Blocks refused, by reason.");
  for (std::size_t i = 0; i < ReasonLabels.size(); ++i) {
    page += "blockupload_refusals_total{reason=\"" + std::string(ReasonLabels[i]) + "\"} " +
            std::to_string(Load(Refusals[i])) + "\n";
  }
  page += One("blockupload_stored_bytes_total", "counter",
              "Bytes written to part files (re-sent bytes that were checked are not counted).",
              std::to_string(Load(store.BytesStored)));
  page += One("blockupload_uploads_started_total", "counter",
              "Uploads started afresh by a block at position 0.",
              std::to_string(Load(store.UploadsStarted)));
  page += One("blockupload_uploads_completed_total", "counter",
              "Part files renamed to their name, complete.",
              std::to_string(Load(store.UploadsCompleted)));
  page += One("blockupload_completions_waiting", "gauge",
              "Whole part files waiting for their completion's first run.",
              std::to_string(gauges.CompletionsWaiting));
  page += One("blockupload_completions_failed", "gauge",
              "Whole part files whose completion failed, waiting to be tried again.",
              std::to_string(gauges.CompletionsFailed));
  // A negative number is no count, so the gauge is left out of the page rather than shown with a
  // false value.
  if (const std::int64_t parts = Load(store.PartFiles); parts >= 0) {
    page += One("blockupload_part_files", "gauge",
                "Part files under the root (uploads in progress), as last counted.",
                std::to_string(parts));
  }
  page += One("blockupload_open_connections", "gauge", "Connections open now.",
              std::to_string(gauges.OpenConnections));
  page += One("blockupload_store_working", "gauge",
              "1 while the store probe works, 0 while the store fails.",
              gauges.StoreWorking ? "1" : "0");
  page += Heading("blockupload_block_request_seconds", "histogram",
                  "Time from a block request's first byte to its reply.");
  // The format wants cumulative buckets: stored counts of 2, 1 and 0 are written as 2, 3 and 3.
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < TimeBuckets.size(); ++i) {
    count += Load(TimeBuckets[i]);
    // TimeBuckets is one longer than TimeBounds, so the last index has no bound to read and
    // becomes "+Inf".
    const std::string bound = i < TimeBounds.size() ? Number(TimeBounds[i]) : "+Inf";
    page += "blockupload_block_request_seconds_bucket{le=\"" + bound + "\"} " +
            std::to_string(count) + "\n";
  }
  // Stored microseconds become seconds here: 1500000 is written as 1.5.
  page += "blockupload_block_request_seconds_sum " +
          Number(static_cast<double>(Load(TimeSum)) / 1e6) + "\n";
  // Reusing the running total keeps this equal to the "+Inf" bucket, as the format requires, even
  // while requests are being counted.
  page += "blockupload_block_request_seconds_count " + std::to_string(count) + "\n";
  return page;
}
