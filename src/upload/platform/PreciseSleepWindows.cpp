// Precise sleeps on Windows, which has no timer slack to tighten.
#include "PreciseSleep.h"

#include <thread>

// Windows has no per-thread timer slack; its sleeps round to the system's timer tick.
void TightenTimerSlack() {}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}
