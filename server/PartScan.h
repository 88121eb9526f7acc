// The part scan: the count of the root's part files and the removal of abandoned ones.
#pragma once

// The scan of the root's part files, on a thread of its own: their count, and the removal of
// abandoned ones.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TBlockStore;

// Counts the store's part files (TBlockStore::CountParts, the metrics' gauge) at once and every
// CountPeriod, so that no metrics request lists the root; and with an `age` other than 0 removes
// those untouched that long (TBlockStore::ExpireParts) at once and every ScanPeriod(age). Runs
// until Stop() or the destructor, which waits for the scan under way to end before its next part
// file. Each removal, and each part file that could not be removed, goes to `log`.
class TPartScan {
 public:
  TPartScan(const TBlockStore& store, std::chrono::seconds age,
            std::function<void(const std::string&)> log);
  ~TPartScan();
  TPartScan(const TPartScan&) = delete;
  TPartScan& operator=(const TPartScan&) = delete;

  void Stop();

  // 10 s: a gauge as fresh as a usual scrape interval asks, for one listing of the root's names.
  static constexpr std::chrono::seconds CountPeriod{10};

  // A tenth of `age`, at least 1 s and at most 1 h: a part file goes at most a tenth of its age
  // (an hour at most) after it expired, and the root is listed at most once a second.
  static std::chrono::seconds ScanPeriod(std::chrono::seconds age);

 private:
  void Run();

  const TBlockStore& Store;
  const std::chrono::seconds Age;
  const std::function<void(const std::string&)> Log;
  std::mutex Guard;
  std::condition_variable Changed;
  std::atomic<bool> Stopping{false};
  std::thread Thread;
};
