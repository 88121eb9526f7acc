// The window's design as both windows use it: where PlaceControls puts each control for a client
// area and a dpi, the least size that scrolls, the tab order and the focus's next stop.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ButtonStates.h"
#include "WindowLayout.h"

namespace {

std::string Describe(const TLayoutRect& rect) {
  return std::to_string(rect.Left) + "," + std::to_string(rect.Top) + " " +
         std::to_string(rect.Width) + "x" + std::to_string(rect.Height);
}

std::string Describe(TLayoutSize size) {
  return std::to_string(size.Width) + "x" + std::to_string(size.Height);
}

TEST(WindowLayout, AtTheDesignSizeEveryControlSitsAtItsDesignRectangle) {
  const TWindowPlacement placement = PlaceControls(DesignClientSize, DesignDpi);
  for (const TControlDesign& control : WindowControls) {
    EXPECT_EQ(placement.Rects[IndexOf(control.Id)], control.Rect)
        << control.Name << " at " << Describe(placement.Rects[IndexOf(control.Id)]);
  }
}

TEST(WindowLayout, GrowingMovesNothingAndWidensOnlyWhatTheAnchorsSay) {
  for (const TLayoutSize grow : {TLayoutSize{37, 0}, TLayoutSize{0, 51}, TLayoutSize{120, 80}}) {
    const TWindowPlacement placement = PlaceControls(
        {DesignClientSize.Width + grow.Width, DesignClientSize.Height + grow.Height}, DesignDpi);
    for (const TControlDesign& control : WindowControls) {
      const TLayoutRect expected{
          control.Rect.Left, control.Rect.Top,
          control.Rect.Width + (control.Anchors & AnchorRight ? grow.Width : 0),
          control.Rect.Height + (control.Anchors & AnchorBottom ? grow.Height : 0)};
      EXPECT_EQ(placement.Rects[IndexOf(control.Id)], expected)
          << control.Name << " grown by " << Describe(grow);
    }
  }
}

TEST(WindowLayout, PlacesForTheClientAndDpiAndNeverBelowTheLeastSize) {
  struct TCase {
    TLayoutSize Client;
    unsigned Dpi;
    TControlId Control;
    TLayoutRect Expected;
  };
  const TCase cases[] = {
      // Larger: the list and the boxes keep their right margin of 9 and the list its bottom 8.
      {.Client = {513, 415},
       .Dpi = 96,
       .Control = TControlId::ListBox1,
       .Expected = {8, 104, 496, 303}},
      {.Client = {513, 415},
       .Dpi = 96,
       .Control = TControlId::Edit1,
       .Expected = {72, 40, 432, 20}},
      {.Client = {513, 415},
       .Dpi = 96,
       .Control = TControlId::Button4,
       .Expected = {312, 72, 65, 25}},
      // Smaller than the button row: laid out for the least size, 377 x 97, the list squeezed away.
      {.Client = {300, 80},
       .Dpi = 96,
       .Control = TControlId::ListBox1,
       .Expected = {8, 104, 360, 0}},
      {.Client = {300, 80}, .Dpi = 96, .Control = TControlId::Edit2, .Expected = {72, 8, 296, 20}},
      {.Client = {0, 0}, .Dpi = 96, .Control = TControlId::Button4, .Expected = {312, 72, 65, 25}},
      // At 144 dpi each length is scaled by 1.5 and rounded half up, the margins too (9 to 14).
      {.Client = {620, 578},
       .Dpi = 144,
       .Control = TControlId::Button4,
       .Expected = {468, 108, 98, 38}},
      {.Client = {620, 578},
       .Dpi = 144,
       .Control = TControlId::ListBox1,
       .Expected = {12, 156, 594, 410}},
      {.Client = {620, 578},
       .Dpi = 144,
       .Control = TControlId::Edit2,
       .Expected = {108, 12, 498, 30}},
      // At 120 dpi by 1.25, rounded to nearest.
      {.Client = {516, 481},
       .Dpi = 120,
       .Control = TControlId::Button1,
       .Expected = {210, 90, 81, 31}},
      {.Client = {516, 481},
       .Dpi = 120,
       .Control = TControlId::ListBox1,
       .Expected = {10, 130, 495, 341}},
  };
  for (const TCase& row : cases) {
    const TLayoutRect actual = PlaceControls(row.Client, row.Dpi).Rects[IndexOf(row.Control)];
    EXPECT_EQ(actual, row.Expected)
        << WindowControls[IndexOf(row.Control)].Name << " for client " << Describe(row.Client)
        << " at " << row.Dpi << " dpi: " << Describe(actual) << ", expected "
        << Describe(row.Expected);
  }
}

TEST(WindowLayout, TheLeastSizeIsWhatTheFixedControlsNeedAtTheDpi) {
  struct TCase {
    unsigned Dpi;
    TLayoutSize Least;
  };
  // Button4's right edge and the button row's bottom edge, scaled whole.
  for (const TCase& row :
       {TCase{.Dpi = 96, .Least = {377, 97}}, TCase{.Dpi = 120, .Least = {471, 121}},
        TCase{.Dpi = 144, .Least = {566, 146}}, TCase{.Dpi = 192, .Least = {754, 194}}}) {
    for (const TLayoutSize client :
         {TLayoutSize{0, 0}, DesignClientSize, TLayoutSize{2000, 1500}}) {
      EXPECT_EQ(PlaceControls(client, row.Dpi).Least, row.Least)
          << row.Dpi << " dpi, client " << Describe(client);
    }
  }
}

TEST(WindowLayout, ScalingRoundsToNearestAsMulDivDoes) {
  struct TCase {
    int Pixels;
    unsigned Dpi;
    int Scaled;
  };
  for (const TCase& row :
       {TCase{.Pixels = 12, .Dpi = 96, .Scaled = 12}, TCase{.Pixels = 25, .Dpi = 144, .Scaled = 38},
        TCase{.Pixels = 65, .Dpi = 120, .Scaled = 81}, TCase{.Pixels = 9, .Dpi = 144, .Scaled = 14},
        TCase{.Pixels = 1, .Dpi = 72, .Scaled = 1}, TCase{.Pixels = 0, .Dpi = 288, .Scaled = 0}}) {
    EXPECT_EQ(ScaleForDpi(row.Pixels, row.Dpi), row.Scaled) << row.Pixels << " at " << row.Dpi;
  }
}

TEST(WindowLayout, RowsAreInIdOrderAndStartAsTheIdleState) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < WindowControls.size(); ++i) {
    EXPECT_EQ(IndexOf(WindowControls[i].Id), i) << WindowControls[i].Name;
    EXPECT_TRUE(names.insert(WindowControls[i].Name).second) << WindowControls[i].Name;
  }
  const TEnabledButtons idle = EnabledButtons(TButtonState::Idle);
  EXPECT_EQ(WindowControls[IndexOf(TControlId::Button1)].Enabled, idle.Start);
  EXPECT_EQ(WindowControls[IndexOf(TControlId::Button2)].Enabled, idle.Pause);
  EXPECT_EQ(WindowControls[IndexOf(TControlId::Button3)].Enabled, idle.SelectFile);
  EXPECT_EQ(WindowControls[IndexOf(TControlId::Button4)].Enabled, idle.Cancel);
}

