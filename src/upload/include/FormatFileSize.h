// Byte counts as the progress line shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A byte count as the progress line shows it: two decimals and B, KB, MB or GB, with the user's
// decimal separator (DecimalSeparator.h). Never fails: any failure gives "0 B".
std::string FormatFileSize(std::int64_t count);
// The same with a given decimal separator (UTF-8); an empty one stands for ".".
std::string FormatFileSize(std::int64_t count, std::string_view decimalPoint);
