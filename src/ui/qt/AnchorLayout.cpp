/*
 * Places widgets by their rectangles in a fixed design size. AddWidget records rectangle and
 * anchors, and setGeometry recomputes every rectangle from those records, never from the current
 * one, so repeated resizing adds up no error. Left and top offsets stay fixed; the Right and
 * Bottom anchors stretch an item instead of moving it.
 */
#include "AnchorLayout.h"

#include <algorithm>

#include <QWidget>
#include <QWidgetItem>

TAnchorLayout::TAnchorLayout(QSize designSize, QWidget* parent)
    : QLayout(parent), DesignSize(designSize) {
  setContentsMargins(0, 0, 0, 0);
  setSizeConstraint(QLayout::SetDefaultConstraint);
}

TAnchorLayout::~TAnchorLayout() {
  // The layout owns the items still in it; one removed by takeAt belongs to the caller.
  for (const TPlacement& placement : Placements) {
    delete placement.Item;
  }
}

void TAnchorLayout::AddWidget(QWidget* widget, QRect designRect, int anchors) {
  addChildWidget(widget);
  Placements.push_back({new QWidgetItem(widget), designRect, anchors});
  invalidate();
}

void TAnchorLayout::addItem(QLayoutItem* item) {
  // Items without a rectangle of their own sit at the origin and never move.
  Placements.push_back({item, QRect(QPoint(0, 0), item->sizeHint()), LeftTop});
}

QLayoutItem* TAnchorLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? Placements[static_cast<std::size_t>(index)].Item : nullptr;
}

QLayoutItem* TAnchorLayout::takeAt(int index) {
  if (index < 0 || index >= count()) {
    return nullptr;
  }
  QLayoutItem* item = Placements[static_cast<std::size_t>(index)].Item;
  // Later items move down one index, so taking index 0 until null empties the layout.
  Placements.erase(Placements.begin() + index);
  return item;
}

int TAnchorLayout::count() const {
  return static_cast<int>(Placements.size());
}

QSize TAnchorLayout::sizeHint() const {
  return DesignSize;
}

QSize TAnchorLayout::minimumSize() const {
  QSize need(0, 0);
  for (const TPlacement& placement : Placements) {
    const QRect& rect = placement.DesignRect;
    if (!(placement.Anchors & Right)) {
      // Only items without the Right anchor count, as setGeometry can narrow the others to 0: x 10
      // and width 75 need 85.
      need.setWidth(std::max(need.width(), rect.x() + rect.width()));
    }
    if (!(placement.Anchors & Bottom)) {
      need.setHeight(std::max(need.height(), rect.y() + rect.height()));
    }
  }
  return need;
}

void TAnchorLayout::setGeometry(const QRect& area) {
  QLayout::setGeometry(area);
  for (const TPlacement& placement : Placements) {
    const QRect& design = placement.DesignRect;
    int width = design.width();
    int height = design.height();
    if (placement.Anchors & Right) {
      // The gap to the right edge is kept: in a design 400 wide, x 10 and width 300 leave 90, so
      // an area 500 wide gives 500 - 10 - 90 = 400.
      const int rightMargin = DesignSize.width() - (design.x() + design.width());
      // An area narrower than offset plus margin would give a negative width, hence the floor of
      // 0.
      width = std::max(0, area.width() - design.x() - rightMargin);
    }
    if (placement.Anchors & Bottom) {
      const int bottomMargin = DesignSize.height() - (design.y() + design.height());
      height = std::max(0, area.height() - design.y() - bottomMargin);
    }
    const QRect rect(area.x() + design.x(), area.y() + design.y(), width, height);
    // Straight to the widget: a widget item would bound the rectangle by the widget's size
    // policy, giving buttons and edit boxes their own preferred height instead of the design's.
    if (QWidget* widget = placement.Item->widget()) {
      widget->setGeometry(rect);
    } else {
      placement.Item->setGeometry(rect);
    }
  }
}
