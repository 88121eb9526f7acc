// The part scan: its thread, its pause and its stop.
#include "PartScan.h"

#include <algorithm>
#include <exception>

#include "BlockStore.h"

// Thread is declared last, so the flag, mutex and condition variable exist before Run starts.
TPartScan::TPartScan(const TBlockStore& store, std::chrono::seconds age,
                     std::function<void(const std::string&)> log)
    : Store(store), Age(age), Log(std::move(log)), Thread([this] { Run(); }) {}

TPartScan::~TPartScan() {
  Stop();
}

void TPartScan::Stop() {
  {
    std::lock_guard lock(Guard);
    Stopping = true;
  }
  Changed.notify_all();
  // After an explicit Stop, the destructor's call finds nothing to join.
  if (Thread.joinable()) {
    Thread.join();
  }
}

std::chrono::seconds TPartScan::ScanPeriod(std::chrono::seconds age) {
  return std::clamp(age / 10, std::chrono::seconds(1), std::chrono::seconds(3600));
}

void TPartScan::Run() {
  const bool expiring = Age.count() > 0;
  // The shorter period sets the wake-ups: an age of 50 s gives 5 s, while 1000 s wakes every 10 s
  // and expires about every 100 s.
  const std::chrono::seconds period =
      expiring ? std::min(ScanPeriod(Age), CountPeriod) : CountPeriod;
  auto nextExpiry = std::chrono::steady_clock::now();
  std::unique_lock lock(Guard);
  while (!Stopping) {
    lock.unlock();
    try {
      if (expiring && std::chrono::steady_clock::now() >= nextExpiry) {
        // Moved on before the scan, so one that throws is not repeated until a full ScanPeriod has
        // passed; the count is skipped that round.
        nextExpiry = std::chrono::steady_clock::now() + ScanPeriod(Age);
        for (const std::string& line : Store.ExpireParts(Age, Stopping)) {
          Log(line);
        }
      }
      Store.CountParts();
    } catch (const std::exception& failure) {
      // The root could not be listed (the store probe tells of that): the next scan tries again.
      if (expiring) {
        Log(std::string("cannot look for expired part files: ") + failure.what());
      }
    }
    lock.lock();
    Changed.wait_for(lock, period, [this] { return Stopping.load(); });
  }
}
