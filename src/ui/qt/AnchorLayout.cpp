// The Qt layout over the shared design: each control's geometry and the least size.
#include "AnchorLayout.h"

#include <QWidget>
#include <QWidgetItem>

namespace {

QSize SizeOf(TLayoutSize size) {
  return {size.Width, size.Height};
}

}  // namespace

TAnchorLayout::TAnchorLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSizeConstraint(QLayout::SetDefaultConstraint);
}

TAnchorLayout::~TAnchorLayout() {
  // The layout owns the items still in it; one removed by takeAt belongs to the caller.
  for (const TPlacement& placement : Placements) {
    delete placement.Item;
  }
}

void TAnchorLayout::AddWidget(QWidget* widget, TControlId id) {
  addChildWidget(widget);
  Placements.push_back({new QWidgetItem(widget), id});
  invalidate();
}

void TAnchorLayout::addItem(QLayoutItem* item) {
  Placements.push_back({item, std::nullopt});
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
  return SizeOf(DesignClientSize);
}

QSize TAnchorLayout::minimumSize() const {
  return SizeOf(PlaceControls(DesignClientSize, DesignDpi).Least);
}

void TAnchorLayout::setGeometry(const QRect& area) {
  QLayout::setGeometry(area);
  const TWindowPlacement placement = PlaceControls({area.width(), area.height()}, DesignDpi);
  for (const TPlacement& item : Placements) {
    if (!item.Id) {
      item.Item->setGeometry(QRect(area.topLeft(), item.Item->sizeHint()));
      continue;
    }
    const TLayoutRect& place = placement.Rects[IndexOf(*item.Id)];
    const QRect rect(area.x() + place.Left, area.y() + place.Top, place.Width, place.Height);
    // Straight to the widget: a widget item would bound the rectangle by the widget's size
    // policy, giving buttons and edit boxes their own preferred height instead of the design's.
    if (QWidget* widget = item.Item->widget()) {
      widget->setGeometry(rect);
    } else {
      item.Item->setGeometry(rect);
    }
  }
}
