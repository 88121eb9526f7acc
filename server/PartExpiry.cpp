/*
 * Alternates a scan of the store with a timed sleep on one background thread until a stop is asked
 * for. The guard is released during a scan, so Stop can set the flag meanwhile, and the scan is
 * handed that same flag.
 */
#include "PartExpiry.h"

#include <algorithm>
#include <exception>

#include "BlockStore.h"

TPartExpiry::TPartExpiry(const TBlockStore& store, std::chrono::seconds age,
                         std::function<void(const std::string&)> log)
    : Store(store), Age(age), Log(std::move(log)), Thread([this] { Run(); }) {}

TPartExpiry::~TPartExpiry() {
  Stop();
}

void TPartExpiry::Stop() {
  {
    std::lock_guard lock(Guard);
    // Set under the guard, so it cannot fall between Run's test and its sleep, where the
    // notification would be missed.
    Stopping = true;
  }
  Changed.notify_all();
  if (Thread.joinable()) {
    Thread.join();
  }
}

std::chrono::seconds TPartExpiry::ScanPeriod(std::chrono::seconds age) {
  return std::clamp(age / 10, std::chrono::seconds(1), std::chrono::seconds(3600));
}

void TPartExpiry::Run() {
  const std::chrono::seconds period = ScanPeriod(Age);
  std::unique_lock lock(Guard);
  while (!Stopping) {
    lock.unlock();
    try {
      for (const std::string& line : Store.ExpireParts(Age, Stopping)) {
        Log(line);
      }
    } catch (const std::exception& failure) {
      // The root could not be listed: the next scan tries again.
      Log(std::string("cannot look for expired part files: ") + failure.what());
    }
    lock.lock();
    Changed.wait_for(lock, period, [this] { return Stopping.load(); });
  }
}
