/*
 * Looks one type up ahead and serves it at most once, to the next query if its extension matches.
 */
#include "NextBlockContentTypes.h"

void TNextBlockContentTypes::Prepare(const QString& path) {
  const QString extension = ExtensionOf(path);
  Prepared = TAnswer{extension, System.RegisteredType(extension)};
}

QString TNextBlockContentTypes::RegisteredType(const QString& extension) const {
  std::optional<TAnswer> answer = std::move(Prepared);
  // A moved-from optional still counts as full.
  Prepared.reset();
  if (answer && answer->Extension == extension) {
    return answer->Type;
  }
  return System.RegisteredType(extension);
}
