#include "FormatFileSize.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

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
QString FormatQuotient(std::int64_t count, std::int64_t divisor, const QString& decimalPoint) {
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
  return QString::number(whole) + decimalPoint + u"%1"_s.arg(hundredths, 2, 10, QChar(u'0'));
}

}  // namespace

QString FormatFileSize(std::int64_t count, const QString& decimalPoint) {
  try {
    const QString point = decimalPoint.isEmpty() ? u"."_s : decimalPoint;
    for (const TSizeUnit& unit : LargeUnits) {
      if (count > unit.Above) {
        return FormatQuotient(count, unit.Divisor, point) + QLatin1StringView(unit.Name);
      }
    }
    // Whole bytes, negative counts included: nothing to round.
    return QString::number(count) + point + u"00B"_s;
  } catch (...) {
    return u"0 B"_s;
  }
}

QString FormatFileSize(std::int64_t count) {
  try {
    return FormatFileSize(count, QLocale::system().decimalPoint());
  } catch (...) {
    return u"0 B"_s;
  }
}
