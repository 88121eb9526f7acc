#pragma once

#include "ControlTable.h"

// Where a control of the table sits for a given client area and dpi. Rectangles and margins are
// scaled from 96 dpi; a control anchored right or bottom keeps its scaled distance to that edge
// of the laid-out area, the others keep their scaled place and size.

struct TPixelRect {
  int Left;
  int Top;
  int Width;
  int Height;
  bool operator==(const TPixelRect&) const = default;
};

struct TPixelSize {
  int Width;
  int Height;
};

int ScaleForDpi(int designPixels, unsigned dpi);

// `area` is the laid-out area: the client area, or the fixed extent where the client is smaller.
TPixelRect PlaceControl(const TControlPlace& place, TPixelSize area, unsigned dpi);

// What the controls that never change size need; a smaller client area scrolls.
TPixelSize FixedExtent(unsigned dpi);
