#include "MimeContentTypes.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

std::string TMimeDatabaseContentTypes::RegisteredType(const std::string& extension) const {
  const QString typed = QString::fromStdString(extension);
  const QMimeDatabase database;
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("x") + typed, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) {
    return {};
  }
  // The name may also match a wider pattern ("x*", "*.tar.gz"); take only a type registered for
  // exactly this extension.
  const QString suffix = typed.mid(1);
  for (const QString& known : type.suffixes()) {
    if (known.compare(suffix, Qt::CaseInsensitive) == 0) {
      return type.name().toStdString();
    }
  }
  return {};
}
