// The local time on Linux, through localtime_r.
#include "LocalTime.h"

#include <ctime>

#include "LocalTimeParts.h"

TLocalTime LocalTimeOf(std::chrono::system_clock::time_point moment) {
  const TSecondsAndMilliseconds split = SplitMoment(moment);
  std::tm fields{};
  ::localtime_r(&split.Seconds, &fields);
  return LocalTimeFrom(fields, split.Milliseconds);
}
