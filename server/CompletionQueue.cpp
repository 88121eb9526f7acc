// The completion queue: first runs before retries, a retry after 0.1 s doubled up to 30 s, and a
// stop that ends the retries at once.
#include "CompletionQueue.h"

#include <algorithm>
#include <cstdio>

#include "Refusal.h"
#include "UploadName.h"

namespace {

// The pause before a failed completion's next run: 0.1 s, doubled after each failure, at most 30 s.
std::chrono::milliseconds RetryPause(unsigned failures) {
  constexpr std::chrono::milliseconds First(100);
  constexpr std::chrono::milliseconds Longest(30000);
  std::chrono::milliseconds pause = First;
  for (unsigned i = 1; i < failures && pause < Longest; ++i) {
    pause *= 2;
  }
  return std::min(pause, Longest);
}

std::string Seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

}  // namespace

TCompletionQueue::TCompletionQueue(unsigned threads, std::function<void(const std::string&)> log)
    : Threads(threads), Log(std::move(log)) {}

TCompletionQueue::~TCompletionQueue() {
  Stop();
}

void TCompletionQueue::Start() {
  for (unsigned i = 0; i < Threads; ++i) {
    Completers.emplace_back([this] { Complete(); });
  }
}

// First runs go before retries; a retry waits for its time, or for the stop, which ends the
// retries at once: a part file left whole is completed by its next request or the next start.
void TCompletionQueue::Complete() {
  std::unique_lock lock(CompletionGuard);
  while (true) {
    TPendingCompletion pending;
    if (!Completions.empty()) {
      pending = std::move(Completions.front());
      Completions.pop_front();
      CompletionsWaiting.fetch_sub(1, std::memory_order_relaxed);
    } else if (CompletionStopping) {
      return;
    } else if (Retries.empty()) {
      CompletionChanged.wait(lock);
      continue;
    } else {
      const auto next = std::min_element(
          Retries.begin(), Retries.end(),
          [](const TPendingCompletion& a, const TPendingCompletion& b) { return a.Due < b.Due; });
      if (next->Due > std::chrono::steady_clock::now()) {
        CompletionChanged.wait_until(lock, next->Due);
        continue;
      }
      pending = std::move(*next);
      Retries.erase(next);
      CompletionsFailed.fetch_sub(1, std::memory_order_relaxed);
    }
    lock.unlock();
    const bool done = RunCompletion(pending);
    if (done) {
      pending.Completion.reset();
    }
    lock.lock();
    if (!done) {
      Retries.push_back(std::move(pending));
      CompletionsFailed.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

bool TCompletionQueue::RunCompletion(TPendingCompletion& pending) {
  const std::string name = EscapeForLog(pending.Completion->Name());
  try {
    pending.Completion->Run();
  } catch (const TStorageFailure& failure) {
    ++pending.Failures;
    if (Threads == 0) {
      Log("cannot complete \"" + name +
          "\" (its next request or a restart completes it): " + failure.what());
      return false;
    }
    const std::chrono::milliseconds pause = RetryPause(pending.Failures);
    pending.Due = std::chrono::steady_clock::now() + pause;
    Log("cannot complete \"" + name + "\" (attempt " + std::to_string(pending.Failures) +
        "), trying again in " + Seconds(pause) + ": " + failure.what());
    return false;
  }
  if (pending.Failures > 0) {
    Log("completed \"" + name + "\" at attempt " + std::to_string(pending.Failures + 1));
  }
  return true;
}

void TCompletionQueue::HandOver(std::unique_ptr<TFileCompletion> completion) {
  TPendingCompletion pending{.Completion = std::move(completion)};
  if (Threads == 0) {
    RunCompletion(pending);
    return;
  }
  std::lock_guard lock(CompletionGuard);
  Completions.push_back(std::move(pending));
  CompletionsWaiting.fetch_add(1, std::memory_order_relaxed);
  CompletionChanged.notify_one();
}

void TCompletionQueue::Stop() {
  {
    std::lock_guard lock(CompletionGuard);
    CompletionStopping = true;
  }
  CompletionChanged.notify_all();
  for (std::thread& completer : Completers) {
    completer.join();
  }
  Completers.clear();
  for (const TPendingCompletion& left : Retries) {
    Log("\"" + EscapeForLog(left.Completion->Name()) + "\" stays whole, not completed: its next " +
        "request or the next start completes it");
  }
  Retries.clear();
}
