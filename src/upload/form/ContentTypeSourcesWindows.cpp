/*
 * Converts a UTF-8 extension to UTF-16 and lets RegisteredContentType find its type.
 */
#include "ContentTypeSources.h"

#include <windows.h>

#include "RegistryContentTypes.h"

std::string TRegistryContentTypes::RegisteredType(const std::string& extension) const {
  // MultiByteToWideChar fails on a length of zero, so an empty extension is answered before it.
  if (extension.empty()) {
    return {};
  }
  // With no output buffer this call only returns the number of wide characters needed.
  const int length = MultiByteToWideChar(CP_UTF8, 0, extension.data(),
                                         static_cast<int>(extension.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, extension.data(), static_cast<int>(extension.size()), wide.data(),
                      length);
  return RegisteredContentType(wide);
}
