// Tests of the byte counts of the progress line.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "DecimalSeparator.h"

#include "FormatFileSize.h"
#include "Unit2.h"

namespace {

struct TSizeCase {
  std::int64_t Count;
  const char* Text;
};

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;

// The thresholds sit at 1000 of the smaller unit, not 1024, and the two decimals are rounded half
// away from zero from the exact count.
const TSizeCase SizeCases[] = {
    {0, "0.00B"},
    {1, "1.00B"},
    {1000, "1000.00B"},
    {1001, "0.98KB"},
    {KiB + 128, "1.13KB"},  // 1.125: half away from zero, not to even
    {2047, "2.00KB"},       // 1.999...: the carry reaches the whole number
    {BlockSize, "100.00KB"},
    {BlockSize + 1, "100.00KB"},
    {2 * BlockSize + 100, "200.10KB"},
    {1024000, "1000.00KB"},
    {1024001, "0.98MB"},
    {MiB, "1.00MB"},
    {1048576000, "1000.00MB"},
    {1048576001, "0.98GB"},
    {5 * GiB, "5.00GB"},
    {(std::int64_t{1} << 62) + (std::int64_t{1} << 27),
     "4294967296.13GB"},  // x.125 beyond a double's
                          // reach of exact halves
    {std::numeric_limits<std::int64_t>::max(), "8589934592.00GB"},
    {-5, "-5.00B"},
    {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808.00B"},
};

TEST(FormatFileSize, ShowsTheTableWithAPoint) {
  for (const TSizeCase& c : SizeCases) {
    EXPECT_EQ(FormatFileSize(c.Count, "."), c.Text) << "count: " << c.Count;
  }
}

TEST(FormatFileSize, UsesTheGivenSeparator) {
  EXPECT_EQ(FormatFileSize(KiB + 128, ","), "1,13KB");
  EXPECT_EQ(FormatFileSize(-5, ","), "-5,00B");
  EXPECT_EQ(FormatFileSize(5 * GiB, "٫"), "5٫00GB");
  // A locale that gives no separator falls back to a point.
  EXPECT_EQ(FormatFileSize(1001, ""), "0.98KB");
}

TEST(FormatFileSize, FollowsTheSystemLocale) {
  const std::string point = DecimalSeparator();
  EXPECT_EQ(FormatFileSize(2 * BlockSize + 100), "200" + point + "10KB");
}

}  // namespace
