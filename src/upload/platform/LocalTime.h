// A moment as the local clock shows it.
#pragma once

#include <chrono>

// A moment as the local clock shows it, to the millisecond.
struct TLocalTime {
  int Year = 0;
  int Month = 0;  // 1-12
  int Day = 0;    // 1-31
  int Hour = 0;   // 0-23
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// `moment` in the system's time zone, as the user's clock shows it. Safe on any thread. One source
// file per platform: LocalTimePosix.cpp (localtime_r), LocalTimeWindows.cpp (localtime_s).
TLocalTime LocalTimeOf(std::chrono::system_clock::time_point moment);
