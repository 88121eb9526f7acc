// The conversions between Windows' UTF-16 texts, UTF-8 and the ANSI code page.
#pragma once

#include <string>
#include <string_view>

// Windows' texts are UTF-16 (wchar_t); the engine's and the windows' shared texts are UTF-8, and
// the upload address goes on the wire in the system's ANSI code page. Every conversion between
// them, for the engine and the Win32 window alike, is one of these. Windows only: one source file,
// WideTextWindows.cpp.
//
// Bad input is replaced, never refused: an invalid UTF-8 sequence or a lone surrogate becomes
// U+FFFD, and a character the ANSI code page lacks becomes its default character. The texts come
// from the user and the system (paths, log lines, registry names, the locale), and one bad
// character should cost that character, not the whole path, line or lookup. Only a failure of the
// system's conversion itself, which no text causes, is thrown: a std::system_error (a text longer
// than the system can count, std::length_error).
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// In the system's ANSI code page (936 on a Chinese system).
std::string AnsiFromWide(std::wstring_view text);
