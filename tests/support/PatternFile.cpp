#include "PatternFile.h"

#include <QFile>

#include "TempFolder.h"

QString WritePatternFile(const QTemporaryDir& folder, std::int64_t size, const QString& name) {
  const QString path = folder.filePath(name);
  WriteWholeFile(QFile::encodeName(path).toStdString(), OffsetPattern(0, size));
  return path;
}
