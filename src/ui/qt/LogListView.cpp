// The Qt log list view: uniform one-line items, clipped at the viewport's edge.
#include "LogListView.h"

#include <utility>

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

void TLogListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  if (!AppendedFrom || start < *AppendedFrom) {
    AppendedFrom = start;
  }
  QListView::rowsInserted(parent, start, end);
}

void TLogListView::doItemsLayout() {
  const std::optional<int> appended = std::exchange(AppendedFrom, std::nullopt);
  const QSize size = viewport()->size();
  if (!appended || size != LaidOutSize || model() == nullptr) {
    QListView::doItemsLayout();
    LaidOutSize = size;
    return;
  }
  // Only lines were appended and the view stays where it was: lay them out, but repaint just the
  // part of them that shows, not every visible line again. Appending a line below the view then
  // costs the UI thread almost nothing, however long the list.
  viewport()->setAttribute(Qt::WA_UpdatesDisabled, true);
  QListView::doItemsLayout();
  viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
  const int last = model()->rowCount(rootIndex()) - 1;
  const QRect added = visualRect(model()->index(*appended, 0, rootIndex()))
                          .united(visualRect(model()->index(last, 0, rootIndex())));
  const QRect shown = added.intersected(viewport()->rect());
  if (!shown.isEmpty()) {
    viewport()->update(shown);
  }
}
