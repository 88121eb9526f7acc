#include "LogListView.h"

#include <QScrollBar>
#include <QStyledItemDelegate>

namespace {

// Every item is one line of the font high and wider than any screen, so its text is clipped by
// the viewport's right edge rather than by a narrower item. With uniform item sizes the view asks
// for this once.
class TLogLineDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {ItemWidth, option.fontMetrics.height()};
  }

 private:
  static constexpr int ItemWidth = 1 << 15;
};

}  // namespace

TLogListView::TLogListView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);
  setLayoutMode(QListView::Batched);
  setBatchSize(4096);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(false);
  setItemDelegate(new TLogLineDelegate(this));
}

void TLogListView::updateGeometries() {
  QListView::updateGeometries();
  // Items are wider than the viewport on purpose; nothing may scroll to their hidden part.
  horizontalScrollBar()->setRange(0, 0);
}
