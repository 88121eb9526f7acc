// The Qt layout that places the window's controls by the shared design.
#pragma once

#include <optional>
#include <vector>

#include <QLayout>
#include <QRect>
#include <QSize>

#include "WindowLayout.h"

// The window's controls placed by the shared design (WindowLayout.h): each widget added for a
// control of the table sits where PlaceControls puts that control for the area given. The
// minimum size is the design's least size, so a scroll area around the layout scrolls once the
// area is smaller than the fixed controls need. Qt scales for the screen itself: the layout is
// at 96 dpi.
class TAnchorLayout final : public QLayout {
 public:
  explicit TAnchorLayout(QWidget* parent = nullptr);
  ~TAnchorLayout() override;

  void AddWidget(QWidget* widget, TControlId id);

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct TPlacement {
    QLayoutItem* Item;
    // None for an item that is not a control of the table: it sits at the origin.
    std::optional<TControlId> Id;
  };

  std::vector<TPlacement> Placements;
};
