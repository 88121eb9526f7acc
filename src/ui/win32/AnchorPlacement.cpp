/*
 * Turns rectangles designed at 96 dpi into pixels for the dpi in use. PlaceControl stretches
 * anchored controls to fit the laid-out area, while FixedExtent finds the room that the unanchored
 * directions need; both round through ScaleForDpi.
 */
#include "AnchorPlacement.h"

#include <algorithm>
#include <cstdint>

int ScaleForDpi(int designPixels, unsigned dpi) {
  // Rounded to nearest, as MulDiv does.
  const std::int64_t scaled = static_cast<std::int64_t>(designPixels) * dpi;
  return static_cast<int>((scaled + DesignDpi / 2) / DesignDpi);
}

TPixelRect PlaceControl(const TControlPlace& place, TPixelSize area, unsigned dpi) {
  const TDesignRect& design = place.Rect;
  TPixelRect rect{ScaleForDpi(design.Left, dpi), ScaleForDpi(design.Top, dpi),
                  ScaleForDpi(design.Width, dpi), ScaleForDpi(design.Height, dpi)};
  if (place.Anchors & AnchorRight) {
    const int rightMargin = ScaleForDpi(DesignClientWidth - (design.Left + design.Width), dpi);
    rect.Width = std::max(0, area.Width - rect.Left - rightMargin);
  }
  if (place.Anchors & AnchorBottom) {
    const int bottomMargin = ScaleForDpi(DesignClientHeight - (design.Top + design.Height), dpi);
    // An area too small for the margin gives zero instead of a negative size: at 96 dpi the list
    // (top 104, bottom margin 385 - 377 = 8) in an area 97 high would come to -15.
    rect.Height = std::max(0, area.Height - rect.Top - bottomMargin);
  }
  return rect;
}

TPixelSize FixedExtent(unsigned dpi) {
  TPixelSize need{0, 0};
  for (const TControlPlace& place : ControlTable) {
    const TDesignRect& design = place.Rect;
    if (!(place.Anchors & AnchorRight)) {
      need.Width = std::max(need.Width, ScaleForDpi(design.Left + design.Width, dpi));
    }
    if (!(place.Anchors & AnchorBottom)) {
      need.Height = std::max(need.Height, ScaleForDpi(design.Top + design.Height, dpi));
    }
  }
  return need;
}
