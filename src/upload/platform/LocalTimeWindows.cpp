// The local time on Windows, through localtime_s.
#include "LocalTime.h"

#include <ctime>

#include "LocalTimeParts.h"

TLocalTime LocalTimeOf(std::chrono::system_clock::time_point moment) {
  const TSecondsAndMilliseconds split = SplitMoment(moment);
  std::tm fields{};
  ::localtime_s(&fields, &split.Seconds);
  return LocalTimeFrom(fields, split.Milliseconds);
}
