#pragma once

#include <cstdint>

#include <QString>

// A byte count as the progress line shows it: two decimals and B, KB, MB or GB, with the system
// locale's decimal separator. Never fails: any failure gives "0 B".
QString FormatFileSize(std::int64_t count);
// The same with a given decimal separator.
QString FormatFileSize(std::int64_t count, const QString& decimalPoint);
