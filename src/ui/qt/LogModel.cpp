// The Qt log model: lines appended to the line store and shown as rows.
#include "LogModel.h"

TLogModel::TLogModel(QObject* parent) : QAbstractListModel(parent) {}

void TLogModel::Append(const QString& line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  const QByteArray bytes = line.toUtf8();
  Lines.Append({bytes.constData(), static_cast<std::size_t>(bytes.size())});
  endInsertRows();
}

void TLogModel::AppendUtf8(std::string_view line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  Lines.Append(line);
  endInsertRows();
}

void TLogModel::Append(const QStringList& lines) {
  if (lines.isEmpty()) {
    return;
  }
  const int row = rowCount();
  // Both bounds are inclusive: with 10 lines held and 3 added, the rows are 10 to 12. An empty
  // list would put the last before the first, hence the early return.
  beginInsertRows({}, row, row + static_cast<int>(lines.size()) - 1);
  for (const QString& line : lines) {
    const QByteArray bytes = line.toUtf8();
    Lines.Append({bytes.constData(), static_cast<std::size_t>(bytes.size())});
  }
  endInsertRows();
}

QString TLogModel::Line(int row) const {
  // A negative row would turn into a huge index in the cast below.
  if (row < 0) {
    return {};
  }
  const std::string_view bytes = Lines.Line(static_cast<std::size_t>(row));
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int TLogModel::rowCount(const QModelIndex& parent) const {
  // A flat list: no row has children.
  return parent.isValid() ? 0 : static_cast<int>(Lines.Count());
}

QVariant TLogModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) {
    return {};
  }
  return Line(index.row());
}

Qt::ItemFlags TLogModel::flags(const QModelIndex& index) const {
  // Lines can be selected, as in any list, but never edited or dragged out.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                         : Qt::NoItemFlags;
}
