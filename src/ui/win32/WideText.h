#pragma once

#include <string>
#include <string_view>

// The window's texts are UTF-16; the engine's are UTF-8, and the address goes on the wire in the
// system's 8-bit code page. These are the conversions at the window's edge. Invalid input is
// replaced, never refused: a path or line is shown or passed on as far as it can be.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// In the system's ANSI code page (936 on a Chinese system).
std::string AnsiFromWide(std::wstring_view text);
