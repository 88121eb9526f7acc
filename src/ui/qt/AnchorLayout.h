#pragma once

#include <vector>

#include <QLayout>
#include <QRect>
#include <QSize>

// Places each widget at a fixed rectangle of a design-time client area. A widget anchored to the
// right or bottom edge keeps its distance to that edge as the area is resized, growing or
// shrinking with it; the others never move or change size. The minimum size is what the widgets
// that never change size need, so a scroll area around the layout scrolls once the area is
// smaller than that.
class TAnchorLayout final : public QLayout {
 public:
  enum TAnchor { LeftTop = 0, Right = 1, Bottom = 2 };

  TAnchorLayout(QSize designSize, QWidget* parent = nullptr);
  ~TAnchorLayout() override;

  void AddWidget(QWidget* widget, QRect designRect, int anchors);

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
    QRect DesignRect;
    int Anchors;
  };

  const QSize DesignSize;
  std::vector<TPlacement> Placements;
};
