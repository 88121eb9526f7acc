// The text conversions on Windows, through MultiByteToWideChar and WideCharToMultiByte.
#include "WideText.h"

#include <limits>
#include <stdexcept>
#include <system_error>

#include <windows.h>

namespace {

int LengthOf(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("text too long to convert");
  }
  return static_cast<int>(size);
}

[[noreturn]] void ThrowConversionFailure() {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                          "convert a text");
}

// Without MB_ERR_INVALID_CHARS or WC_ERR_INVALID_CHARS the system replaces what it cannot
// convert, so a size of 0 for a text that is not empty is a failure of the call itself.
std::string NarrowFromWide(std::wstring_view text, UINT codePage) {
  if (text.empty()) {
    return {};
  }
  const int length = LengthOf(text.size());
  const int size =
      WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    ThrowConversionFailure();
  }
  std::string narrow(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), size, nullptr,
                          nullptr) != size) {
    ThrowConversionFailure();
  }
  return narrow;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = LengthOf(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (size <= 0) {
    ThrowConversionFailure();
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size) != size) {
    ThrowConversionFailure();
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  return NarrowFromWide(text, CP_UTF8);
}

std::string AnsiFromWide(std::wstring_view text) {
  return NarrowFromWide(text, CP_ACP);
}