// The Win32 dialog manager tabs in creation order, so the table is in tab order.
TEST(WindowLayout, TabOrderIsTheCreationOrderOfTheControlsThatTakeTheFocus) {
  std::vector<TControlId> created;
  for (const TControlDesign& control : WindowControls) {
    if (control.TabOrder) {
      created.push_back(control.Id);
    }
  }
  EXPECT_EQ(created, std::vector<TControlId>(TabOrder().begin(), TabOrder().end()));
  for (const TControlDesign& control : WindowControls) {
    EXPECT_EQ(control.TabOrder.has_value(), control.Kind != TControlKind::Label) << control.Name;
  }
}

TEST(WindowLayout, NextTabStopGoesRoundToTheNextEnabledControl) {
  struct TCase {
    const char* Name;
    TControlId From;
    TEnabledButtons Buttons;
    TControlId Expected;
  };
  const TCase cases[] = {
      {.Name = "Cancel under Idle wraps to the log list",
       .From = TControlId::Button4,
       .Buttons = EnabledButtons(TButtonState::Idle),
       .Expected = TControlId::ListBox1},
      {.Name = "Select file under FileChosen wraps past Cancel to Start",
       .From = TControlId::Button3,
       .Buttons = EnabledButtons(TButtonState::FileChosen),
       .Expected = TControlId::Button1},
      {.Name = "Start under Running goes on to the log list",
       .From = TControlId::Button1,
       .Buttons = EnabledButtons(TButtonState::Running),
       .Expected = TControlId::ListBox1},
      {.Name = "Pause under Paused goes on to the path box",
       .From = TControlId::Button2,
       .Buttons = EnabledButtons(TButtonState::Paused),
       .Expected = TControlId::Edit1},
      {.Name = "the address box under Running skips Select file for Cancel",
       .From = TControlId::Edit2,
       .Buttons = EnabledButtons(TButtonState::Running),
       .Expected = TControlId::Button4},
  };
  for (const TCase& row : cases) {
    const auto enabled = [&](TControlId id) {
      switch (id) {
        case TControlId::Button1:
          return row.Buttons.Start;
        case TControlId::Button2:
          return row.Buttons.Pause;
        case TControlId::Button3:
          return row.Buttons.SelectFile;
        case TControlId::Button4:
          return row.Buttons.Cancel;
        default:
          return true;
      }
    };
    EXPECT_EQ(NextTabStop(row.From, enabled, TControlId::Label1), row.Expected) << row.Name;
  }
  // Nothing else takes the focus: the fallback, never the control it started from.
  EXPECT_EQ(NextTabStop(
                TControlId::ListBox1, [](TControlId) { return false; }, TControlId::Label2),
            TControlId::Label2);
  EXPECT_EQ(NextTabStop(
                TControlId::ListBox1, [](TControlId id) { return id == TControlId::ListBox1; },
                TControlId::Label2),
            TControlId::Label2);
}

}  // namespace
