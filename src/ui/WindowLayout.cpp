// The main window's design: its control table, tab order and the placement of controls.
#include "WindowLayout.h"

#include <algorithm>
#include <cstdint>

#include "ProgramTexts.h"

const std::array<TControlDesign, ControlCount> WindowControls{{
    {.Id = TControlId::Label1,
     .Name = "Label1",
     .Kind = TControlKind::Label,
     .Caption = ProgramTexts::AddressLabel,
     .Rect = {8, 16, 60, 12},
     .Anchors = AnchorLeftTop,
     .Enabled = true,
     .TabOrder = std::nullopt},
    {.Id = TControlId::Label2,
     .Name = "Label2",
     .Kind = TControlKind::Label,
     .Caption = ProgramTexts::PathLabel,
     .Rect = {8, 48, 60, 12},
     .Anchors = AnchorLeftTop,
     .Enabled = true,
     .TabOrder = std::nullopt},
    {.Id = TControlId::Button1,
     .Name = "Button1",
     .Kind = TControlKind::PushButton,
     .Caption = ProgramTexts::StartButton,
     .Rect = {168, 72, 65, 25},
     .Anchors = AnchorLeftTop,
     .Enabled = false,
     .TabOrder = 0},
    {.Id = TControlId::ListBox1,
     .Name = "ListBox1",
     .Kind = TControlKind::ListBox,
     .Caption = "",
     .Rect = {8, 104, 396, 273},
     .Anchors = AnchorRight | AnchorBottom,
     .Enabled = true,
     .TabOrder = 1},
    {.Id = TControlId::Button2,
     .Name = "Button2",
     .Kind = TControlKind::PushButton,
     .Caption = ProgramTexts::PauseButton,
     .Rect = {240, 72, 65, 25},
     .Anchors = AnchorLeftTop,
     .Enabled = false,
     .TabOrder = 2},
    {.Id = TControlId::Edit1,
     .Name = "Edit1",
     .Kind = TControlKind::EditBox,
     .Caption = "",
     .Rect = {72, 40, 332, 20},
     .Anchors = AnchorRight,
     .Enabled = true,
     .TabOrder = 3},
    {.Id = TControlId::Edit2,
     .Name = "Edit2",
     .Kind = TControlKind::EditBox,
     .Caption = "",
     .Rect = {72, 8, 332, 20},
     .Anchors = AnchorRight,
     .Enabled = true,
     .TabOrder = 4},
    {.Id = TControlId::Button3,
     .Name = "Button3",
     .Kind = TControlKind::PushButton,
     .Caption = ProgramTexts::SelectFileButton,
     .Rect = {72, 72, 89, 25},
     .Anchors = AnchorLeftTop,
     .Enabled = true,
     .TabOrder = 5},
    {.Id = TControlId::Button4,
     .Name = "Button4",
     .Kind = TControlKind::PushButton,
     .Caption = ProgramTexts::CancelButton,
     .Rect = {312, 72, 65, 25},
     .Anchors = AnchorLeftTop,
     .Enabled = false,
     .TabOrder = 6},
}};

const std::array<TControlId, 7>& TabOrder() {
  static const std::array<TControlId, 7> order = [] {
    std::array<TControlId, 7> stops{};
    for (const TControlDesign& control : WindowControls) {
      if (control.TabOrder) {
        stops.at(static_cast<std::size_t>(*control.TabOrder)) = control.Id;
      }
    }
    return stops;
  }();
  return order;
}

TControlId NextTabStop(TControlId from, const std::function<bool(TControlId)>& enabled,
                       TControlId fallback) {
  const std::array<TControlId, 7>& order = TabOrder();
  const auto at = std::find(order.begin(), order.end(), from);
  // From a control outside the tab order the search starts at the first stop.
  const std::size_t start =
      at == order.end() ? order.size() - 1 : static_cast<std::size_t>(at - order.begin());
  for (std::size_t step = 1; step <= order.size(); ++step) {
    const TControlId next = order[(start + step) % order.size()];
    if (next != from && enabled(next)) {
      return next;
    }
  }
  return fallback;
}

int ScaleForDpi(int designPixels, unsigned dpi) {
  const std::int64_t scaled = static_cast<std::int64_t>(designPixels) * dpi;
  return static_cast<int>((scaled + DesignDpi / 2) / DesignDpi);
}

TWindowPlacement PlaceControls(TLayoutSize client, unsigned dpi) {
  TWindowPlacement placement{};
  TLayoutSize& least = placement.Least;
  for (const TControlDesign& control : WindowControls) {
    const TLayoutRect& design = control.Rect;
    if (!(control.Anchors & AnchorRight)) {
      least.Width = std::max(least.Width, ScaleForDpi(design.Left + design.Width, dpi));
    }
    if (!(control.Anchors & AnchorBottom)) {
      least.Height = std::max(least.Height, ScaleForDpi(design.Top + design.Height, dpi));
    }
  }
  const TLayoutSize area{std::max(client.Width, least.Width),
                         std::max(client.Height, least.Height)};
  for (std::size_t i = 0; i < WindowControls.size(); ++i) {
    const TControlDesign& control = WindowControls[i];
    const TLayoutRect& design = control.Rect;
    TLayoutRect& rect = placement.Rects[i];
    rect = {ScaleForDpi(design.Left, dpi), ScaleForDpi(design.Top, dpi),
            ScaleForDpi(design.Width, dpi), ScaleForDpi(design.Height, dpi)};
    if (control.Anchors & AnchorRight) {
      const int margin = ScaleForDpi(DesignClientSize.Width - (design.Left + design.Width), dpi);
      rect.Width = std::max(0, area.Width - rect.Left - margin);
    }
    if (control.Anchors & AnchorBottom) {
      const int margin = ScaleForDpi(DesignClientSize.Height - (design.Top + design.Height), dpi);
      rect.Height = std::max(0, area.Height - rect.Top - margin);
    }
  }
  return placement;
}
