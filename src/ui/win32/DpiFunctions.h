// The Win32 dpi calls, found at run time.
#pragma once

#include <windows.h>

// The dpi calls of Windows 10 1607 (GetDpiForSystem, GetDpiForWindow,
// SystemParametersInfoForDpi), found in user32 at run time so that the program loads on Windows 7
// and 8.1, which lack them; where they are missing, what Windows 7 offers in their place. The
// program imports none of them.

// The system's dpi: GetDpiForSystem, else the screen's LOGPIXELSX.
UINT SystemDpi();
// The dpi `window` is drawn at: GetDpiForWindow, else the system's dpi (a system-aware process
// on Windows 7 draws every window at it).
UINT WindowDpi(HWND window);
// The system's message font at `dpi`: SystemParametersInfoForDpi, else SystemParametersInfoW's
// font, made at the system's dpi, scaled to `dpi`. False when neither gives one.
bool MessageFontForDpi(UINT dpi, LOGFONTW& font);

// For the window's tests: while set, the newer calls count as missing, as on Windows 7.
void HideNewerDpiFunctions(bool hide);
bool NewerDpiFunctionsHidden();
