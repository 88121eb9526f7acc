/*
 * Hands the extension to the registry lookup as wide text and reads the answer as UTF-8.
 */
#include "ContentType.h"

#include "RegistryContentTypes.h"

QString TPlatformContentTypes::RegisteredType(const QString& extension) const {
  return QString::fromStdString(RegisteredContentType(extension.toStdWString()));
}
