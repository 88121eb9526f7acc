#pragma once

// The removal of abandoned part files, on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TBlockStore;

// Scans the store for part files untouched for `age` and removes them (TBlockStore::ExpireParts),
// at once and then every ScanPeriod(age), until Stop() or the destructor, which waits for the
// scan under way to end before the next part file. Each removal, and each part file that could
// not be removed, goes to `log`.
class TPartExpiry {
 public:
  TPartExpiry(const TBlockStore& store, std::chrono::seconds age,
              std::function<void(const std::string&)> log);
  ~TPartExpiry();
  TPartExpiry(const TPartExpiry&) = delete;
  TPartExpiry& operator=(const TPartExpiry&) = delete;

  void Stop();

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
