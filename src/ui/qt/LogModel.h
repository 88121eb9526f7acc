#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

// The log: an append-only list of text lines, newest last. Lines are kept as UTF-8 bytes in
// large chunks plus one end offset per line, so a million progress lines take a few tens of MiB
// where one QString or item object per line would take several times that.
class TLogModel final : public QAbstractListModel {
 public:
  explicit TLogModel(QObject* parent = nullptr);

  void Append(const QString& line);
  // A line already in UTF-8, as the engine and the commands write them: stored as it is.
  void AppendUtf8(std::string_view line);
  // One insertion for all of `lines`: the view lays out once.
  void Append(const QStringList& lines);

  QString Line(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct TChunk {
    std::unique_ptr<char[]> Bytes;
    std::int64_t Start;  // offset of Bytes[0] among all lines' bytes
    std::int64_t Capacity;
    std::int64_t Used;
  };

  void Store(std::string_view bytes);
  const TChunk& ChunkHolding(std::int64_t offset) const;

  std::vector<TChunk> Chunks;
  // Where each line's bytes end; a line begins where the previous one ends and never spans
  // two chunks.
  std::vector<std::int64_t> LineEnds;
};
