/*
 * Converts text between UTF-16 and an 8-bit code page with two Win32 calls each way: the first,
 * given no buffer, measures the result, and the second fills a string of exactly that size.
 */
#include "WideText.h"

#include <windows.h>

namespace {

std::string NarrowFromWide(std::wstring_view text, UINT codePage) {
  // WideCharToMultiByte treats a zero length as an error, so empty text never reaches it.
  if (text.empty()) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  // The explicit length means the view needs no terminator and none is counted: "宋" measures 3
  // bytes in UTF-8.
  const int size =
      WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  return NarrowFromWide(text, CP_UTF8);
}

std::string AnsiFromWide(std::wstring_view text) {
  return NarrowFromWide(text, CP_ACP);
}
