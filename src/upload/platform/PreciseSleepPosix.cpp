// Precise sleeps on Linux: the thread's timer slack tightened.
#include "PreciseSleep.h"

#include <time.h>

#include <cerrno>

#ifdef __linux__
#include <sys/prctl.h>
#endif

void TightenTimerSlack() {
#ifdef __linux__
  // 0 would mean "back to the default"; 1 ns is the tightest there is.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  // The steady clock is CLOCK_MONOTONIC here, so its time points are that clock's readings.
  const auto sinceEpoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
