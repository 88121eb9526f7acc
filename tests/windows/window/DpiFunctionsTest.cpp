// The dpi calls' Windows 7 ways against the newer calls themselves, which wine has: the system's
// and the window's dpi and the message font at several dpi come out the same either way.

#include <string>

#include "DpiFunctions.h"
#include "WindowFixture.h"

namespace {

struct TDpiReadings {
  UINT System;
  UINT Window;
  std::wstring FontFaces[4];
  LONG FontHeights[4];
};

constexpr UINT FontDpis[4] = {96, 120, 144, 192};

TDpiReadings ReadDpi(HWND window) {
  TDpiReadings readings{};
  readings.System = SystemDpi();
  readings.Window = WindowDpi(window);
  for (int index = 0; index < 4; ++index) {
    LOGFONTW font{};
    EXPECT_TRUE(MessageFontForDpi(FontDpis[index], font)) << FontDpis[index] << " dpi";
    readings.FontFaces[index] = font.lfFaceName;
    readings.FontHeights[index] = font.lfHeight;
  }
  return readings;
}

}  // namespace

class DpiFunctionsTest : public WindowTest {};

TEST_F(DpiFunctionsTest, WithoutTheNewerCallsTheWindows7WaysGiveTheSameValues) {
  const bool hiddenBefore = NewerDpiFunctionsHidden();
  HideNewerDpiFunctions(false);
  const TDpiReadings newer = ReadDpi(Form->Handle());
  HideNewerDpiFunctions(true);
  const TDpiReadings windows7 = ReadDpi(Form->Handle());
  HideNewerDpiFunctions(hiddenBefore);

  EXPECT_EQ(windows7.System, newer.System);
  EXPECT_EQ(windows7.Window, newer.Window);
  EXPECT_EQ(newer.Window, Form->Dpi());
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(windows7.FontFaces[index], newer.FontFaces[index]) << FontDpis[index] << " dpi";
    // At the system's dpi, the only one a window on Windows 7 asks for, the very font; at another
    // the system's font is scaled once more, and rounded once more.
    if (FontDpis[index] == newer.System) {
      EXPECT_EQ(windows7.FontHeights[index], newer.FontHeights[index]);
    } else {
      EXPECT_NEAR(windows7.FontHeights[index], newer.FontHeights[index], 1)
          << FontDpis[index] << " dpi";
    }
  }
  // The font grows with the dpi it is asked for, whichever way it is made.
  EXPECT_LT(newer.FontHeights[3], newer.FontHeights[0]) << "heights are negative: character height";
}
