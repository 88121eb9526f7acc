// The Win32 window's font at a dpi.
#pragma once

#include <windows.h>

// The window's font at `dpi`: "宋体" (SimSun) of character height 12 at 96 dpi with
// DEFAULT_CHARSET where the system has that face, else the system's message font at `dpi`.
// The caller owns the font.
HFONT CreateWindowFont(UINT dpi);
