// The Qt log model over the shared line store.
#pragma once

#include <string_view>

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include "LogLineStore.h"

// The log: an append-only list of text lines, newest last, over the shared compact line store,
// so a million progress lines take a few tens of MiB where one QString or item object per line
// would take several times that.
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
  TLogLineStore Lines;
};
