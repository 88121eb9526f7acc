// The decimal separator on Windows: the user's locale read on every call.
#include "DecimalSeparator.h"

#include <windows.h>

#include "WideText.h"

std::string DecimalSeparator() {
  wchar_t point[8] = {};
  // The count includes the terminating zero.
  const int length = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, point,
                                       static_cast<int>(std::size(point)));
  if (length <= 1) {
    return ".";
  }
  return Utf8FromWide(std::wstring_view(point, static_cast<std::size_t>(length - 1)));
}
