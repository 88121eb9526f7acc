// What both halves of LocalTimeOf share.
#pragma once

#include <chrono>
#include <ctime>

#include "LocalTime.h"

// What both platform halves of LocalTimeOf share: the split of a moment into whole seconds for
// the C library and the milliseconds beyond them, and the fields read back.

struct TSecondsAndMilliseconds {
  std::time_t Seconds;
  int Milliseconds;
};

inline TSecondsAndMilliseconds SplitMoment(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // Floored, so that a moment before 1970 still has milliseconds in 0..999.
  const auto seconds = floor<std::chrono::seconds>(moment);
  const auto milliseconds = duration_cast<std::chrono::milliseconds>(moment - seconds);
  return {system_clock::to_time_t(seconds), static_cast<int>(milliseconds.count())};
}

inline TLocalTime LocalTimeFrom(const std::tm& fields, int milliseconds) {
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
          fields.tm_min,         fields.tm_sec,     milliseconds};
}
