// The decimal separator on Linux: the user's locale read once through a locale object.
#include "DecimalSeparator.h"

#include <langinfo.h>
#include <locale.h>

namespace {

std::string ReadDecimalSeparator() {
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

}  // namespace

// The settings come from the process's environment, which does not change while it runs, so they
// are read once: loading the locale's files for every progress line was a large share of the
// worker's CPU time (perf record of a whole upload; figures in docs/benchmarks.md).
std::string DecimalSeparator() {
  static const std::string separator = ReadDecimalSeparator();
  return separator;
}
