// The Win32 error report for a failure that escaped a command.
#pragma once

#include <string_view>

#include <windows.h>

// The standard error report for a failure that escaped a command: a message box with the
// failure's text, captioned with the executable's name (the program gives itself no title).
void ShowErrorReport(HWND owner, std::string_view utf8Text);
