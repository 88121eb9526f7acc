#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "UploadHost.h"

// A report that tells when a run has ended by itself: it sets Idle last. What to do with the
// lines is left to the benchmark; Guard also guards what a subclass notes.
class TIdleWatch : public TUploadReport {
 public:
  void SetButtonState(TButtonState state) override {
    std::lock_guard lock(Guard);
    Ended = state == TButtonState::Idle;
    Changed.notify_all();
  }
  // True when Idle came within `bound`.
  bool WaitForIdle(std::chrono::minutes bound) {
    std::unique_lock lock(Guard);
    return Changed.wait_for(lock, bound, [this] { return Ended; });
  }

 protected:
  std::mutex Guard;

 private:
  std::condition_variable Changed;
  bool Ended = false;
};
