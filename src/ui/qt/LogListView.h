// The Qt log list view.
#pragma once

#include <optional>

#include <QListView>

class TLogModel;

// The log list: one line of the font per item, lines appended without moving the view, a
// vertical scroll bar when needed and no horizontal scrolling: a long line is cut at the right
// edge, never elided. Items have one size and are laid out in batches, so appending stays cheap
// however many lines the list holds.
class TLogListView final : public QListView {
 public:
  explicit TLogListView(QWidget* parent = nullptr);

 protected:
  void updateGeometries() override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void doItemsLayout() override;

 private:
  // The first row appended since the last layout, if rows were appended.
  std::optional<int> AppendedFrom;
  QSize LaidOutSize;
};
