// The main window as created and resized: its frame, its controls' kinds, captions, places,
// flags and tab order, its font, its scroll bars, and the focus at first activation and after a
// state that disables its control.

#include <thread>

#include "WideText.h"
#include "WindowFixture.h"

namespace {

// The class Win32 makes each kind of control of the design from.
std::wstring ClassFor(TControlKind kind) {
  switch (kind) {
    case TControlKind::Label:
      return L"Static";
    case TControlKind::PushButton:
      return L"Button";
    case TControlKind::EditBox:
      return L"Edit";
    case TControlKind::ListBox:
      break;
  }
  return L"ListBox";
}

}  // namespace

class WindowLayoutTest : public WindowTest {
 protected:
  // Every control where the shared design puts it for the present client area at the window's
  // dpi.
  void ExpectLayoutForClient() {
    const SIZE client = ClientSize();
    const TWindowPlacement placement =
        PlaceControls({static_cast<int>(client.cx), static_cast<int>(client.cy)}, Form->Dpi());
    for (const TControlDesign& control : WindowControls) {
      const TLayoutRect& place = placement.Rects[IndexOf(control.Id)];
      const RECT expected{place.Left, place.Top, place.Left + place.Width,
                          place.Top + place.Height};
      const RECT actual = ControlRect(control.Id);
      EXPECT_TRUE(EqualRect(&expected, &actual))
          << control.Name << " at " << actual.left << "," << actual.top << "," << actual.right
          << "," << actual.bottom << ", expected " << expected.left << "," << expected.top << ","
          << expected.right << "," << expected.bottom << " for client " << client.cx << "x"
          << client.cy;
    }
  }

  void ResizeClient(LONG width, LONG height) {
    RECT outer{0, 0, width, height};
    AdjustWindowRectExForDpi(&outer, static_cast<DWORD>(GetWindowLongW(Form->Handle(), GWL_STYLE)),
                             FALSE, static_cast<DWORD>(GetWindowLongW(Form->Handle(), GWL_EXSTYLE)),
                             Form->Dpi());
    SetWindowPos(Form->Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    PumpMessages();
  }

  bool HasScrollBars() const {
    const LONG style = GetWindowLongW(Form->Handle(), GWL_STYLE);
    return (style & WS_HSCROLL) && (style & WS_VSCROLL);
  }
};

TEST_F(WindowLayoutTest, WindowHasItsCaptionFrameColourIconAndPlace) {
  HWND window = Form->Handle();
  EXPECT_EQ(ClassOf(window), L"TForm1");
  EXPECT_EQ(WindowText(window), L"断点续传[上传]");
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  for (LONG flag : {WS_THICKFRAME, WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_CAPTION}) {
    EXPECT_EQ(style & flag, flag) << "style flag " << std::hex << flag;
  }
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND),
            static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
  EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0u);
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, Scaled(DesignOuterRect.Left));
  EXPECT_EQ(outer.top, Scaled(DesignOuterRect.Top));
  EXPECT_EQ(outer.right - outer.left, Scaled(DesignOuterRect.Width));
  EXPECT_EQ(outer.bottom - outer.top, Scaled(DesignOuterRect.Height));
}

TEST_F(WindowLayoutTest, ControlsAreCreatedInTableOrderWithTheirCaptionsFlagsAndFont) {
  HWND child = GetWindow(Form->Handle(), GW_CHILD);
  HFONT font =
      reinterpret_cast<HFONT>(SendMessageW(Form->Control(TControlId::Label1), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  for (const TControlDesign& control : WindowControls) {
    SCOPED_TRACE(control.Name);
    // Z order is creation order, and the dialog keys follow it: it is the tab order.
    ASSERT_EQ(child, Form->Control(control.Id));
    EXPECT_EQ(GetDlgCtrlID(child), static_cast<int>(control.Id));
    EXPECT_EQ(ClassOf(child), ClassFor(control.Kind));
    EXPECT_EQ(WindowText(child), WideFromUtf8(control.Caption));
    EXPECT_EQ(IsWindowEnabled(child) != FALSE, control.Enabled);
    EXPECT_EQ((GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) != 0, control.TabOrder.has_value());
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)), font);
    if (control.Kind == TControlKind::PushButton) {
      // Plain push buttons: none is the default, so Enter clicks nothing.
      EXPECT_EQ(GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, nullptr);

  LOGFONTW face{};
  ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
  // The prefix maps SimSun to a CJK face, as a Chinese Windows has SimSun itself.
  EXPECT_EQ(std::wstring(face.lfFaceName), L"宋体");
  EXPECT_EQ(face.lfHeight, -Scaled(12));
  EXPECT_EQ(face.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(face.lfWeight, FW_NORMAL);
  EXPECT_FALSE(face.lfItalic || face.lfUnderline);
}

TEST_F(WindowLayoutTest, FocusIsInTheLogListAndTabSkipsDisabledButtons) {
  SetForegroundWindow(Form->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == Form->Control(TControlId::ListBox1); }));
  // From the log list on, in tab order, through the enabled controls only.
  const TControlId expected[] = {TControlId::Edit1, TControlId::Edit2, TControlId::Button3,
                                 TControlId::ListBox1};
  HWND at = Form->Control(TControlId::ListBox1);
  for (TControlId next : expected) {
    at = GetNextDlgTabItem(Form->Handle(), at, FALSE);
    EXPECT_EQ(at, Form->Control(next)) << "after tab, expected control " << static_cast<int>(next);
  }
}

