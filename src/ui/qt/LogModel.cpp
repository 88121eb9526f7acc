#include "LogModel.h"

#include <algorithm>
#include <cstring>

namespace {

// Large enough that chunks are few, small enough that the last one wastes little.
constexpr std::int64_t ChunkSize = 256 * 1024;

}  // namespace

TLogModel::TLogModel(QObject* parent) : QAbstractListModel(parent) {}

void TLogModel::Append(const QString& line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  const QByteArray bytes = line.toUtf8();
  Store({bytes.constData(), static_cast<std::size_t>(bytes.size())});
  endInsertRows();
}

void TLogModel::AppendUtf8(std::string_view line) {
  const int row = rowCount();
  beginInsertRows({}, row, row);
  Store(line);
  endInsertRows();
}

void TLogModel::Append(const QStringList& lines) {
  if (lines.isEmpty()) {
    return;
  }
  const int row = rowCount();
  beginInsertRows({}, row, row + static_cast<int>(lines.size()) - 1);
  for (const QString& line : lines) {
    const QByteArray bytes = line.toUtf8();
    Store({bytes.constData(), static_cast<std::size_t>(bytes.size())});
  }
  endInsertRows();
}

void TLogModel::Store(std::string_view bytes) {
  const std::int64_t length = static_cast<std::int64_t>(bytes.size());
  const std::int64_t end = LineEnds.empty() ? 0 : LineEnds.back();
  if (Chunks.empty() || Chunks.back().Capacity - Chunks.back().Used < length) {
    // A line longer than a chunk gets a chunk of its own length.
    const std::int64_t capacity = std::max(ChunkSize, length);
    Chunks.push_back(
        {std::make_unique<char[]>(static_cast<std::size_t>(capacity)), end, capacity, 0});
  }
  TChunk& chunk = Chunks.back();
  std::memcpy(chunk.Bytes.get() + chunk.Used, bytes.data(), static_cast<std::size_t>(length));
  chunk.Used += length;
  LineEnds.push_back(end + length);
}

const TLogModel::TChunk& TLogModel::ChunkHolding(std::int64_t offset) const {
  // The last chunk that starts at or before the offset: a new chunk starts where the lines of the
  // previous one end, so a line beginning there lies in the new one.
  const auto after =
      std::upper_bound(Chunks.begin(), Chunks.end(), offset,
                       [](std::int64_t value, const TChunk& chunk) { return value < chunk.Start; });
  return *(after - 1);
}

QString TLogModel::Line(int row) const {
  if (row < 0 || row >= rowCount()) {
    return {};
  }
  const std::size_t index = static_cast<std::size_t>(row);
  const std::int64_t begin = index == 0 ? 0 : LineEnds[index - 1];
  const std::int64_t length = LineEnds[index] - begin;
  if (length == 0) {
    return {};
  }
  const TChunk& chunk = ChunkHolding(begin);
  return QString::fromUtf8(chunk.Bytes.get() + (begin - chunk.Start),
                           static_cast<qsizetype>(length));
}

int TLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(LineEnds.size());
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
