// The main window's design and its placement arithmetic, free of any toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

// The main window's design, free of any toolkit: its controls with their kinds, captions,
// rectangles in the design client area (pixels at 96 dpi), anchors, enabled flags at start and
// tab order, and the one placement function both windows lay out by. Each window loops over
// this table and adds only its toolkit's classes and styles.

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

enum class TControlKind { Label, PushButton, ListBox, EditBox };

// The edges a control keeps its distance to besides left and top.
enum TAnchor : unsigned { AnchorLeftTop = 0, AnchorRight = 1, AnchorBottom = 2 };

struct TLayoutRect {
  int Left;
  int Top;
  int Width;
  int Height;
  bool operator==(const TLayoutRect&) const = default;
};

struct TLayoutSize {
  int Width;
  int Height;
  bool operator==(const TLayoutSize&) const = default;
};

struct TControlDesign {
  TControlId Id;
  std::string_view Name;  // the control's name, as "Button1"
  TControlKind Kind;
  std::string_view Caption;  // UTF-8; empty for the boxes and the list
  TLayoutRect Rect;
  unsigned Anchors;
  bool Enabled;
  std::optional<int> TabOrder;  // none: the control takes no focus
};

// The client area the rectangles are laid out for, the window's outer place, at 96 dpi.
inline constexpr TLayoutSize DesignClientSize{413, 385};
inline constexpr TLayoutRect DesignOuterRect{341, 202, 421, 412};
inline constexpr unsigned DesignDpi = 96;

inline constexpr std::size_t ControlCount = 9;

// In creation order. The ids run on from Label1 in this order: IndexOf gives a control's row.
extern const std::array<TControlDesign, ControlCount> WindowControls;

constexpr std::size_t IndexOf(TControlId id) {
  return static_cast<std::size_t>(static_cast<int>(id) - static_cast<int>(TControlId::Label1));
}

// The controls that take the focus, in tab order.
const std::array<TControlId, 7>& TabOrder();

// The first control after `from` in tab order, going round, for which `enabled` holds;
// `fallback` when none does.
TControlId NextTabStop(TControlId from, const std::function<bool(TControlId)>& enabled,
                       TControlId fallback);

// `designPixels` at `dpi`, rounded to nearest as MulDiv does.
int ScaleForDpi(int designPixels, unsigned dpi);

struct TWindowPlacement {
  // Each control's rectangle in the laid-out area, in table order.
  std::array<TLayoutRect, ControlCount> Rects;
  // What the controls that never change size need; a smaller client area scrolls.
  TLayoutSize Least;
};

// Where the controls sit for a client area of `client` at `dpi`. Rectangles and margins are
// scaled from 96 dpi; a control anchored right or bottom keeps its scaled distance to that edge,
// the others keep their scaled place and size. The area laid out is the client area, or the
// least size where the client is smaller, so that the fixed controls keep their place and the
// window scrolls over them.
TWindowPlacement PlaceControls(TLayoutSize client, unsigned dpi);