TEST_F(WindowLayoutTest, AStateSetWhileInactiveLeavesTheFocusToComeBackOnAnEnabledControl) {
  // As when the retry prompt is in front: the focus was on Cancel, and the worker's Idle, which
  // disables Cancel, arrives while the window is inactive.
  Form->SetButtonState(TButtonState::Running);
  SetForegroundWindow(Form->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == Form->Control(TControlId::ListBox1); }));
  SetFocus(Form->Control(TControlId::Button4));
  HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == other; }));

  std::thread worker([&] { Form->SetButtonState(TButtonState::Idle); });
  worker.join();
  PumpMessages();
  DestroyWindow(other);
  SetForegroundWindow(Form->Handle());
  // The next control in tab order after Cancel that Idle leaves enabled is the log list.
  EXPECT_TRUE(PumpUntil([&] { return GetFocus() == Form->Control(TControlId::ListBox1); }))
      << "focus on " << GetDlgCtrlID(GetFocus());
  PressKey(VK_TAB);
  EXPECT_TRUE(PumpDialogKeysUntil(Form->Handle(),
                                  [&] { return GetFocus() == Form->Control(TControlId::Edit1); }))
      << "Tab left the focus on " << GetDlgCtrlID(GetFocus());
}

TEST_F(WindowLayoutTest, ControlsFollowTheirAnchorsWhenResized) {
  ExpectLayoutForClient();
  EXPECT_FALSE(HasScrollBars());
  struct TResize {
    LONG Width;
    LONG Height;
  };
  for (TResize size : {TResize{.Width = 513, .Height = 415}, TResize{.Width = 400, .Height = 200},
                       TResize{.Width = 413, .Height = 385}}) {
    ResizeClient(Scaled(size.Width), Scaled(size.Height));
    const SIZE client = ClientSize();
    EXPECT_EQ(client.cx, Scaled(size.Width));
    EXPECT_EQ(client.cy, Scaled(size.Height));
    ExpectLayoutForClient();
    EXPECT_FALSE(HasScrollBars());
  }
}

TEST_F(WindowLayoutTest, SmallerThanTheFixedControlsTheWindowScrolls) {
  ResizeClient(Scaled(300), Scaled(80));
  EXPECT_TRUE(HasScrollBars());
  // The controls keep their size; the area under them is as wide as the button row needs.
  const RECT button4 = ControlRect(TControlId::Button4);
  EXPECT_EQ(button4.right - button4.left, Scaled(65));
  SendMessageW(Form->Handle(), WM_HSCROLL, SB_BOTTOM, 0);
  SendMessageW(Form->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  PumpMessages();
  const SIZE client = ClientSize();
  // Scrolled to the end, the button row's right and bottom edges are in view.
  EXPECT_EQ(ControlRect(TControlId::Button4).right, client.cx);
  EXPECT_EQ(ControlRect(TControlId::Button4).bottom, client.cy);

  ResizeClient(Scaled(413), Scaled(385));
  EXPECT_FALSE(HasScrollBars());
  ExpectLayoutForClient();
}

TEST_F(WindowLayoutTest, ButtonStatesTakeEffectFromAnyThreadInOrder) {
  struct TStateRow {
    TButtonState State;
    const char* Name;
    TEnabledButtons Buttons;
  };
  const TStateRow states[] = {
      {TButtonState::FileChosen,
       "FileChosen",
       {.Start = true, .Pause = false, .SelectFile = false, .Cancel = false}},
      {TButtonState::Running,
       "Running",
       {.Start = false, .Pause = true, .SelectFile = false, .Cancel = true}},
      {TButtonState::Paused,
       "Paused",
       {.Start = true, .Pause = false, .SelectFile = false, .Cancel = true}},
      {TButtonState::Idle,
       "Idle",
       {.Start = false, .Pause = false, .SelectFile = true, .Cancel = false}},
  };
  for (const TStateRow& row : states) {
    Form->SetButtonState(row.State);
    EXPECT_EQ(Form->EnabledButtons(), row.Buttons) << row.Name << " on the UI thread";
  }
  // From a worker: nothing changes until the UI thread runs, then the last one made stands.
  std::thread worker([&] {
    for (const TStateRow& row : states) {
      Form->SetButtonState(row.State);
    }
    Form->SetButtonState(TButtonState::Running);
  });
  worker.join();
  EXPECT_EQ(Form->EnabledButtons(), states[3].Buttons);
  PumpMessages();
  EXPECT_EQ(Form->EnabledButtons(), states[1].Buttons) << "the worker's last state";
}
