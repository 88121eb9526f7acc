/*
 * Reads the user's separator as UTF-16 and returns it as UTF-8.
 */
#include "DecimalSeparator.h"

#include <windows.h>

std::string DecimalSeparator() {
  wchar_t point[8] = {};
  // The returned count includes the NUL: 0 is failure, 1 an empty separator, and "," gives 2.
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, point,
                        static_cast<int>(std::size(point))) <= 1) {
    return ".";
  }
  char utf8[32] = {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, point, -1, utf8,
                                           static_cast<int>(sizeof utf8), nullptr, nullptr);
  return length > 1 ? std::string(utf8, static_cast<std::size_t>(length - 1)) : ".";
}
