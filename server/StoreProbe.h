// The store probe behind GET /health.
#pragma once

// The store probe behind the health check: whether the root takes a file now.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TBlockStore;

// Probes the store (TBlockStore::Probe: make, write, flush, read back and remove a small file)
// on a thread of its own, one probe `pause` after the last ended, and keeps the last result,
// so that a health check is answered at once, whatever the store does meanwhile. A probe that
// fails, or takes longer than Bound, or one still under way after Bound, makes the store failing.
// Each change between working and failing goes to `log` on one line, with the first reason.
class TStoreProbe {
 public:
  // Waits for the first probe's result, at most Bound: a health check right after start then
  // tells how the store is.
  TStoreProbe(const TBlockStore& store, std::chrono::milliseconds pause,
              std::function<void(const std::string&)> log);
  // Stops the probes and waits for the thread: a probe stuck in a call to the store holds it.
  ~TStoreProbe();
  TStoreProbe(const TStoreProbe&) = delete;
  TStoreProbe& operator=(const TStoreProbe&) = delete;

  // About a second: a balancer that checks every half second takes a stalled store out of
  // rotation at its second failed check, within 3 s of the stall, and a store that needs longer
  // for a few small calls cannot take a block in reasonable time either.
  static constexpr std::chrono::milliseconds Bound{1000};

  // Why the store is failing, or nothing when its last probe worked within Bound. Logs a stall
  // that it is the first to see.
  std::optional<std::string> Failure();

  void Stop();

 private:
  void Run();
  // Records the result of a probe that took `taken`; `failure` says why it failed.
  void Record(std::optional<std::string> failure, std::chrono::steady_clock::duration taken);

  const TBlockStore& Store;
  const std::chrono::milliseconds Pause;
  const std::function<void(const std::string&)> Log;
  const std::string FileName;  // this process's own, so servers on one root never share one

  std::mutex Guard;
  std::condition_variable Changed;
  bool Stopping = false;
  bool Probed = false;  // a first result is in
  std::optional<std::string> LastFailure;
  // When the probe under way started; none between probes.
  std::optional<std::chrono::steady_clock::time_point> Started;
  bool LoggedFailing = false;  // the last line logged said the store is failing
  std::thread Thread;
};
