// The Win32 window's text conversions: the upload address in the system's 8-bit encoding.
#include "TextEdge.h"

#include <algorithm>

#include "WideText.h"

std::string UploadAddressBytes(std::wstring_view address) {
  std::wstring slashed(address);
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  return AnsiFromWide(slashed);
}
