// The dpi calls found in user32 at run time, with Windows 7's ways where they are missing.
#include "DpiFunctions.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> Hidden{false};

using TGetDpiForSystem = UINT WINAPI();
using TGetDpiForWindow = UINT WINAPI(HWND);
using TSystemParametersInfoForDpi = BOOL WINAPI(UINT, UINT, PVOID, UINT, UINT);

// `name` in user32, which every window program has loaded; null where the system lacks it.
template <typename TFunction>
TFunction* FindInUser32(const char* name) {
  if (Hidden.load()) {
    return nullptr;
  }
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC found = user32 ? GetProcAddress(user32, name) : nullptr;
  TFunction* function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof function);
  return function;
}

}  // namespace

UINT SystemDpi() {
  if (auto* getDpiForSystem = FindInUser32<TGetDpiForSystem>("GetDpiForSystem")) {
    return getDpiForSystem();
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) {
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi(HWND window) {
  if (auto* getDpiForWindow = FindInUser32<TGetDpiForWindow>("GetDpiForWindow")) {
    if (const UINT dpi = getDpiForWindow(window)) {
      return dpi;
    }
  }
  return SystemDpi();
}

bool MessageFontForDpi(UINT dpi, LOGFONTW& font) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (auto* forDpi = FindInUser32<TSystemParametersInfoForDpi>("SystemParametersInfoForDpi")) {
    if (!forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
      return false;
    }
    font = metrics.lfMessageFont;
    return true;
  }
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    return false;
  }
  font = metrics.lfMessageFont;
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  return true;
}

void HideNewerDpiFunctions(bool hide) {
  Hidden.store(hide);
}

bool NewerDpiFunctionsHidden() {
  return Hidden.load();
}
