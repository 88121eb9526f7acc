#include "ContentTypeSources.h"

#include "RegistryContentTypes.h"
#include "WideText.h"

std::string TRegistryContentTypes::RegisteredType(const std::string& extension) const {
  if (extension.empty()) {
    return {};
  }
  return RegisteredContentType(WideFromUtf8(extension));
}
