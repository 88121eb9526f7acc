// The decimal separator of the user's regional settings.
#pragma once

#include <string>

// The decimal separator of the user's regional settings, in UTF-8: on Windows the user's locale
// (GetLocaleInfoEx), read afresh on every call, so a change in the settings counts from the next
// line on; elsewhere LC_ALL, LC_NUMERIC or LANG as the C library reads them from the process's
// environment, once. "." when the settings give none or cannot be read. One source file per
// platform: DecimalSeparatorPosix.cpp, DecimalSeparatorWindows.cpp.
std::string DecimalSeparator();
