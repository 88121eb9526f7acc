// The Win32 window's font: SimSun where installed, else the message font.
#include "WindowFont.h"

#include <cwchar>

#include "DpiFunctions.h"
#include "WindowLayout.h"

namespace {

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero ends the enumeration, as one match is enough.
  return 0;
}

bool FaceInstalled(const wchar_t* face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  // Copies at most 31 characters into the zeroed structure, so the name stays terminated.
  wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

HFONT CreateWindowFont(UINT dpi) {
  // The face by its Chinese name first, then by its English one, which a Western system lists.
  for (const wchar_t* face : {L"宋体", L"SimSun"}) {
    if (FaceInstalled(face)) {
      return CreateFontW(-ScaleForDpi(12, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, face);
    }
  }
  LOGFONTW messageFont{};
  if (MessageFontForDpi(dpi, messageFont)) {
    return CreateFontIndirectW(&messageFont);
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}
