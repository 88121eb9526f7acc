#pragma once

#include <string>

// The decimal separator of the user's regional settings, in UTF-8, read afresh on every call: on
// Windows the user's locale (GetLocaleInfoEx), elsewhere LC_ALL, LC_NUMERIC or LANG as the C
// library reads them. "." when the settings give none or cannot be read. One source file per
// platform: DecimalSeparatorPosix.cpp, DecimalSeparatorWindows.cpp.
std::string DecimalSeparator();
