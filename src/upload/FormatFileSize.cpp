// Byte counts as the progress line shows them: units, rounding and the decimal separator.
#include "FormatFileSize.h"

#include "DecimalSeparator.h"

namespace {

struct TSizeUnit {
  std::int64_t Above;    // the unit is used for counts greater than this
  std::int64_t Divisor;  // bytes per unit
  const char* Name;
};

// Each unit takes over at more than 1000 of the next smaller one, so counts from there up to 1024
// of the smaller unit show a number below 1 (1001 bytes are 0.98KB).
constexpr TSizeUnit LargeUnits[] = {
    {1000LL * 1048576, 1073741824, "GB"},
    {1000LL * 1024, 1048576, "MB"},
    {1000, 1024, "KB"},
};

// `count` / `divisor` with exactly two decimals, rounded half away from zero. Integer quotient
// and remainder keep it exact for every 64-bit count, where a double would round 1.125 to even.
std::string FormatQuotient(std::int64_t count, std::int64_t divisor, std::string_view point) {
  std::int64_t whole = count / divisor;
  const std::int64_t scaled = (count % divisor) * 100;  // below 100 * 2^30: no overflow
  std::int64_t hundredths = scaled / divisor;
  if ((scaled % divisor) * 2 >= divisor) {
    ++hundredths;
  }
  if (hundredths == 100) {
    ++whole;
    hundredths = 0;
  }
  std::string text = std::to_string(whole);
  text += point;
  text += static_cast<char>('0' + hundredths / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}

}  // namespace

std::string FormatFileSize(std::int64_t count, std::string_view decimalPoint) {
  try {
    const std::string_view point = decimalPoint.empty() ? std::string_view(".") : decimalPoint;
    for (const TSizeUnit& unit : LargeUnits) {
      if (count > unit.Above) {
        return FormatQuotient(count, unit.Divisor, point) + unit.Name;
      }
    }
    // Whole bytes, negative counts included: nothing to round.
    std::string text = std::to_string(count);
    text += point;
    return text + "00B";
  } catch (...) {
    return "0 B";
  }
}

std::string FormatFileSize(std::int64_t count) {
  try {
    return FormatFileSize(count, DecimalSeparator());
  } catch (...) {
    return "0 B";
  }
}
