#include "DecimalSeparator.h"

#include <langinfo.h>
#include <locale.h>

std::string DecimalSeparator() {
  // A locale object of our own: the process's global locale (setlocale) is neither read nor
  // changed, so this is safe on any thread.
  const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) {
    return ".";
  }
  const char* point = ::nl_langinfo_l(RADIXCHAR, numeric);
  std::string text = point != nullptr ? point : "";
  ::freelocale(numeric);
  return text.empty() ? "." : text;
}
