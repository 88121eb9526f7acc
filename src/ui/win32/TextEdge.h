// The Win32 window's text edge: UTF-16 against the engine's UTF-8 and paths.
#pragma once

#include <string>
#include <string_view>

// The Win32 window's edge: its texts are UTF-16 and cross to the engine's UTF-8 through the
// platform's conversions (WideText.h), its paths are wide paths, and the upload address goes to
// the engine as the system's ANSI bytes.

// `address` in the system's ANSI code page, its backslashes turned into "/" first, on
// characters, so that the trail byte of a double-byte character is never mistaken for one.
std::string UploadAddressBytes(std::wstring_view address);
