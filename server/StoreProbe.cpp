// The store probe: its thread, its pause and the result the health check answers.
#include "StoreProbe.h"

#include <cstdio>
#include <exception>

#include <sys/random.h>
#include <unistd.h>

#include "BlockStore.h"

namespace {

// A random number makes it very unlikely that two processes probing one store share a file name.
// The process id is the fallback, distinct only among processes of one machine.
std::string ProbeFileName() {
  unsigned long long number = 0;
  if (getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
    number = static_cast<unsigned long long>(getpid());
  }
  char name[32];
  std::snprintf(name, sizeof name, "probe-%016llx", number);
  return name;
}

std::string Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

}  // namespace

// The thread starts inside the initializer list, so the members Run uses must be declared before
// Thread in the class, or it could touch them before they exist.
TStoreProbe::TStoreProbe(const TBlockStore& store, std::chrono::milliseconds pause,
                         std::function<void(const std::string&)> log)
    : Store(store), Pause(pause), Log(std::move(log)), FileName(ProbeFileName()), Thread([this] {
        Run();
      }) {
  std::unique_lock lock(Guard);
  // Gives the first probe up to Bound to finish, so that Failure usually has a real result from
  // the start; a hanging store delays construction no longer than that.
  Changed.wait_for(lock, Bound, [this] { return Probed; });
}

TStoreProbe::~TStoreProbe() {
  Stop();
}

void TStoreProbe::Stop() {
  {
    std::lock_guard lock(Guard);
    // Set under the lock, so Run cannot miss the wake-up between checking the flag and going to
    // sleep. The join below still waits for a probe under way. A second call finds nothing to
    // join.
    Stopping = true;
  }
  Changed.notify_all();
  if (Thread.joinable()) {
    Thread.join();
  }
}

std::optional<std::string> TStoreProbe::Failure() {
  std::optional<std::string> failure;
  bool newly = false;
  {
    std::lock_guard lock(Guard);
    // Started is set only while a probe runs. The probing thread cannot report its own hang, so
    // the caller measures it here.
    const auto taken = Started ? std::chrono::steady_clock::now() - *Started
                               : std::chrono::steady_clock::duration::zero();
    if (Started && taken >= Bound) {
      failure = "the store has not answered a probe for " + Milliseconds(taken);
      // Record shares this flag, so a run of failures is logged once, whichever of the two notices
      // it first.
      newly = !LoggedFailing;
      LoggedFailing = true;
    } else if (!Probed) {
      failure = "the store has not answered its first probe yet";
    } else {
      failure = LastFailure;
    }
  }
  // Logging waits until the lock is released, so a slow log does not hold up the probe or other
  // callers.
  if (newly) {
    Log("store failing: " + *failure);
  }
  return failure;
}

void TStoreProbe::Run() {
  std::unique_lock lock(Guard);
  while (!Stopping) {
    const auto start = std::chrono::steady_clock::now();
    Started = start;
    // The probe runs unlocked; otherwise a hanging store would block Failure and Stop's setting of
    // the flag too.
    lock.unlock();
    std::optional<std::string> failure;
    try {
      Store.Probe(FileName);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    Record(std::move(failure), std::chrono::steady_clock::now() - start);
    lock.lock();
    // Stop cuts the pause short.
    Changed.wait_for(lock, Pause, [this] { return Stopping; });
  }
}

void TStoreProbe::Record(std::optional<std::string> failure,
                         std::chrono::steady_clock::duration taken) {
  // An answer that came too late counts as a failure, so "working again" is logged only after a
  // probe within Bound.
  if (!failure && taken >= Bound) {
    failure = "the store took " + Milliseconds(taken) + " to answer a probe, more than " +
              Milliseconds(Bound);
  }
  std::string line;
  {
    std::lock_guard lock(Guard);
    if (failure && !LoggedFailing) {
      line = "store failing: " + *failure;
    } else if (!failure && LoggedFailing) {
      line = "store working again";
    }
    LoggedFailing = failure.has_value();
    LastFailure = std::move(failure);
    Probed = true;
    // Cleared together with storing the result, so Failure goes by LastFailure until the next
    // probe starts.
    Started.reset();
  }
  Changed.notify_all();
  if (!line.empty()) {
    Log(line);
  }
}
