// The completion queue: threads that flush and rename whole part files off the daemon's threads,
// and try a failed completion again after a growing pause.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BlockStore.h"

class TCompletionQueue {
 public:
  // `threads` threads complete what is handed over; with none, HandOver runs a completion at once
  // on its caller's thread and a failed one is left whole (its next request or a restart
  // completes it). `log` takes one line at a time, from any of those threads.
  TCompletionQueue(unsigned threads, std::function<void(const std::string&)> log);
  ~TCompletionQueue();
  TCompletionQueue(const TCompletionQueue&) = delete;
  TCompletionQueue& operator=(const TCompletionQueue&) = delete;

  // Starts the threads.
  void Start();
  // Runs every completion queued for its first run, then ends the retries at once and waits for
  // the threads; each file whose completion failed stays whole, with a log line.
  void Stop();

  // Takes a completed file, after its last block's reply has been queued: the flush and rename
  // would otherwise hold up every connection of the daemon thread.
  void HandOver(std::unique_ptr<TFileCompletion> completion);

  // Completions queued for their first run, and those that failed and wait for another.
  std::int64_t Waiting() const { return CompletionsWaiting.load(std::memory_order_relaxed); }
  std::int64_t Failed() const { return CompletionsFailed.load(std::memory_order_relaxed); }

 private:
  // A completion to run: at once, or once more at Due after Failures failed runs.
  struct TPendingCompletion {
    std::unique_ptr<TFileCompletion> Completion;
    unsigned Failures = 0;
    std::chrono::steady_clock::time_point Due{};
  };
  void Complete();
  // Runs the completion once; true when it succeeded, otherwise logs the failure and sets when it
  // is tried again.
  bool RunCompletion(TPendingCompletion& pending);

  const unsigned Threads;
  const std::function<void(const std::string&)> Log;
  std::atomic<std::int64_t> CompletionsWaiting{0};
  std::atomic<std::int64_t> CompletionsFailed{0};

  std::mutex CompletionGuard;
  std::condition_variable CompletionChanged;
  std::deque<TPendingCompletion> Completions;  // first runs, in the order their files were whole
  std::vector<TPendingCompletion> Retries;     // failed runs, each tried again at its Due
  bool CompletionStopping = false;
  std::vector<std::thread> Completers;
};
