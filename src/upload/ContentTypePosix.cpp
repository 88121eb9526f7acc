#include "ContentType.h"

#include <QMimeDatabase>
#include <QMimeType>

QString TPlatformContentTypes::RegisteredType(const QString& extension) const {
  const QMimeDatabase database;
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("x") + extension, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) {
    return {};
  }
  // The name may also match a wider pattern ("x*", "*.tar.gz"); take only a type registered for
  // exactly this extension.
  const QString suffix = extension.mid(1);
  for (const QString& known : type.suffixes()) {
    if (known.compare(suffix, Qt::CaseInsensitive) == 0) {
      return type.name();
    }
  }
  return {};
}
