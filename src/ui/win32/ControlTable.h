#pragma once

#include <array>
#include <functional>
#include <string_view>

// The main window's controls as data: each one's kind, caption, place in the design client area
// (pixels at 96 dpi), the edges it follows, whether it starts enabled, and its styles. The window
// creates them in this order, which is also their tab order (labels take no focus).

enum class TControlId : int {
  Label1 = 101,
  Label2,
  Button1,
  ListBox1,
  Button2,
  Edit1,
  Edit2,
  Button3,
  Button4,
};

// The edges a control keeps its distance to besides left and top.
enum TAnchor : unsigned { AnchorLeftTop = 0, AnchorRight = 1, AnchorBottom = 2 };

struct TDesignRect {
  int Left;
  int Top;
  int Width;
  int Height;
};

struct TControlPlace {
  TControlId Id;
  const wchar_t* ClassName;
  std::string_view Caption;  // UTF-8
  TDesignRect Rect;
  unsigned Anchors;
  bool Enabled;
  unsigned long Style;  // besides WS_CHILD and WS_VISIBLE
  unsigned long ExtendedStyle;
};

// The client area the rectangles are laid out for, and the window's outer place, at 96 dpi.
inline constexpr int DesignClientWidth = 413;
inline constexpr int DesignClientHeight = 385;
inline constexpr TDesignRect DesignOuterRect{341, 202, 421, 412};
inline constexpr int DesignDpi = 96;

extern const std::array<TControlPlace, 9> ControlTable;

const TControlPlace& PlaceOf(TControlId id);

// The first control after `from` in tab order, going round, that takes the focus: a tab stop for
// which `enabled` holds. `fallback` when none does.
TControlId NextTabStop(TControlId from, const std::function<bool(TControlId)>& enabled,
                       TControlId fallback);
